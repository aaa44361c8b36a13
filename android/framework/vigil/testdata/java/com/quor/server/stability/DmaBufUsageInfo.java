package com.quor.server.stability;

import java.util.ArrayList;
import java.util.List;

public class DmaBufUsageInfo {
    public final List<DmaBufProcUsageInfo> procs = new ArrayList<>();
    public long totalSize, kernelRss, totalRss, totalPss, runtimeTotalRss, nativeTotalRss;
    public void add(DmaBufProcUsageInfo p) { procs.add(p); }
    public void setTotalSize(long v) { totalSize = v; }
    public void setKernelRss(long v) { kernelRss = v; }
    public void setTotalRss(long v) { totalRss = v; }
    public void setTotalPss(long v) { totalPss = v; }
    public void setRuntimeTotalRss(long v) { runtimeTotalRss = v; }
    public void setNativeTotalRss(long v) { nativeTotalRss = v; }
}
