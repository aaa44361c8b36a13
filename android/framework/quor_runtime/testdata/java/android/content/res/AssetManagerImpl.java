package android.content.res;

public class AssetManagerImpl {
    public static native String[] nativeCreateIdmapsForStaticOverlaysTargetingQuor();
}
