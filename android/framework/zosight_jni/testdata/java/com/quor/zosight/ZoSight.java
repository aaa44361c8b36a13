package com.quor.zosight;

// The Java side of libzosight_jni: its one native, registered at load.
public class ZoSight {
    public static native boolean nativeSendEvent(int id, String payload);
}
