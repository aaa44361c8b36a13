package com.quor.server.stability;

public class VigilLibraryTestManager {
    public native void enableCoreDump();
}
