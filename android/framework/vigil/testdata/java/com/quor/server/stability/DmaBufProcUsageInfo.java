package com.quor.server.stability;

public class DmaBufProcUsageInfo {
    public String name;
    public int pid, oomadj;
    public long rss, pss;
    public void setName(String v) { name = v; }
    public void setPid(int v) { pid = v; }
    public void setOomadj(int v) { oomadj = v; }
    public void setRss(long v) { rss = v; }
    public void setPss(long v) { pss = v; }
}
