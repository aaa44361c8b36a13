/*
 * Builds a sandboxed command's environment: the caller's variables are copied into a map first,
 * then the sandbox's own settings overwrite those of the same name, so that order decides which
 * value wins.
 */
#include <android_log_capture/log_capture.h>
#include <android_properties/property_store.h>
#include <device_sandbox/sandbox_layout.h>

#include <map>

namespace qv_android {

std::vector<std::string> SandboxEnvironment(char** caller_environment) {
  std::map<std::string, std::string> env;
  for (char** e = caller_environment; e != nullptr && *e != nullptr; ++e) {
    // The first '=' splits the entry, so "A=b=c" stores "b=c" under A.
    std::string entry(*e);
    size_t eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  env["PATH"] = "/system/bin:/system_ext/bin:/vendor/bin:/usr/sbin:/usr/bin:/sbin:/bin";
  env["ANDROID_ROOT"] = "/system";
  env["ANDROID_DATA"] = "/data";
  env["TMPDIR"] = "/data/local/tmp";
  env[kPropertyRootEnv] = kSandboxPropertyRoot;
  env[kLogFileEnv] = kSandboxLogFile;
  std::vector<std::string> out;
  for (const auto& [name, value] : env) out.push_back(name + "=" + value);
  return out;
}

}  // namespace qv_android
