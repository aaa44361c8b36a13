package com.quor.server.stability;

import java.util.ArrayList;
import java.util.List;

public class KgslUsageInfo {
    public final List<KgslProcUsageInfo> procs = new ArrayList<>();
    public long totalSize, runtimeTotalSize, nativeTotalSize;
    public void add(KgslProcUsageInfo p) { procs.add(p); }
    public void setTotalSize(long v) { totalSize = v; }
    public void setRuntimeTotalSize(long v) { runtimeTotalSize = v; }
    public void setNativeTotalSize(long v) { nativeTotalSize = v; }
}
