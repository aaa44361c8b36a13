package android.os;

public class NativeRapidSchedManager {
    public static native int nativeOpenDevice(String path);
    public static native void nativeCloseDevice(int fd);
    public static native void nativeIoctlDevice(int fd, int cmd);
    public static native void nativeTaskBoost(int fd, int a, int b);
}
