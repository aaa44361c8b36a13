package com.tolvek.camera.imagecodec;

/** A query parameter of an older application: no quick-shot flag. */
public class QueryFeatureSettingParameter {
    public int mActiveCameraId;
    public int mFeatureType;
    public int mISO;
    public long mExposureTime;
}
