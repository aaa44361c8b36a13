package com.quor.zosight;

// Loads the JNI library the way the framework does and sends a table of
// events, printing what each call answered.
public class ZoSightCheck {
    public static void main(String[] args) {
        System.load(args[0]);
        Object[][] events = {
            {7, "boot ok"},
            {8, "two\nlines"},
            {9, ""},
            {10, "gr\u00fc\u00df \u20ac"},
            {-1, "refused"},
            {11, null},
        };
        for (Object[] event : events) {
            boolean sent = ZoSight.nativeSendEvent((Integer) event[0], (String) event[1]);
            System.out.println(event[0] + " " + sent);
        }
    }
}
