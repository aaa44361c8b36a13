// Copies out the raw table of the config-data library, which is opened for
// each call and closed again.
#include <dlfcn.h>

#include <cstring>

#include "config_entry.h"
#include "qdpx_config/qdpx_config.h"

namespace qdpx_config {
namespace {

constexpr char kConfigDataLibrary[] = "libqdpx_config_data.qrn.so";

// The open library, closed when it goes out of scope.
class DataLibrary {
 public:
  DataLibrary() : lib_(dlopen(kConfigDataLibrary, RTLD_NOW | RTLD_GLOBAL)) {}
  ~DataLibrary() {
    if (lib_ != nullptr) dlclose(lib_);
  }
  DataLibrary(const DataLibrary&) = delete;
  DataLibrary& operator=(const DataLibrary&) = delete;

  // Both symbols, or null when either is missing.
  const uint32_t* count() const { return sym<uint32_t>("g_cfgNum"); }
  const uint8_t* table() const { return sym<uint8_t>("g_cfgCtrl"); }

 private:
  template <typename T>
  const T* sym(const char* name) const {
    return lib_ == nullptr ? nullptr : static_cast<const T*>(dlsym(lib_, name));
  }
  void* lib_;
};

// The table's size in bytes, 0 when it cannot be given (also on overflow).
uint32_t TableBytes(const DataLibrary& lib) {
  const uint32_t* count = lib.count();
  if (count == nullptr || *count > UINT32_MAX / sizeof(ConfigEntry)) return 0;
  return *count * static_cast<uint32_t>(sizeof(ConfigEntry));
}

}  // namespace
}  // namespace qdpx_config

extern "C" {

uint32_t cfg_queryConfigSize(void) {
  const qdpx_config::DataLibrary lib;
  return qdpx_config::TableBytes(lib);
}

uint32_t cfg_queryConfig(void* dst, uint32_t len) {
  if (dst == nullptr) return 0;
  const qdpx_config::DataLibrary lib;
  const uint8_t* table = lib.table();
  if (table == nullptr) return 0;
  // Never past the end of the library's table.
  const uint32_t size = qdpx_config::TableBytes(lib);
  const uint32_t n = len < size ? len : size;
  if (n != 0) std::memcpy(dst, table, n);
  return n;
}

}  // extern "C"
