package com.tolvek.camera.isp;

import android.graphics.ImageFormat;
import android.hardware.camera2.impl.CameraMetadataNative;
import android.media.ImageReader;
import android.view.Surface;
import com.tolvek.camera.imagecodec.FeatureSetting;
import com.tolvek.camera.imagecodec.QueryFeatureSettingParameter;
import java.lang.ref.ReferenceQueue;
import java.lang.ref.WeakReference;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Random;
import java.util.concurrent.TimeUnit;

/**
 * Drives the bridge through one scenario, one line of output per finding:
 * java IspCheck BRIDGE TEST_NATIVES SCENARIO [ARGS]...
 */
public final class IspCheck {
    static final int BLOB = 0x21;
    static final int YCBCR_420_888 = 0x23;
    static final int JFIF = 0x8C20000;

    static Surface jpeg, yuv, tuning;
    static IspInterface isp;

    static Surface surface(int width, int height, int format, int minUndequeued, int dataspace) {
        Surface s = new Surface();
        TestNatives.newSurface(s, width, height, format, minUndequeued, dataspace);
        return s;
    }

    static void makeSurfaces() {
        jpeg = surface(4000, 3000, BLOB, 2, JFIF);
        yuv = surface(4000, 3000, YCBCR_420_888, 1, JFIF);
        tuning = surface(8192, 1, BLOB, 1, 0);
    }

    static ArrayList<IspStream> inputStreams() {
        IspStream yuvIn = new IspStream();
        yuvIn.streamId = 7;
        yuvIn.width = 4000;
        yuvIn.height = 3000;
        yuvIn.format = ImageFormat.YUV_420_888;
        yuvIn.stride = new int[] {4032, 4032};
        // Its width x height x 16 passes 2^31.
        IspStream rawIn = new IspStream();
        rawIn.streamId = 8;
        rawIn.width = 16320;
        rawIn.height = 12288;
        rawIn.format = ImageFormat.RAW_SENSOR;
        rawIn.stride = new int[] {32640};
        return new ArrayList<>(Arrays.asList(yuvIn, rawIn));
    }

    static CameraMetadataNative metadata(int jpegMax, int heicSegments) {
        CameraMetadataNative m = new CameraMetadataNative();
        TestNatives.setMetadata(m, jpegMax, heicSegments);
        return m;
    }

    static void create(int jpegMaxSize, CameraMetadataNative metadata) {
        isp = new IspInterface();
        IspInterface.expectedReference = isp;
        isp.nativeCreate(isp, inputStreams(), jpeg, yuv, tuning, jpegMaxSize, metadata);
    }

    static void records(String when) {
        System.out.println(when + " jpeg " + TestNatives.surfaceRecord(jpeg));
        System.out.println(when + " yuv " + TestNatives.surfaceRecord(yuv));
        System.out.println(when + " tuning " + TestNatives.surfaceRecord(tuning));
    }

    /**
     * Starts converting request 1 on target, which the service holds, and
     * returns its thread once the service's record shows the request.
     */
    static Thread startHeldConversion(IspInterface target, String record) throws Exception {
        final ImageReader.SurfaceImage img = image("img", YCBCR_420_888, false);
        final ImageReader.SurfaceImage meta = image("meta", BLOB, false);
        Thread converting = new Thread(() -> target.nativeYuvToJpeg(
                request(1, 0, 0, null, 0, 0, input(7, img, meta))));
        converting.start();
        System.out.println("request held " + awaitText(record, "request n=1 "));
        return converting;
    }

    /** Whether the file holds the text, within 30 s (a bound for a failing run only). */
    static boolean awaitText(String path, String text) throws Exception {
        for (int i = 0; i < 3000; ++i) {
            if (Files.exists(Paths.get(path))
                    && new String(Files.readAllBytes(Paths.get(path))).contains(text)) {
                return true;
            }
            Thread.sleep(10);
        }
        return false;
    }

    static boolean drained() {
        boolean ok = true;
        for (Surface s : new Surface[] {jpeg, yuv, tuning}) {
            ok &= TestNatives.awaitHeldAtMost(s, 0, 20000);
        }
        return ok;
    }

    static ImageReader.SurfaceImage image(String name, int format, boolean locked) {
        ImageReader.SurfaceImage image = new ImageReader.SurfaceImage();
        long id = TestNatives.attachBuffer(image, 4000, 3000, format, locked);
        image.markLocked(locked);
        System.out.println("id " + name + "=" + id);
        return image;
    }

