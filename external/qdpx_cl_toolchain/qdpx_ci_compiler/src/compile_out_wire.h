// The stored form of the compile-output records: the images a stream
// carries have the 64-bit layout (8-byte pointer slots) on every build, so
// a 32-bit build reads and writes the same bytes as a 64-bit one.
//
// Each record kind has a fixed-width wire struct and converts to and from
// its in-memory record field by field. A wire pointer slot holds the
// address of the in-memory target while a record is being moved; what a
// stream carries in it is always 0 (readers fill every slot from the items
// that follow the image), as are the alignment gaps of the layout.
#ifndef QDPX_CI_COMPILER_COMPILE_OUT_WIRE_H_
#define QDPX_CI_COMPILER_COMPILE_OUT_WIRE_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "qdpx_ci_compiler/ci_records.h"

namespace qdpx_ci {
namespace wire {

struct ArgInfo {
  uint64_t name;
  uint64_t typeName;
  uint64_t typeBits;
  uint32_t word24;
  uint32_t word28;
  uint32_t word32;
  uint32_t word36;
};

struct FuncRecord {
  uint64_t ref;
  uint8_t reserved[32];
};

struct FuncInfo {
  uint32_t word0;
  uint32_t word4;
  uint64_t name;
  uint64_t name2;
  uint8_t bytes24[12];
  uint32_t wordCount;
  uint64_t words;
  uint32_t word48;
  uint32_t argCount;
  uint64_t args;
  uint32_t word64;
  uint8_t reserved68[32];
  uint32_t word100[5];
  uint8_t reserved120[4];
  uint32_t word124[8];
  uint8_t reserved156[8];
  uint32_t word164;
  uint32_t word168;
  uint8_t reserved172[4];
  uint32_t recordCount;
  uint32_t gap180;
  uint64_t records;
  uint8_t bytes192[8];
};

struct FuncList {
  uint32_t count;
  uint32_t gap4;
  uint64_t funcs;
};

struct CompileRecord {
  uint64_t name;
  uint8_t reserved[16];
};

struct CompileOut {
  uint64_t ctx;
  uint64_t funcs;
  uint64_t funcs2;
  uint8_t reserved24[8];
  int32_t wordCount;
  uint32_t gap36;
  uint64_t words;
  uint32_t recordCount;
  uint32_t gap52;
  uint64_t records;
  uint32_t stringCount;
  uint32_t gap68;
  uint64_t strings;
  uint8_t bytes80[16];
  uint64_t str96;
  uint64_t str104;
  uint64_t str112;
  uint32_t word120;
  uint32_t gap124;
  uint64_t blob;
  uint8_t reserved136[8];
  uint64_t str144;
  uint64_t str152;
  uint8_t reserved160[16];
  uint32_t blobSize;
  uint8_t reserved180[12];
};

// An element of the slot array and of the string array: one pointer slot.
using Pointer = uint64_t;

static_assert(sizeof(ArgInfo) == 40 && offsetof(ArgInfo, typeName) == 8 && offsetof(ArgInfo, typeBits) == 16 &&
                  offsetof(ArgInfo, word24) == 24 && offsetof(ArgInfo, word36) == 36,
              "ArgInfo wire layout");
static_assert(sizeof(FuncRecord) == 40 && offsetof(FuncRecord, reserved) == 8, "FuncRecord wire layout");
static_assert(sizeof(FuncInfo) == 200, "FuncInfo wire size");
static_assert(offsetof(FuncInfo, word4) == 4 && offsetof(FuncInfo, name) == 8 && offsetof(FuncInfo, name2) == 16 &&
                  offsetof(FuncInfo, bytes24) == 24 && offsetof(FuncInfo, wordCount) == 36 &&
                  offsetof(FuncInfo, words) == 40 && offsetof(FuncInfo, word48) == 48 &&
                  offsetof(FuncInfo, argCount) == 52 && offsetof(FuncInfo, args) == 56 &&
                  offsetof(FuncInfo, word64) == 64 && offsetof(FuncInfo, reserved68) == 68 &&
                  offsetof(FuncInfo, word100) == 100 && offsetof(FuncInfo, reserved120) == 120 &&
                  offsetof(FuncInfo, word124) == 124 && offsetof(FuncInfo, reserved156) == 156 &&
                  offsetof(FuncInfo, word164) == 164 && offsetof(FuncInfo, word168) == 168 &&
                  offsetof(FuncInfo, reserved172) == 172 && offsetof(FuncInfo, recordCount) == 176 &&
                  offsetof(FuncInfo, records) == 184 && offsetof(FuncInfo, bytes192) == 192,
              "FuncInfo wire layout");
static_assert(sizeof(FuncList) == 16 && offsetof(FuncList, funcs) == 8, "FuncList wire layout");
static_assert(sizeof(CompileRecord) == 24 && offsetof(CompileRecord, reserved) == 8, "CompileRecord wire layout");
static_assert(sizeof(CompileOut) == 192, "CompileOut wire size");
static_assert(offsetof(CompileOut, funcs) == 8 && offsetof(CompileOut, funcs2) == 16 &&
                  offsetof(CompileOut, reserved24) == 24 && offsetof(CompileOut, wordCount) == 32 &&
                  offsetof(CompileOut, words) == 40 && offsetof(CompileOut, recordCount) == 48 &&
                  offsetof(CompileOut, records) == 56 && offsetof(CompileOut, stringCount) == 64 &&
                  offsetof(CompileOut, strings) == 72 && offsetof(CompileOut, bytes80) == 80 &&
                  offsetof(CompileOut, str96) == 96 && offsetof(CompileOut, str104) == 104 &&
                  offsetof(CompileOut, str112) == 112 && offsetof(CompileOut, word120) == 120 &&
                  offsetof(CompileOut, blob) == 128 && offsetof(CompileOut, reserved136) == 136 &&
                  offsetof(CompileOut, str144) == 144 && offsetof(CompileOut, str152) == 152 &&
                  offsetof(CompileOut, reserved160) == 160 && offsetof(CompileOut, blobSize) == 176 &&
                  offsetof(CompileOut, reserved180) == 180,
              "CompileOut wire layout");
static_assert(sizeof(Pointer) == 8, "pointer slot");

// A slot's address, and the address as a slot (0 when the slot is
// cleared, as in what a stream carries).
template <typename T>
T* Target(uint64_t slot) {
  return reinterpret_cast<T*>(static_cast<uintptr_t>(slot));
}
inline uint64_t Slot(const void* p) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)); }

