package android.os.perfdebug;

public class MessageMonitorImpl {
    public static native long nGetThreadCpuTime();
    public static native void nGetThreadDelay(long[] out);
}
