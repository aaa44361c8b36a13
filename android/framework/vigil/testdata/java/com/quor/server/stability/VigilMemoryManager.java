package com.quor.server.stability;

public class VigilMemoryManager {
    public native DmaBufUsageInfo readDmabufInfo();
    public native long getTotalKgsl();
    public native KgslUsageInfo readKgslInfo();
}
