// A program whose thread starts the test can make fail the way they fail
// when the system has no thread or memory to give: the clone that starts a
// thread answers EAGAIN. A seccomp filter, installed in the child before it
// runs the program, hands each thread-starting clone to a thread of the
// test, which lets it through while the gate is open and fails it while the
// gate is closed. Other clones (fork) are not stopped.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <android-base/unique_fd.h>

namespace qv_hidl_test {

class ThreadStartGate {
 public:
  ThreadStartGate();
  ~ThreadStartGate();
  ThreadStartGate(const ThreadStartGate&) = delete;
  ThreadStartGate& operator=(const ThreadStartGate&) = delete;

  // StartReadyProgram(argv) behind this gate, open. One program per gate;
  // the caller ends it.
  pid_t Start(std::vector<std::string> argv);
  void SetOpen(bool open) { mOpen = open; }
  // Thread starts failed so far.
  int Failed() const { return mFailed; }

 private:
  void Supervise();

  android::base::unique_fd mChildEnd;  // the child sends its filter's listener here
  android::base::unique_fd mOurEnd;
  android::base::unique_fd mStopRead;
  android::base::unique_fd mStopWrite;
  std::atomic<bool> mOpen{true};
  std::atomic<int> mFailed{0};
  std::thread mSupervisor;
};

}  // namespace qv_hidl_test
