// Test helpers for HIDL services as real processes: a private service
// manager for the test, and programs that say "ready" on a descriptor.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace qv_hidl_test {

// Starts argv[0] with "--ready-fd N" appended and waits until it writes
// "ready\n" there or closes it (its end): a start is waited for, not timed,
// as a loaded machine may take any time to get there. Returns the pid, or -1
// (and kills it) when it ended or said anything else. beforeExec runs in the
// child (system calls only); false fails the start.
pid_t StartReadyProgram(std::vector<std::string> argv,
                        const std::function<bool()>& beforeExec = nullptr);

// SIGKILL and reap.
void KillAndWait(pid_t pid);

// A hidl_service_manager of the test's own: QV_HWSERVICEMANAGER names a
// socket no other test uses, set before it starts so that every process
// the test starts later inherits it.
class ServiceManagerProcess {
 public:
  // beforeExec as for StartReadyProgram.
  explicit ServiceManagerProcess(const std::string& program,
                                 const std::function<bool()>& beforeExec = nullptr);
  ~ServiceManagerProcess();
  bool ok() const { return mPid > 0; }
  pid_t pid() const { return mPid; }

 private:
  pid_t mPid = -1;
};

// A socket name no process serves (for "no service manager" cases).
std::string UnusedEndpointName();

// The threads of this process now.
size_t ThreadCount();

// The threads of a process now.
size_t ThreadsOf(pid_t pid);

// The descriptors the process has open now.
size_t OpenDescriptors(pid_t pid);

}  // namespace qv_hidl_test