    static IspBuffer input(long streamId, ImageReader.SurfaceImage image,
            ImageReader.SurfaceImage tuningImage) {
        IspBuffer b = new IspBuffer();
        b.streamId = streamId;
        b.bufferImage = image;
        b.tuningImage = tuningImage;
        return b;
    }

    static IspRequest request(int number, int flip, int functionType, int[] crop, int remosaic,
            int orientation, IspBuffer... inputs) {
        IspRequest r = new IspRequest();
        r.requestNumber = number;
        r.flipMode = flip;
        r.functionType = functionType;
        r.cropRegion = crop;
        r.remosaic = remosaic;
        r.orientation = orientation;
        r.inputBuffers = new ArrayList<>(Arrays.asList(inputs));
        return r;
    }

    static void convert(String kind, IspRequest r) {
        convertOnly(kind, r);
        if (!drained()) System.out.println(kind + " " + r.requestNumber + " not drained");
    }

    static void convertOnly(String kind, IspRequest r) {
        try {
            switch (kind) {
                case "yuv2jpeg": isp.nativeYuvToJpeg(r); break;
                case "yuv2heif": isp.nativeYuvToHeif(r); break;
                case "raw2jpeg": isp.nativeRawToJpeg(r); break;
                case "yuv2yuv": isp.nativeYuvToYuv(r); break;
                case "raw2yuv": isp.nativeRawToYuv(r); break;
                default: throw new IllegalArgumentException(kind);
            }
        } catch (RuntimeException e) {
            System.out.println(kind + " " + r.requestNumber + " threw " + e.getClass().getName()
                    + ": " + e.getMessage());
        }
    }