// Pointer slots of a wire image at any alignment.
inline uint64_t LoadSlot(const uint8_t* at) {
  uint64_t v;
  std::memcpy(&v, at, sizeof(v));
  return v;
}
inline void StoreSlot(uint8_t* at, uint64_t v) { std::memcpy(at, &v, sizeof(v)); }

// The conversions of one record kind. ToWire fills every field of the wire
// image, pointer slots with the record's addresses when with_targets is
// set and with 0 otherwise; ToRecord takes every named field back.
struct ArgKind {
  using Record = ::ArgInfo;
  using Wire = wire::ArgInfo;
  static void ToWire(const Record& r, Wire& w, bool with_targets);
  static void ToRecord(const Wire& w, Record& r);
};
struct FuncRecordKind {
  using Record = ::FuncRecord;
  using Wire = wire::FuncRecord;
  static void ToWire(const Record& r, Wire& w, bool with_targets);
  static void ToRecord(const Wire& w, Record& r);
};
struct FuncKind {
  using Record = ::FuncInfo;
  using Wire = wire::FuncInfo;
  static void ToWire(const Record& r, Wire& w, bool with_targets);
  static void ToRecord(const Wire& w, Record& r);
};
struct FuncListKind {
  using Record = ::FuncList;
  using Wire = wire::FuncList;
  static void ToWire(const Record& r, Wire& w, bool with_targets);
  static void ToRecord(const Wire& w, Record& r);
};
struct CompileRecordKind {
  using Record = ::CompileRecord;
  using Wire = wire::CompileRecord;
  static void ToWire(const Record& r, Wire& w, bool with_targets);
  static void ToRecord(const Wire& w, Record& r);
};
struct CompileOutKind {
  using Record = ::CompileOut;
  using Wire = wire::CompileOut;
  static void ToWire(const Record& r, Wire& w, bool with_targets);
  static void ToRecord(const Wire& w, Record& r);
};
// The slot array (CompileOut*) and the string array (char*).
template <typename T>
struct PointerKind {
  using Record = T*;
  using Wire = Pointer;
  static void ToWire(const Record& r, Wire& w, bool with_targets) { w = with_targets ? Slot(r) : 0; }
  static void ToRecord(const Wire& w, Record& r) { r = Target<T>(w); }
};

// Turns count wire images at data into records in the same place, element
// by element in ascending order: no record is larger than its wire image,
// so record i only covers images already taken. data may lie at any
// alignment (records read in place out of a stream's data).
template <typename Kind>
void RecordsInPlace(uint8_t* data, uint64_t count) {
  static_assert(sizeof(typename Kind::Record) <= sizeof(typename Kind::Wire), "a record fits its wire image");
  for (uint64_t i = 0; i < count; ++i) {
    typename Kind::Wire w;
    std::memcpy(&w, data + i * sizeof(w), sizeof(w));
    typename Kind::Record r{};
    Kind::ToRecord(w, r);
    std::memcpy(data + i * sizeof(r), &r, sizeof(r));
  }
}

}  // namespace wire
}  // namespace qdpx_ci

#endif  // QDPX_CI_COMPILER_COMPILE_OUT_WIRE_H_
