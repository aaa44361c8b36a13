// A peer of the native-crash socket for tests. Built under the names the
// daemon knows its peers by (the task name decides which path serves it):
//   <name> SOCKET ACTION PID SIGNAL [path TEXT | tid N]
// Prints "ack <byte>" when the daemon answered with a byte, else "closed".
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "oxu_test_clients.h"

int main(int argc, char** argv) {
  if (argc < 5) {
    fprintf(stderr, "usage: %s SOCKET ACTION PID SIGNAL [path TEXT | tid N]\n", argv[0]);
    return 2;
  }
  oxu_test::CrashAnnouncement crash;
  crash.action = static_cast<uint32_t>(strtoul(argv[2], nullptr, 0));
  crash.pid = atoi(argv[3]);
  crash.signal = atoi(argv[4]);
  if (argc >= 7 && strcmp(argv[5], "path") == 0) crash.tombstone_path = argv[6];
  if (argc >= 7 && strcmp(argv[5], "tid") == 0) crash.tid = atoi(argv[6]);
  android::base::unique_fd fd = oxu_test::StartCrash(argv[1], crash);
  if (fd < 0) {
    fprintf(stderr, "cannot announce the crash\n");
    return 1;
  }
  std::optional<uint8_t> ack = oxu_test::ReadCrashAck(fd.get());
  if (ack) {
    printf("ack %u\n", *ack);
  } else {
    printf("closed\n");
  }
  return 0;
}
