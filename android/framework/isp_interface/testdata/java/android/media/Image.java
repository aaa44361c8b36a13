package android.media;

/** Stand-in of the platform's abstract image. */
public abstract class Image {}
