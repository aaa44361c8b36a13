// The event entry of the reporting library: takes an event, answers 0 when
// it was taken and -1 when not, and records every taken event so that tests
// can see what reached it.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace {

// Name of the environment variable that names the record file.
constexpr char kRecordVariable[] = "QV_ZOSIGHT_RECORD";

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

// The call form the bridge relies on: identifier, payload by reference, and
// a result of 0 or more for an accepted event.
extern "C" __attribute__((visibility("default"))) int sendEventZosight(int id,
                                                                       std::string& payload) {
  if (id < 0) return -1;  // identifiers are never negative
  const char* record = std::getenv(kRecordVariable);
  if (record == nullptr || *record == '\0') return 0;
  const int fd = open(record, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return -1;
  // One write per event: "<id> <payload length> <payload>\n", so payloads
  // with line breaks stay readable and events of several threads never mix.
  const std::string line =
      std::to_string(id) + " " + std::to_string(payload.size()) + " " + payload + "\n";
  const bool ok = WriteAll(fd, line);
  close(fd);
  return ok ? 0 : -1;
}
