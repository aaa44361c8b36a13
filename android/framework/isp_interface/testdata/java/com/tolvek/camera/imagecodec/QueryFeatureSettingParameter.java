package com.tolvek.camera.imagecodec;

public class QueryFeatureSettingParameter {
    public int mActiveCameraId;
    public int mFeatureType;
    public int mISO;
    public long mExposureTime;
    public boolean mIsQuickShot;
}
