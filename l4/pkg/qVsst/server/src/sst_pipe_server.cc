// sst_server: the storage requests on a pipe gate. Each request is a packed
// device message in the register area; the reply is one as well, with the
// shared buffer's capability after it for request 2.
#include <l4/sys/err.h>
#include <l4/sys/utcb.h>

#include <cstring>

#include "sst_server_log.h"
#include "sst_server_state.h"
#include "sst_vfs_work.h"

namespace sst {

namespace {

constexpr char kDrmPartition[] = "l2_drm_common";
constexpr char kDrmRootPath[] = "/system/vsk/drm";
constexpr char kRootPrefix[] = "/data/vendor/vsk/";
// Key-derivation label that yields the key server's root key itself.
constexpr char kRootKeyLabel[] = "tee_00";

// The request as it travelled: bytes of the words the message carried;
// what it did not carry reads as 0.
dev_pck read_request(L4::Ipc::Iostream &ios) {
  dev_pck pck{};
  unsigned words = ios.words_left();
  l4_umword_t const *mr = l4_utcb_mr_u(ios.utcb())->mr;
  // Each word carries four bytes, lowest first, in its low 32 bits: byte 5 of the packet is bits 8
  // to 15 of word 1. The registers are read directly, which leaves the stream's position alone, so
  // dispatch can still ask whether the message had any words.
  for (unsigned k = 0; k < sizeof pck.b && k / 4 < words; ++k) pck.b[k] = uint8_t(l4_uint32_t(mr[k / 4]) >> (8 * (k % 4)));
  return pck;
}

// Writes the packed reply (header, length, data) as words, then the
// capability items the header counts.
int send_reply(L4::Ipc::Iostream &ios, dev_pck const &pck, l4_cap_idx_t cap) {
  unsigned caps = pck.b[0] & DEV_MSG_COUNT_MASK;
  uint8_t bytes[DEV_PCK_SIZE + 4] = {pck.b[0]};
  // In the packed form four bytes for each counted capability stand between header and length.
  // With one capability the length is at byte 5 and the data starts at byte 6. Those four bytes
  // are left out of the message, since the capability travels as an item of its own.
  unsigned len = pck.b[1 + 4 * caps];
  bytes[1] = uint8_t(len);
  std::memcpy(bytes + 2, &pck.b[2 + 4 * caps], len);
  // The byte count is rounded up to whole words: 3 data bytes make 5 with header and length, so
  // two words go out. The spare bytes of the buffer are zero and pad the last word.
  for (unsigned i = 0; i < (2 + len + 3) / 4; ++i) {
    l4_uint32_t w = 0;
    for (unsigned b = 0; b < 4; ++b) w |= l4_uint32_t(bytes[4 * i + b]) << (8 * b);
    ios << w;
  }
  if (caps) ios << L4::Ipc::Snd_fpage(L4::Cap<L4::Kobject>(cap), L4_CAP_FPAGE_RWS);
  return 0;
}

// A request's failure travels as status inside the packed reply, while the return value stays 0. A
// client has to look at both: the label for the message, the status for the request.
int reply(L4::Ipc::Iostream &ios, uint8_t header, uint8_t opcode, int32_t status, void const *payload = nullptr,
          size_t len = 0, l4_cap_idx_t cap = L4_INVALID_CAP) {
  dev_pck out{};
  sst_encode_reply(&out, header, opcode, status, payload, len);
  return send_reply(ios, out, cap);
}

bool is_partition_level(uint8_t level) { return level == SST_LEVEL_L1 || level == SST_LEVEL_L2; }

struct Found {
  bool found = false;
  Partition_record rec{};
  l4_cap_idx_t shm_ds = L4_INVALID_CAP;
  uint8_t *shm = nullptr;
  uint32_t shm_size = 0;
  Keystream keystream = {};
};

// What a request needs of its partition, copied under the lock.
Found find(Server_state &s, l4_umword_t label) {
  std::lock_guard<std::mutex> g(s.lock);
  Found f;
  Connection *c = s.by_pipe_label(label);
  if (!c) return f;
  f.found = true;
  f.rec = c->rec;
  // The pipe index also selects the session's shared buffer in shm_ds, hence the range check
  // before it is used.
  f.shm_ds = c->pipe_state < kMaxObjects ? s.shm_ds[c->pipe_state] : L4_INVALID_CAP;
  f.shm = c->shm;
  f.shm_size = c->shm_size;
  f.keystream = c->keystream;
  return f;
}

int get_info(Server_state &s, l4_umword_t label, sst_request const &req, L4::Ipc::Iostream &ios) {
  if (!is_partition_level(req.level)) {
    SST_ERR("priority level error.");
    return reply(ios, 0, req.opcode, -2);
  }
  Found f = find(s, label);
  if (!f.found) return reply(ios, 0, req.opcode, -6);
  // The block layer is asked only after find has released the server's lock. Its own lock is the
  // outer one of the two, so calling it with the server's lock held would reverse the order and
  // could deadlock with an allocation.
  sst_info_payload p{req.level, f.rec.size, f.rec.access, f.rec.blocks, s.block->max_wr_blocks()};
  // The header's flags are echoed; the reply carries no capability.
  return reply(ios, uint8_t(req.header & DEV_MSG_FLAGS_MASK), req.opcode, 0, &p, sizeof p);
}

int open_cap_space(Server_state &s, l4_umword_t label, sst_request const &req, L4::Ipc::Iostream &ios) {
  if (!is_partition_level(req.level)) {
    SST_ERR("open cap of priority level failed.");
    return reply(ios, 0, req.opcode, -2);
  }
  Found f = find(s, label);
  if (!f.found) return reply(ios, 0, req.opcode, -6);
  bool give = (req.header & DEV_MSG_COUNT_MASK) != 0;
  // Only a buffer that exists is announced, and only the one capability.
  if (give && l4_is_invalid_cap(f.shm_ds)) return reply(ios, 0, req.opcode, -2);
  // The count becomes 1 even if the request asked for more, because send_reply attaches a single
  // item. With count 0 the capability passed below is not sent.
  uint8_t header = uint8_t((req.header & DEV_MSG_FLAGS_MASK) | (give ? 1 : 0));
  return reply(ios, header, req.opcode, 0, nullptr, 0, f.shm_ds);
}

int get_root_path(Server_state &s, l4_umword_t label, sst_request const &req, L4::Ipc::Iostream &ios) {
  if (req.level != SST_LEVEL_L2) {
    SST_ERR("current priority level is invalid.");
    return reply(ios, 0, req.opcode, -2);
  }
  Found f = find(s, label);
  if (!f.found) return reply(ios, 0, req.opcode, -6);
  uint8_t out[2 + SST_REPLY_TEXT_MAX] = {req.level};
  // The prefix's size includes its terminator, so a name of up to 39 characters fits. The longest
  // path has 17 + 39 = 56 characters, which the one-byte length can hold.
  char path[sizeof kRootPrefix + kNameSize];
  // Only the leading characters are compared, so a name that continues after l2_drm_common gets
  // the DRM path too.
  if (std::strncmp(f.rec.name, kDrmPartition, sizeof kDrmPartition - 1) == 0)
    std::strcpy(path, kDrmRootPath);
  else
    std::snprintf(path, sizeof path, "%s%s", kRootPrefix, f.rec.name);
  size_t n = std::strlen(path);
  out[1] = uint8_t(n);
  std::memcpy(out + 2, path, n);
  return reply(ios, 0, req.opcode, 0, out, 2 + n);
}

int get_huk(Server_state &s, l4_umword_t label, sst_request const &req, L4::Ipc::Iostream &ios) {
  uint8_t want = sst_payload_u8(req.payload, req.payload_len, 0);
  if (req.level != SST_LEVEL_L2) {
    SST_ERR("current priority level is invalid.");
    return reply(ios, 0, req.opcode, -2);
  }
  if (want > SST_HUK_MAX) {
    SST_ERR("expect key size too long.expect size is %#x.", want);
    return reply(ios, 0, req.opcode, -2);
  }
  Found f = find(s, label);
  if (!f.found) return reply(ios, 0, req.opcode, -6);
  // The level checked above is what the request claims; this checks what the connected partition
  // really is.
  if (f.rec.kind != SST_LEVEL_L2) {
    SST_ERR("unexpected partition level,partition %s.", f.rec.name);
    return reply(ios, 0, req.opcode, -2);
  }
  size_t name_len = strnlen(f.rec.name, kNameSize);
  // The partition's name is the derivation label, so a partition with exactly this name would be
  // handed the root key. The length must match as well: "tee_001" is a different label and passes.
  if (name_len == sizeof kRootKeyLabel - 1 && std::memcmp(f.rec.name, kRootKeyLabel, name_len) == 0) {
    SST_ERR("partition %s has no key of its own.", f.rec.name);
    return reply(ios, 0, req.opcode, -2);
  }
  uint8_t out[2 + SST_HUK_MAX] = {req.level};
  uint32_t len = SST_HUK_MAX;
  int r = s.keys ? s.keys->derive_key(f.rec.name, uint32_t(name_len), out + 2, &len) : -2;
  // len goes in as the room in out and comes back as the key's length. A length beyond the room is
  // answered with -2 even when the service reported success, so status 0 is never sent without a
  // key.
  if (r != 0 || len > SST_HUK_MAX) {
    SST_ERR("sst derive key failed, errno %#x.", r);
    std::memset(out, 0, sizeof out);
    return reply(ios, 0, req.opcode, r != 0 ? r : -2);
  }
  out[1] = uint8_t(len);
  int rr = reply(ios, 0, req.opcode, 0, out, 2 + len);
  std::memset(out, 0, sizeof out);
  return rr;
}

// The data belongs to the whole device, so no partition is looked up and no label is needed. want
// is also the number of bytes copied: the KM4 form accepts one exact length, the other form any
// length up to its limit.
int get_rot(Server_state &s, sst_request const &req, L4::Ipc::Iostream &ios) {
  uint8_t want = sst_payload_u8(req.payload, req.payload_len, 0);
  bool km4 = req.opcode == SST_OP_GET_KM4_ROTINFO;
  if (req.level != SST_LEVEL_L2) {
    SST_ERR("current priority level is invalid.");
    return reply(ios, 0, req.opcode, -1);
  }
  if (km4 ? want != SST_KM4_ROTINFO_LEN : want > SST_ROTINFO_MAX) {
    SST_ERR("expect rot info too long,expect size %#x.", want);
    return reply(ios, 0, req.opcode, -1);
  }
  uint8_t out[2 + kKm4RotSize] = {req.level, want};
  std::memcpy(out + 2, km4 ? s.km4_rot : s.rot, want);
  return reply(ios, 0, req.opcode, 0, out, 2 + want);
}

int block_request(Server_state &s, l4_umword_t label, sst_request const &req, L4::Ipc::Iostream &ios) {
  bool write = req.opcode == SST_OP_L1_WRITE;
  if (req.level != SST_LEVEL_L1) return reply(ios, 0, req.opcode, -22);
  Found f = find(s, label);
  if (!f.found) return reply(ios, 0, req.opcode, -6);
  // The access value is read as bits, 4 for reading and 1 for writing: read-only (4) sets just the
  // first, read-write (5) both. The name is passed as a pointer into f, which therefore has to
  // outlive the transfer.
  Block_transfer t{f.rec.start, f.rec.blocks, (f.rec.access & 4) != 0, (f.rec.access & 1) != 0,
                   f.rec.name,  f.shm,        f.shm_size,               f.keystream};
  uint32_t block = sst_payload_u32(req.payload, req.payload_len, 0);
  uint32_t size = sst_payload_u32(req.payload, req.payload_len, 4);
  uint32_t crypto = sst_payload_u32(req.payload, req.payload_len, 8);
  Block_status st = s.block->transfer(write, t, block, size, crypto);
  // Without a reply from the block layer the client gets label -1 and no packed message. Otherwise
  // the block status travels in the packet.
  if (!st.reply) return -1;
  return reply(ios, 0, req.opcode, st.status);
}

}  // namespace

int Sst_server::dispatch(l4_umword_t label, L4::Ipc::Iostream &ios) {
  Server_state &s = *state;
  dev_pck in = read_request(ios);
  sst_request req;
  // An empty message would be decoded as all zeros, so it is refused explicitly. Here and for an
  // unknown opcode the client gets only the label -L4_ENOSYS, not a packed status.
  if (ios.words_left() == 0 || sst_decode_request(&in, &req) != 0) {
    SST_ERR("sst default sst.");
    return -L4_ENOSYS;
  }
  // The label tells which session is calling and goes to the handlers that need a partition. The
  // virtual flag, the root-of-trust data and the two RPMB key requests concern the whole device
  // and are answered without one.
  switch (req.opcode) {
    case SST_OP_GET_INFO:
      return get_info(s, label, req, ios);
    case SST_OP_OPEN_CAP_SPACE:
      return open_cap_space(s, label, req, ios);
    case SST_OP_L1_WRITE:
    case SST_OP_L1_READ:
      return block_request(s, label, req, ios);
    case SST_OP_GET_ROOT_PATH:
      return get_root_path(s, label, req, ios);
    case SST_OP_GET_HUK:
      return get_huk(s, label, req, ios);
    case SST_OP_GET_RPMB_VIR_FLAG: {
      uint8_t flag = s.rpmb_virtual ? 1 : 0;
      return reply(ios, 0, req.opcode, 0, &flag, 1);
    }
    case SST_OP_GET_ROTINFO:
    case SST_OP_GET_KM4_ROTINFO:
      return get_rot(s, req, ios);
    case SST_OP_RPMB_SET_KEY:
      return reply(ios, 0, req.opcode, s.block->set_key());
    case SST_OP_RPMB_GET_KEY_STATUS:
      return reply(ios, 0, req.opcode, s.block->key_status());
    case SST_OP_L2_REQUEST:
      if (req.level != SST_LEVEL_L2) {
        SST_ERR("priority level not matched %#x.", req.level);
        return reply(ios, 0, req.opcode, -2);
      }
      return reply(ios, 0, req.opcode, do_vfs_work(s, label));
    default:
      SST_ERR("sst default sst.");
      return -L4_ENOSYS;
  }
}

}  // namespace sst
