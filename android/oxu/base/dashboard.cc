/*
 * Keeps a table of running workers and a table of recent exceptions in one page of anonymous
 * shared memory, which reaches other processes through fork. So dashboard_init has to run before
 * the workers are forked. The functions that need the page do nothing or return a fixed value
 * while it is missing, and otherwise pass the call to a Dashboard built over it. worker_lock
 * guards the workers and the parent status, record_lock the exceptions, and no method holds both.
 */
#include "dashboard.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <cutils/properties.h>

#include "oxd_log.h"
#include "report_record.h"

namespace {

constexpr int kClassAppCrash = 4;
constexpr int kClassAnr = 8;
constexpr uint32_t kReportedBurst = 3;      // the first two are always reported
constexpr long kDuplicateWindowSec = 119;  // later ones within this are skipped

void RealClock(struct timeval* now) { gettimeofday(now, nullptr); }

// Process-shared because the mutex lives in the shared page; robust so that a holder's death gives
// the next locker EOWNERDEAD and not an endless wait.
void InitRobustMutex(pthread_mutex_t* mutex) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  pthread_mutex_init(mutex, &attr);
  pthread_mutexattr_destroy(&attr);
}

// An exception_pid of -1 is what marks an entry as free for ChildUpdate.
void FreeEntry(dashboard_worker_entry* entry) {
  entry->start_time = 0;
  entry->worker_pid = -1;
  entry->exception_pid = -1;
  entry->exp_class = -1;
}

// The anrcount property follows the number of ANR workers.
void AdjustAnrCount(bool add) {
  // Reading and then setting the property is not one step; ChildUpdate holds worker_lock around
  // it, so two workers cannot both start from the same value. An unset property reads as "0", and
  // adding makes it "1".
  char value[PROPERTY_VALUE_MAX] = {};
  if (property_get("vendor.debug.qrn.oxu.anrcount", value, "0") <= 0) return;
  char text[16];
  snprintf(text, sizeof(text), "%d", atoi(value) + (add ? 1 : -1));
  property_set("vendor.debug.qrn.oxu.anrcount", text);
}

DashboardPage* g_dashboard_shared = nullptr;
DashboardClock g_clock = RealClock;

Dashboard Shared() { return Dashboard(g_dashboard_shared, g_clock); }

}  // namespace

DashboardLock::DashboardLock(pthread_mutex_t* mutex) : mutex_(mutex) {
  int rc = pthread_mutex_lock(mutex_);
  if (rc == EOWNERDEAD) {
    // A worker died holding the lock; the guarded words are plain values, so
    // the page is usable as it stands.
    OXD_LOGW("dashboard lock recovered from a dead holder");
    // Without this call the unlock would leave the mutex unusable, and later locks would fail with
    // ENOTRECOVERABLE.
    pthread_mutex_consistent(mutex_);
    rc = 0;
  }
  held_ = rc == 0;
  if (!held_) OXD_LOGE("dashboard lock failed: %s", strerror(rc));
}

DashboardLock::~DashboardLock() {
  if (held_) pthread_mutex_unlock(mutex_);
}

DashboardPage* Dashboard::MapPage() {
  void* addr = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (addr == MAP_FAILED) {
    OXD_LOGE("dashboard_shared mmap failed (%s)\n", strerror(errno));
    return nullptr;
  }
  auto* page = static_cast<DashboardPage*>(addr);
  InitPage(page);
  return page;
}

// Must run before another process can reach the page, since it sets up the mutexes and tables
// without any lock.
void Dashboard::InitPage(DashboardPage* page) {
  memset(page, 0, sizeof(*page));
  page->entry_count = kDashboardWorkers;
  InitRobustMutex(&page->worker_lock);
  InitRobustMutex(&page->record_lock);
  page->parent_status = 0;
  for (dashboard_worker_entry& entry : page->workers) FreeEntry(&entry);
  for (dashboard_record& record : page->records) {
    record.exp_class = -1;
    record.count = 0;
  }
}

void Dashboard::GetStatus(dashboard_worker_entry out[kDashboardWorkers]) const {
  DashboardLock lock(&page_->worker_lock);
  memcpy(out, page_->workers, sizeof(page_->workers));
}

int32_t Dashboard::GetParentStatus() const {
  DashboardLock lock(&page_->worker_lock);
  return page_->parent_status;
}

void Dashboard::ChildUpdate(bool add, int worker_pid, int exception_pid, int exp_class) const {
  DashboardLock lock(&page_->worker_lock);
  if (exp_class == kClassAnr) AdjustAnrCount(add);
  if (add) {
    // A worker holds one entry from its start: naming its exception later
    // fills that entry in, keeping the time the worker started.
    for (dashboard_worker_entry& entry : page_->workers) {
      // exception_pid alone tells a taken entry from a free one, so callers must add with a value
      // other than -1, or the slot still looks free to the next worker.
      if (entry.exception_pid == -1 || entry.worker_pid != worker_pid) continue;
      entry.exception_pid = exception_pid;
      entry.exp_class = exp_class;
      return;
    }
    for (dashboard_worker_entry& entry : page_->workers) {
      if (entry.exception_pid != -1) continue;
      struct timeval now;
      clock_(&now);
      entry.start_time = now.tv_sec;
      entry.worker_pid = worker_pid;
      entry.exception_pid = exception_pid;
      entry.exp_class = exp_class;
      return;
    }
    return;  // a full table drops the entry
  }
  for (dashboard_worker_entry& entry : page_->workers) {
    if (entry.worker_pid == worker_pid) {
      FreeEntry(&entry);
      return;
    }
  }
}

