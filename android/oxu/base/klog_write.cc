// Exported for libraries loaded into the daemon that log to the kernel log;
// the daemon keeps no kernel log, so every call is dropped.
extern "C" __attribute__((visibility("default"))) void klog_write(int, const char*, ...) {}
