/*
 * Brings single files into a package folder, by copy or by append, and then gives the result the
 * mode and owner wanted there. The public functions differ only in how the source is picked and
 * whether the target is replaced or extended; the work, the logging and the return value come from
 * one shared helper.
 */
#include "package_file_copy.h"

#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dumpstate_log.h"
#include "file_mode.h"
#include "liboxd.h"

namespace {

constexpr size_t kMaxPath = 255;
constexpr uid_t kSystemId = 1000;

int Transfer(const char* function, const std::string& folder, const std::string& name,
             const std::string& source, bool append) {
  // Paths are cut at 255 characters, not refused: folder and name together must stay within 254,
  // as the slash takes one.
  std::string target = (folder + "/" + name).substr(0, kMaxPath);
  std::string from = source.substr(0, kMaxPath);
  int result = append ? fop_append_file(from.c_str(), target.c_str())
                      : fop_copy_file(from.c_str(), target.c_str());
  if (result != 0) {
    // A positive result is itself the error number; for a negative one the reason is taken from
    // errno.
    DS_LOGE("%s: Copy %s to %s failed(%d), %s", function, from.c_str(), name.c_str(), result,
            strerror(result > 0 ? result : errno));
    return result;
  }
  // The content is already in place, so a failed mode or owner change is only logged and the call
  // still returns 0.
  if (!oxd_set_mode(target, 0664, kSystemId, kSystemId)) {
    DS_LOGW("%s: chown %s failed", function, target.c_str());
  }
  return 0;
}

}  // namespace

int copy_file(const std::string& folder, const std::string& name, const std::string& source) {
  return Transfer("copy_file", folder, name, source, false);
}

int append_file(const std::string& folder, const std::string& name, const std::string& source) {
  return Transfer("append_file", folder, name, source, true);
}

int copy_file_from_two_path(const std::string& folder, const std::string& name,
                            const std::string& first, const std::string& second) {
  const std::string* source = nullptr;
  // Existence alone decides: when the first source exists but its copy fails, the second is not
  // tried.
  if (fop_file_is_exist(first.c_str())) {
    source = &first;
  } else if (fop_file_is_exist(second.c_str())) {
    source = &second;
  } else {
    DS_LOGE("%s: Copy %s or %s to %s failed", "copy_file_from_two_path", first.c_str(),
            second.c_str(), name.c_str());
    return -1;
  }
  DS_LOGI("%s: current load node path: %s", "copy_file_from_two_path",
          source->substr(0, kMaxPath).c_str());
  return Transfer("copy_file_from_two_path", folder, name, *source, false);
}
