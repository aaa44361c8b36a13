package com.tolvek.camera.isp;

import android.media.Image;

public class IspBuffer {
    public long streamId;
    public Image bufferImage;
    public Image tuningImage;
}
