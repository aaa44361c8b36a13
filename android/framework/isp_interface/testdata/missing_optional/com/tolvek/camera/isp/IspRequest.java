package com.tolvek.camera.isp;

import android.os.Parcelable;
import java.util.ArrayList;

/** An IspRequest of an older application: no remosaic field. */
public class IspRequest {
    public int requestNumber;
    public Parcelable settings;
    public ArrayList<IspBuffer> inputBuffers = new ArrayList<>();
    public int flipMode;
    public int[] cropRegion;
    public int functionType;
    public int orientation;
}
