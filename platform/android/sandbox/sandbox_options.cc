/*
 * Turns the launcher's arguments into a plan for the device root and a command to run in it. One
 * index walks the arguments from left to right; an option that needs a value moves it one further,
 * and the walk stops at "--" or at the first word that is not an option. What remains is the
 * command, which is checked against --hold at the end. A failed parse may leave the options partly
 * filled.
 */
#include "sandbox_options.h"

#include <android-base/parseint.h>
#include <android_properties/property_store.h>
#include <device_sandbox/sandbox_layout.h>

namespace qv_android {

const char kSandboxUsage[] =
    "usage: device_sandbox [options] -- COMMAND [ARG...]\n"
    "       device_sandbox [options] --hold\n"
    "  --bind HOST[:INSIDE]   bind a host file or folder read-only (INSIDE defaults to HOST)\n"
    "  --proc-version TEXT    text of the fake /proc/version\n"
    "  --selinux MODE         enforcing (default), permissive or absent\n"
    "  --prop NAME=VALUE      preset a system property\n"
    "  --ready-fd N           write \"ready\\n\" to descriptor N once the sandbox is up\n"
    "  --hold                 run no command; keep the sandbox until stdin reaches its end,\n"
    "                         then end every process in it\n";

namespace {

bool IsCleanAbsolute(const std::string& path) {
  if (path.empty() || path[0] != '/' || path == "/") return false;
  size_t start = 1;
  // The bound includes path.size() so that a trailing slash is seen as an empty last part: for
  // "/a/" start reaches 3, the size, and the path is refused. For "/a" it goes from 1 to 3 and the
  // loop ends.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

bool ParseSandboxOptions(const std::vector<std::string>& args, SandboxOptions* options,
                         std::string* error) {
  // Defaults go in before the walk so that an option can replace them. A repeated --selinux or
  // --proc-version keeps the last value, while --bind and --prop add up.
  options->root.proc_version = kDefaultProcVersion;
  options->root.selinux_enforce = "1";
  size_t i = 0;
  // Shares i with the loop below: taking a value also consumes it, so the loop does not read it
  // again as an option. The value may itself start with '-'.
  auto value = [&](const std::string& flag, std::string* out) {
    if (i + 1 >= args.size()) {
      *error = flag + " needs a value";
      return false;
    }
    *out = args[++i];
    return true;
  };
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    std::string v;
    if (arg == "--") {
      ++i;
      break;
    } else if (arg == "--hold") {
      options->hold = true;
    } else if (arg == "--bind") {
      if (!value(arg, &v)) return false;
      // Only the first colon splits: "/a:/b" binds /a at /b. Without a colon the whole text serves
      // as both host and inside path, so the host path must then pass the same check.
      size_t colon = v.find(':');
      HostBind bind{v.substr(0, colon), colon == std::string::npos ? v : v.substr(colon + 1)};
      // The inside path is joined under the sandbox root: it must not climb
      // out of it.
      if (!IsCleanAbsolute(bind.inside) || bind.host.empty()) {
        *error = "bad --bind " + v;
        return false;
      }
      options->root.binds.push_back(bind);
    } else if (arg == "--proc-version") {
      if (!value(arg, &options->root.proc_version)) return false;
    } else if (arg == "--selinux") {
      if (!value(arg, &v)) return false;
      if (v == "enforcing") {
        options->root.selinux_enforce = "1";
      } else if (v == "permissive") {
        options->root.selinux_enforce = "0";
      } else if (v == "absent") {
        options->root.selinux_enforce.clear();
      } else {
        *error = "bad --selinux " + v;
        return false;
      }
    } else if (arg == "--prop") {
      if (!value(arg, &v)) return false;
      size_t eq = v.find('=');
      if (eq == std::string::npos || !IsValidPropertyName(v.substr(0, eq))) {
        *error = "bad --prop " + v;
        return false;
      }
      options->root.properties.emplace_back(v.substr(0, eq), v.substr(eq + 1));
    } else if (arg == "--ready-fd") {
      // The minimum of 0 refuses negative numbers, which keeps -1 free to mean that no descriptor
      // was given.
      if (!value(arg, &v) || !android::base::ParseInt(v, &options->ready_fd, 0)) {
        *error = "bad --ready-fd";
        return false;
      }
    } else if (arg[0] == '-') {
      // A command starts with another character (or follows "--"): this is
      // an option the launcher does not know, never a program to run.
      *error = arg == "--help" || arg == "-h" ? "" : "unknown option " + arg;
      return false;
    } else {
      // The index stays on this word because it is the command's name; "--" is stepped over
      // instead.
      break;
    }
  }
  options->command.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  // True when both or neither are present: --hold with a command, or no --hold and no command.
  if (options->hold == !options->command.empty()) {
    *error = options->hold ? "--hold takes no command" : "no command";
    return false;
  }
  return true;
}

}  // namespace qv_android
