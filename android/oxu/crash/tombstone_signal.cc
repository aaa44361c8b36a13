#include "tombstone_signal.h"

#include <cerrno>
#include <cstring>
#include <iterator>

#include "exception_driver.h"
#include "oxd_log.h"
#include "signal_name.h"

namespace {

constexpr const char* kIll[] = {"ILL_ILLOPC", "ILL_ILLOPN", "ILL_ILLADR", "ILL_ILLTRP",
                                "ILL_PRVOPC", "ILL_PRVREG", "ILL_COPROC", "ILL_BADSTK",
                                "ILL_BADIADDR", "ILL_BREAK", "ILL_BNDMOD"};
constexpr const char* kSegv[] = {"SEGV_MAPERR", "SEGV_ACCERR",  "SEGV_BNDERR",
                                 "SEGV_PKUERR", "SEGV_ACCADI",  "SEGV_ADIDERR",
                                 "SEGV_ADIPERR", "SEGV_MTEAERR", "SEGV_MTESERR"};
constexpr const char* kBus[] = {"BUS_ADRALN", "BUS_ADRERR", "BUS_OBJERR", "BUS_MCEERR_AR",
                                "BUS_MCEERR_AO"};
constexpr const char* kFpe[] = {"FPE_INTDIV", "FPE_INTOVF", "FPE_FLTDIV", "FPE_FLTOVF",
                                "FPE_FLTUND", "FPE_FLTRES", "FPE_FLTINV", "FPE_FLTSUB",
                                "FPE_DECOVF", "FPE_DECDIV", "FPE_DECERR", "FPE_INVASC",
                                "FPE_INVDEC", "FPE_FLTUNK", "FPE_CONDTRAP"};
constexpr const char* kSys[] = {"SYS_SECCOMP", "SYS_USER_DISPATCH"};
constexpr const char* kTrap[] = {"TRAP_BRKPT", "TRAP_TRACE", "TRAP_BRANCH", "TRAP_HWBKPT",
                                 "TRAP_UNDIAGNOSED"};
constexpr const char* kPtraceEvents[] = {
    "PTRACE_EVENT_FORK", "PTRACE_EVENT_VFORK", "PTRACE_EVENT_CLONE",  "PTRACE_EVENT_EXEC",
    "PTRACE_EVENT_VFORK_DONE", "PTRACE_EVENT_EXIT", "PTRACE_EVENT_SECCOMP"};

template <size_t N>
const char* Pick(const char* const (&names)[N], int code) {
  return (code >= 1 && static_cast<size_t>(code) <= N) ? names[code - 1] : nullptr;
}

const char* SpecificName(int signal, int code) {
  switch (signal) {
    case 4:
      return Pick(kIll, code);
    case 11:
      return Pick(kSegv, code);
    case 7:
      return Pick(kBus, code);
    case 8:
      return Pick(kFpe, code);
    case 31:
      return Pick(kSys, code);
    case 5:
      if (code > 0 && (code & 0xff) == 5 && code != 5) {
        int event = (code >> 8) & 0xff;
        if (event == 0x80) return "PTRACE_EVENT_STOP";
        return Pick(kPtraceEvents, event);
      }
      return Pick(kTrap, code);
    default:
      return nullptr;
  }
}

}  // namespace

bool oxu_get_siginfo(int tid, oxu_siginfo* info) {
  android::base::unique_fd driver = oxd_driver_open(kOxdDriverNode);
  if (driver < 0) {
    OXD_LOGE("%s: open device failed, %s\n", "oxu_get_siginfo", strerror(errno));
    return false;
  }
  memset(info, 0, sizeof(*info));
  info->tid = tid;
  return oxd_driver_request(driver.get(), kOxuGetSiginfo, info, sizeof(*info)) == 0;
}

bool oxu_signal_has_fault_addr(int signal, int code) {
  if (code == -6 || code == -1 || code == 0) return false;
  return signal == 4 || signal == 5 || signal == 7 || signal == 8 || signal == 11;
}

const char* oxu_signal_code_name(int signal, int code) {
  if (const char* name = SpecificName(signal, code)) return name;
  switch (code) {
    case 0:
      return "SI_USER";
    case -1:
      return "SI_QUEUE";
    case -2:
      return "SI_TIMER";
    case -3:
      return "SI_MESGQ";
    case -4:
      return "SI_ASYNCIO";
    case -5:
      return "SI_SIGIO";
    case -6:
      return "SI_TKILL";
    case -7:
      return "SI_DETHREAD";
    case 0x80:
      return "SI_KERNEL";
    default:
      return "?";
  }
}

void oxu_dump_signal_info(log_t* log, int signal, const oxu_siginfo& info) {
  char addr[32] = "--------";
  if (oxu_signal_has_fault_addr(signal, info.code)) {
    snprintf(addr, sizeof(addr), "0x%zx", static_cast<size_t>(info.addr));
  }
  _LOG(log, HEADER, "signal %d (%s), code %d (%s), fault addr %s\n", signal,
       oxu_tombstone_signame(signal), info.code, oxu_signal_code_name(signal, info.code), addr);
}
