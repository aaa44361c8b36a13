package com.tolvek.camera.isp;

import android.hardware.camera2.impl.CameraMetadataNative;
import android.view.Surface;
import com.tolvek.camera.imagecodec.FeatureSetting;
import com.tolvek.camera.imagecodec.QueryFeatureSettingParameter;
import java.util.ArrayList;
import java.util.concurrent.LinkedBlockingQueue;

/** The Java half of the bridge, recording the events the native half posts. */
public class IspInterface {
    private long mNativeContext;

    /** "event <what> <thread> <same object>" for each posted event. */
    public static final LinkedBlockingQueue<String> events = new LinkedBlockingQueue<>();
    public static Object expectedReference;

    private static void postEventFromNative(Object reference, int what) {
        events.add("event " + what + " same=" + (reference == expectedReference)
                + " main=" + Thread.currentThread().getName().equals("main"));
    }

    public static native void nativeClassInit();
    public native void nativeCreate(Object weakThis, ArrayList<IspStream> inputStreams,
            Surface jpegSurface, Surface yuvSurface, Surface tuningSurface, int jpegMaxSize,
            CameraMetadataNative staticMetadata);
    public native void nativeDestroy();
    public native void nativeSetFlipFlag(int flag);
    public native FeatureSetting nativeQueryFeatureSetting(QueryFeatureSettingParameter param);
    public native int nativeGetVersionCode();
    public native void nativeYuvToJpeg(IspRequest request);
    public native void nativeYuvToHeif(IspRequest request);
    public native void nativeRawToJpeg(IspRequest request);
    public native void nativeYuvToYuv(IspRequest request);
    public native void nativeRawToYuv(IspRequest request);

    public long nativeContext() {
        return mNativeContext;
    }
}
