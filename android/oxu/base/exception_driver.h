// The one way the daemon talks to the kernel exception driver nodes
// ("/dev/oxd0", "/dev/oxd2", "/dev/RT_Monitor"). On a device these are
// open(2) and ioctl(2). On this machine the nodes cannot exist: each open
// resolves under $OXD_NODE_ROOT (fails with ENOENT when "<node>.absent" is
// there), and each request is appended as one line
//   "<node> 0x<request> <argument bytes in hex>"
// to $OXD_NODE_ROOT/dev/oxd_requests.log; "<node>.fail" under the root makes
// the node's requests fail with EIO. A request whose record starts with a
// 32-bit thread id is answered with the bytes of the file
// "<node>.answers/0x<request>.<tid>" under the root when there is one
// (a test plays the driver's part there). The thread snapshot request
// (0x40307013) also fills its buffers from "0x40307013.<tid>.regs",
// ".stack" and ".maps" there, and fails (ESRCH) when none of them is there.
#ifndef OXU_EXCEPTION_DRIVER_H_
#define OXU_EXCEPTION_DRIVER_H_

#include <cstddef>

#include <android-base/unique_fd.h>

inline constexpr char kOxdDriverNode[] = "/dev/oxd0";
inline constexpr char kOxdDriverNode2[] = "/dev/oxd2";
inline constexpr char kRtMonitorNode[] = "/dev/RT_Monitor";

// Opens a driver node read-only; invalid on failure (errno set).
android::base::unique_fd oxd_driver_open(const char* node);

// A request whose argument points at size bytes. Returns the request's
// result, -1 with errno on failure.
int oxd_driver_request(int fd, unsigned long request, void* arg, size_t size);

// A request whose argument is the value itself.
int oxd_driver_request_value(int fd, unsigned long request, unsigned long value);

#endif  // OXU_EXCEPTION_DRIVER_H_
