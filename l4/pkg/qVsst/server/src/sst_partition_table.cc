// Reading the partition table.
#include "sst_partition_table.h"

#include <sst_partition_cfg.h>

#include <cstdlib>
#include <cstring>

#include "sst_server_log.h"

namespace sst {

namespace {

// The 16 characters may fill the field without a terminator, so the 17th byte, left zero, ends the
// number. "0000000000000100" gives 256, and a field that does not start with a number gives 0.
uint32_t hex_field(char const *row, unsigned off) {
  char text[17] = {};
  std::memcpy(text, row + off, 16);
  return uint32_t(std::strtoul(text, nullptr, 16));
}

// Comparing lengths first rules out longer words: "rpmb2" has 5 characters, not 4, and does not
// match "rpmb". The field may fill its room without a terminator.
bool field_is(char const *row, unsigned off, unsigned room, char const *text) {
  return strnlen(row + off, room) == std::strlen(text) && std::strncmp(row + off, text, room) == 0;
}

}  // namespace

void parse_row(char const *row, unsigned index, Partition_record *rec) {
  std::memset(rec, 0, sizeof *rec);
  // At most 31 characters go into the zeroed name, so it stays terminated.
  std::memcpy(rec->name, row + SST_ROW_NAME, strnlen(row + SST_ROW_NAME, 31));
  rec->kind = field_is(row, SST_ROW_KIND, 12, "rpmb")  ? uint8_t(SST_LEVEL_L1)
              : field_is(row, SST_ROW_KIND, 12, "vfs") ? uint8_t(SST_LEVEL_L2)
                                                       : uint8_t(KIND_OTHER);
  rec->index = uint8_t(index);
  rec->block_size = hex_field(row, SST_ROW_BLKSIZE);
  rec->start = hex_field(row, SST_ROW_START);
  rec->blocks = hex_field(row, SST_ROW_COUNT);
  rec->size = rec->blocks * rec->block_size;
  rec->access = field_is(row, SST_ROW_ACCESS, 8, "ro")   ? uint8_t(SST_ACCESS_RO)
                : field_is(row, SST_ROW_ACCESS, 8, "rw") ? uint8_t(SST_ACCESS_RW)
                                                         : uint8_t(ACCESS_OTHER);
  rec->valid = 1;
}

unsigned read_partition_table(Partition_record *table) {
  int r = sst_partition_parse_file_init();
  if (r != 0) {
    SST_ERR("parse partition file failed,errno %#x.", r);
    sst_partition_parse_file_free();
    return 0;
  }
  unsigned rows = 0;
  char row[SST_ROW_SIZE];
  while (rows < kMaxTableRows) {
    std::memset(row, 0, sizeof row);
    if (sst_partition_polling_file_row(row) < 1) break;
    parse_row(row, rows, &table[rows]);
    // One such row voids the whole table: the count returns to 0, and callers must not use the
    // records already filled in.
    if (table[rows].kind == SST_LEVEL_L1 && table[rows].block_size != 256) {
      SST_ERR("unexpected rpmb block size %#x.", table[rows].block_size);
      rows = 0;
      break;
    }
    ++rows;
  }
  // The library's state is released on each way out, including the failed init above.
  sst_partition_parse_file_free();
  return rows;
}

}  // namespace sst
