// A peer of the native-crash socket for tests. Built under the names the
// daemon knows its peers by (the task name decides which path serves it):
//   <name> SOCKET ACTION PID SIGNAL [path TEXT | tid N] [reply TEXT [nul] [write TEXT]]
// Prints "ack <byte>" when the daemon answered with a byte, else "closed".
// With reply, it plays the crash dumper's dialogue: it prints the daemon's
// first message, answers TEXT (and a zero byte with nul), then prints all
// the daemon sent up to its acknowledgement (or until it closed), each zero
// byte shown as "<0>". With "write TEXT" after the reply, it then writes
// TEXT into the dump file the daemon named, as the crash dumper writes its
// dump, and prints "wrote" or why it could not. With
// hangup in place of reply it hangs up once the daemon's first message
// came, without answering, and prints "hung up".
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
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
    int next = 9;
    if (argc > next && strcmp(argv[next], "nul") == 0) {
      answer.push_back('\0');
      ++next;
    }
    const char* dump_text =
        argc > next + 1 && strcmp(argv[next], "write") == 0 ? argv[next + 1] : nullptr;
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
    if (dump_text != nullptr) {
      // The path comes between the reply and the acknowledgement.
      const std::string from = "copy done|";
      const size_t end = out.rfind("<0>");
      if (out.rfind(from, 0) != 0 || end == std::string::npos || end < from.size()) {
        printf("no dump path\n");
        return 0;
      }
      const std::string path = out.substr(from.size(), end - from.size());
      android::base::unique_fd dump(open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
      const ssize_t size = static_cast<ssize_t>(strlen(dump_text));
      if (dump < 0 || write(dump.get(), dump_text, static_cast<size_t>(size)) != size) {
        printf("cannot write %s: %s\n", path.c_str(), strerror(errno));
        return 0;
      }
      printf("wrote\n");
    }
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
