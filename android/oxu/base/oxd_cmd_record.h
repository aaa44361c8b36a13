// The 24-byte record of the report connection and of the client data
// protocol: six unsigned 32-bit words in host byte order (little-endian).
#ifndef OXU_OXD_CMD_RECORD_H_
#define OXU_OXD_CMD_RECORD_H_

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t kOxdNoData = 0x7D500000;  // answer carries no data
inline constexpr uint32_t kOxdCmdTypeReport = 2;
inline constexpr uint32_t kOxdCmdDone = 16;

struct oxd_cmd_record {
  uint32_t cmd_type;
  uint32_t cmd;
  uint32_t seq;
  uint32_t arg;
  uint32_t len;
  uint32_t reserved;
};
static_assert(sizeof(oxd_cmd_record) == 24, "oxd_cmd_record is 24 bytes");
static_assert(offsetof(oxd_cmd_record, arg) == 12, "arg offset");
static_assert(offsetof(oxd_cmd_record, len) == 16, "len offset");

#endif  // OXU_OXD_CMD_RECORD_H_
