package com.quor.server.stability;

import java.util.ArrayList;
import java.util.List;

public class KgslUsageInfo {
    public final List<KgslProcUsageInfo> procs = new ArrayList<>();
    public long totalSize, runtimeTotalSize, nativeTotalSize;
    // Set by the check to make add throw past this many processes.
    static int capacity = Integer.MAX_VALUE;
    public void add(KgslProcUsageInfo p) {
        if (procs.size() >= capacity) throw new IllegalStateException("full");
        procs.add(p);
    }
    public void setTotalSize(long v) { totalSize = v; }
    public void setRuntimeTotalSize(long v) { runtimeTotalSize = v; }
    public void setNativeTotalSize(long v) { nativeTotalSize = v; }
}
