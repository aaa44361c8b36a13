package com.tolvek.camera.isp;

/** An IspStream without its width: the bridge cannot work with it. */
public class IspStream {
    public long streamId;
    public int height;
    public int format;
    public int[] stride;
}
