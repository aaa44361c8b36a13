// The storage server's state: the partition table, the partition
// connections, the pipe and shared-buffer tables and the server objects
// whose addresses are the gates' labels. One lock guards the list, the
// tables and the capability slots across the serving threads; it is never
// held over a normal-world call.
#pragma once

#include <l4/cxx/ipc_server>
#include <l4/sys/types.h>
#include <sst_block_layer.h>
#include <sst_request.h>
#include <stdint.h>

#include <bitset>
#include <list>
#include <memory>
#include <mutex>
#include <set>

#include "sst_nw_vfs.h"

namespace sst {

enum : unsigned {
  kMaxTableRows = 40,
  kMaxObjects = 150,
  kNameSize = 40,
  kRotSize = 48,
  kKm4RotSize = 96,
};

enum : uint8_t { KIND_OTHER = 0xFF, ACCESS_OTHER = 0xFF };
enum : int { CONN_TABLE = 1, CONN_DYNAMIC = 2 };

struct Partition_record {
  char name[kNameSize];
  uint8_t kind;   // sst_level, or KIND_OTHER
  uint8_t index;  // the row; pipe index and admin object
  uint32_t block_size;
  uint32_t start;
  uint32_t blocks;
  uint32_t size;
  uint8_t access;  // 4 read-only, 5 read-write
  uint8_t valid;
};

// One partition that clients reach, with its device session.
struct Connection {
  Partition_record rec{};
  l4_umword_t admin_label = 0;
  l4_cap_idx_t gate = L4_INVALID_CAP;
  uint32_t pipe_state = SST_PIPE_FREE;  // or the pipe index
  l4_umword_t pipe_label = 0;
  uint8_t *shm = nullptr;
  uint32_t shm_size = 0;
  uint8_t uuid[16] = {};
  int conn_kind = CONN_TABLE;
  unsigned index = 0;
  // Dynamic RPMB partitions: see Block_transfer::keystream.
  Keystream keystream = {};
  // Normal-world descriptors and directory handles the open session made:
  // only it may use them, and they are closed with it.
  std::set<int> fds;
  std::set<int64_t> dirs;
};

class Server_state;

class Admin_server : public L4::Server_object {
 public:
  int dispatch(l4_umword_t label, L4::Ipc::Iostream &ios) override;
  Server_state *state = nullptr;
};

class Sst_server : public L4::Server_object {
 public:
  int dispatch(l4_umword_t label, L4::Ipc::Iostream &ios) override;
  Server_state *state = nullptr;
};

// What a closed session left open in the normal world.
struct Left_open {
  std::set<int> fds;
  std::set<int64_t> dirs;
};

class Server_state {
 public:
  Server_state();

  std::mutex lock;
  std::list<Connection *> partitions;  // newest first
  Partition_record table[kMaxTableRows] = {};
  unsigned rows = 0;
  l4_cap_idx_t pipes[kMaxObjects];
  l4_cap_idx_t shm_ds[kMaxObjects];
  unsigned long shm_addr[kMaxObjects] = {};
  std::bitset<kMaxObjects> used;

  uint8_t rot[kRotSize] = {};
  uint8_t km4_rot[kKm4RotSize] = {};
  bool rpmb_virtual = false;
  int key_not_programmed = -1;

  std::unique_ptr<Block_layer> block;
  Key_source *keys = nullptr;

  Admin_server admin[kMaxObjects];
  Sst_server pipe[kMaxObjects];

  l4_umword_t admin_label(unsigned i) const { return reinterpret_cast<l4_umword_t>(&admin[i]); }
  l4_umword_t pipe_label(unsigned i) const { return reinterpret_cast<l4_umword_t>(&pipe[i]); }

  // Under the lock: the connection of a partition gate or a pipe label.
  Connection *by_admin_label(l4_umword_t label);
  Connection *by_pipe_label(l4_umword_t label);
  Connection *by_name(char const *name);

  // Under the lock: creates pipe index p's gate, bound to the calling
  // thread. 0, or -1 (logged).
  int create_pipe(unsigned p);
  // Under the lock: deletes pipe index p's gate. 0 or -1.
  int delete_pipe(unsigned p);
  // Under the lock: ends c's session (shared buffer, pipe gate); what it
  // left open in the normal world goes to *left. 0, or -1 when the pipe
  // gate could not be deleted.
  int end_session(Connection *c, Left_open *left);
};

// Closes in the normal world what a session left open. Not under the lock.
void close_left_open(Left_open const &left);

// The server objects are static: their addresses are labels for the life
// of the program.
Server_state &server_state();

}  // namespace sst
