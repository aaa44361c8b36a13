package android.os;

/** Stand-in of the platform interface: only its name matters here. */
public interface Parcelable {}
