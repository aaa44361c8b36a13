package com.tolvek.camera.isp;

public class IspStream {
    public long streamId;
    public int width;
    public int height;
    public int format;
    public int[] stride;
}
