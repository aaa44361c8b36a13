package android.hardware.camera2.impl;

/** Stand-in: the address of a std::shared_ptr<CameraMetadata>. */
public class CameraMetadataNative {
    long mMetadataPtr;
}
