#include "event_loop.h"

#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <cutils/properties.h>

#include "daemon_signals.h"
#include "dashboard.h"
#include "fork_gate.h"
#include "oxd_log.h"
#include "oxd_settings.h"
#include "package_hold.h"
#include "package_open.h"
#include "pre_dump.h"
#include "stale_worker.h"
#include "temp_folder_cleaner.h"

const char* BoostRequest(long configured_processors) {
  return configured_processors == 2 ? "6 2" : "6 4";
}

void EventLoop::Start() {
  oxd_create_generators(&generators_);
  dashboard_init();
  init_oxd_setting();
  fop_file_write_string(kBoostNode, "6 0");
  property_set(kStatusProperty, "free");
  oxd_copy_file_from_tmpfs();
  wait_mask_ = oxd_wait_mask();
}

void EventLoop::CheckDecrypt() {
  if (decrypt_reinit_done_) return;
  char value[PROPERTY_VALUE_MAX] = {};
  property_get("vold.decrypt", value, "");
  if (strcmp(value, "trigger_restart_framework") != 0) return;
  reinit_oxd_setting();
  OXD_LOGW("reinit_oxd_setting");
  decrypt_reinit_done_ = true;
}

// Waits on the generators (only the command server while the pool is full)
// and the wake pipe. SIGCHLD is let through only for the wait itself, and
// atomically with it, so a child's exit always ends the wait.
int EventLoop::Wait(std::vector<struct pollfd>* fds, std::vector<oxd_report_generator*>* owners) {
  int timeout = timeout_ms_;
  if (pool_full_) {
    timeout = kBusyWaitMs;
    if (oxd_report_generator* command = generators_.command_server()) {
      fds->push_back({command->fd, POLLIN, 0});
      owners->push_back(command);
    }
  } else {
    for (size_t i = 0; i < generators_.size(); ++i) {
      oxd_report_generator* generator = generators_.at(i);
      // Its connections wait in the socket while only the kept worker is
      // free; polling it then would only spin.
      if (!MayTakeWorker(generator)) continue;
      short events = (generator->flags & kGeneratorWatch) ? POLLIN : 0;
      fds->push_back({generator->fd, events, 0});
      owners->push_back(generator);
    }
  }
  fds->push_back({oxd_wake_fd(), POLLIN, 0});
  struct timespec limit = {timeout / 1000, (timeout % 1000) * 1000000L};
  return ppoll(fds->data(), fds->size(), &limit, &wait_mask_);
}

void EventLoop::Reap() {
  for (;;) {
    int status = 0;
    pid_t pid = waitpid(-1, &status, WNOHANG);
    if (pid <= 0) return;
    oxd_temp_cleaner_reaped(pid);
    bool was_worker = pool_.Holds(pid);
    // A worker that was killed did not reach the end of its session: the
    // package it opened goes to the cleaner now, not at the next start.
    if (was_worker && WIFSIGNALED(status)) oxd_start_temp_cleaner();
    oxd_report_generator* generator = pool_.Release(pid);
    if (generator != nullptr && generator->worker_exit != nullptr) generator->worker_exit(generator);
    // A worker that died without releasing its entry must not leave it
    // behind: the stale check would later act on a pid that may be reused.
    if (was_worker) dashboard_child_update(0, pid, -1, -1);
  }
}

void EventLoop::KillStaleWorkers() {
  dashboard_worker_entry entries[kDashboardWorkers];
  if (dashboard_get_status(entries) == 0) {
    for (int i = 0; i < kDashboardWorkers; ++i) {
      OXD_LOGI("worker[%d]---pid:%d  task: %s \n", i, entries[i].exception_pid,
               oxu_get_class_name(entries[i].exp_class));
    }
  }
  struct timeval now;
  gettimeofday(&now, nullptr);
  if (dashboard_get_status(entries) != 0) return;
  pid_t self = getpid();
  for (int i = 0; i < kDashboardWorkers; ++i) {
    const dashboard_worker_entry& entry = entries[i];
    OXD_LOGI("worker[%d] worker:%d exception:%d  task:%s time:%d\n", i, entry.worker_pid,
             entry.exception_pid, oxu_get_class_name(entry.exp_class),
             static_cast<int>(entry.start_time));
    StaleAction action = DecideStale(entry, now.tv_sec, pool_, self);
    if (!action.release_entry) continue;
    OXD_LOGI("release timeout worker, kill worker:%d exception:%d\n", entry.worker_pid,
             entry.exception_pid);
    if (action.kill_worker) kill(entry.worker_pid, SIGKILL);
    dashboard_child_update(0, entry.worker_pid, -1, -1);
  }
}

