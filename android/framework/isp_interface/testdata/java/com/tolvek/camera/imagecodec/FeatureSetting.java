package com.tolvek.camera.imagecodec;

public class FeatureSetting {
    public final int frameCount;
    public final long[] tuningIndices;

    public FeatureSetting(int frameCount, long[] tuningIndices) {
        this.frameCount = frameCount;
        this.tuningIndices = tuningIndices;
    }
}
