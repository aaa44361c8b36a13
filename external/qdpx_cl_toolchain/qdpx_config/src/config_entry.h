// One entry of the configuration table, as the outside libraries deliver
// it: 12 bytes this library leaves alone, a little-endian 64-bit value at
// byte 12 (not aligned to 8) and a text field at bytes 20-55.
#ifndef QDPX_CONFIG_CONFIG_ENTRY_H_
#define QDPX_CONFIG_CONFIG_ENTRY_H_

#include <cstddef>
#include <cstdint>

namespace qdpx_config {

struct ConfigEntry {
  uint8_t opaque[12];
  uint8_t value[8];
  char text[36];
};
static_assert(sizeof(ConfigEntry) == 56, "entry size");
static_assert(offsetof(ConfigEntry, value) == 12, "value offset");
static_assert(offsetof(ConfigEntry, text) == 20, "text offset");

inline constexpr std::size_t kTableEntries = 256;
inline constexpr std::size_t kTableBytes = kTableEntries * sizeof(ConfigEntry);
static_assert(kTableBytes == 14336, "table size");

inline uint64_t EntryValue(const ConfigEntry& e) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(e.value[i]) << (8 * i);
  return v;
}

inline void SetEntryLow32(ConfigEntry& e, uint32_t low) {
  for (int i = 0; i < 4; ++i) e.value[i] = static_cast<uint8_t>(low >> (8 * i));
}

}  // namespace qdpx_config

#endif  // QDPX_CONFIG_CONFIG_ENTRY_H_
