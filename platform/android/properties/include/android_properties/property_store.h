// The file-backed system property store shared by every process that sees
// the same root directory: one file per property, named after it, holding
// the value's bytes; a 4-byte ".serial" counter in the root is bumped (and
// futex-woken) after each set so waiters in any process notice changes.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qv_android {

// Longest value of a property that is not read-only, in characters.
inline constexpr size_t kPropertyValueMaxLength = 91;

// Environment variable naming the store's root directory.
inline constexpr char kPropertyRootEnv[] = "QV_PROPERTY_ROOT";
// Root used when the variable is unset and this directory exists (the
// device sandbox creates it).
inline constexpr char kDefaultPropertyRoot[] = "/dev/__properties__";

// True when name is a legal property name: segments of [A-Za-z0-9_@:-]
// separated by single dots, no leading or trailing dot, at most 255 bytes.
// Such a name can never leave the store's root directory.
bool IsValidPropertyName(std::string_view name);

struct PropertyValue {
  std::string value;
  uint32_t serial;
};

class PropertyStore {
 public:
  explicit PropertyStore(std::string root) : root_(std::move(root)) {}

  // The store named by QV_PROPERTY_ROOT, else kDefaultPropertyRoot when it
  // is a directory, else none.
  static std::optional<PropertyStore> FromEnvironment();

  const std::string& root() const { return root_; }

  // Value and serial, read together; nullopt when unset or invalid.
  std::optional<PropertyValue> Read(std::string_view name) const;
  std::optional<std::string> Get(std::string_view name) const;

  // 0 on success; -EINVAL for a bad name or an over-long value, -EROFS for
  // an ro.* property that is already set, another -errno when the store
  // cannot be written.
  int Set(std::string_view name, std::string_view value) const;

  uint32_t AreaSerial() const;

  // Waits until the serial of name (of the whole store when name is empty)
  // differs from old_serial. Returns the new serial, or nullopt on time-out
  // (no time-out when timeout is nullopt).
  std::optional<uint32_t> WaitForChange(std::string_view name, uint32_t old_serial,
                                        std::optional<std::chrono::milliseconds> timeout) const;

  // Waits until name reads exactly value; false on time-out.
  bool WaitForValue(std::string_view name, std::string_view value,
                    std::chrono::milliseconds timeout) const;

  // Calls fn for every property, in no particular order.
  void ForEach(const std::function<void(const std::string& name, const std::string& value)>& fn) const;

 private:
  std::string root_;
};

}  // namespace qv_android
