// A task that answers as the storage server does: partition gates speak
// the device-session words, session gates the storage requests in the
// packed wire form, with a shared buffer per session. Block data lives in
// memory; scripted block numbers answer failures (sst_peer_protocol.h).
#include <l4/re/c/util/cap_alloc.h>
#include <l4/re/env.h>
#include <l4/sys/factory.h>
#include <l4/sys/ipc.h>
#include <l4/sys/ipc_gate.h>
#include <l4/sys/task.h>
#include <sst_request.h>
#include <tvm_object.h>

#include <dirent.h>
#include <fcntl.h>
#include <sst_l2_cmd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "sst_peer_protocol.h"

namespace {

// Session gates carry this bit on top of their partition's label, so one thread can serve both
// kinds of gate and the main loop can tell them apart by label alone: a partition labelled 0x100
// gets the session label 0x10100.
constexpr l4_umword_t kSession = 0x10000;
l4_umword_t const kSelf = L4RE_MAIN_THREAD_CAP;

// The state of one partition gate. An invalid session capability means closed; ds, addr and size
// describe the shared buffer and hold only while a session is open. The main loop handles one
// request at a time, so no locking is needed.
struct Partition {
  sst_peer::Partition_cfg cfg;
  l4_cap_idx_t session = L4_INVALID_CAP;
  unsigned long ds = 0, addr = 0, size = 0;
};

std::vector<Partition> parts;
// 64 blocks of 256 bytes, one store shared by the sessions of all partitions, so a block written
// through one can be read through another.
std::vector<uint8_t> blocks(64 * 256);
// Requests seen so far for each scripted block; the counts last as long as the task and are not
// reset when a session closes.
std::map<uint32_t, unsigned> tries;
std::string root;  // the file partition's directory
std::map<uint32_t, DIR *> dirs;
uint32_t next_dir = 1;
constexpr l4_umword_t kDyn = 0x900;

l4_msgtag_t answer(long label, l4_uint32_t word) {
  l4_utcb_mr()->mr[0] = word;
  return l4_msgtag(label, 1, 0, 0);
}

// One plain word of value 0, then a map item of two words. The capability reaches the caller with
// the reply itself.
l4_msgtag_t give(l4_cap_idx_t cap) {
  l4_umword_t *mr = l4_utcb_mr()->mr;
  mr[0] = 0;
  mr[1] = L4_ITEM_MAP;
  mr[2] = l4_obj_fpage(cap, 0, L4_CAP_FPAGE_RWS).raw;
  return l4_msgtag(0, 1, 1, 0);
}

void drop_session(Partition &p) {
  // The delete flag destroys the gate itself, so the caller's mapping goes too. This has to come
  // before the slot is freed, while p.session still names the gate.
  l4_task_unmap(L4RE_THIS_TASK_CAP, l4_obj_fpage(p.session, 0, L4_CAP_FPAGE_RWSD), L4_FP_DELETE_OBJ);
  l4re_util_cap_free(p.session);
  p.session = L4_INVALID_CAP;
  // The address is still zero when admin comes here because the buffer could not be created.
  if (p.addr) tvm_ds_ctrl(p.ds, p.addr, 1);
  p.addr = p.ds = p.size = 0;
}

l4_msgtag_t admin(Partition &p, l4_msgtag_t tag) {
  // A message without words counts as an open.
  l4_uint32_t op = l4_msgtag_words(tag) ? l4_uint32_t(l4_utcb_mr()->mr[0]) : SST_DEV_OP_OPEN;
  if (op == SST_DEV_OP_OPEN) {
    if (l4_is_valid_cap(p.session)) return answer(-16, 0x10);
    l4_cap_idx_t s = l4re_util_cap_alloc();
    if (l4_error(l4_factory_create_gate(L4RE_FACTORY_CAP, s, kSelf, kSession | p.cfg.label)) != 0)
      return answer(-38, 0xFF);
    // Recorded before the buffer is created, so that drop_session can undo the gate if that step
    // fails.
    p.session = s;
    p.size = p.cfg.level == SST_LEVEL_L1 ? SST_RPMB_SHM_SIZE : SST_FILE_SHM_SIZE;
    if (tvm_create_ds(&p.ds, 0, &p.addr, &p.size, TVM_DS_ALLOC) != 0) {
      drop_session(p);
      return answer(-1, 0x01);
    }
    return give(s);
  }
  if (op == SST_DEV_OP_CLOSE) {
    if (l4_is_valid_cap(p.session)) drop_session(p);
    return answer(0, 0);
  }
  return l4_msgtag(-38, 0, 0, 0);
}

// The packed request from the message registers.
dev_pck read_request(l4_msgtag_t tag) {
  dev_pck pck{};
  unsigned words = l4_msgtag_words(tag);
  // Each register carries four bytes, lowest first: 0x04030201 becomes 01 02 03 04. The loop stops
  // at the shorter of message and packet, and bytes that did not arrive stay zero.
  for (unsigned k = 0; k < sizeof pck.b && k / 4 < words; ++k)
    pck.b[k] = uint8_t(l4_uint32_t(l4_utcb_mr()->mr[k / 4]) >> (8 * (k % 4)));
  return pck;
}

// The reply in the wire form: header, length, data; then cap items.
l4_msgtag_t send_reply(dev_pck const &pck, l4_cap_idx_t cap) {
  unsigned caps = pck.b[0] & 0x0F;
  uint8_t bytes[200] = {pck.b[0]};
  // In the packet the length byte comes after four bytes for each capability: with one capability
  // it is b[5] and the data starts at b[6]. The wire form leaves those four bytes out and puts the
  // length straight after the header.
  unsigned len = pck.b[1 + 4 * caps];
  bytes[1] = uint8_t(len);
  std::memcpy(bytes + 2, &pck.b[2 + 4 * caps], len);
  // Header, length byte and data, rounded up to whole words: 5 data bytes make 7 in all and take 2
  // words. The padding is zero because the array starts cleared.
  unsigned words = (2 + len + 3) / 4;
  l4_umword_t *mr = l4_utcb_mr()->mr;
  for (unsigned i = 0; i < words; ++i) {
    l4_uint32_t w = 0;
    for (unsigned b = 0; b < 4; ++b) w |= l4_uint32_t(bytes[4 * i + b]) << (8 * b);
    mr[i] = w;
  }
  for (unsigned k = 0; k < caps; ++k) {
    mr[words + 2 * k] = L4_ITEM_MAP;
    mr[words + 2 * k + 1] = l4_obj_fpage(cap, 0, L4_CAP_FPAGE_RWS).raw;
  }
  return l4_msgtag(0, words, caps, 0);
}

// Status of a scripted block, or 1 when the block is an ordinary one.
bool scripted_status(uint32_t block, int32_t *status) {
  if (block < sst_peer::kScripted) return false;
  unsigned n = block & 0xFF;
  // The count before this request. With a low byte of 2, the first and second requests get the
  // status picked by bits 8 to 11 and later ones get 0; a low byte of 0xFF fails every time.
  unsigned seen = tries[block]++;
  *status = (n == 0xFF || seen < n) ? sst_peer::scripted_value(uint8_t((block >> 8) & 0xF)) : 0;
  return true;
}

int32_t transfer(Partition &p, bool write, uint32_t block, uint32_t size) {
  int32_t status;
  // A scripted block returns here even when its status is 0, so no data moves and the buffer keeps
  // its old contents.
  if (scripted_status(block, &status)) return status;
  // The sum is done in 64 bits so that a large block number cannot wrap round to a small offset.
  // Block 63 with 256 bytes ends exactly at 16384 and passes; one byte more gives -13.
  if (size > p.size || (uint64_t(block) * 256 + size) > blocks.size()) return -13;
  uint8_t *shm = reinterpret_cast<uint8_t *>(p.addr);
  if (write)
    std::memcpy(&blocks[block * 256], shm, size);
  else
    std::memcpy(shm, &blocks[block * 256], size);
  return 0;
}

// Request 64: carries out the command record in the shared buffer with
// the host's file calls under the partition's directory.
void file_command(Partition &p) {
  auto *c = reinterpret_cast<sst_l2_cmd *>(p.addr);
  char *data = reinterpret_cast<char *>(p.addr) + sizeof(sst_l2_cmd);
  // Paths travel as offset and length in the data area, without a terminator. For a rename the new
  // path follows the old one: lengths 3 and 5 mean bytes 0 to 2 and 3 to 7.
  auto path = [&](uint32_t off, uint32_t len) { return root + "/" + std::string(data + off, len); };
  // Cases that break without setting a result report failure, with the errno they chose.
  long r = -1;
  errno = 0;
  uint32_t *a = c->arg;
  switch (c->code) {
    case SST_L2_FOPEN: r = open(path(0, a[2]).c_str(), int(a[0]), mode_t(a[1])); break;
    case SST_L2_READ:
      r = read(int(a[0]), data, a[1]);
      // This one read length makes the reply claim kGreedyClaim bytes whatever the file held; the
      // bytes past the real data carry the fill value.
      if (a[1] == sst_peer::kGreedyRead && r >= 0) {
        std::memset(data + r, sst_peer::kGreedyFill, sst_peer::kGreedyClaim - size_t(r));
        r = sst_peer::kGreedyClaim;
      }
      break;
    case SST_L2_WRITE: r = write(int(a[0]), data, a[1]); break;
    case SST_L2_CLOSE: r = close(int(a[0])); break;
    case SST_L2_TRUNCATE: r = ftruncate(int(a[0]), off_t(a[1])); break;
    case SST_L2_UNLINK: r = unlink(path(0, a[0]).c_str()); break;
    // The offset is signed on the wire: 0xFFFFFFFC must become -4, not 4294967292, for backward
    // seeks to work.
    case SST_L2_LSEEK: r = lseek(int(a[0]), off_t(int32_t(a[1])), int(a[2])); break;
    case SST_L2_RENAME: r = rename(path(0, a[0]).c_str(), path(a[0], a[1]).c_str()); break;
    case SST_L2_TELL: r = lseek(int(a[0]), 0, SEEK_CUR); break;
    case SST_L2_SIZE: {
      struct stat st;
      r = fstat(int(a[0]), &st) == 0 ? long(st.st_size) : -1;
      break;
    }
    case SST_L2_GETFLAG: r = fcntl(int(a[0]), F_GETFL) & O_ACCMODE; break;
    case SST_L2_MKDIR: r = mkdir(path(0, a[1]).c_str(), mode_t(a[0])); break;
    case SST_L2_RMDIR: r = rmdir(path(0, a[0]).c_str()); break;
    case SST_L2_OPENDIR: {
      DIR *d = opendir(path(0, a[0]).c_str());
      // Cleared first, so a failed open leaves a zero handle; next_dir starts at 1 to keep zero
      // free for that.
      a[2] = a[3] = 0;
      if (d) {
        dirs[next_dir] = d;
        a[2] = next_dir++;
        a[3] = 0x5A;  // a high word, so the handle needs both
      }
      c->err = d ? 0 : errno;
      // Leaves early because this command reports through the handle words and err; the result
      // field is not written.
      return;
    }
    case SST_L2_READDIR: {
      auto it = dirs.find(a[0]);
      if (it == dirs.end() || a[1] != 0x5A) {
        errno = EBADF;
        break;
      }
      r = 0;
      // The room left is tested before readdir is called, so no entry is consumed that cannot be
      // returned. The result is the number of entries, 0 at the end of the directory.
      for (dirent *e; uint32_t(r) < a[2] && (e = readdir(it->second)); ++r) {
        std::memset(data + r * SST_L2_DIRENT_SIZE, 0, SST_L2_DIRENT_SIZE);
        // Copying one byte less than the cleared record keeps a terminator even when a long name
        // is cut.
        std::strncpy(data + r * SST_L2_DIRENT_SIZE, e->d_name, SST_L2_DIRENT_SIZE - 1);
      }
      break;
    }
    case SST_L2_CLOSEDIR: {
      auto it = dirs.find(a[0]);
      if (it == dirs.end()) {
        errno = EBADF;
        break;
      }
      r = closedir(it->second);
      dirs.erase(it);
      break;
    }
    case SST_L2_PROINFO_PATH: {
      static char const kPath[] = "/dev/block/platform/bootdevice/by-name/proinfo";
      std::memcpy(data, kPath, sizeof kPath);
      r = sizeof kPath - 1;
      break;
    }
    default: errno = ENOSYS; break;
  }
  c->result = int32_t(r);
  // A successful call may leave errno set, so it counts only with a negative result.
  c->err = r < 0 ? errno : 0;
}

// Set when a request is to go unanswered (the caller's bound ends it).
bool leave_unanswered = false;

// The dynamic-partition service: one file gate and, for a non-zero size,
// one RPMB gate; a UUID with time-low 0xBAD is refused, one with time-low
// 0x5707 never answered, as by a stopped server.
l4_msgtag_t dyn(l4_msgtag_t) {
  l4_umword_t *mr = l4_utcb_mr()->mr;
  if (mr[0] == SST_DYN_OP_FREE) return l4_msgtag(0, 0, 0, 0);
  if (mr[0] != SST_DYN_OP_ALLOC) return l4_msgtag(-38, 0, 0, 0);
  if (l4_uint32_t(mr[1]) == 0xBAD) return l4_msgtag(-12, 0, 0, 0);
  if (l4_uint32_t(mr[1]) == 0x5707) {
    leave_unanswered = true;
    return l4_msgtag(0, 0, 0, 0);
  }
  // The size is read before the gates are created, since those calls overwrite the registers.
  unsigned n = mr[5] ? 2 : 1;
  l4_cap_idx_t gates[2];
  // Creating a gate uses the message registers: fill them afterwards.
  for (unsigned k = 0; k < n; ++k) {
    gates[k] = l4re_util_cap_alloc();
    if (l4_error(l4_factory_create_gate(L4RE_FACTORY_CAP, gates[k], kSelf, 0x20000 + 4 * k)) != 0)
      return l4_msgtag(-12, 0, 0, 0);
  }
  for (unsigned k = 0; k < n; ++k) {
    mr[2 * k] = L4_ITEM_MAP;
    mr[2 * k + 1] = l4_obj_fpage(gates[k], 0, L4_CAP_FPAGE_RWS).raw;
  }
  return l4_msgtag(0, 0, n, 0);
}

l4_msgtag_t session(Partition &p, l4_msgtag_t tag) {
  dev_pck in = read_request(tag);
  sst_request req;
  dev_pck out{};
  if (sst_decode_request(&in, &req) != 0) return l4_msgtag(-38, 0, 0, 0);
  auto u32 = [&](size_t off) { return sst_payload_u32(req.payload, req.payload_len, off); };
  uint8_t arg = sst_payload_u8(req.payload, req.payload_len, 0);
  uint8_t buf[200];
  switch (req.opcode) {
    case SST_OP_GET_INFO: {
      sst_info_payload info{req.level, p.cfg.blocks * 256, SST_ACCESS_RW, p.cfg.blocks, p.cfg.max_wr_blocks};
      sst_encode_reply(&out, 0, req.opcode, 0, &info, sizeof info);
      break;
    }
    case SST_OP_OPEN_CAP_SPACE:
      // The buffer's capability is sent only if the request's header announced room for one.
      sst_encode_reply(&out, req.header & 0x0F ? 1 : 0, req.opcode, 0, nullptr, 0);
      return send_reply(out, p.ds);
    case SST_OP_L1_WRITE:
    case SST_OP_L1_READ:
      sst_encode_reply(&out, 0, req.opcode, transfer(p, req.opcode == SST_OP_L1_WRITE, u32(0), u32(4)), nullptr, 0);
      break;
    case SST_OP_GET_ROOT_PATH:
      buf[0] = req.level;
      buf[1] = sizeof sst_peer::kRootPath - 1;
      std::memcpy(buf + 2, sst_peer::kRootPath, buf[1]);
      sst_encode_reply(&out, 0, req.opcode, 0, buf, 2 + buf[1]);
      break;
    case SST_OP_GET_HUK:
    case SST_OP_GET_ROTINFO:
    case SST_OP_GET_KM4_ROTINFO: {
      bool huk = req.opcode == SST_OP_GET_HUK;
      // The first two kinds take any length from 0 up to their maximum; the last takes exactly one
      // length.
      bool ok = huk ? arg <= SST_HUK_MAX
                    : req.opcode == SST_OP_GET_ROTINFO ? arg <= SST_ROTINFO_MAX : arg == SST_KM4_ROTINFO_LEN;
      if (!ok) {
        sst_encode_reply(&out, 0, req.opcode, huk ? -2 : -1, nullptr, 0);
        break;
      }
      buf[0] = req.level;
      buf[1] = arg;
      for (unsigned i = 0; i < arg; ++i) buf[2 + i] = huk ? sst_peer::key_byte(i) : sst_peer::rot_byte(i);
      sst_encode_reply(&out, 0, req.opcode, 0, buf, 2 + arg);
      break;
    }
    case SST_OP_GET_RPMB_VIR_FLAG:
      buf[0] = 1;
      sst_encode_reply(&out, 0, req.opcode, 0, buf, 1);
      break;
    case SST_OP_L2_REQUEST:
      if (req.level != SST_LEVEL_L2 || p.cfg.level != SST_LEVEL_L2) {
        sst_encode_reply(&out, 0, req.opcode, -2, nullptr, 0);
        break;
      }
      file_command(p);
      // Status 0 says only that the command was carried out; the outcome of the file call itself
      // is in the shared record.
      sst_encode_reply(&out, 0, req.opcode, 0, nullptr, 0);
      break;
    case SST_OP_RPMB_SET_KEY:
      sst_encode_reply(&out, 0, req.opcode, 0, nullptr, 0);
      break;
    case SST_OP_RPMB_GET_KEY_STATUS:
      sst_encode_reply(&out, 0, req.opcode, sst_peer::kKeyStatus, nullptr, 0);
      break;
    default:
      std::printf("[%s:%d/%s] <err> %ssst default sst.\n", "peer", __LINE__, __func__, "");
      return l4_msgtag(-38, 0, 0, 0);
  }
  return send_reply(out, L4_INVALID_CAP);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) return 1;
  root = argv[1];
  l4_cap_idx_t dyn_gate = l4re_env_get_cap("sst_dyn_creat");
  if (l4_is_invalid_cap(dyn_gate) || l4_error(l4_ipc_gate_bind_thread(dyn_gate, kSelf, kDyn)) != 0) return 2;
  for (auto const &cfg : sst_peer::kPartitions) {
    parts.push_back(Partition{cfg});
    l4_cap_idx_t c = l4re_env_get_cap(cfg.name);
    if (l4_is_invalid_cap(c) || l4_error(l4_ipc_gate_bind_thread(c, kSelf, cfg.label)) != 0) return 2;
  }
  l4_utcb_t *u = l4_utcb();
  l4_umword_t label = 0;
  l4_msgtag_t tag = l4_ipc_wait(u, &label, L4_IPC_NEVER);
  for (;;) {
    // After a failed IPC there is no caller to answer, so the loop goes back to a plain wait.
    if (l4_msgtag_has_error(tag)) {
      tag = l4_ipc_wait(u, &label, L4_IPC_NEVER);
      continue;
    }
    // The low two bits of a received label carry the sender's rights on the gate, so they are
    // masked off before comparing: 0x10103 becomes 0x10100.
    l4_umword_t obj = label & ~3UL;
    l4_msgtag_t out = obj == kDyn ? dyn(tag) : l4_msgtag(-38, 0, 0, 0);
    for (Partition &p : parts) {
      if (obj == p.cfg.label) out = admin(p, tag);
      if (obj == (kSession | p.cfg.label)) out = session(p, tag);
    }
    // Flushed before the reply, so that output from this request is out before the caller runs on.
    std::fflush(stdout);
    if (leave_unanswered) {
      leave_unanswered = false;
      tag = l4_ipc_wait(u, &label, L4_IPC_NEVER);
      continue;
    }
    tag = l4_ipc_reply_and_wait(u, out, &label, L4_IPC_NEVER);
  }
}
