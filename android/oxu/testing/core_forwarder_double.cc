// The core forwarder as the daemon meets it, for tests; installed at the
// forwarder's device path.
//   oxu_core_forwarder SOCKET PID SIGNAL (tid N | silent)
// Announces the crash, sends the crashed thread's id (silent: sends nothing
// more and half-closes), reads the 132-byte answer, writes a core at the
// answered path when told to, sends its completion message and waits for the
// acknowledgement. Prints "answer <status> <path>" (or "no answer") and
// "ack <byte>" (or "closed").
//   oxu_core_forwarder SOCKET PID SIGNAL gone
// Announces the crash and shuts its connection both ways, so the daemon
// cannot tell it anything; prints "gone" and stays (a live peer) until its
// standard input ends.
//   oxu_core_forwarder session PID [hangup]
// Comes to the crash's own socket "com.qrn.oxu.core_forwarder.PID" instead:
// sends the 8-byte request (its own pid second), reads the answer, writes
// the core at its path and sends one byte (with hangup: hangs up without
// it). Prints "answer <status> <path>" (or "no answer") and "sent".
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <android-base/file.h>

#include "core_dump_answer.h"
#include "oxu_test_clients.h"

namespace {

const char kCore[] = "core of the crashed process\n";

void WriteCore(const std::string& path) {
  android::base::unique_fd core(
      open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (core >= 0) android::base::WriteStringToFd(kCore, core.get());
}

int Session(const char* pid, bool hangup) {
  android::base::unique_fd fd =
      oxu_test::ConnectAbstract(std::string("com.qrn.oxu.core_forwarder.") + pid);
  uint32_t request[2] = {0, static_cast<uint32_t>(getpid())};
  oxd_core_dump_answer answer = {};
  if (fd < 0 || !oxu_test::WriteFully(fd.get(), request, sizeof(request)) ||
      oxu_test::ReadFully(fd.get(), &answer, sizeof(answer)) != sizeof(answer)) {
    printf("no answer\n");
    return 0;
  }
  std::string path(answer.path, strnlen(answer.path, sizeof(answer.path)));
  printf("answer %u %s\n", answer.status, path.c_str());
  WriteCore(path);
  char done = 1;
  if (!hangup && oxu_test::WriteFully(fd.get(), &done, 1)) printf("sent\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if ((argc == 3 || argc == 4) && strcmp(argv[1], "session") == 0) {
    return Session(argv[2], argc == 4 && strcmp(argv[3], "hangup") == 0);
  }
  const bool gone = argc == 5 && strcmp(argv[4], "gone") == 0;
  if (argc != 6 && !(argc == 5 && strcmp(argv[4], "silent") == 0) && !gone) {
    fprintf(stderr, "usage: %s SOCKET PID SIGNAL (tid N | silent | gone)\n", argv[0]);
    return 2;
  }
  oxu_test::CrashAnnouncement crash;
  crash.action = 0;
  crash.pid = atoi(argv[2]);
  crash.signal = atoi(argv[3]);
  bool silent = argc == 5;
  if (!silent) crash.tid = atoi(argv[5]);
  android::base::unique_fd fd = oxu_test::StartCrash(argv[1], crash);
  if (fd < 0) {
    fprintf(stderr, "cannot announce the crash\n");
    return 1;
  }
  if (gone) {
    shutdown(fd.get(), SHUT_RDWR);
    printf("gone\n");
    fflush(stdout);
    char byte;
    while (read(STDIN_FILENO, &byte, 1) > 0) {
    }
    return 0;
  }
  if (silent) shutdown(fd.get(), SHUT_WR);
  oxd_core_dump_answer answer = {};
  if (oxu_test::ReadFully(fd.get(), &answer, sizeof(answer)) != sizeof(answer)) {
    printf("no answer\n");
    return 0;
  }
  std::string path(answer.path, strnlen(answer.path, sizeof(answer.path)));
  printf("answer %u %s\n", answer.status, path.c_str());
  if (answer.status == kCoreDumpWrite && !path.empty()) WriteCore(path);
  if (!silent) {
    oxd_core_finish done = {0, "written"};
    oxu_test::WriteFully(fd.get(), &done, sizeof(done));
  }
  std::optional<uint8_t> ack = oxu_test::ReadCrashAck(fd.get());
  if (ack) {
    printf("ack %u\n", *ack);
  } else {
    printf("closed\n");
  }
  return 0;
}
