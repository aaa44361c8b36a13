package com.tolvek.camera.isp;

import android.os.Parcelable;
import java.util.ArrayList;

public class IspRequest {
    public int requestNumber;
    public Parcelable settings;
    public ArrayList<IspBuffer> inputBuffers = new ArrayList<>();
    public int flipMode;
    public int[] cropRegion;
    public int functionType;
    public int remosaic;
    public int orientation;
}
