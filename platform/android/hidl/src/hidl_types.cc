// hidl_string, hidl_handle and hidl_memory: ownership and copies.
#include <hidl/HidlSupport.h>

#include <cinttypes>
#include <cstdio>

namespace android {
namespace hardware {

namespace {
// Manages the memory behind strings, native handles and their printed forms, where each string or
// handle either owns what it points to or borrows it, as a flag beside the pointer records. String
// constructors start from the empty state, and copies, assignments and moves then pass through
// copyFrom, moveFrom or clear, which read that flag before they free anything. Empty strings share
// this one static array, which is never marked as owned and so never deleted.
const char kEmpty[] = "";
}  // namespace

const size_t hidl_string::kOffsetOfBuffer = 0;
const size_t hidl_handle::kOffsetOfNativeHandle = 0;
const size_t hidl_memory::kOffsetOfHandle = 0;
// The handle fills bytes 0 to 15, eight more bytes follow, and the name starts at 24; its 16 bytes
// end at 40, the size asserted below.
const size_t hidl_memory::kOffsetOfName = 24;

static_assert(sizeof(hidl_string) == 16);
static_assert(sizeof(hidl_handle) == 16);
static_assert(sizeof(hidl_memory) == 40);

hidl_string::hidl_string() : mBuffer(kEmpty), mSize(0), mOwnsBuffer(false) {}
hidl_string::~hidl_string() { clear(); }
// The default constructor runs first so that the clear() inside copyFrom finds an unowned buffer
// and deletes nothing.
hidl_string::hidl_string(const hidl_string& other) : hidl_string() {
  copyFrom(other.c_str(), other.size());
}
hidl_string::hidl_string(hidl_string&& other) noexcept : hidl_string() {
  moveFrom(std::move(other));
}
hidl_string::hidl_string(const char* s) : hidl_string() {
  if (s != nullptr) copyFrom(s, strlen(s));
}
hidl_string::hidl_string(const char* s, size_t length) : hidl_string() { copyFrom(s, length); }
hidl_string::hidl_string(const std::string& s) : hidl_string() { copyFrom(s.data(), s.size()); }

hidl_string& hidl_string::operator=(const hidl_string& other) {
  // Assigning a string to itself is skipped, so a borrowed buffer stays borrowed instead of
  // becoming an owned copy.
  if (this != &other) copyFrom(other.c_str(), other.size());
  return *this;
}
hidl_string& hidl_string::operator=(hidl_string&& other) noexcept {
  // Without this check, moving a string into itself would clear it first and lose its bytes.
  if (this != &other) moveFrom(std::move(other));
  return *this;
}
hidl_string& hidl_string::operator=(const char* s) {
  if (s == nullptr) {
    clear();
  } else {
    copyFrom(s, strlen(s));
  }
  return *this;
}
hidl_string& hidl_string::operator=(const std::string& s) {
  copyFrom(s.data(), s.size());
  return *this;
}

void hidl_string::clear() {
  if (mOwnsBuffer) delete[] mBuffer.get();
  mBuffer = kEmpty;
  mSize = 0;
  mOwnsBuffer = false;
}

// Borrows the bytes: the caller keeps them alive and unchanged in place until this string is
// cleared, reassigned or destroyed, none of which frees them.
void hidl_string::setToExternal(const char* data, size_t size) {
  clear();
  mBuffer = data;
  mSize = static_cast<uint32_t>(size);
  mOwnsBuffer = false;
}

void hidl_string::copyFrom(const char* data, size_t size) {
  // Built before the old bytes go: data may point into them.
  char* fresh = new char[size + 1];
  if (size > 0) memcpy(fresh, data, size);
  // The terminator is not counted in the size: "abc" takes four bytes and has size 3.
  fresh[size] = '\0';
  clear();
  mBuffer = fresh;
  mSize = static_cast<uint32_t>(size);
  mOwnsBuffer = true;
}

// Takes over an owned buffer and leaves the source empty. A borrowed one is copied instead, as its
// lifetime is in other hands, and the source then keeps its value.
void hidl_string::moveFrom(hidl_string&& other) {
  if (!other.mOwnsBuffer) {
    copyFrom(other.c_str(), other.size());
    return;
  }
  clear();
  mBuffer = other.mBuffer.get();
  mSize = other.mSize;
  mOwnsBuffer = true;
  other.mBuffer = kEmpty;
  other.mSize = 0;
  other.mOwnsBuffer = false;
}

bool operator==(const hidl_string& a, const hidl_string& b) {
  return a.size() == b.size() && memcmp(a.c_str(), b.c_str(), a.size()) == 0;
}
bool operator!=(const hidl_string& a, const hidl_string& b) { return !(a == b); }
// Null equals no string, not even an empty one. The comparison goes through a temporary copy of b.
bool operator==(const hidl_string& a, const char* b) { return b != nullptr && a == hidl_string(b); }
bool operator==(const char* a, const hidl_string& b) { return b == a; }
bool operator<(const hidl_string& a, const hidl_string& b) {
  return std::string(a) < std::string(b);
}

hidl_handle::hidl_handle() : mHandle(nullptr), mOwnsHandle(false) {}
hidl_handle::~hidl_handle() { freeHandle(); }
hidl_handle::hidl_handle(const native_handle_t* handle) : mHandle(handle), mOwnsHandle(false) {}
hidl_handle::hidl_handle(const hidl_handle& other) : hidl_handle() { *this = other; }
hidl_handle::hidl_handle(hidl_handle&& other) noexcept : hidl_handle() {
  *this = std::move(other);
}

hidl_handle& hidl_handle::operator=(const hidl_handle& other) {
  // Freeing first would close the very descriptors that are to be cloned.
  if (this == &other) return *this;
  freeHandle();
  if (other.mHandle != nullptr) {
    // A copy owns its own descriptors.
    mHandle = native_handle_clone(other.mHandle);
    mOwnsHandle = true;
  }
  return *this;
}

// Ownership moves with the pointer, so a borrowed handle stays borrowed here, unlike a borrowed
// string, which is copied.
hidl_handle& hidl_handle::operator=(hidl_handle&& other) noexcept {
  if (this == &other) return *this;
  freeHandle();
  mHandle = other.mHandle.get();
  mOwnsHandle = other.mOwnsHandle;
  other.mHandle = nullptr;
  other.mOwnsHandle = false;
  return *this;
}

hidl_handle& hidl_handle::operator=(const native_handle_t* handle) {
  freeHandle();
  mHandle = handle;
  mOwnsHandle = false;
  return *this;
}

// With shouldOwn true, this object closes the descriptors and deletes the handle later, so the
// caller must do neither.
void hidl_handle::setTo(native_handle_t* handle, bool shouldOwn) {
  freeHandle();
  mHandle = handle;
  mOwnsHandle = shouldOwn;
}

void hidl_handle::freeHandle() {
  if (mOwnsHandle && mHandle != nullptr) {
    native_handle_t* handle = const_cast<native_handle_t*>(mHandle.get());
    // Closing comes before deleting because the descriptors are listed in the memory that the
    // delete frees.
    native_handle_close(handle);
    native_handle_delete(handle);
  }
  mHandle = nullptr;
  mOwnsHandle = false;
}

std::string toString(const hidl_string& s) { return "\"" + std::string(s) + "\""; }

std::string toString(const hidl_handle& h) {
  const native_handle_t* handle = h.getNativeHandle();
  if (handle == nullptr) return "null";
  std::string out = "{.numFds = " + std::to_string(handle->numFds) +
                    ", .numInts = " + std::to_string(handle->numInts) + "}";
  return out;
}

std::string toString(const hidl_memory& m) {
  return "{.size = " + std::to_string(m.size()) + ", .handle = " + toString(m.handle()) +
         ", .name = " + toString(m.name()) + "}";
}

std::string toString(const void* p) {
  char text[32];
  snprintf(text, sizeof(text), "%p", p);
  return text;
}

namespace details {

// The longest result is "0x", 16 digits and the terminator, 19 bytes, so 24 hold any value; 255
// gives "0xff".
std::string toHexString(uint64_t value) {
  char text[24];
  snprintf(text, sizeof(text), "0x%" PRIx64, value);
  return text;
}

HidlInstrumentor::HidlInstrumentor(const std::string& package, const std::string& interface)
    : mInstrumentationPackage(package), mInterfaceName(interface) {}
HidlInstrumentor::~HidlInstrumentor() = default;
void HidlInstrumentor::configureInstrumentation(bool) {}

}  // namespace details
}  // namespace hardware
}  // namespace android
