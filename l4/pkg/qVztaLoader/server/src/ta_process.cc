#include "ta_process.h"

#include <errno.h>
#include <l4/host/task_process.h>
#include <poll.h>
#include <signal.h>

#include <atomic>

namespace ZtaLoader {
namespace {

class Host_ta_process : public Ta_process {
 public:
  ~Host_ta_process() override {
    if (started_) {
      task_.kill(SIGKILL);
      L4Re::Host::Task_process::Exit how;
      task_.wait(2000, &how);
    }
  }

  long map(l4_cap_idx_t src, uint32_t dst_index, uint32_t map_flags) override {
    unsigned rights = (map_flags & kServedGate) ? L4_CAP_FPAGE_RWSD : L4_CAP_FPAGE_RWS;
    return task_.map_cap(src, dst_index >> L4_CAP_SHIFT, rights);
  }

  int start(Ta_start const &s) override {
    // The regions came with the region map in slot 5; the stack is named
    // here so the runtime finds its start-up records.
    task_.set_stack(s.stack_top, s.stack_size);
    task_.set_stack_pointer(s.sp);
    // A TA does not outlive the loader: the loader's threads that start
    // TAs serve for the program's life.
    task_.end_with_starter(true);
    int r = task_.start_dataspace(s.program, {s.argv0});
    started_ = r == 0;
    return r;
  }

  void kill() override {
    if (started_) task_.kill(SIGKILL);
  }

  pid_t task_id() const override { return started_ ? task_.pid() : -1; }

  bool running() const override {
    if (!started_) return false;
    int fd = task_.pidfd();
    // Without an end descriptor the exit signal alone tells the end.
    if (fd < 0) return true;
    pollfd p{fd, POLLIN, 0};
    int r;
    do {
      r = poll(&p, 1, 0);
    } while (r < 0 && errno == EINTR);
    return r == 0;
  }

 private:
  L4Re::Host::Task_process task_;
  bool started_ = false;
};

std::unique_ptr<Ta_process> make_host_process() { return std::unique_ptr<Ta_process>(new Host_ta_process()); }

std::atomic<Ta_process_maker> maker{nullptr};

}  // namespace

std::unique_ptr<Ta_process> make_ta_process() {
  Ta_process_maker m = maker.load();
  return m ? m() : make_host_process();
}

void set_ta_process_maker(Ta_process_maker m) { maker.store(m); }

}  // namespace ZtaLoader