// Returns 0 to report the exception and 1 to skip it. The same class and module at seconds 1000,
// 1010 and 1020 give 0, 0 and 1: the third has count 3 and came 10 seconds after the last. One at
// 1200 is reported again, as 180 is over 119. Skipped ones also move last_time, so a steady repeat
// every 60 seconds stays skipped.
int Dashboard::RecordUpdate(int exp_class, const char* module) const {
  struct timeval now;
  clock_(&now);
  OXD_LOGV("dashboard_record_update() : rec->module = %s ", module);
  int candidate = 0;
  {
    DashboardLock lock(&page_->record_lock);
    dashboard_record* records = page_->records;
    uint32_t smallest = records[0].count;
    long reference = records[0].last_time.tv_sec;
    for (int i = 0; i < kDashboardRecords; ++i) {
      dashboard_record& rec = records[i];
      if (rec.exp_class == exp_class && strncmp(rec.module, module, kDashboardModuleSize) == 0) {
        ++rec.count;
        long last = rec.last_time.tv_sec;
        rec.last_time = now;
        if (rec.count < kReportedBurst || now.tv_sec - last > kDuplicateWindowSec) {
          OXD_LOGD("Duplicated exception, cnt = %d ", rec.count);
          OXD_LOGD("Last exception time: %d ", static_cast<int>(last));
          OXD_LOGD("cur time: %d ", static_cast<int>(now.tv_sec));
          return 0;
        }
        OXD_LOGD("Skip duplicated exception ! ");
        OXD_LOGD("Exception Class: %d ", exp_class);
        OXD_LOGD("Module: %.128s ", module);
        OXD_LOGD("Count: %d ", rec.count);
        OXD_LOGD("Last exception time: %d \n ", static_cast<int>(last));
        return 1;
      }
      // Picks the slot to reuse if no record matches; reference is the time of the slot picked so
      // far. On a fresh page nothing is older or rarer than slot 0, so it is used first. Next time
      // slot 1, with time 0, is older and wins.
      if (rec.last_time.tv_sec < reference || rec.count < smallest) {
        candidate = i;
        reference = rec.last_time.tv_sec;
      }
      if (rec.count < smallest) smallest = rec.count;
    }
    OXD_LOGV("Update record[%d] ", candidate);
    dashboard_record& slot = records[candidate];
    slot.exp_class = exp_class;
    memset(slot.module, 0, sizeof(slot.module));
    // A name of full length is stored without a terminator, so comparing and printing it must stay
    // bounded.
    memcpy(slot.module, module, strnlen(module, kDashboardModuleSize));
    slot.count = 1;
    slot.last_time = now;
  }
  // RecordDump takes record_lock itself, so it has to wait until the block above has released it.
  RecordDump();
  return 0;
}

void Dashboard::RecordDump() const {
  OXD_LOGD(" i, Cls,\t count,\t last_time,\t module  ");
  OXD_LOGD("==================================================================== ");
  DashboardLock lock(&page_->record_lock);
  for (int i = 0; i < kDashboardRecords; ++i) {
    const dashboard_record& rec = page_->records[i];
    OXD_LOGD("%2d, %2d,\t %4d,\t %d,\t %.128s ", i, rec.exp_class, rec.count,
             static_cast<int>(rec.last_time.tv_sec), rec.module);
  }
}

// Returns 1 when this call mapped the page; 0 covers both a page that was already there and a
// failed mmap.
int dashboard_init() {
  if (g_dashboard_shared != nullptr) {
    OXD_LOGD("dashboard_shared=0x%x \n",
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(g_dashboard_shared)));
    return 0;
  }
  g_dashboard_shared = Dashboard::MapPage();
  return g_dashboard_shared != nullptr ? 1 : 0;
}

int dashboard_get_status(dashboard_worker_entry entries[kDashboardWorkers]) {
  if (g_dashboard_shared == nullptr) return -1;
  Shared().GetStatus(entries);
  return 0;
}

void dashboard_get_parent_status(int* status) {
  if (g_dashboard_shared == nullptr || status == nullptr) return;
  *status = Shared().GetParentStatus();
}

void dashboard_child_update(int add, int worker_pid, int exception_pid, int exp_class) {
  if (g_dashboard_shared == nullptr) return;
  Shared().ChildUpdate(add != 0, worker_pid, exception_pid, exp_class);
}

int dashboard_record_update(const oxd_report_record* record) {
  // 0 means the exception is to be reported, so a missing page never holds a report back.
  if (g_dashboard_shared == nullptr || record == nullptr) return 0;
  return Shared().RecordUpdate(static_cast<int>(record->exp_class), record->module);
}

void dashboard_record_dump() {
  if (g_dashboard_shared != nullptr) Shared().RecordDump();
}

int dashboard_skip_unknown(const oxd_report_record* record) {
  if (record == nullptr) return 0;
  bool app_class = record->exp_class == kClassAppCrash || record->exp_class == kClassAnr;
  return app_class && strcmp(record->module, "UNKNOWN") == 0 ? 1 : 0;
}

void dashboard_set_clock(DashboardClock clock) { g_clock = clock ? clock : RealClock; }
