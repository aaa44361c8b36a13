package vendor.tolvek.hardware.zosys.V3_0;

/** The framework class whose native methods libzosys_jni provides. */
public final class ZoSys {
    private ZoSys() {}

    public static native boolean init();
    public static native long getFileSize(String path, String name);
    public static native byte[] readFromFile(String path, String name, long size);
    public static native byte writeToFile(byte[] data, String path, String name, long size);
    public static native boolean setProp(String key, String value);
}
