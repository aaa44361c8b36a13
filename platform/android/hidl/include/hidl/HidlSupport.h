// The HIDL value types the generated interface code uses: strings, vectors,
// fixed arrays, native handles, shared memory descriptors, the death
// recipient and the passthrough instrumentation hooks.
//
// The layouts are those of the wire: the embedded pointer of every
// variable-size type is a 64-bit slot (on 32-bit builds too), which the
// parcel rewrites when a buffer arrives, so a received struct can be used in
// place.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include <cutils/native_handle.h>
#include <utils/Errors.h>
#include <utils/RefBase.h>
#include <utils/StrongPointer.h>

namespace android {
namespace hidl {
namespace base {
namespace V1_0 {
struct IBase;
}  // namespace V1_0
}  // namespace base
}  // namespace hidl

namespace hardware {

namespace details {

// Lets the parcel code mark a received value as borrowing parcel memory
// (the ownership flag in received bytes is the sender's).
struct ParcelAccess;

// A pointer kept in a 64-bit slot whatever the build's pointer size.
template <typename T>
union hidl_pointer {
  hidl_pointer() : _pad(0) {}
  hidl_pointer(T* p) : hidl_pointer() { mPointer = p; }
  hidl_pointer& operator=(T* p) {
    _pad = 0;
    mPointer = p;
    return *this;
  }
  operator T*() const { return mPointer; }
  T* operator->() const { return mPointer; }
  T& operator[](size_t index) const { return mPointer[index]; }
  T* get() const { return mPointer; }

 private:
  T* mPointer;
  uint64_t _pad;
};

// Tags the generated code uses to tell the kinds of interface classes apart.
struct i_tag {};
struct bnhw_tag {};
struct bphw_tag {};
struct bs_tag {};

// Every enumerator of a generated enum, in declaration order.
template <typename T>
inline constexpr std::array<T, 0> hidl_enum_values = {};

std::string toHexString(uint64_t value);

template <typename T>
std::string toHexString(T value) {
  return toHexString(static_cast<uint64_t>(value));
}

}  // namespace details

// A string that owns its bytes or points at bytes it does not own (a
// received one points into its parcel). Always NUL-terminated.
struct hidl_string {
  hidl_string();
  ~hidl_string();
  hidl_string(const hidl_string& other);
  hidl_string(hidl_string&& other) noexcept;
  hidl_string(const char* s);
  hidl_string(const char* s, size_t length);
  hidl_string(const std::string& s);
  hidl_string& operator=(const hidl_string& other);
  hidl_string& operator=(hidl_string&& other) noexcept;
  hidl_string& operator=(const char* s);
  hidl_string& operator=(const std::string& s);

  const char* c_str() const { return mBuffer; }
  size_t size() const { return mSize; }
  bool empty() const { return mSize == 0; }
  operator std::string() const { return std::string(mBuffer, mSize); }

  void clear();
  // Points at bytes owned elsewhere; they must stay alive and end in NUL.
  void setToExternal(const char* data, size_t size);

  static const size_t kOffsetOfBuffer;

 private:
  void copyFrom(const char* data, size_t size);
  void moveFrom(hidl_string&& other);

  friend struct details::ParcelAccess;
  details::hidl_pointer<const char> mBuffer;
  uint32_t mSize;
  bool mOwnsBuffer;
};

bool operator==(const hidl_string& a, const hidl_string& b);
bool operator!=(const hidl_string& a, const hidl_string& b);
bool operator==(const hidl_string& a, const char* b);
bool operator==(const char* a, const hidl_string& b);
bool operator<(const hidl_string& a, const hidl_string& b);

// A vector with the same ownership rules as hidl_string.
template <typename T>
struct hidl_vec {
  using value_type = T;

  hidl_vec() : mBuffer(nullptr), mSize(0), mOwnsBuffer(true) {}
  hidl_vec(size_t size) : hidl_vec() { resize(size); }
  hidl_vec(const hidl_vec& other) : hidl_vec() { *this = other; }
  hidl_vec(hidl_vec&& other) noexcept : hidl_vec() { *this = std::move(other); }
  hidl_vec(std::initializer_list<T> list) : hidl_vec() {
    assignRange(list.begin(), list.size());
  }
  hidl_vec(const std::vector<T>& other) : hidl_vec() { *this = other; }
  template <typename It>
  hidl_vec(It first, It last) : hidl_vec() {
    std::vector<T> copy(first, last);
    *this = copy;
  }
  ~hidl_vec() { clear(); }

