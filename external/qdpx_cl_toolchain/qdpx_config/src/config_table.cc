// The key readers' table: filled once per process from the hardware-utility
// library, with entry 0's low word taken from a system property.
#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <cutils/properties.h>

#include "config_entry.h"
#include "qdpx_config/qdpx_config.h"

namespace qdpx_config {
namespace {

constexpr char kHwUtilsLibrary[] = "libcorvexutils_v2.qrn.so";
constexpr char kMsgFlagProperty[] = "debug.qdpx.GBL_MsgFlag";

using SizeFn = uint32_t (*)();
using FillFn = void (*)(void*, uint32_t);

struct Table {
  ConfigEntry entries[kTableEntries];
  // Always zero: a text field the library filled to its last byte still
  // ends inside the table.
  char terminator;
};

Table g_table;
std::once_flag g_loaded;
std::atomic<void*> g_hw_library{nullptr};

// The property as a number: hexadecimal after a lower-case "0x", decimal
// otherwise, each read up to the first character that does not fit.
uint32_t MsgFlag() {
  char text[PROPERTY_VALUE_MAX] = {};
  property_get(kMsgFlagProperty, text, "0");
  const bool hex = std::strlen(text) >= 2 && text[0] == '0' && text[1] == 'x';
  return static_cast<uint32_t>(std::strtol(text, nullptr, hex ? 16 : 10));
}

void Load() {
  std::memset(&g_table, 0, sizeof(g_table));
  void* lib = dlopen(kHwUtilsLibrary, RTLD_NOW | RTLD_GLOBAL);
  dlerror();
  if (lib != nullptr) {
    g_hw_library.store(lib);
    auto size_fn = reinterpret_cast<SizeFn>(dlsym(lib, "queryQDPXHWconfigSizeInternal"));
    auto fill_fn = reinterpret_cast<FillFn>(dlsym(lib, "queryQDPXHWconfigInternal"));
    if (size_fn != nullptr && fill_fn != nullptr) {
      const uint32_t size = size_fn();
      // The table holds 256 entries; of a larger configuration only those
      // are asked for.
      const uint32_t take = size < kTableBytes ? size : static_cast<uint32_t>(kTableBytes);
      if (take != 0) fill_fn(g_table.entries, take);
    }
  }
  SetEntryLow32(g_table.entries[0], MsgFlag());
}

const ConfigEntry* Entry(uint32_t key) {
  std::call_once(g_loaded, Load);
  return key < kTableEntries ? &g_table.entries[key] : nullptr;
}

}  // namespace
}  // namespace qdpx_config

extern "C" {

uint32_t cfgReadKeyU32(uint32_t key) {
  const qdpx_config::ConfigEntry* e = qdpx_config::Entry(key);
  return e == nullptr ? 0 : static_cast<uint32_t>(qdpx_config::EntryValue(*e));
}

uint64_t cfgReadKeyU64(uint32_t key) {
  const qdpx_config::ConfigEntry* e = qdpx_config::Entry(key);
  return e == nullptr ? 0 : qdpx_config::EntryValue(*e);
}

const char* cfgReadKeyStr(uint32_t key) {
  const qdpx_config::ConfigEntry* e = qdpx_config::Entry(key);
  return e == nullptr ? "" : e->text;
}

int cfgDestroy(void) {
  void* lib = qdpx_config::g_hw_library.exchange(nullptr);
  return lib == nullptr ? 0 : dlclose(lib);
}

int cfgCreate(void) { return 0; }
int isCfgInit(void) { return 1; }
int checkKeyStrExist(void) { return 0; }
void cfgVersion(void) {}

}  // extern "C"
