package com.quor.server.stability;

import java.nio.file.Files;
import java.nio.file.Path;

// Loads the library the way the stability service does, prepares the kgsl
// nodes, calls every native and prints what came back, one fact a line.
public class VigilCheck {
    static final Path KGSL = Path.of("/sys/class/kgsl/kgsl");

    static void write(Path path, String text) throws Exception {
        Files.createDirectories(path.getParent());
        Files.writeString(path, text);
    }

    public static void main(String[] args) throws Exception {
        System.load(args[0]);
        long self = ProcessHandle.current().pid();
        VigilMemoryManager memory = new VigilMemoryManager();

        System.out.println("kgsl absent " + (memory.readKgslInfo() == null) + " " + memory.getTotalKgsl());
        write(KGSL.resolve("proc/" + self + "/gpumem_mapped"), "5000\n");
        write(KGSL.resolve("proc/" + self + "/gpumem_unmapped"), "3000\n");
        write(KGSL.resolve("proc/999999999/gpumem_mapped"), "1536\n");
        write(KGSL.resolve("proc/4242/gpumem_mapped"), "0\n");
        for (String alloc : new String[] {"1023", "2048", "-4096"}) {
            write(KGSL.resolve("page_alloc"), alloc);
            System.out.println("page_alloc " + alloc + " " + memory.getTotalKgsl());
        }
        KgslUsageInfo kgsl = memory.readKgslInfo();
        System.out.println("kgsl total " + kgsl.totalSize + " runtime " + kgsl.runtimeTotalSize
                + " native " + kgsl.nativeTotalSize + " procs " + kgsl.procs.size());
        kgsl.procs.sort((a, b) -> Boolean.compare(b.pid == self, a.pid == self));
        for (KgslProcUsageInfo p : kgsl.procs) {
            System.out.println("proc " + (p.pid == self ? "self" : Integer.toString(p.pid))
                    + " name " + p.name + " oom " + p.oomadj + " size " + p.size
                    + " gfx " + p.gfxDev + " gl " + p.glMtrack);
        }

        // A Java exception while the result is filled reaches the caller.
        KgslUsageInfo.capacity = 1;
        try {
            memory.readKgslInfo();
            System.out.println("kgsl full accepted");
        } catch (IllegalStateException e) {
            System.out.println("kgsl full " + e.getMessage());
        }
        KgslUsageInfo.capacity = Integer.MAX_VALUE;

        System.out.println("dmabuf " + memory.readDmabufInfo());

        new VigilLibraryTestManager().enableCoreDump();
        for (String line : Files.readAllLines(Path.of("/proc/self/limits"))) {
            if (line.startsWith("Max core file size")) {
                System.out.println("core " + line.substring(26).trim().split("\\s+")[0]);
            }
        }
    }
}
