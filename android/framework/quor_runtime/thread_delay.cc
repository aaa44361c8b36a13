#include "thread_delay.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace quor_runtime {
namespace {

pthread_key_t g_delay_key;
pthread_once_t g_delay_key_once = PTHREAD_ONCE_INIT;

// 0 not probed yet, 1 the system-wide node, 2 the per-thread node. Two first
// callers may both probe; they reach the same answer.
std::atomic<int> g_delay_source{0};

// The slot holds the descriptor plus this bias, so that an empty slot (null)
// means "not opened yet" and a kept failed open (-1) is told apart from it.
constexpr intptr_t kOpenedBias = 2;

void CloseThreadDescriptor(void* slot) {
  const int fd = static_cast<int>(reinterpret_cast<intptr_t>(slot) - kOpenedBias);
  if (fd > 0) close(fd);
}

void CreateDelayKey() { pthread_key_create(&g_delay_key, CloseThreadDescriptor); }

}  // namespace

void DecodeDelayRecord(const uint8_t* record, size_t size, int64_t values[kDelayValues]) {
  int64_t words[kDelayRecordMax / sizeof(int64_t)] = {};
  std::memcpy(words, record, size < sizeof(words) ? size : sizeof(words));
  for (size_t i = 0; i < kDelayValues; ++i) values[i] = 0;
  switch (words[0]) {
    case 0:
      break;
    case 1:
      for (size_t i = 0; i < 5; ++i) values[i] = words[i + 1];
      break;
    default:
      for (size_t i = 0; i < kDelayValues; ++i) values[i] = words[i + 1] / 1000000;
      break;
  }
}

std::string DelayNodePath(const std::string& proc_root, pid_t tid) {
  if (g_delay_source == 0) {
    const std::string system_node = proc_root + "/zo_log/delay";
    const int fd = open(system_node.c_str(), O_RDONLY | O_CLOEXEC);
    g_delay_source = fd >= 0 ? 1 : 2;
    if (fd >= 0) close(fd);
  }
  if (g_delay_source == 1) return proc_root + "/zo_log/delay";
  return proc_root + "/self/task/" + std::to_string(tid) + "/delay";
}

bool ReadThreadDelay(const std::string& proc_root, int64_t values[kDelayValues]) {
  pthread_once(&g_delay_key_once, CreateDelayKey);
  void* slot = pthread_getspecific(g_delay_key);
  int fd;
  if (slot == nullptr) {
    fd = open(DelayNodePath(proc_root, gettid()).c_str(), O_RDONLY | O_CLOEXEC);
    pthread_setspecific(g_delay_key, reinterpret_cast<void*>(static_cast<intptr_t>(fd) +
                                                             kOpenedBias));
  } else {
    fd = static_cast<int>(reinterpret_cast<intptr_t>(slot) - kOpenedBias);
  }
  if (fd < 1) return false;
  uint8_t record[kDelayRecordMax];
  const ssize_t n = read(fd, record, sizeof(record));
  if (n < static_cast<ssize_t>(kDelayRecordMin)) return false;
  DecodeDelayRecord(record, static_cast<size_t>(n), values);
  return true;
}

}  // namespace quor_runtime
