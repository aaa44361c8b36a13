// The partition table: rows of lib_sst_partition_cfg into partition
// records.
#pragma once

#include "sst_server_state.h"

namespace sst {

// Fills table (kMaxTableRows records) from the table library; the number
// of rows, 0 when the table could not be read or an "rpmb" row has a block
// size other than 256.
unsigned read_partition_table(Partition_record *table);

// One row (100 bytes) into a record with the given index.
void parse_row(char const *row, unsigned index, Partition_record *rec);

}  // namespace sst
