package android.media;

/** Stand-in: the image an image reader hands out. */
public class ImageReader {
    public static class SurfaceImage extends Image {
        /** The address of the consumer's buffer item. */
        long mNativeBuffer;
        /** Not null while the Java side holds the image locked. */
        SurfacePlane[] mPlanes;

        public class SurfacePlane {}

        public void markLocked(boolean locked) {
            mPlanes = locked ? new SurfacePlane[] {new SurfacePlane()} : null;
        }
    }
}
