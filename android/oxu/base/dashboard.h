// The dashboard: one page shared by the daemon and all its forked workers.
// It records what each worker is dumping (so the daemon can list busy
// workers and kill stale ones) and a short memory of recent exceptions (so a
// burst of one exception yields only a few packages).
#ifndef OXU_DASHBOARD_H_
#define OXU_DASHBOARD_H_

#include <pthread.h>
#include <sys/time.h>

#include <cstdint>

struct oxd_report_record;

inline constexpr int kDashboardWorkers = 4;
inline constexpr int kDashboardRecords = 8;
inline constexpr int kDashboardModuleSize = 128;

// One worker entry; a free entry has worker pid, exception pid and class -1
// and start time 0.
struct dashboard_worker_entry {
  int64_t start_time;  // whole wall-clock seconds when taken
  int32_t worker_pid;
  int32_t exception_pid;
  int32_t exp_class;
};

struct dashboard_record {
  int32_t exp_class;  // -1 = empty
  char module[kDashboardModuleSize];  // NUL-padded, not always terminated
  uint32_t count;
  struct timeval last_time;
};

// The shared page. The locks are robust process-shared mutexes: a worker
// killed while holding one does not wedge the daemon; the next taker
// recovers the lock.
struct DashboardPage {
  pthread_mutex_t worker_lock;  // guards entry_count, parent_status, workers
  pthread_mutex_t record_lock;  // guards records
  int32_t entry_count;
  int32_t parent_status;  // 1 = daemon quitting; never set by this daemon
  dashboard_worker_entry workers[kDashboardWorkers];
  dashboard_record records[kDashboardRecords];
};
static_assert(sizeof(DashboardPage) <= 4096, "the dashboard fits one page");

// The wall clock the dashboard reads; a seam so tests can move time.
using DashboardClock = void (*)(struct timeval* now);

// The dashboard's operations over one page.
class Dashboard {
 public:
  Dashboard(DashboardPage* page, DashboardClock clock) : page_(page), clock_(clock) {}

  // Maps a fresh shared anonymous page and initialises it; null on failure.
  static DashboardPage* MapPage();
  static void InitPage(DashboardPage* page);

  DashboardPage* page() const { return page_; }

  void GetStatus(dashboard_worker_entry out[kDashboardWorkers]) const;
  int32_t GetParentStatus() const;
  void ChildUpdate(bool add, int worker_pid, int exception_pid, int exp_class) const;
  // 0 = report the exception, 1 = skip it as a duplicate.
  int RecordUpdate(int exp_class, const char* module) const;
  void RecordDump() const;

 private:
  DashboardPage* page_;
  DashboardClock clock_;
};

// Holds one of the page's robust locks for a scope.
class DashboardLock {
 public:
  explicit DashboardLock(pthread_mutex_t* mutex);
  ~DashboardLock();
  DashboardLock(const DashboardLock&) = delete;
  DashboardLock& operator=(const DashboardLock&) = delete;

 private:
  pthread_mutex_t* mutex_;
  bool held_;
};

// The exception pid and class of a worker that has not yet learnt what it
// dumps (its client has sent nothing yet).
inline constexpr int kDashboardNoException = 0;
inline constexpr int kDashboardNoClass = -1;

// The process-wide dashboard. dashboard_init creates it once, before the
// first worker is forked; the other calls need it to exist.
int dashboard_init();
int dashboard_get_status(dashboard_worker_entry entries[kDashboardWorkers]);
void dashboard_get_parent_status(int* status);
void dashboard_child_update(int add, int worker_pid, int exception_pid, int exp_class);
int dashboard_record_update(const oxd_report_record* record);
void dashboard_record_dump();
int dashboard_skip_unknown(const oxd_report_record* record);
// Replaces the wall clock of the process-wide dashboard (null = real clock).
void dashboard_set_clock(DashboardClock clock);

#endif  // OXU_DASHBOARD_H_
