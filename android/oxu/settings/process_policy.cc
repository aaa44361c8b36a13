/*
 * Answers yes-or-no questions about a process name or pid, from two name tables and the SELinux
 * label, and also sets dump permissions and looks up a property in a dumped list. The prebuilt
 * table is static: oxd_load_prebuilt_packages has to fill it before oxd_is_prebuilt_package can
 * reject a name. The white list sits in g_oxd_force_config and is read on every call, so a changed
 * configuration takes effect at once. Lists are parsed only after they were opened without
 * following a link and found to be regular files.
 */
#include "process_policy.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <algorithm>
#include <string>
#include <string_view>

#include <android-base/file.h>
#include <android-base/unique_fd.h>
#include <selinux/selinux.h>

#include "oxd_log.h"
#include "oxd_settings.h"
#include "package_permissions.h"

using android::base::unique_fd;

namespace {

constexpr char kPackagesCopy[] = "/data/dumpsys/prepackages";
constexpr char kPackagesList[] = "/data/system/packages.list";
constexpr size_t kLineMax = 255;

// Filled from index 0 without holes; the first empty entry ends the list.
char g_prebuilt[kPrebuiltPackageMax][kPrebuiltNameMax + 1];

// A package matches its whole name, or one of its processes
// ("<package>:<process>"): a name that only contains it ("com.evil.<it>")
// is another package.
bool Matches(const char* entry, const char* module) {
  // "android" names the framework package only, never com.android.*.
  if (strcmp(entry, "android") == 0 || strcmp(entry, ".android") == 0) {
    return strcmp(entry, module) == 0;
  }
  // Equal prefixes mean module has at least length characters, so module[length] is at worst its
  // terminator. With entry "com.foo" (length 7), "com.foo:remote" has ':' at index 7 and matches,
  // while "com.foobar" has 'b' there and does not.
  size_t length = strlen(entry);
  return strncmp(module, entry, length) == 0 && (module[length] == '\0' || module[length] == ':');
}

// Copies source to copy (created, never followed), root-owned, mode 0700.
int CopyPackagesList(const char* copy_path, const char* source_path) {
  unique_fd in(open(source_path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (in < 0) return errno;
  std::string text;
  if (!android::base::ReadFdToString(in.get(), &text)) return errno ? errno : EIO;
  // O_EXCL makes this fail with EEXIST rather than write into something that appeared at the path
  // in the meantime.
  unique_fd out(open(copy_path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
  if (out < 0) return errno;
  if (!android::base::WriteStringToFd(text, out.get())) {
    int error = errno ? errno : EIO;
    // A partial copy must not stay: the next load would find the path present and take it as the
    // full list.
    unlink(copy_path);
    return error;
  }
  // The umask can take bits from the mode given to open, so it is set again here. A failure is
  // only logged, as the content is already complete.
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
    // An entry without a terminator would let strstr run past its field, and an empty one would
    // match every module, so both are skipped.
    if (strnlen(entry, kWhiteListEntrySize) == kWhiteListEntrySize || entry[0] == '\0') continue;
    if (strstr(module, entry) != nullptr) {
      OXD_LOGD("current exception process: %s is in white list[%d] %s", module, i, entry);
      return 1;
    }
  }
  return 0;
}

int oxd_is_prebuilt_package(const char* module) {
  // This test comes before the null check, so with no list loaded even a null module counts as
  // prebuilt.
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
  // The copy is made only once. While anything exists at copy_path, later changes in the source
  // list are not picked up.
  if (lstat(copy_path, &st) != 0) {
    int result = CopyPackagesList(copy_path, source_path);
    if (result != 0) {
      OXD_LOGE("fail to get prebuild packages: %s", strerror(result));
      return result;
    }
  }
  // O_NONBLOCK keeps the open from hanging on a FIFO at this path; fstat then turns away whatever
  // is not a regular file.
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
    // A blank line yields no word and does not advance filled, which keeps the table free of
    // holes. The width 60 has to stay equal to kPrebuiltNameMax, or word could overflow.
    if (sscanf(line, "%60s", word) != 1) continue;
    // Copying the whole zero-padded array also wipes the tail of a longer name from an earlier
    // load.
    memcpy(g_prebuilt[filled], word, sizeof(word));
    ++filled;
  }
  fclose(file);
  return 0;
}

int oxd_config_get_prebuilt_packages() {
  return oxd_load_prebuilt_packages(kPackagesCopy, kPackagesList);
}

int oxd_is_untrusted_label(int pid) {
  char* context = nullptr;
  if (getpidcon(pid, &context) != 0 || context == nullptr) {
    OXD_LOGE("fail to get process label(/proc/%d/attr/current)", pid);
    return 0;
  }
  // The kernel's attribute is read up to 64 bytes.
  std::string label(context, strnlen(context, 64));
  freecon(context);
  OXD_LOGD("%s", label.c_str());
  // A substring test, so variants with a suffix such as "untrusted_app_27" count as well.
  return label.find("untrusted_app") != std::string::npos ? 1 : 0;
}

void change_mode_for_security(const char* path, int is_file, int mode) {
  if (path == nullptr) return;
  // On these builds the caller's mode is ignored, even when it is 0.
  if (oxd_customer_user_build()) {
    if (is_file) {
      oxd_apply_file_mode(path, 0640);
    } else {
      oxd_apply_folder_mode(path, 0750);
    }
  } else if (mode != 0) {
    if (is_file) {
      oxd_apply_file_mode(path, static_cast<mode_t>(mode));
    } else {
      oxd_apply_folder_mode(path, static_cast<mode_t>(mode));
    }
  }
}

void GetPropFromFile(const char* folder, const char* key, char* value, unsigned size) {
  if (folder == nullptr || key == nullptr || value == nullptr || size == 0 || key[0] == '\0') return;
  char path[128];
  snprintf(path, sizeof(path), "%s/SYS_PROPERTIES", folder);
  struct stat st;
  if (lstat(path, &st) != 0) {
    __android_log_print(ANDROID_LOG_ERROR, "OXU_DUMPSTATE", "%s: Not found file '%s'",
                        "GetPropFromFile", path);
    return;
  }
  memset(value, 0, size);
  unique_fd fd(open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd < 0 || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    __android_log_print(ANDROID_LOG_ERROR, "OXU_DUMPSTATE", "%s: Failed to open file '%s', error: %s",
                        "GetPropFromFile", path, strerror(fd < 0 ? errno : EINVAL));
    return;
  }
  FILE* file = fdopen(fd.release(), "re");
  if (file == nullptr) return;
  // Only a whole name counts: "ro.build.type" is not "ro.build.type.x".
  const std::string head = std::string("[") + key + "]: [";
  char line[kLineMax + 1];
  bool continued = false;  // inside a line past the bound: no value
  while (fgets(line, sizeof(line), file) != nullptr) {
    std::string_view text(line);
    // fgets hands out a line longer than 255 characters in pieces. For a line of 300, the first
    // piece has no newline and is skipped as not whole; the rest ends in a newline but is skipped
    // because continued is still set, so text inside a long value is never taken for a new entry.
    const bool whole = (!text.empty() && text.back() == '\n') || feof(file);
    const bool skip = continued || !whole;
    continued = !whole;
    if (skip || text.substr(0, head.size()) != head) continue;
    text.remove_prefix(head.size());
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    if (!text.empty() && text.back() == ']') text.remove_suffix(1);
    // For "[ro.build.type]: [user]" the text left is "user"; with size 3, take is 2 and value
    // becomes "us" plus the terminator left by memset. The loop goes on after a match, so the last
    // entry for a key wins.
    const size_t take = std::min<size_t>(text.size(), size - 1);
    memset(value, 0, size);
    memcpy(value, text.data(), take);
  }
  fclose(file);
}
