package android.view;

/** Stand-in: the native Surface's address (with one strong reference). */
public class Surface {
    long mNativeObject;
}