  hidl_vec& operator=(const hidl_vec& other) {
    if (this != &other) assignRange(other.data(), other.size());
    return *this;
  }
  hidl_vec& operator=(hidl_vec&& other) noexcept {
    if (this == &other) return *this;
    if (!other.mOwnsBuffer) {
      assignRange(other.data(), other.size());
      return *this;
    }
    clear();
    mBuffer = other.mBuffer.get();
    mSize = other.mSize;
    mOwnsBuffer = true;
    other.mBuffer = nullptr;
    other.mSize = 0;
    return *this;
  }
  hidl_vec& operator=(const std::vector<T>& other) {
    assignRange(other.data(), other.size());
    return *this;
  }
  operator std::vector<T>() const { return std::vector<T>(begin(), end()); }

  // Points at elements owned elsewhere.
  void setToExternal(T* data, size_t size, bool shouldOwn = false) {
    clear();
    mBuffer = data;
    mSize = static_cast<uint32_t>(size);
    mOwnsBuffer = shouldOwn;
  }

  T* data() { return mBuffer; }
  const T* data() const { return mBuffer; }
  size_t size() const { return mSize; }
  T& operator[](size_t index) { return mBuffer[index]; }
  const T& operator[](size_t index) const { return mBuffer[index]; }
  T* begin() { return mBuffer; }
  T* end() { return mBuffer.get() + mSize; }
  const T* begin() const { return mBuffer; }
  const T* end() const { return mBuffer.get() + mSize; }

  void resize(size_t size) {
    T* fresh = size == 0 ? nullptr : new T[size]();
    for (size_t i = 0; i < size && i < mSize; ++i) fresh[i] = std::move(mBuffer[i]);
    clear();
    mBuffer = fresh;
    mSize = static_cast<uint32_t>(size);
    mOwnsBuffer = true;
  }

  static const size_t kOffsetOfBuffer;

 private:
  void clear() {
    if (mOwnsBuffer) delete[] mBuffer.get();
    mBuffer = nullptr;
    mSize = 0;
    mOwnsBuffer = true;
  }
  void assignRange(const T* data, size_t size) {
    T* fresh = size == 0 ? nullptr : new T[size];
    for (size_t i = 0; i < size; ++i) fresh[i] = data[i];
    clear();
    mBuffer = fresh;
    mSize = static_cast<uint32_t>(size);
    mOwnsBuffer = true;
  }

  friend struct details::ParcelAccess;
  details::hidl_pointer<T> mBuffer;
  uint32_t mSize;
  bool mOwnsBuffer;
};

template <typename T>
const size_t hidl_vec<T>::kOffsetOfBuffer = 0;

template <typename T>
bool operator==(const hidl_vec<T>& a, const hidl_vec<T>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!(a[i] == b[i])) return false;
  }
  return true;
}
template <typename T>
bool operator!=(const hidl_vec<T>& a, const hidl_vec<T>& b) {
  return !(a == b);
}

// A fixed array of one dimension (all the generated code here needs).
template <typename T, size_t N>
struct hidl_array {
  hidl_array() = default;
  hidl_array(const T (&source)[N]) { std::copy(source, source + N, mBuffer); }
  T* data() { return mBuffer; }
  const T* data() const { return mBuffer; }
  T& operator[](size_t index) { return mBuffer[index]; }
  const T& operator[](size_t index) const { return mBuffer[index]; }
  static constexpr size_t size() { return N; }
  bool operator==(const hidl_array& other) const {
    return std::equal(mBuffer, mBuffer + N, other.mBuffer);
  }
  bool operator!=(const hidl_array& other) const { return !(*this == other); }

 private:
  T mBuffer[N] = {};
};

// A native handle that is owned (cloned, closed and deleted with this
// object) or borrowed.
struct hidl_handle {
  hidl_handle();
  ~hidl_handle();
  hidl_handle(const native_handle_t* handle);
  hidl_handle(const hidl_handle& other);
  hidl_handle(hidl_handle&& other) noexcept;
  hidl_handle& operator=(const hidl_handle& other);
  hidl_handle& operator=(hidl_handle&& other) noexcept;
  hidl_handle& operator=(const native_handle_t* handle);

  // Takes the handle; with shouldOwn it is closed and deleted later.
  void setTo(native_handle_t* handle, bool shouldOwn = false);
  const native_handle_t* operator->() const { return mHandle; }
  operator const native_handle_t*() const { return mHandle; }
  const native_handle_t* getNativeHandle() const { return mHandle; }

  static const size_t kOffsetOfNativeHandle;

 private:
  void freeHandle();

  friend struct details::ParcelAccess;
  details::hidl_pointer<const native_handle_t> mHandle;
  bool mOwnsHandle;
};

