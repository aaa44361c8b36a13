// Host form of the driver seam: requests are recorded, never sent.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <string>

#include <android-base/file.h>

#include "exception_driver.h"
#include "thread_snapshot_request.h"

namespace {

const char* NodeRoot() {
  const char* root = getenv("OXD_NODE_ROOT");
  return (root != nullptr && *root != '\0') ? root : nullptr;
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// The node an open descriptor stands for, from its path under the root.
std::string NodeOf(int fd, const std::string& root) {
  std::string path;
  if (!android::base::Readlink("/proc/self/fd/" + std::to_string(fd), &path)) return "";
  if (path.compare(0, root.size(), root) != 0) return "";
  return path.substr(root.size());
}

// A request whose record starts with a thread id is answered with the
// bytes of "<node>.answers/0x<request>.<tid>" when that file is there.
int Answer(const std::string& node_path, unsigned long request, void* arg, size_t size) {
  if (arg == nullptr || size < sizeof(int32_t)) return 0;
  int32_t tid;
  memcpy(&tid, arg, sizeof(tid));
  char name[64];
  snprintf(name, sizeof(name), ".answers/0x%lx.%d", request, tid);
  std::string answer;
  if (!android::base::ReadFileToString(node_path + name, &answer)) return 0;
  memcpy(arg, answer.data(), std::min(size, answer.size()));
  return 0;
}

// The thread snapshot request carries pointers to buffers the driver fills:
// "0x40307013.<tid>.regs", ".stack" and ".maps" go there, each cut to its
// buffer, and the lengths are set to what was copied.
// Without any of them the driver has no snapshot of that thread: -1, ESRCH.
int AnswerSnapshot(const std::string& node_path, unsigned long request, void* arg,
                   size_t size) {
  if (request != kGetThreadRms || size < sizeof(oxd_thread_rms_request)) return 0;
  oxd_thread_rms_request snapshot;
  memcpy(&snapshot, arg, sizeof(snapshot));
  char base[64];
  snprintf(base, sizeof(base), ".answers/0x%lx.%d", request, snapshot.tid);
  bool any = false;
  auto fill = [&](const char* part, uint64_t address, size_t capacity) -> size_t {
    std::string bytes;
    if (address == 0 ||
        !android::base::ReadFileToString(node_path + base + part, &bytes)) {
      return 0;
    }
    any = true;
    size_t n = std::min(capacity, bytes.size());
    memcpy(reinterpret_cast<void*>(address), bytes.data(), n);
    return n;
  };
  fill(".regs", snapshot.regs, kSnapshotRegsBytes);
  snapshot.stack_len = static_cast<uint32_t>(fill(".stack", snapshot.stack, snapshot.stack_len));
  snapshot.maps_len = static_cast<uint32_t>(fill(".maps", snapshot.maps, snapshot.maps_len));
  memcpy(arg, &snapshot, sizeof(snapshot));
  if (any) return 0;
  errno = ESRCH;
  return -1;
}

int Record(int fd, unsigned long request, void* arg, size_t size) {
  const char* root = NodeRoot();
  std::string node = root ? NodeOf(fd, root) : "";
  if (node.empty()) {
    errno = EBADF;
    return -1;
  }
  std::string line = node;
  char word[32];
  snprintf(word, sizeof(word), " 0x%lx ", request);
  line += word;
  for (size_t i = 0; i < size; ++i) {
    snprintf(word, sizeof(word), "%02x", static_cast<const unsigned char*>(arg)[i]);
    line += word;
  }
  line += '\n';
  std::string log = std::string(root) + "/dev/oxd_requests.log";
  android::base::unique_fd out(TEMP_FAILURE_RETRY(
      open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644)));
  if (out < 0 || !android::base::WriteFully(out.get(), line.data(), line.size())) return -1;
  if (Exists(std::string(root) + node + ".fail")) {
    errno = EIO;
    return -1;
  }
  if (AnswerSnapshot(std::string(root) + node, request, arg, size) != 0) return -1;
  return Answer(std::string(root) + node, request, arg, size);
}

}  // namespace

android::base::unique_fd oxd_driver_open(const char* node) {
  const char* root = NodeRoot();
  std::string wanted(node ? node : "");
  if (root == nullptr || wanted.rfind("/dev/", 0) != 0 || wanted.find("..") != std::string::npos) {
    errno = ENOENT;
    return android::base::unique_fd();
  }
  std::string path = std::string(root) + wanted;
  if (Exists(path + ".absent")) {
    errno = ENOENT;
    return android::base::unique_fd();
  }
  // The root may not exist yet: the driver is opened before any node write.
  mkdir(root, 0755);
  mkdir((std::string(root) + "/dev").c_str(), 0755);
  return android::base::unique_fd(
      TEMP_FAILURE_RETRY(open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644)));
}

int oxd_driver_request(int fd, unsigned long request, void* arg, size_t size) {
  return Record(fd, request, arg, arg ? size : 0);
}

int oxd_driver_request_value(int fd, unsigned long request, unsigned long value) {
  return Record(fd, request, &value, sizeof(value));
}
