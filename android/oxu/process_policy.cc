/*
 * Decides from a module name whether a report counts, by two lists: the white list in the forced
 * settings and the package names held in g_prebuilt. The names come from a copy of the system's
 * package list that is made once and read from then on, so the loader has to run before
 * oxd_is_prebuilt_package can tell packages apart. Both checks answer 1 for a match, and also when
 * the white list is off or no name was loaded.
 */
#include "process_policy.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include <android-base/file.h>
#include <android-base/unique_fd.h>

#include "oxd_log.h"
#include "oxd_settings.h"

using android::base::unique_fd;

namespace {

constexpr char kPackagesCopy[] = "/data/dumpsys/prepackages";
constexpr char kPackagesList[] = "/data/system/packages.list";
constexpr size_t kLineMax = 255;

// Filled from index 0 without holes; the first empty entry ends the list.
char g_prebuilt[kPrebuiltPackageMax][kPrebuiltNameMax + 1];

bool Matches(const char* entry, const char* module) {
  // "android" names the framework package only, never com.android.*.
  if (strcmp(entry, "android") == 0 || strcmp(entry, ".android") == 0) {
    return strcmp(entry, module) == 0;
  }
  // An entry may match anywhere in the name: com.android.phone also covers com.android.phone:ui.
  return strstr(module, entry) != nullptr;
}

// Copies source to copy (created, never followed), root-owned, mode 0700.
int CopyPackagesList(const char* copy_path, const char* source_path) {
  unique_fd in(open(source_path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (in < 0) return errno;
  std::string text;
  if (!android::base::ReadFdToString(in.get(), &text)) return errno ? errno : EIO;
  unique_fd out(open(copy_path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
  if (out < 0) return errno;
  if (!android::base::WriteStringToFd(text, out.get())) {
    int error = errno ? errno : EIO;
    // A partial copy must not stay: its mere presence would keep the next load from copying again.
    unlink(copy_path);
    return error;
  }
  // The umask may have narrowed the mode given to open, so it is set again here; a failure is only
  // logged.
  if (fchown(out.get(), 0, 0) != 0 || fchmod(out.get(), 0700) != 0) {
    OXD_LOGW("prebuild packages copy keeps its owner: %s", strerror(errno));
  }
  return 0;
}

}  // namespace

int oxd_is_white_list_process(const char* module) {
  if (!g_oxd_force_config.white_list) return 1;
  if (module == nullptr) return 0;
  for (int i = 0; i < kWhiteListEntries; ++i) {
    const char* entry = g_oxd_force_config.white_list_entries[i];
    // strstr needs a terminated entry, and an empty one would match every module.
    if (strnlen(entry, kWhiteListEntrySize) == kWhiteListEntrySize || entry[0] == '\0') continue;
    if (strstr(module, entry) != nullptr) {
      OXD_LOGD("current exception process: %s is in white list[%d] %s", module, i, entry);
      return 1;
    }
  }
  return 0;
}

int oxd_is_prebuilt_package(const char* module) {
  // Without a list no module can be told apart as third party, so each one passes.
  if (g_prebuilt[0][0] == '\0') {
    OXD_LOGE("no valid package list");
    return 1;
  }
  if (module == nullptr) return 0;
  for (int i = 0; i < kPrebuiltPackageMax && g_prebuilt[i][0] != '\0'; ++i) {
    if (Matches(g_prebuilt[i], module)) return 1;
  }
  return 0;
}

int oxd_load_prebuilt_packages(const char* copy_path, const char* source_path) {
  struct stat st;
  // An existing copy is used as it is, even when the source has changed since.
  if (lstat(copy_path, &st) != 0) {
    int result = CopyPackagesList(copy_path, source_path);
    if (result != 0) {
      OXD_LOGE("fail to get prebuild packages: %s", strerror(result));
      return result;
    }
  }
  // O_NONBLOCK keeps the open from hanging on a FIFO, which the S_ISREG check then turns away.
  unique_fd fd(open(copy_path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd < 0 || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    int error = fd < 0 ? errno : EINVAL;
    OXD_LOGE("fail to open prebuild packages list: %s", strerror(error));
    return error;
  }
  FILE* file = fdopen(fd.release(), "re");
  if (file == nullptr) return errno;
  char line[kLineMax + 1];
  int filled = 0;
  while (filled < kPrebuiltPackageMax && fgets(line, sizeof(line), file) != nullptr) {
    char word[kPrebuiltNameMax + 1] = {};
    // The first word, cut at 60 characters, is the name: "com.android.phone 1001 0" gives
    // com.android.phone. A blank line is skipped before filled moves, which keeps the list free of
    // holes.
    if (sscanf(line, "%60s", word) != 1) continue;
    memcpy(g_prebuilt[filled], word, sizeof(word));
    ++filled;
  }
  fclose(file);
  return 0;
}

int oxd_config_get_prebuilt_packages() {
  return oxd_load_prebuilt_packages(kPackagesCopy, kPackagesList);
}
