package com.quor.runtimecheck;

import android.content.res.AssetManagerImpl;
import android.os.NativeQuorMemReclaimer;
import android.os.NativeRapidSchedManager;
import android.os.perfdebug.MessageMonitorImpl;
import java.util.Arrays;

// Loads the runtime library the way the framework does, calls the natives
// and prints what came back, one fact a line.
public class RuntimeCheck {
    public static void main(String[] args) throws Exception {
        System.load(args[0]);

        String[] idmaps = AssetManagerImpl.nativeCreateIdmapsForStaticOverlaysTargetingQuor();
        System.out.println("idmaps " + (idmaps == null ? "null" : String.join("|", idmaps)));

        long before = MessageMonitorImpl.nGetThreadCpuTime();
        long after = MessageMonitorImpl.nGetThreadCpuTime();
        System.out.println("cpu time " + (before >= 0 && after >= before));

        // No delay node on this kernel: the array stays as it was.
        long[] delay = {-1, -1, -1};
        MessageMonitorImpl.nGetThreadDelay(delay);
        MessageMonitorImpl.nGetThreadDelay(new long[0]);
        System.out.println("delay " + Arrays.toString(delay));

        NativeQuorMemReclaimer.compactProcess((int) ProcessHandle.current().pid(), 0);

        System.out.println("missing device " + (NativeRapidSchedManager.nativeOpenDevice("/dev/rapid_sched") < 0));
        int fd = NativeRapidSchedManager.nativeOpenDevice("/data/local/tmp/boost");
        System.out.println("device opened " + (fd >= 0));
        NativeRapidSchedManager.nativeTaskBoost(fd, 1, 2);
        NativeRapidSchedManager.nativeIoctlDevice(fd, 3);
        NativeRapidSchedManager.nativeCloseDevice(fd);
        NativeRapidSchedManager.nativeTaskBoost(-1, 1, 2);
        System.out.println("done");
    }
}
