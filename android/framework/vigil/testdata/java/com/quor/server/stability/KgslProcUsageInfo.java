package com.quor.server.stability;

public class KgslProcUsageInfo {
    public String name;
    public int pid, oomadj;
    public long size, gfxDev, glMtrack;
    public void setName(String v) { name = v; }
    public void setPid(int v) { pid = v; }
    public void setOomadj(int v) { oomadj = v; }
    public void setSize(long v) { size = v; }
    public void setGfxDev(long v) { gfxDev = v; }
    public void setGlMtrack(long v) { glMtrack = v; }
}
