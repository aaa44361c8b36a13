// do_vfs_work: carries out the file-command record in a file partition's
// shared buffer on the normal world's file system.
#pragma once

#include <l4/sys/types.h>
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "sst_server_state.h"

namespace sst {

enum : int { kEBADF = 9, kEINVAL = 22, kENAMETOOLONG = 36 };

// Largest number of directory entries one command 80 may ask for: what the
// data area holds.
constexpr uint32_t kMaxDirEntries = (SST_FILE_SHM_SIZE - 32) / 280;

// Builds "/data/vendor/vsk/<partition>/<path>" from len bytes at data;
// 0, or the errno that refuses it: 22 for a ".." component or a NUL,
// 36 for a path or result over 256 characters.
int partition_path(char const *partition, uint8_t const *data, size_t len, std::string *out);

// Status of request 64 for the pipe with this label: 0 when the command
// was carried out (its own result is in the record), -2 when there is no
// partition or command.
int32_t do_vfs_work(Server_state &s, l4_umword_t label);

}  // namespace sst