    public static void main(String[] args) throws Exception {
        System.load(args[0]);
        System.load(args[1]);
        IspInterface.nativeClassInit();
        String scenario = args[2];
        switch (scenario) {
            case "create": {
                // ARGS: JPEG maximum size, metadata JPEG maximum (-1 none)
                makeSurfaces();
                int jpegMaxSize = Integer.parseInt(args[3]);
                create(jpegMaxSize, metadata(Integer.parseInt(args[4]), -1));
                System.out.println("version " + isp.nativeGetVersionCode());
                System.out.println("context " + (isp.nativeContext() != 0));
                records("created");
                isp.nativeSetFlipFlag(1);
                isp.nativeDestroy();
                System.out.println("context " + (isp.nativeContext() != 0));
                records("destroyed");
                isp.nativeDestroy();  // no context: nothing happens
                break;
            }
            case "released": {
                // ARGS: the Surface to release, or "stride": no Surface
                // released, an input stream without strides.
                makeSurfaces();
                Surface released = args[3].equals("jpeg") ? jpeg
                        : args[3].equals("yuv") ? yuv
                        : args[3].equals("tuning") ? tuning : null;
                if (released != null) TestNatives.releaseSurface(released);
                try {
                    if (released != null) {
                        create(0, metadata(-1, -1));
                    } else {
                        ArrayList<IspStream> inputs = inputStreams();
                        inputs.get(1).stride = null;
                        isp = new IspInterface();
                        isp.nativeCreate(isp, inputs, jpeg, yuv, tuning, 0, metadata(-1, -1));
                    }
                } catch (RuntimeException e) {
                    System.out.println("threw " + e.getMessage());
                }
                System.out.println("context " + (isp.nativeContext() != 0));
                for (Surface s : new Surface[] {jpeg, yuv, tuning}) {
                    if (s != released) System.out.println(TestNatives.surfaceRecord(s));
                }
                break;
            }
            case "convert": {
                makeSurfaces();
                create(0, metadata(5000000, -1));
                ImageReader.SurfaceImage img1 = image("img1", YCBCR_420_888, true);
                ImageReader.SurfaceImage meta1 = image("meta1", BLOB, false);
                ImageReader.SurfaceImage raw1 = image("raw1", 0x20, true);
                ImageReader.SurfaceImage meta2 = image("meta2", BLOB, true);
                convert("yuv2jpeg", request(1, 1, 3, new int[] {10, 20, 300, 400}, 1, 90,
                        input(7, img1, meta1)));
                System.out.println("img1 locked=" + TestNatives.isLocked(img1)
                        + " raw1 locked=" + TestNatives.isLocked(raw1));
                img1.markLocked(false);
                convert("yuv2heif", request(2, 0, 0, new int[] {1, 2, 3, 4}, 0, 90,
                        input(7, img1, meta1)));
                convert("raw2jpeg", request(3, 0, 3, new int[] {5, 6}, 2, 0,
                        input(8, raw1, meta2)));
                System.out.println("raw1 locked=" + TestNatives.isLocked(raw1)
                        + " meta2 locked=" + TestNatives.isLocked(meta2));
                raw1.markLocked(false);
                meta2.markLocked(false);
                IspRequest noInputs = request(4, 1, 3, null, 0, 0);
                noInputs.inputBuffers = null;
                convert("yuv2yuv", noInputs);
                convert("raw2yuv", request(5, 0, 1, null, 1, 0, input(8, raw1, meta2)));
                System.out.println("drained " + drained());
                convert("yuv2jpeg", request(6, 0, 0, null, 0, 0, input(7, null, meta1)));
                convert("yuv2jpeg", request(7, 0, 0, null, 0, 0, input(7, img1, null)));
                records("converted");
                isp.nativeDestroy();
                break;
            }
            case "leak": {
                // ARGS: request count, seed. The service double refuses
                // some requests, fails some results and holds one result
                // back, so a repeated number is still in flight.
                makeSurfaces();
                create(0, metadata(5000000, -1));
                ImageReader.SurfaceImage img = image("img", YCBCR_420_888, false);
                ImageReader.SurfaceImage raw = image("raw", 0x20, false);
                ImageReader.SurfaceImage meta = image("meta", BLOB, false);
                int count = Integer.parseInt(args[3]);
                Random random = new Random(Long.parseLong(args[4]));
                String[] kinds = {"yuv2jpeg", "yuv2heif", "raw2jpeg", "yuv2yuv", "raw2yuv"};
                int number = 0;
                int repeats = 0;
                for (int i = 0; i < count; i++) {
                    for (Surface s : new Surface[] {jpeg, yuv, tuning}) {
                        if (!TestNatives.awaitHeldAtMost(s, 1, 20000)) {
                            System.out.println("stuck at " + i + " " + TestNatives.surfaceRecord(s));
                            return;
                        }
                    }
                    if (i > 0 && random.nextInt(8) == 0) {
                        repeats++;
                    } else {
                        number++;
                    }
                    String kind = kinds[random.nextInt(kinds.length)];
                    boolean rawIn = kind.startsWith("raw");
                    convertOnly(kind, request(number, 0, random.nextInt(4), null, 0, 0,
                            input(rawIn ? 8 : 7, rawIn ? raw : img, meta)));
                }
                System.out.println("repeats " + (repeats > 0));
                QueryFeatureSettingParameter p = new QueryFeatureSettingParameter();
                isp.nativeQueryFeatureSetting(p);  // the double lets the held result go
                System.out.println("drained " + drained());
                records("after");
                isp.nativeDestroy();
                break;
            }
            case "death": {
                // ARGS: file to create once set up. Waits for the event.
                makeSurfaces();
                create(0, metadata(5000000, -1));
                Files.write(Paths.get(args[3]), new byte[0]);
                String event = IspInterface.events.poll(30, TimeUnit.SECONDS);
                System.out.println(event);
                ImageReader.SurfaceImage img = image("img", YCBCR_420_888, false);
                ImageReader.SurfaceImage meta = image("meta", BLOB, false);
                convert("yuv2jpeg", request(1, 0, 0, null, 0, 0, input(7, img, meta)));
                System.out.println("drained " + drained());
                records("dead");
                isp.nativeDestroy();
                System.out.println("context " + (isp.nativeContext() != 0));
                break;
            }
            case "destroy-race": {
                // ARGS: rounds. Each round: a context, then two destroys and
                // two converting and querying threads at once.
                makeSurfaces();
                int rounds = Integer.parseInt(args[3]);
                for (int round = 0; round < rounds; ++round) {
                    create(0, metadata(5000000, -1));
                    final IspInterface target = isp;
                    final int base = round * 1000;
                    java.util.concurrent.CountDownLatch start =
                            new java.util.concurrent.CountDownLatch(1);
                    ArrayList<Thread> threads = new ArrayList<>();
                    for (int t = 0; t < 4; ++t) {
                        final int id = t;
                        threads.add(new Thread(() -> {
                            try {
                                start.await();
                            } catch (InterruptedException e) {
                                return;
                            }
                            if (id < 2) {
                                target.nativeDestroy();
                                return;
                            }
                            for (int n = 0; n < 20; ++n) {
                                if (id == 2) {
                                    ImageReader.SurfaceImage img =
                                            image("img", YCBCR_420_888, false);
                                    ImageReader.SurfaceImage meta = image("meta", BLOB, false);
                                    convertOnly("yuv2jpeg", request(base + n, 0, 0, null, 0, 0,
                                            input(7, img, meta)));
                                } else {
                                    target.nativeQueryFeatureSetting(
                                            new QueryFeatureSettingParameter());
                                }
                            }
                        }));
                    }
                    for (Thread t : threads) t.start();
                    start.countDown();
                    for (Thread t : threads) t.join();
                    System.out.println("round " + round + " context "
                            + (target.nativeContext() != 0));
                }
                System.out.println("drained " + drained());
                break;
            }
            case "recreate-race": {
                // ARGS: rounds. One object; each round six threads convert
                // while this one destroys and re-creates it.
                makeSurfaces();
                create(0, metadata(5000000, -1));
                final IspInterface target = isp;
                int rounds = Integer.parseInt(args[3]);
                final ImageReader.SurfaceImage[] imgs = new ImageReader.SurfaceImage[6];
                final ImageReader.SurfaceImage[] metas = new ImageReader.SurfaceImage[6];
                for (int t = 0; t < 6; ++t) {
                    imgs[t] = image("img" + t, YCBCR_420_888, false);
                    metas[t] = image("meta" + t, BLOB, false);
                }
                for (int round = 0; round < rounds; ++round) {
                    final int base = round * 100000;
                    final java.util.concurrent.CountDownLatch converting =
                            new java.util.concurrent.CountDownLatch(6);
                    final java.util.concurrent.atomic.AtomicBoolean stop =
                            new java.util.concurrent.atomic.AtomicBoolean(false);
                    ArrayList<Thread> threads = new ArrayList<>();
                    for (int t = 0; t < 6; ++t) {
                        final int id = t;
                        threads.add(new Thread(() -> {
                            // At most 1000 conversions a thread a round.
                            for (int n = 0; n < 1000 && (n < 2 || !stop.get()); ++n) {
                                IspRequest r = request(base + id * 1000 + n, 0, 0, null, 0, 0,
                                        input(id % 2 == 0 ? 7 : 8, imgs[id], metas[id]));
                                if (id % 2 == 0) {
                                    target.nativeYuvToJpeg(r);
                                } else {
                                    target.nativeRawToYuv(r);
                                }
                                if (n == 0) converting.countDown();
                            }
                        }));
                    }
                    for (Thread t : threads) t.start();
                    converting.await();
                    target.nativeDestroy();
                    target.nativeCreate(target, inputStreams(), jpeg, yuv, tuning, 0,
                            metadata(5000000, -1));
                    stop.set(true);
                    for (Thread t : threads) t.join();
                }
                System.out.println("context " + (target.nativeContext() != 0));
                target.nativeDestroy();
                System.out.println("drained " + drained());
                break;
            }
            case "destroy-waits": {
                // ARGS: the service's record, the file that lets it answer
                // requests. A destroy while a conversion waits for the
                // service.
                makeSurfaces();
                create(0, metadata(5000000, -1));
                final IspInterface target = isp;
                Thread converting = startHeldConversion(target, args[3]);
                Thread destroying = new Thread(() -> target.nativeDestroy());
                destroying.start();
                destroying.join(2000);
                System.out.println("destroyed during the conversion " + !destroying.isAlive());
                Files.write(Paths.get(args[4]), new byte[0]);
                converting.join();
                destroying.join();
                System.out.println("context " + (target.nativeContext() != 0));
                System.out.println("drained " + drained());
                break;
            }
            case "destroy-holds-no-other": {
                // ARGS: the service's record, the file that lets it answer
                // requests, the log. One object's destroy waits for its
                // conversion, held in the service; another object is
                // created and destroyed meanwhile.
                makeSurfaces();
                create(0, metadata(5000000, -1));
                final IspInterface held = isp;
                Thread converting = startHeldConversion(held, args[3]);
                Thread destroying = new Thread(() -> held.nativeDestroy());
                destroying.start();
                System.out.println("destroy waits "
                        + awaitText(args[5], "nativeDestroy: waiting for 1 conversions"));
                final Surface otherJpeg = surface(4000, 3000, BLOB, 2, JFIF);
                final Surface otherYuv = surface(4000, 3000, YCBCR_420_888, 1, JFIF);
                final Surface otherTuning = surface(8192, 1, BLOB, 1, 0);
                final IspInterface other = new IspInterface();
                Thread otherLife = new Thread(() -> {
                    other.nativeCreate(other, inputStreams(), otherJpeg, otherYuv, otherTuning,
                            0, metadata(5000000, -1));
                    System.out.println("other context " + (other.nativeContext() != 0));
                    other.nativeDestroy();
                    System.out.println("other context " + (other.nativeContext() != 0));
                });
                otherLife.start();
                // Bounds only a failing run: the other object's create and
                // destroy end while the conversion is still held.
                otherLife.join(60000);
                System.out.println("other done while held " + !otherLife.isAlive()
                        + " " + destroying.isAlive());
                Files.write(Paths.get(args[4]), new byte[0]);
                converting.join();
                destroying.join();
                otherLife.join();
                System.out.println("context " + (held.nativeContext() != 0));
                break;
            }
            case "create-race": {
                // ARGS: threads. Creates of one object at once, then one destroy.
                makeSurfaces();
                final IspInterface target = new IspInterface();
                IspInterface.expectedReference = target;
                int count = Integer.parseInt(args[3]);
                java.util.concurrent.CountDownLatch start =
                        new java.util.concurrent.CountDownLatch(1);
                ArrayList<Thread> threads = new ArrayList<>();
                for (int t = 0; t < count; ++t) {
                    threads.add(new Thread(() -> {
                        try {
                            start.await();
                        } catch (InterruptedException e) {
                            return;
                        }
                        try {
                            target.nativeCreate(target, inputStreams(), jpeg, yuv, tuning, 0,
                                    metadata(5000000, -1));
                        } catch (RuntimeException e) {
                            System.out.println("create threw " + e.getMessage());
                        }
                    }));
                }
                for (Thread t : threads) t.start();
                start.countDown();
                for (Thread t : threads) t.join();
                System.out.println("context " + (target.nativeContext() != 0));
                target.nativeDestroy();
                System.out.println("context " + (target.nativeContext() != 0));
                break;
            }
            case "query": {
                makeSurfaces();
                create(0, metadata(5000000, -1));
                for (int type : new int[] {1, 2, 4, 0, 3, 5}) {
                    QueryFeatureSettingParameter p = new QueryFeatureSettingParameter();
                    p.mActiveCameraId = 2;
                    p.mFeatureType = type;
                    p.mISO = 100 * type;
                    p.mExposureTime = 1000000000L + type;
                    p.mIsQuickShot = true;
                    FeatureSetting s = isp.nativeQueryFeatureSetting(p);
                    System.out.println("query " + type + " frames=" + s.frameCount + " indices="
                            + Arrays.toString(s.tuningIndices));
                }
                isp.nativeDestroy();
                QueryFeatureSettingParameter p = new QueryFeatureSettingParameter();
                System.out.println("after destroy " + isp.nativeQueryFeatureSetting(p));
                break;
            }
            case "release-elsewhere": {
                // The context's last reference goes on a thread without
                // Java: its global reference to the weak object must go too,
                // or the object is never collected.
                makeSurfaces();
                ReferenceQueue<Object> queue = new ReferenceQueue<>();
                Object weak = new Object();
                WeakReference<Object> ref = new WeakReference<>(weak, queue);
                isp = new IspInterface();
                isp.nativeCreate(weak, inputStreams(), jpeg, yuv, tuning, 0, metadata(-1, -1));
                weak = null;
                TestNatives.holdContext(isp);
                isp.nativeDestroy();
                TestNatives.dropContextOnNativeThread();
                boolean collected = false;
                for (int i = 0; i < 10 && !collected; i++) {
                    System.gc();
                    collected = queue.remove(1000) != null;
                }
                System.out.println("collected " + collected);
                break;
            }
            case "release-on-binder": {
                // A configured context is the device's callback: after
                // nativeDestroy the service still holds it. When a second
                // context configures the device, the service lets the first
                // callback go, and its last reference goes on a binder
                // thread of this process.
                makeSurfaces();
                ReferenceQueue<Object> queue = new ReferenceQueue<>();
                Object weak = new Object();
                WeakReference<Object> ref = new WeakReference<>(weak, queue);
                isp = new IspInterface();
                isp.nativeCreate(weak, inputStreams(), jpeg, yuv, tuning, 0, metadata(-1, -1));
                weak = null;
                isp.nativeDestroy();
                makeSurfaces();
                IspInterface second = new IspInterface();
                second.nativeCreate(new Object(), inputStreams(), jpeg, yuv, tuning, 0,
                        metadata(-1, -1));
                boolean collected = false;
                for (int i = 0; i < 10 && !collected; i++) {
                    System.gc();
                    collected = queue.remove(1000) != null;
                }
                System.out.println("collected " + collected);
                second.nativeDestroy();
                break;
            }
            default:
                throw new IllegalArgumentException(scenario);
        }
        System.out.println("done");
    }
}