// Shared memory as a handle (one descriptor), its size and the name of the
// allocator that made it.
struct hidl_memory {
  hidl_memory() : mHandle(), mSize(0), mName() {}
  hidl_memory(const hidl_string& name, const native_handle_t* handle, size_t size)
      : mHandle(handle), mSize(size), mName(name) {}
  hidl_memory(const hidl_string& name, hidl_handle&& handle, size_t size)
      : mHandle(std::move(handle)), mSize(size), mName(name) {}
  hidl_memory(const hidl_memory& other) = default;
  hidl_memory(hidl_memory&& other) noexcept = default;
  hidl_memory& operator=(const hidl_memory& other) = default;
  hidl_memory& operator=(hidl_memory&& other) noexcept = default;

  const hidl_handle& handle() const { return mHandle; }
  hidl_handle& handle() { return mHandle; }
  uint64_t size() const { return mSize; }
  const hidl_string& name() const { return mName; }
  bool valid() const { return mHandle.getNativeHandle() != nullptr; }

  static const size_t kOffsetOfHandle;
  static const size_t kOffsetOfName;

 private:
  hidl_handle mHandle;
  uint64_t mSize;
  hidl_string mName;
};

// Told when the process that serves an interface dies.
struct hidl_death_recipient : public virtual RefBase {
  virtual void serviceDied(uint64_t cookie,
                           const wp<::android::hidl::base::V1_0::IBase>& who) = 0;
};

template <typename Enum>
using hidl_bitfield = typename std::underlying_type<Enum>::type;

namespace details {

struct ParcelAccess {
  static void borrow(const hidl_string& value) {
    const_cast<hidl_string&>(value).mOwnsBuffer = false;
  }
  template <typename T>
  static void borrow(const hidl_vec<T>& value) {
    const_cast<hidl_vec<T>&>(value).mOwnsBuffer = false;
  }
  static void borrow(const hidl_handle& value) {
    const_cast<hidl_handle&>(value).mOwnsHandle = false;
  }
};

}  // namespace details

// Texts of values, as the generated toString functions build them.
inline std::string toString(bool v) { return v ? "true" : "false"; }
template <typename T, typename = std::enable_if_t<std::is_integral_v<T>>>
std::string toString(T v) {
  return std::to_string(v);
}
inline std::string toString(float v) { return std::to_string(v); }
inline std::string toString(double v) { return std::to_string(v); }
std::string toString(const hidl_string& s);
std::string toString(const hidl_handle& h);
std::string toString(const hidl_memory& m);
std::string toString(const void* p);
template <typename T>
std::string toString(const hidl_vec<T>& v) {
  std::string out = "[" + std::to_string(v.size()) + "]{";
  for (size_t i = 0; i < v.size(); ++i) {
    if (i > 0) out += ", ";
    out += toString(v[i]);
  }
  return out + "}";
}
template <typename T, size_t N>
std::string toString(const hidl_array<T, N>& a) {
  std::string out = "[" + std::to_string(N) + "]{";
  for (size_t i = 0; i < N; ++i) {
    if (i > 0) out += ", ";
    out += toString(a[i]);
  }
  return out + "}";
}

// Where the generated code reports calls when instrumentation is on. On this
// layer no instrumentation library is ever loaded, so the list stays empty.
enum InstrumentationEvent {
  SERVER_API_ENTRY = 0,
  SERVER_API_EXIT,
  CLIENT_API_ENTRY,
  CLIENT_API_EXIT,
  SYNC_CALLBACK_ENTRY,
  SYNC_CALLBACK_EXIT,
  ASYNC_CALLBACK_ENTRY,
  ASYNC_CALLBACK_EXIT,
  PASSTHROUGH_ENTRY,
  PASSTHROUGH_EXIT,
};

namespace details {

using InstrumentationCallback =
    std::function<void(const InstrumentationEvent event, const char* package,
                       const char* version, const char* interface, const char* method,
                       std::vector<void*>* args)>;

class HidlInstrumentor {
 public:
  HidlInstrumentor(const std::string& package, const std::string& interface);
  virtual ~HidlInstrumentor();

  bool isInstrumentationEnabled() const { return mEnableInstrumentation; }
  const std::vector<InstrumentationCallback>& getInstrumentationCallbacks() const {
    return mInstrumentationCallbacks;
  }
  // Re-reads the switch; nothing can turn it on here.
  void configureInstrumentation(bool log = true);

 protected:
  bool mEnableInstrumentation = false;
  std::vector<InstrumentationCallback> mInstrumentationCallbacks;

 private:
  std::string mInstrumentationPackage;
  std::string mInterfaceName;
};

}  // namespace details

}  // namespace hardware
}  // namespace android
