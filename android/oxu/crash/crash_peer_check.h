// Who may announce a crash: a process's task name can be set by anyone, so
// a peer of the crash socket must also run one of the configured programs
// (the real path of its executable), and the core forwarder must run as
// root. An impostor would otherwise learn package paths and hold a worker.
#ifndef OXU_CRASH_PEER_CHECK_H_
#define OXU_CRASH_PEER_CHECK_H_

#include <sys/types.h>

#include <string>
#include <vector>

// Settings: comma-separated program paths.
inline constexpr char kCrashDumpProgramsProperty[] = "ro.vendor.oxu.crash_dump_programs";
inline constexpr char kCrashDumpProgramsDefault[] =
    "/apex/com.android.runtime/bin/crash_dump64,/apex/com.android.runtime/bin/crash_dump32,"
    "/system/bin/crash_dump64,/system/bin/crash_dump32";
inline constexpr char kCoreForwarderProgramsProperty[] = "ro.vendor.oxu.core_forwarder_programs";
inline constexpr char kCoreForwarderProgramsDefault[] = "/system/bin/oxu_core_forwarder";

enum class CrashPeerKind { kCrashDump, kCoreForwarder };

// The configured programs of a kind.
std::vector<std::string> oxd_crash_peer_programs(CrashPeerKind kind);

// Whether the process pid (credentials uid) runs a program of that kind.
// Logs the reason when it does not.
bool oxd_crash_peer_is(CrashPeerKind kind, pid_t pid, uid_t uid);

#endif  // OXU_CRASH_PEER_CHECK_H_
