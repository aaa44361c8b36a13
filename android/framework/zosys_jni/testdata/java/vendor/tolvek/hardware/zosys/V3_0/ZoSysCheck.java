package vendor.tolvek.hardware.zosys.V3_0;

import java.nio.file.FileSystems;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.StandardWatchEventKinds;
import java.nio.file.WatchKey;
import java.nio.file.WatchService;
import java.util.concurrent.CyclicBarrier;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicInteger;

/**
 * Runs ZoSys calls named on the command line, one line of output each:
 * java ZoSysCheck LIBRARY COMMAND [ARGS]... [COMMAND [ARGS]...]...
 */
public final class ZoSysCheck {
    private static int at;
    private static String[] args;

    private static String next() {
        return args[at++];
    }

    private static String nullable(String text) {
        return text.equals("-") ? null : text;
    }

    public static void main(String[] argv) throws Exception {
        args = argv;
        System.load(next());
        while (at < args.length) {
            String command = next();
            switch (command) {
                case "init":
                    System.out.println("init " + ZoSys.init());
                    break;
                case "init-race": {
                    // Two threads' first init, released together.
                    CyclicBarrier start = new CyclicBarrier(2);
                    AtomicInteger trues = new AtomicInteger();
                    Thread[] threads = new Thread[2];
                    for (int i = 0; i < 2; i++) {
                        threads[i] = new Thread(() -> {
                            try {
                                start.await(30, TimeUnit.SECONDS);
                            } catch (Exception e) {
                                return;
                            }
                            if (ZoSys.init()) trues.incrementAndGet();
                        });
                        threads[i].start();
                    }
                    for (Thread t : threads) t.join(30000);
                    System.out.println("init-race " + trues.get());
                    break;
                }
                case "size":
                    System.out.println("size " + ZoSys.getFileSize(nullable(next()), nullable(next())));
                    break;
                case "write": {
                    byte[] data = Files.readAllBytes(Paths.get(next()));
                    String path = nullable(next());
                    String name = nullable(next());
                    long size = Long.parseLong(next());
                    System.out.println("write " + ZoSys.writeToFile(data, path, name, size));
                    break;
                }
                case "write-length": {
                    byte[] data = new byte[Integer.parseInt(next())];
                    String path = nullable(next());
                    String name = nullable(next());
                    long size = Long.parseLong(next());
                    System.out.println("write " + ZoSys.writeToFile(data, path, name, size));
                    break;
                }
                case "read": {
                    String path = nullable(next());
                    String name = nullable(next());
                    long size = Long.parseLong(next());
                    String target = next();
                    byte[] data = ZoSys.readFromFile(path, name, size);
                    if (data == null) {
                        System.out.println("read null");
                    } else {
                        Files.write(Paths.get(target), data);
                        System.out.println("read " + data.length);
                    }
                    break;
                }
                case "prop":
                    System.out.println("prop " + ZoSys.setProp(nullable(next()), nullable(next())));
                    break;
                case "signal":
                    Files.write(Paths.get(next()), new byte[0]);
                    break;
                case "await":
                    System.out.println("await " + await(Paths.get(next())));
                    break;
                default:
                    throw new IllegalArgumentException(command);
            }
            System.out.flush();
        }
    }

    /** Waits (at most 60 s) until the file exists, woken by the file system. */
    private static boolean await(Path file) throws Exception {
        try (WatchService watch = FileSystems.getDefault().newWatchService()) {
            file.getParent().register(watch, StandardWatchEventKinds.ENTRY_CREATE);
            long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(60);
            while (!Files.exists(file)) {
                long left = deadline - System.nanoTime();
                if (left <= 0) return false;
                WatchKey key = watch.poll(left, TimeUnit.NANOSECONDS);
                if (key == null) return Files.exists(file);
                key.pollEvents();
                key.reset();
            }
            return true;
        }
    }
}
