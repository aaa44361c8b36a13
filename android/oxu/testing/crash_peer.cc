// A peer of the native-crash socket for tests. Built under the names the
// daemon knows its peers by (the task name decides which path serves it):
//   <name> SOCKET ACTION PID SIGNAL [path TEXT | tid N] [reply TEXT [nul]]
// Prints "ack <byte>" when the daemon answered with a byte, else "closed".
// With reply, it plays the crash dumper's dialogue: it prints the daemon's
// first message, answers TEXT (and a zero byte with nul), then prints all
// the daemon sent up to its acknowledgement (or until it closed), each zero
// byte shown as "<0>". With
// hangup in place of reply it hangs up once the daemon's first message
// came, without answering, and prints "hung up".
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
  if (argc >= 8 && strcmp(argv[7], "hangup") == 0) {
    char first[9];
    oxu_test::ReadFully(fd.get(), first, sizeof(first));
    fd.reset();
    printf("hung up\n");
    return 0;
  }
  if (argc >= 9 && strcmp(argv[7], "reply") == 0) {
    std::string answer = argv[8];
    if (argc >= 10 && strcmp(argv[9], "nul") == 0) answer.push_back('\0');
    std::string out;
    char c;
    bool replied = false;
    while (oxu_test::ReadFully(fd.get(), &c, 1) == 1) {
      if (c == '\0') {
        out += "<0>";
        // The acknowledgement: the crash dumper is released and goes.
        if (replied) break;
      } else {
        out.push_back(c);
      }
      // The dialogue: the reply goes out right after "copy done".
      if (!replied && out == "copy done") {
        out += "|";
        replied = true;
        if (!oxu_test::WriteFully(fd.get(), answer.data(), answer.size())) break;
      }
    }
    printf("%s\n", out.c_str());
    return 0;
  }
  std::optional<uint8_t> ack = oxu_test::ReadCrashAck(fd.get());
  if (ack) {
    printf("ack %u\n", *ack);
  } else {
    printf("closed\n");
  }
  return 0;
}
