/*
 * Keeps each property as one file under root_, written in full under a temporary name and then
 * renamed into place. Read takes value and serial from one open file, and Get, ForEach and both
 * waits build on it. Set ends by bumping a counter shared by the whole store; the waits sleep on
 * that counter and look at the property again after waking. An object holds just the root path, so
 * separate instances and processes meet in the file system.
 */
#include <android_properties/property_store.h>

#include <android-base/file.h>
#include <android-base/unique_fd.h>
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "serial_counter.h"

namespace qv_android {
namespace {

// Read-only values have no length limit; this only bounds a damaged store.
constexpr size_t kStoredValueLimit = 64 * 1024;

bool IsReadOnlyName(std::string_view name) { return name.substr(0, 3) == "ro."; }

// A new file replaces the property on every set, so inode number and change
// time together identify one value.
uint32_t SerialOf(const struct stat& st) {
  uint64_t mix = static_cast<uint64_t>(st.st_ino) * 0x9E3779B97F4A7C15ull;
  mix ^= static_cast<uint64_t>(st.st_ctim.tv_sec) * 1000000007ull +
         static_cast<uint64_t>(st.st_ctim.tv_nsec);
  // Folds the upper half into the lower before the cut to 32 bits, so the high bits of the mix
  // still count.
  return static_cast<uint32_t>(mix ^ (mix >> 32));
}

// write may take just part of the data, so the loop drops what was written and goes on. Empty data
// succeeds at once, which leaves an empty file for an empty value.
bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = TEMP_FAILURE_RETRY(write(fd, data.data(), data.size()));
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

std::optional<PropertyStore> PropertyStore::FromEnvironment() {
  const char* root = getenv(kPropertyRootEnv);
  // An empty variable counts as unset. A root named here is not checked for existence, unlike the
  // default one.
  if (root != nullptr && root[0] != '\0') return PropertyStore(root);
  struct stat st;
  if (stat(kDefaultPropertyRoot, &st) == 0 && S_ISDIR(st.st_mode)) {
    return PropertyStore(kDefaultPropertyRoot);
  }
  return std::nullopt;
}

std::optional<PropertyValue> PropertyStore::Read(std::string_view name) const {
  if (!IsValidPropertyName(name)) return std::nullopt;
  const std::string path = root_ + "/" + std::string(name);
  android::base::unique_fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd < 0) return std::nullopt;
  // Taken from the open descriptor, not the path: a set that renames a new file into place
  // meanwhile can't pair the old value with the new serial.
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  PropertyValue out{std::string(), SerialOf(st)};
  char buf[4096];
  while (out.value.size() < kStoredValueLimit) {
    ssize_t n = TEMP_FAILURE_RETRY(read(fd, buf, sizeof(buf)));
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    out.value.append(buf, static_cast<size_t>(n));
  }
  // Short reads can leave the size just below the limit, and the next chunk then passes it by up
  // to 4095 bytes.
  if (out.value.size() > kStoredValueLimit) out.value.resize(kStoredValueLimit);
  return out;
}

std::optional<std::string> PropertyStore::Get(std::string_view name) const {
  auto v = Read(name);
  if (!v) return std::nullopt;
  return std::move(v->value);
}

int PropertyStore::Set(std::string_view name, std::string_view value) const {
  if (!IsValidPropertyName(name) || value.find('\0') != std::string_view::npos) return -EINVAL;
  const bool read_only = IsReadOnlyName(name);
  if (!read_only && value.size() > kPropertyValueMaxLength) return -EINVAL;
  if (read_only && value.size() > kStoredValueLimit) return -EINVAL;

  SerialCounter serial(root_, /*create=*/true);
  if (!serial.valid()) return errno != 0 ? -errno : -EIO;

  // A temporary name of its own per writer, so concurrent setters never
  // share a file; the rename makes the new value appear whole.
  static std::atomic<unsigned> counter{0};
  const std::string tmp = root_ + "/.tmp." + std::to_string(getpid()) + "." +
                          std::to_string(gettid()) + "." + std::to_string(counter++);
  {
    android::base::unique_fd fd(
        open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (fd < 0) return -errno;
    if (!WriteAll(fd, value)) {
      // errno is saved first because unlink may overwrite it.
      int err = errno != 0 ? errno : EIO;
      unlink(tmp.c_str());
      return -err;
    }
  }
  const std::string path = root_ + "/" + std::string(name);
  // ro.* is write-once: the no-replace rename settles concurrent first sets.
  int rc = renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(),
                     read_only ? RENAME_NOREPLACE : 0);
  if (rc != 0) {
    int err = errno;
    unlink(tmp.c_str());
    return err == EEXIST ? -EROFS : -err;
  }
  // The bump must follow the rename. Done earlier, a waiter could wake, still read the old value
  // and go back to sleep on the new count.
  serial.Bump();
  return 0;
}

uint32_t PropertyStore::AreaSerial() const {
  return SerialCounter(root_, /*create=*/false).Load();
}

// An unset property has serial 0, so passing 0 waits for it to appear. Setting the same value
// again also counts as a change, as it makes a new file. A counter that can't be opened gives
// nullopt, just like a time-out.
std::optional<uint32_t> PropertyStore::WaitForChange(
    std::string_view name, uint32_t old_serial,
    std::optional<std::chrono::milliseconds> timeout) const {
  SerialCounter area(root_, /*create=*/true);
  if (!area.valid()) return std::nullopt;
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (timeout) deadline = std::chrono::steady_clock::now() + *timeout;
  for (;;) {
    // Read the counter before the property: a set that lands in between
    // bumps the counter, so the futex wait returns at once.
    const uint32_t seen = area.Load();
    uint32_t current = seen;
    if (!name.empty()) {
      auto v = Read(name);
      current = v ? v->serial : 0;
    }
    if (current != old_serial) return current;
    if (deadline && std::chrono::steady_clock::now() >= *deadline) return std::nullopt;
    // The counter covers the whole store, so sets of other properties wake this too; the loop then
    // finds the serial unchanged and sleeps again.
    area.WaitWhile(seen, deadline);
  }
}

bool PropertyStore::WaitForValue(std::string_view name, std::string_view value,
                                 std::chrono::milliseconds timeout) const {
  SerialCounter area(root_, /*create=*/true);
  if (!area.valid()) return false;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const uint32_t seen = area.Load();
    // An unset property never equals value, not even an empty one. The check comes before the
    // deadline, so a zero timeout still looks once.
    if (Get(name) == value) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    area.WaitWhile(seen, deadline);
  }
}

void PropertyStore::ForEach(
    const std::function<void(const std::string& name, const std::string& value)>& fn) const {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(root_.c_str()), closedir);
  if (!dir) return;
  while (struct dirent* e = readdir(dir.get())) {
    // The leading dot of ".serial" and ".tmp." files makes them invalid names, so they are skipped
    // along with "." and "..".
    if (!IsValidPropertyName(e->d_name)) continue;
    // Each value is read on its own, so sets made during the walk may show in part; a property
    // that can't be read is left out.
    if (auto v = Get(e->d_name)) fn(e->d_name, *v);
  }
}

}  // namespace qv_android
