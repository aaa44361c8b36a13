// Generators for tests of the event loop:
// - "oxu:probe_hold" forks a worker per connection that takes a dashboard
//   entry (class 4, itself as the exception pid), sends its pid (4 bytes),
//   holds until the client hangs up and exits without releasing the entry,
//   as a crashing worker would;
// - "oxu:probe_status", served inline, sends the dashboard's four worker
//   entries (80 bytes, the layout of the configuration socket's reply). It
//   stands in as the command server while there is none, so it is also
//   served while the pool is full;
// - "oxu:probe_lock", served inline, has another thread take a lock that
//   the process's exit path also takes (as a leak check's allocator lock or
//   a static registry's destructor would), sends one byte once it holds it
//   and keeps it until the client hangs up. A worker forked meanwhile starts
//   with that lock taken for good.
// With OXD_PROBE_DASHBOARD_AGE=N in its environment the dashboard's clock
// runs N seconds behind, so every worker entry is N seconds old when taken
// (the stale-worker rule acts on them at once).
#include <fcntl.h>
#include <pthread.h>
#include <sys/time.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <thread>

#include <cutils/sockets.h>

#include "dashboard.h"
#include "oxd_log.h"
#include "oxd_rtt_record.h"
#include "generator_table.h"

namespace {

int ProbeAccept(oxd_report_generator* generator) {
  return TEMP_FAILURE_RETRY(accept4(generator->fd, nullptr, nullptr, SOCK_CLOEXEC));
}

void ProbeHold(int connection) {
  int32_t pid = getpid();
  dashboard_child_update(1, pid, pid, 4);
  (void)!write(connection, &pid, sizeof(pid));
  char buf[64];
  while (TEMP_FAILURE_RETRY(read(connection, buf, sizeof(buf))) > 0) {
  }
  close(connection);
}

pthread_mutex_t g_exit_lock = PTHREAD_MUTEX_INITIALIZER;

void TakeExitLock() {
  pthread_mutex_lock(&g_exit_lock);
  pthread_mutex_unlock(&g_exit_lock);
}

void ProbeLock(int connection) {
  std::thread([connection] {
    pthread_mutex_lock(&g_exit_lock);
    char byte = 'L';
    (void)!write(connection, &byte, 1);
    char buf[64];
    while (TEMP_FAILURE_RETRY(read(connection, buf, sizeof(buf))) > 0) {
    }
    pthread_mutex_unlock(&g_exit_lock);
    close(connection);
  }).detach();
}

void ProbeStatus(int connection) {
  dashboard_worker_entry entries[kDashboardWorkers] = {};
  uint8_t wire[kDashboardWorkers * OXD_RTT_WORKER_ENTRY_SIZE] = {};
  if (dashboard_get_status(entries) == 0) {
    for (int i = 0; i < kDashboardWorkers; ++i) {
      oxd_rtt_worker_entry entry = {entries[i].start_time, entries[i].worker_pid,
                                    entries[i].exception_pid, entries[i].exp_class};
      oxd_rtt_encode_worker_entry(&entry, wire + i * OXD_RTT_WORKER_ENTRY_SIZE);
    }
  }
  (void)!write(connection, wire, sizeof(wire));
  close(connection);
}

oxd_report_generator* AddProbe(GeneratorTable* table, const char* name, uint8_t flags,
                               void (*handler)(int)) {
  int fd = socket_local_server(name, ANDROID_SOCKET_NAMESPACE_ABSTRACT, SOCK_STREAM);
  if (fd < 0) {
    OXD_LOGE("probe socket %s failed", name);
    return nullptr;
  }
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  auto* generator = new oxd_report_generator{fd, flags, handler, nullptr, ProbeAccept};
  table->Append(generator);
  return generator;
}

time_t g_dashboard_age = 0;

void AgedClock(struct timeval* now) {
  gettimeofday(now, nullptr);
  now->tv_sec -= g_dashboard_age;
}

}  // namespace

void oxd_add_extra_generators(GeneratorTable* table) {
  if (const char* age = getenv("OXD_PROBE_DASHBOARD_AGE")) {
    g_dashboard_age = static_cast<time_t>(atol(age));
    dashboard_set_clock(AgedClock);
  }
  AddProbe(table, "oxu:probe_hold", kGeneratorFork | kGeneratorWatch, ProbeHold);
  oxd_report_generator* status = AddProbe(table, "oxu:probe_status", kGeneratorWatch, ProbeStatus);
  if (table->command_server() == nullptr) table->set_command_server(status);
  AddProbe(table, "oxu:probe_lock", kGeneratorWatch, ProbeLock);
  atexit(TakeExitLock);
}
