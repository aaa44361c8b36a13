// Byte layouts of the four frame types in the RPMB control area. Fields are
// little-endian and unaligned; read and write them through these offsets.
#ifndef QV_SEC_FRAME_LAYOUT_H
#define QV_SEC_FRAME_LAYOUT_H

#include <cstddef>
#include <cstdint>

enum Sec_frame_type { kFrameName = 0, kFrameTaInfo = 1, kFrameBindInfo = 2, kFrameBindData = 3 };

constexpr uint16_t kNoFrameIndex = 0xFFFF;
// A bind-information frame's data frame number that names no frame (any
// number past the bind-data frames does; this one is written).
constexpr uint32_t kNoDataFrame = 0xFFFFFFFF;

#pragma pack(push, 1)
struct Sec_name_entry_frame {  // type 0
  uint8_t kind;                // 1: TA name
  uint8_t own_index[2];
  char name[125];              // 1-124 characters, zero-terminated
};
struct Sec_ta_info_frame {  // type 1
  uint8_t uuid[16];
  uint8_t name_index[2];
  uint8_t counter[4];
  uint8_t state;
  uint8_t bind_slot[2][2];
  uint8_t words[6][4];
  uint8_t zero[13];
};
struct Sec_bind_info_frame {  // type 2
  uint8_t own_index[2];
  uint8_t kind;  // 2
  uint8_t data_frame[4];
  uint8_t block_count[2];
  uint8_t data_len[4];
  uint8_t zero[51];
};
#pragma pack(pop)

static_assert(sizeof(Sec_name_entry_frame) == 128, "name entry frame");
static_assert(offsetof(Sec_name_entry_frame, name) == 3, "name text");
static_assert(sizeof(Sec_ta_info_frame) == 64, "TA information frame");
static_assert(offsetof(Sec_ta_info_frame, name_index) == 16, "name index");
static_assert(offsetof(Sec_ta_info_frame, counter) == 18, "counter");
static_assert(offsetof(Sec_ta_info_frame, state) == 22, "state");
static_assert(offsetof(Sec_ta_info_frame, bind_slot) == 23, "bind slots");
static_assert(offsetof(Sec_ta_info_frame, words) == 27, "words");
static_assert(sizeof(Sec_bind_info_frame) == 64, "bind information frame");
static_assert(offsetof(Sec_bind_info_frame, data_frame) == 3, "data frame");
static_assert(offsetof(Sec_bind_info_frame, block_count) == 7, "block count");
static_assert(offsetof(Sec_bind_info_frame, data_len) == 9, "data length");

// Type 3, bind data: a range of 4 blocks, 1024 data bytes from offset 0.
constexpr size_t kBindDataFrameBlocks = 4;
constexpr size_t kBindDataFrameBytes = 1024;
static_assert(kBindDataFrameBytes == kBindDataFrameBlocks * 256, "bind data frame");

// Frames of each type (bitmap bits beyond these name no frame).
constexpr int kNameFrames = 192;
constexpr int kTaInfoFrames = 100;
constexpr int kBindInfoFrames = 100;
constexpr int kBindDataFrames = 100;

inline uint16_t sec_load_le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline void sec_store_le16(uint8_t *p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

#endif
