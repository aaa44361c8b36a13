/*
 * Decides whether a process runs one of the programs configured for its kind of crash peer. The
 * property of that kind is split at commas, each absolute path is resolved through links, and the
 * target of /proc/<pid>/exe must equal one result exactly. The uid is tested first and matters for
 * the core forwarder alone. The list is built anew for each check.
 */
#include "crash_peer_check.h"

#include <climits>
#include <cstdlib>
#include <sstream>

#include <android-base/file.h>

#include "oxd_log.h"
#include "oxd_property.h"

std::vector<std::string> oxd_crash_peer_programs(CrashPeerKind kind) {
  std::string list = kind == CrashPeerKind::kCrashDump
                         ? oxd_property(kCrashDumpProgramsProperty, kCrashDumpProgramsDefault)
                         : oxd_property(kCoreForwarderProgramsProperty,
                                        kCoreForwarderProgramsDefault);
  std::vector<std::string> programs;
  std::istringstream in(list);
  std::string path;
  while (std::getline(in, path, ',')) {
    // Blanks are not trimmed, so an item written as ", /x" starts with a blank and is dropped too.
    if (path.empty() || path[0] != '/') continue;
    // A configured path may itself be a link (an apex's bin folder is):
    // compare what it resolves to.
    char real[PATH_MAX];
    programs.push_back(realpath(path.c_str(), real) != nullptr ? real : path);
  }
  return programs;
}

bool oxd_crash_peer_is(CrashPeerKind kind, pid_t pid, uid_t uid) {
  const char* what = kind == CrashPeerKind::kCrashDump ? "crash_dump" : "oxu_core_forwarder";
  if (kind == CrashPeerKind::kCoreForwarder && uid != 0) {
    OXD_LOGE("%s: peer %d claims to be %s but runs as uid %d", "check_peer", pid, what,
             static_cast<int>(uid));
    return false;
  }
  std::string exe;
  if (!android::base::Readlink("/proc/" + std::to_string(pid) + "/exe", &exe)) {
    OXD_LOGE("%s: cannot read the program of peer %d", "check_peer", pid);
    return false;
  }
  for (const std::string& program : oxd_crash_peer_programs(kind)) {
    if (exe == program) return true;
  }
  OXD_LOGE("%s: peer %d claims to be %s but runs %s", "check_peer", pid, what, exe.c_str());
  return false;
}