void EventLoop::ForkWorker(oxd_report_generator* generator, int slot, int connection) {
  long configured = sysconf(_SC_NPROCESSORS_CONF);
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  OXD_LOGD("PPM cpu cores:%zu, online:%zu\n", static_cast<size_t>(configured),
           static_cast<size_t>(online));
  fop_file_write_string(kBoostNode, BoostRequest(configured));
  property_set(kStatusProperty, "dumping");
  OXD_LOGD("%s: generator %p, worker %p, recv_fd %d", "oxd_main_fork_worker",
           static_cast<void*>(generator), static_cast<const void*>(&pool_.slot(slot)), connection);
  pid_t pid = oxd_gated_fork();
  if (pid == 0) {
    oxd_prepare_worker_child();
    // On the dashboard before the first byte is read: a client that never
    // gets to naming its exception still shows as a busy worker.
    dashboard_child_update(1, getpid(), kDashboardNoException, kDashboardNoClass);
    OXD_LOGD("%s: worker %d started", "oxd_main_fork_worker", getpid());
    generator->handler(connection);
    oxd_remove_unplaced_package();
    // The worker is a copy of the daemon: exit() would run the daemon's exit
    // handlers and static destructors (and a sanitizer's leak check). Its
    // handler has closed what it wrote: leave at once.
    _exit(0);
  }
  if (pid > 0) {
    if (connection != generator->fd) close(connection);
    pool_.Fill(slot, pid, generator);
  } else {
    OXD_LOGE("%s: fork child process failed, error: %s", "oxd_main_fork_worker", strerror(errno));
    close(connection);
  }
  boost_active_ = true;
}

bool EventLoop::MayTakeWorker(const oxd_report_generator* generator) const {
  return generator != generators_.report_server() || pool_.FreeCount() > kWorkersKeptForCrashes;
}

void EventLoop::Serve(oxd_report_generator* generator) {
  int slot = pool_.FirstFree();
  if (slot >= 0 && !MayTakeWorker(generator)) {
    OXD_LOGW("Not enough worker to service exception");
    return;
  }
  if (slot < 0) {
    if (generator == generators_.command_server()) {
      OXD_LOGW("workers are full, special deal with rtt command.");
      int connection = generator->event_arrived(generator);
      if (connection >= 0) generator->handler(connection);
    }
    OXD_LOGW("Not enough worker to service exception");
    return;
  }
  int connection = generator->event_arrived(generator);
  if (connection < 0) return;  // nothing accepted: nothing to serve
  if (!(generator->flags & kGeneratorFork)) {
    generator->handler(connection);
    return;
  }
  ForkWorker(generator, slot, connection);
}

void EventLoop::Pass() {
  CheckDecrypt();
  std::vector<struct pollfd> fds;
  std::vector<oxd_report_generator*> owners;
  int ready = Wait(&fds, &owners);
  int wait_errno = errno;

  Reap();
  // A stopped pre-dump helper's end (a child's) ended the wait.
  pre_dump_after_stops();
  if (pool_.Full()) {
    OXD_LOGW("%s: Reach maximum worker resource %d", "oxd_main", WorkerPool::kSlots);
    KillStaleWorkers();
    pool_full_ = true;
  } else {
    pool_full_ = false;
    bool idle = pool_.BusyCount() == 0;
    if (idle && boost_active_) {
      fop_file_write_string(kBoostNode, "6 0");
      OXD_LOGD("clear ppm settings\n");
      boost_active_ = false;
    }
    if (idle) {
      property_set(kStatusProperty, "free");
      timeout_ms_ = kIdleWaitMs;
    } else {
      timeout_ms_ = kBusyWaitMs;
    }
  }

  if (ready == 0) return;
  if (ready < 0 && wait_errno != EINTR) {
    OXD_LOGE("%s: Unknown poll error %s", "oxd_main", strerror(wait_errno));
    exit(1);
  }
  prop_change();
  OXD_LOGD("$===OXU===OXU===OXU===$\n");
  if (oxd_take_hang_request()) pre_dump_hang_info();
  if (ready < 0) return;  // interrupted: nothing is ready
  for (size_t i = 0; i < owners.size(); ++i) {
    if (fds[i].revents == 0) continue;
    OXD_LOGD("p %zu poll events %x revents %x", i, fds[i].events, fds[i].revents);
    if (fds[i].revents & POLLIN) Serve(owners[i]);
  }
}

void oxd_main() {
  EventLoop loop;
  loop.Start();
  for (;;) loop.Pass();
}
