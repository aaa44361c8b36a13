// The C library's property calls over the store named by the environment.
#include <sys/system_properties.h>

#include <android_properties/property_store.h>
#include <pthread.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

// The handle holds just the name. Values are read from the store again at each call, so a handle
// stays usable when its property changes.
struct prop_info {
  std::string name;
};

namespace qv_android {
namespace {

// Handles are interned by name and never freed, as the callers expect.
std::mutex g_handles_lock;
// Allocated once and not destroyed at exit, so handles still work while static destructors run.
std::map<std::string, std::unique_ptr<prop_info>, std::less<>>& Handles() {
  static auto* handles = new std::map<std::string, std::unique_ptr<prop_info>, std::less<>>();
  return *handles;
}

// A worker forked while another thread holds the lock must not inherit it
// held.
[[maybe_unused]] const int g_atfork = pthread_atfork([] { g_handles_lock.lock(); },
                                                     [] { g_handles_lock.unlock(); },
                                                     [] { g_handles_lock.unlock(); });

// Equal names give the same pointer. The lock is released on return, so a callback that receives
// the handle may look up other properties.
const prop_info* Intern(std::string_view name) {
  std::lock_guard<std::mutex> guard(g_handles_lock);
  auto& handles = Handles();
  auto it = handles.find(name);
  if (it == handles.end()) {
    auto info = std::make_unique<prop_info>();
    info->name = std::string(name);
    // The string sits in the heap object, which does not move when its unique_ptr does, so
    // info->name can still be read for the key.
    it = handles.emplace(info->name, std::move(info)).first;
  }
  return it->second.get();
}

// Copies at most PROP_VALUE_MAX - 1 characters and a NUL; returns the length.
int CopyValue(const std::string& value, char* out) {
  // Where PROP_VALUE_MAX is 92, a 100-character value is cut to 91 characters and 91 is returned,
  // not 100.
  size_t n = value.size() < PROP_VALUE_MAX - 1 ? value.size() : PROP_VALUE_MAX - 1;
  memcpy(out, value.data(), n);
  out[n] = '\0';
  return static_cast<int>(n);
}

}  // namespace
}  // namespace qv_android

using qv_android::PropertyStore;

extern "C" {

// Null means no store, no name or a failed read; a handle is interned only after the read
// succeeds.
const prop_info* __system_property_find(const char* name) {
  auto store = PropertyStore::FromEnvironment();
  if (!store || name == nullptr || !store->Read(name)) return nullptr;
  return qv_android::Intern(name);
}

// Passes the value in full, without the cut that CopyValue makes. With no store or no value, the
// callback still runs, with an empty string and serial 0.
void __system_property_read_callback(
    const prop_info* pi,
    void (*callback)(void* cookie, const char* name, const char* value, uint32_t serial),
    void* cookie) {
  if (pi == nullptr || callback == nullptr) return;
  auto store = PropertyStore::FromEnvironment();
  std::optional<qv_android::PropertyValue> v;
  if (store) v = store->Read(pi->name);
  if (!v) v = qv_android::PropertyValue{std::string(), 0};
  callback(cookie, pi->name.c_str(), v->value.c_str(), v->serial);
}

int __system_property_get(const char* name, char* value) {
  if (value == nullptr) return 0;
  // Emptied first, so the caller has a terminated string even when the lookup fails.
  value[0] = '\0';
  auto store = PropertyStore::FromEnvironment();
  if (!store || name == nullptr) return 0;
  auto v = store->Get(name);
  return v ? qv_android::CopyValue(*v, value) : 0;
}

// Either output may be null. The name is cut to fit PROP_NAME_MAX, but the value is looked up by
// the full name; the result is the copied value's length.
int __system_property_read(const prop_info* pi, char* name, char* value) {
  if (pi == nullptr) return 0;
  if (name != nullptr) {
    size_t n = pi->name.size() < PROP_NAME_MAX - 1 ? pi->name.size() : PROP_NAME_MAX - 1;
    memcpy(name, pi->name.data(), n);
    name[n] = '\0';
  }
  if (value == nullptr) return 0;
  return __system_property_get(pi->name.c_str(), value);
}

int __system_property_set(const char* name, const char* value) {
  auto store = PropertyStore::FromEnvironment();
  if (!store || name == nullptr) return -1;
  // A null value is stored as an empty one, and each store error becomes -1.
  return store->Set(name, value == nullptr ? "" : value) == 0 ? 0 : -1;
}

uint32_t __system_property_serial(const prop_info* pi) {
  auto store = PropertyStore::FromEnvironment();
  if (pi == nullptr || !store) return 0;
  auto v = store->Read(pi->name);
  return v ? v->serial : 0;
}

uint32_t __system_property_area_serial(void) {
  auto store = PropertyStore::FromEnvironment();
  return store ? store->AreaSerial() : 0;
}

bool __system_property_wait(const prop_info* pi, uint32_t old_serial, uint32_t* new_serial_ptr,
                            const struct timespec* relative_timeout) {
  auto store = PropertyStore::FromEnvironment();
  if (!store) return false;
  std::optional<std::chrono::milliseconds> timeout;
  if (relative_timeout != nullptr) {
    // The cast drops fractions of a millisecond: 1 s and 2500000 ns become 1002 ms. A null
    // relative_timeout leaves timeout unset.
    timeout = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::seconds(relative_timeout->tv_sec) +
        std::chrono::nanoseconds(relative_timeout->tv_nsec));
  }
  auto serial = store->WaitForChange(pi == nullptr ? std::string_view() : pi->name,
                                     old_serial, timeout);
  if (!serial) return false;
  // Written only on success; after a failed wait the caller's variable keeps its old content.
  if (new_serial_ptr != nullptr) *new_serial_ptr = *serial;
  return true;
}

int __system_property_foreach(void (*propfn)(const prop_info* pi, void* cookie), void* cookie) {
  auto store = PropertyStore::FromEnvironment();
  if (!store || propfn == nullptr) return -1;
  store->ForEach([&](const std::string& name, const std::string&) {
    // The interned handle outlives the walk, so propfn may keep it.
    propfn(qv_android::Intern(name), cookie);
  });
  return 0;
}

}  // extern "C"
