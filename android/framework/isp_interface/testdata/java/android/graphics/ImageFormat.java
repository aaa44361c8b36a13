package android.graphics;

/** Stand-in with the platform's values of the formats the bridge reads. */
public class ImageFormat {
    public static final int NV21 = 0x11;
    public static final int YUV_420_888 = 0x23;
    public static final int RAW_SENSOR = 0x20;
}
