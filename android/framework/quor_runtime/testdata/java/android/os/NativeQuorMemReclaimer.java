package android.os;

public class NativeQuorMemReclaimer {
    public static native void compactProcess(int pid, int flags);
}
