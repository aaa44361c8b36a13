package com.tolvek.camera.isp;

import android.hardware.camera2.impl.CameraMetadataNative;
import android.media.ImageReader;
import android.view.Surface;

/** What the test gives the bridge: recording Surfaces, images and metadata. */
public final class TestNatives {
    public static native void newSurface(Surface surface, int width, int height, int format,
            int minUndequeued, int dataspace);
    /** "api=.. listener=.. count=.. dims=WxH usage=0x.. held=.. queued=.. cancelled=..". */
    public static native String surfaceRecord(Surface surface);
    public static native boolean awaitHeldAtMost(Surface surface, int held, int timeoutMs);
    /** Drops the native Surface, as Surface.release does. */
    public static native void releaseSurface(Surface surface);
    /** Gives the image a buffer (locked when asked); its id. */
    public static native long attachBuffer(ImageReader.SurfaceImage image, int width, int height,
            int format, boolean locked);
    public static native boolean isLocked(ImageReader.SurfaceImage image);
    /** Takes a reference to the object's native context. */
    public static native void holdContext(IspInterface isp);
    /** Drops it on a thread the JVM does not know. */
    public static native void dropContextOnNativeThread();
    /** -1 leaves an entry out. */
    public static native void setMetadata(CameraMetadataNative metadata, int jpegMaxSize,
            int heicSegments);
}
