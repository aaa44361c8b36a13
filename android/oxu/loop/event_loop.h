// The daemon's event loop: one poll over the generators' sockets, a pool of
// at most four forked workers, the boost node and the status property.
#ifndef OXU_EVENT_LOOP_H_
#define OXU_EVENT_LOOP_H_

#include <poll.h>
#include <signal.h>

#include <vector>

#include "generator_table.h"
#include "worker_pool.h"

inline constexpr int kIdleWaitMs = 600000;
// Workers the exception report server never takes: a native crash is served
// however many report clients hold theirs.
inline constexpr int kWorkersKeptForCrashes = 1;
inline constexpr int kBusyWaitMs = 1000;
inline constexpr char kBoostNode[] = "/proc/ppm/policy/sysboost_core";
inline constexpr char kStatusProperty[] = "vendor.debug.qrn.oxu.status64";

// The boost request written at each fork: "6 2" on a two-processor
// machine, else "6 4".
const char* BoostRequest(long configured_processors);

class EventLoop {
 public:
  // Creates the generators, the dashboard and the settings; exits with
  // status 1 when the native-crash intake cannot be created.
  void Start();
  // One pass: wait, reap, check the pool, serve ready generators. Exits
  // with status 1 on a poll error other than EINTR.
  void Pass();

 private:
  void CheckDecrypt();
  int Wait(std::vector<struct pollfd>* fds, std::vector<oxd_report_generator*>* owners);
  void Reap();
  void KillStaleWorkers();
  bool MayTakeWorker(const oxd_report_generator* generator) const;
  void Serve(oxd_report_generator* generator);
  void ForkWorker(oxd_report_generator* generator, int slot, int connection);

  GeneratorTable generators_;
  WorkerPool pool_;
  int timeout_ms_ = kIdleWaitMs;
  bool pool_full_ = false;
  bool boost_active_ = false;
  bool decrypt_reinit_done_ = false;
  sigset_t wait_mask_;
};

[[noreturn]] void oxd_main();

#endif  // OXU_EVENT_LOOP_H_
