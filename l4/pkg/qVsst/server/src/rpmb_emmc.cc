// Authenticated RPMB transfers through the normal-world node: frames with
// HMAC-SHA256 under the authentication key, the write counter, and the
// single reopen of the node after a bad descriptor.
#include <qv_pf_cp.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "rpmb_device.h"
#include "rpmb_log.h"

namespace sst {

namespace {

constexpr int kWriteRetries = 10;
char const kNodeRpmb0[] = "/dev/rpmb0";
char const kNodeEmmc[] = "/dev/emmcrpmb0";

void wipe(void *p, size_t n) {
  volatile uint8_t *b = static_cast<volatile uint8_t *>(p);
  for (size_t i = 0; i < n; ++i) b[i] = 0;
}

// Frames of one command: 1024 bytes per block as the node expects.
struct Frames {
  explicit Frames(unsigned blocks) : bytes(size_t(blocks) * 1024) {}
  rpmb_frame *at(unsigned i) { return reinterpret_cast<rpmb_frame *>(bytes.data()) + i; }
  std::vector<uint8_t> bytes;
};
static_assert(alignof(rpmb_frame) == 1, "frames are byte arrays");

void log_result(int r) {
  switch (r) {
    case RPMB_GENERAL_FAILURE: RPMB_ERR("[rpmb-e]general failure."); break;
    case RPMB_AUTH_FAILURE: RPMB_ERR("[rpmb-e]mac comparison failed,rpmb key may be not matching."); break;
    case RPMB_COUNTER_FAILURE: RPMB_ERR("[rpmb-e]counter comparison failed,counter incrementing failure."); break;
    case RPMB_ADDRESS_FAILURE: RPMB_ERR("[rpmb-e]access address out of range,or wrong address alignment."); break;
    case RPMB_WRITE_FAILURE:
    case RPMB_READ_FAILURE: RPMB_ERR("[rpmb-e]data,counter or read result failure."); break;
    case RPMB_KEY_NOT_PROGRAMMED: RPMB_ERR("[rpmb-e]rpmb key not programmed."); break;
    default: RPMB_ERR("[rpmb-e]unknown reason,errno is %#x.", r); break;
  }
}

}  // namespace

Rpmb_device::Rpmb_device(Nw_vfs &vfs, Key_source &keys, bool virtual_mode, int key_state)
    : vfs_(vfs),
      keys_(keys),
      virtual_(virtual_mode),
      boot_blank_(key_state == KEY_STATE_NOT_PROGRAMMED),
      key_state_(key_state) {}

Rpmb_device::~Rpmb_device() {
  wipe(key_, sizeof key_);
  close_node();
}

void Rpmb_device::close_node() {
  if (fd_ >= 0) vfs_.close(fd_);
  fd_ = -1;
}

int Rpmb_device::open_node(bool rpmb0_first) {
  // One descriptor for the server's run: an earlier one is closed first.
  close_node();
  char const *first = rpmb0_first ? kNodeRpmb0 : kNodeEmmc;
  char const *second = rpmb0_first ? kNodeEmmc : kNodeRpmb0;
  fd_ = vfs_.open(first, NW_O_RDWR, 0);
  if (fd_ < 0) {
    if (rpmb0_first) RPMB_ERR("[rpmb-e]open rpmb0 node failed,try another node emmcrpmb0.");
    fd_ = vfs_.open(second, NW_O_RDWR, 0);
  }
  return fd_ < 0 ? -1 : 0;
}

int Rpmb_device::ioctl(int request, void *arg) {
  int r = vfs_.ioctl(fd_, request, arg);
  if (r < 0 && vfs_.error() == NW_EBADF) {
    close_node();
    RPMB_ERR("[%s-%d] trigger reopen rpmb node", __func__, __LINE__);
    if (open_node(false) != 0) return -1;
    r = vfs_.ioctl(fd_, request, arg);
  }
  return r;
}

int Rpmb_device::probe_counter() {
  uint32_t c = 0;
  return ioctl(RPMB_IOC_COUNTER, &c) < 0 ? -1 : 0;
}

int Rpmb_device::read_counter() {
  Frames frames(1);
  uint8_t nonce[RPMB_NONCE_SIZE];
  // Until the device vouches for a counter again, no write goes out.
  counter_known_ = false;
  if (qv_pf_cp_rd_random(nullptr, nonce, sizeof nonce) < 0) return -1;
  rpmb_frame *f = frames.at(0);
  std::memcpy(f->nonce, nonce, sizeof nonce);
  rpmb::set_fields(f, {0, 0, 0, 0, RPMB_REQ_COUNTER_READ});
  Nw_ioctl_buf arg{uint32_t(sizeof(rpmb_frame)), frames.bytes.data()};
  if (ioctl(RPMB_IOC_READ, &arg) < 0) return -1;
  rpmb::Fields v = rpmb::fields(*f);
  // A spent counter is still the device's counter.
  uint16_t result = uint16_t(v.result & ~RPMB_RESULT_COUNTER_EXPIRED);
  if (result != RPMB_OK) {
    log_result(result);
    return -1;
  }
  if (v.type != RPMB_RESP_COUNTER_READ || std::memcmp(f->nonce, nonce, sizeof nonce) != 0 ||
      !rpmb::mac_matches(key_, f, 1)) {
    RPMB_ERR("[rpmb-e]write counter answer is not the device's.");
    return -1;
  }
  counter_ = v.counter;
  counter_known_ = true;
  if (!start_known_) {
    start_counter_ = counter_;
    start_known_ = true;
  }
  return 0;
}

bool Rpmb_device::refused_for_good(rpmb_frame const &f, uint16_t address, uint32_t sent) {
  rpmb::Fields v = rpmb::fields(f);
  uint16_t const result = uint16_t(v.result & ~RPMB_RESULT_COUNTER_EXPIRED);
  if (result != RPMB_ADDRESS_FAILURE && result != RPMB_WRITE_FAILURE) return false;
  // Believed only with the device's MAC, for this command at the counter
  // it still holds: a normal world could otherwise say "not written" of a
  // command it keeps to carry later.
  return rpmb::mac_matches(key_, &f, 1) && v.type == RPMB_RESP_AUTH_WRITE && v.address == address &&
         v.counter == sent;
}

int Rpmb_device::check_result_frame(rpmb_frame const &f, uint16_t address, uint32_t sent) {
  rpmb::Fields v = rpmb::fields(f);
  // A set "counter expired" bit fails the write as well.
  if (v.result != RPMB_OK) {
    log_result(v.result);
    if (refused_for_good(f, address, sent)) {
      // It can never land: it is dropped, and the device vouched for its
      // counter. Whoever asks next gets their own outcome.
      pending_.clear();
      counter_ = sent;
      counter_known_ = true;
      refused_counter_ = sent;
      refused_known_ = true;
    }
    return v.result;
  }
  if (!rpmb::mac_matches(key_, &f, 1)) {
    RPMB_ERR("[rpmb-e]hmac compare failed.");
    return RPMB_AUTH_FAILURE;
  }
  // A genuine answer to another command is no answer to this one.
  if (v.type != RPMB_RESP_AUTH_WRITE || v.address != address) {
    RPMB_ERR("[rpmb-e]result frame type %#x address %#x does not answer the write.", v.type, v.address);
    return RPMB_AUTH_FAILURE;
  }
  // Only the answer to the counter this command was sent with counts.
  if (v.counter != sent + 1) {
    RPMB_ERR("[rpmb-e]write counter failed, counter value %#x.", v.counter);
    return RPMB_COUNTER_FAILURE;
  }
  counter_ = v.counter;
  counter_known_ = true;
  return 0;
}

int Rpmb_device::send_write(std::vector<uint8_t> const &command, unsigned n) {
  rpmb::Fields const f = rpmb::fields(*reinterpret_cast<rpmb_frame const *>(command.data()));
  // Sent but not answered as it should be, the command may still be carried
  // out: the counter is the device's to tell again, and only this command
  // may go out at it.
  pending_ = command;
  pending_counter_ = f.counter;
  counter_known_ = false;
  std::vector<uint8_t> io(size_t(n) * 1024);
  std::memcpy(io.data(), command.data(), command.size());
  Nw_ioctl_buf arg{uint32_t(n * sizeof(rpmb_frame)), io.data()};
  int r = ioctl(RPMB_IOC_WRITE, &arg);
  if (r < 0) {
    RPMB_ERR("[rpmb-e]send rpmb write cmd to vfs failed,errno %#x.ferr=%d", r, vfs_.error());
    return r;
  }
  if ((r = check_result_frame(*reinterpret_cast<rpmb_frame const *>(io.data()), f.address, f.counter)) != 0)
    return r;
  // The counter moved past the command's: it can no longer land.
  pending_.clear();
  bool const unsure = f.counter == start_counter_ || (refused_known_ && f.counter == refused_counter_);
  return unsure ? check_landed(command, n) : 0;
}

int Rpmb_device::check_landed(std::vector<uint8_t> const &command, unsigned n) {
  auto const *frames = reinterpret_cast<rpmb_frame const *>(command.data());
  std::vector<uint8_t> held(size_t(n) * RPMB_BLOCK);
  if (int r = read(rpmb::fields(frames[0]).address, uint32_t(held.size()), held.data())) return r;
  for (unsigned i = 0; i < n; ++i) {
    if (std::memcmp(held.data() + size_t(i) * RPMB_BLOCK, frames[i].data, RPMB_BLOCK) != 0) {
      RPMB_ERR("[rpmb-e]another command took the write counter %#x.", rpmb::fields(frames[0]).counter);
      return RPMB_COUNTER_FAILURE;
    }
  }
  return 0;
}

int Rpmb_device::write_pass(uint16_t first, uint32_t bytes, uint8_t const *data) {
  uint32_t total = (bytes + RPMB_BLOCK - 1) / RPMB_BLOCK;
  for (uint32_t done = 0; done < total;) {
    unsigned n = total - done >= 2 ? 2 : 1;
    RPMB_LOG(2, " max_rpmb_transfer_blk=%#x total_blkcnt=%#x, tran_blkcnt=%#x", max_wr_blocks_, total, n);
    if (!counter_known_) return -1;
    // A pending command whose counter the device has passed can no longer
    // land.
    if (!pending_.empty() && pending_counter_ != counter_) pending_.clear();
    std::vector<uint8_t> command(size_t(n) * sizeof(rpmb_frame));
    auto *frames = reinterpret_cast<rpmb_frame *>(command.data());
    for (unsigned i = 0; i < n; ++i) {
      rpmb::set_fields(&frames[i], {counter_, uint16_t(first + done), uint16_t(n), 0, RPMB_REQ_AUTH_WRITE});
      uint32_t off = (done + i) * RPMB_BLOCK;
      uint32_t len = std::min(RPMB_BLOCK, bytes - off);
      RPMB_LOG(3, " temp_len = %d", int(len));
      std::memcpy(frames[i].data, data + off, len);
    }
    if (rpmb::frames_mac(key_, frames, n, frames[n - 1].key_mac) != 0) return RPMB_GENERAL_FAILURE;
    // While a command sent at this counter can still land, it goes out
    // again as it was before anything else is signed.
    if (!pending_.empty() && pending_ != command) {
      unsigned const held = unsigned(pending_.size() / sizeof(rpmb_frame));
      RPMB_LOG(2, "[rpmb]the write at counter %#x is sent again first.", pending_counter_);
      std::vector<uint8_t> const again = pending_;
      // Its failure is its own request's: this one waits only while it can
      // still land.
      if (int r = send_write(again, held); r != 0 && !pending_.empty()) return r;
      continue;  // signed again at the counter the device moved to
    }
    if (int r = send_write(command, n)) return r;
    done += n;
  }
  return 0;
}

// After a write that failed or went unchecked, nothing is written until an
// authenticated counter read succeeds: a write sent at a counter the device
// has passed could be acknowledged with the answer to the one before.
int Rpmb_device::write(uint16_t first, uint32_t bytes, uint8_t const *data) {
  int r = -1;
  for (int retry = 0;; ++retry) {
    if (!counter_known_ && read_counter() != 0) {
      RPMB_ERR("send rpmb ioctl brant get cnt failed.");
      return r;
    }
    r = write_pass(first, bytes, data);
    if (r == 0) return 0;
    RPMB_ERR("[rpmb-e]rpmb transfer not complete., %x", r);
    if (r != RPMB_COUNTER_FAILURE || retry == kWriteRetries) return r;
    RPMB_LOG(3, "rpmb write retry %d", retry + 1);
  }
}

int Rpmb_device::read(uint16_t first, uint32_t bytes, uint8_t *out) {
  uint32_t total = (bytes + RPMB_BLOCK - 1) / RPMB_BLOCK;
  for (uint32_t done = 0; done < total;) {
    unsigned n = total - done >= 2 ? 2 : 1;
    RPMB_LOG(2, "total_blkcnt %#x, tran_blkcnt %#x", total, n);
    Frames frames(n);
    uint8_t nonce[RPMB_NONCE_SIZE];
    if (qv_pf_cp_rd_random(nullptr, nonce, sizeof nonce) < 0) return RPMB_GENERAL_FAILURE;
    rpmb_frame *req = frames.at(0);
    std::memcpy(req->nonce, nonce, sizeof nonce);
    rpmb::set_fields(req, {0, uint16_t(first + done), 0, 0, RPMB_REQ_AUTH_READ});
    Nw_ioctl_buf arg{uint32_t(n * sizeof(rpmb_frame)), frames.bytes.data()};
    int r = ioctl(RPMB_IOC_READ, &arg);
    if (r < 0) {
      RPMB_ERR("[rpmb-e]send rpmb read cmd to vfs failed,errno:%#x.ferr=%d", r, vfs_.error());
      return r;
    }
    rpmb::Fields last = rpmb::fields(*frames.at(n - 1));
    // Reads still work once the counter is spent: its bit is no failure.
    uint16_t result = uint16_t(last.result & ~RPMB_RESULT_COUNTER_EXPIRED);
    if (result != RPMB_OK) {
      log_result(result);
      RPMB_ERR("[rpmb-e]rpmb transfer not complete.");
      return result;
    }
    // Each frame must answer this read: our nonce, the type of a read
    // answer and the address asked for.
    bool fresh = true;
    for (unsigned i = 0; i < n; ++i) {
      rpmb::Fields v = rpmb::fields(*frames.at(i));
      fresh &= std::memcmp(frames.at(i)->nonce, nonce, sizeof nonce) == 0 && v.type == RPMB_RESP_AUTH_READ &&
               v.address == uint16_t(first + done);
    }
    if (!fresh || !rpmb::mac_matches(key_, frames.at(0), n)) {
      RPMB_ERR("[rpmb-e]hmac compare failed.");
      RPMB_ERR("[rpmb-e]rpmb transfer not complete.");
      return RPMB_AUTH_FAILURE;
    }
    // Only authenticated data reaches the caller.
    for (unsigned i = 0; i < n; ++i) {
      uint32_t off = (done + i) * RPMB_BLOCK;
      std::memcpy(out + off, frames.at(i)->data, std::min(RPMB_BLOCK, bytes - off));
    }
    done += n;
  }
  return 0;
}

int Rpmb_device::key_status() {
  if (virtual_) return KEY_STATE_MATCHED;
  // Request 39 may come before any open fetched the key.
  if (!key_loaded_ && keys_.get_key(1, key_, sizeof key_) != 0) {
    RPMB_ERR("[rpmb-e]get rpmb key failed,errno %#x.", -1);
    return -1;
  }
  key_loaded_ = true;
  uint8_t block[RPMB_BLOCK];
  int r = read(0, sizeof block, block);
  wipe(block, sizeof block);
  RPMB_LOG(2, " rpmb_get_key_status ret = %d", r);
  switch (r) {
    case RPMB_OK: return KEY_STATE_MATCHED;
    case RPMB_AUTH_FAILURE: return KEY_STATE_NOT_MATCHED;
    case RPMB_KEY_NOT_PROGRAMMED:
      // "No key" carries no MAC: only the boot loader's word makes it so.
      if (boot_blank_) return KEY_STATE_NOT_PROGRAMMED;
      RPMB_ERR("rpmb key status not matched between proloader and kernel.");
      return KEY_STATE_MATCHED;
    default: return -1;
  }
}

int Rpmb_device::init() {
  if (initialised_) return 0;
  if (virtual_) {
    max_wr_blocks_ = 16;
    int fd = open_virtual(NW_O_RDWR | NW_O_CREAT | NW_O_DSYNC, 0600);
    if (fd == int(0x5EADBEEF)) {
      RPMB_ERR("[rpmb-v]partition not ready,delay to open.");
      return fd;
    }
    if (fd < 0) return -1;
    vfs_.close(fd);
    key_state_ = 0;
    vfs_.setprop("rpmb", "VIRTUAL");
    initialised_ = true;
    return 0;
  }
  if (keys_.get_key(1, key_, sizeof key_) != 0) {
    RPMB_ERR("[rpmb-e]get rpmb key failed,errno %#x.", -1);
    return -1;
  }
  key_loaded_ = true;
  if (open_node(true) != 0) {
    RPMB_ERR("[rpmb-e]open emmcrpmb0 node failed.");
    return -1;
  }
  if (probe_counter() != 0) {
    RPMB_ERR("[rpmb-e]get rpmb write counter failed,errno %#x,ferr=%#x.", -1, vfs_.error());
    close_node();
    if (key_state_ == KEY_STATE_NOT_PROGRAMMED) {
      RPMB_ERR("[rpmb-e]get rpmb counter: g_rpmb_key_status is %#x.", key_state_);
      vfs_.setprop("rpmb.flag", "no");
      return 1;
    }
    return -1;
  }
  uint32_t max = 0;
  if (ioctl(RPMB_IOC_MAX_BLOCKS, &max) < 0) {
    RPMB_ERR("[rpmb-e]get max rpmb ioctl block size failed,errno %#x..ferr=%d", -1, vfs_.error());
    close_node();
    return -1;
  }
  max_wr_blocks_ = max;
  RPMB_LOG(2, "[rpmb-e] get rpmb max wr size is %#x.", max);
  key_state_ = key_status();
  RPMB_LOG(2, "[rpmb-e] g_rpmb_key_status = %d", key_state_);
  switch (key_state_) {
    case KEY_STATE_NOT_PROGRAMMED:
      RPMB_ERR("[rpmb-e]rpmb key not programmed.");
      vfs_.setprop("rpmb.flag", "no");
      return 0;
    case KEY_STATE_NOT_MATCHED:
      RPMB_ERR("[rpmb-e]rpmb key programmed.");
      RPMB_ERR("[rpmb-e]rpmb key not matched.");
      vfs_.setprop("rpmb.flag", "failure");
      return 2;
    case KEY_STATE_MATCHED:
      // The counter writes start from is the one the device vouches for.
      if (read_counter() != 0) {
        RPMB_ERR("[rpmb-e]get rpmb write counter failed,errno %#x,ferr=%#x.", -1, vfs_.error());
        close_node();
        return -1;
      }
      RPMB_LOG(2, "[rpmb-e]get rpmb write counter is %#x.", counter_);
      vfs_.setprop("rpmb.flag", "ok");
      RPMB_LOG(2, "[rpmb-e]rpmb key programmed.");
      RPMB_LOG(2, "[rpmb-e]rpmb key matched.");
      initialised_ = true;
      return 0;
    default:
      vfs_.setprop("rpmb.flag", "unknown");
      RPMB_ERR("[rpmb-e]unknown rpmb key status,status code %#x.", key_state_);
      return key_state_;
  }
}

int Rpmb_device::program_key(std::function<int()> const &binding_refresh) {
  if (key_state_ == 0) {
    RPMB_LOG(2, "[rpmb]rpmb key has programmed.");
    // A refresh that failed runs again; its failure is the answer.
    return binding_result == 0 ? 0 : refresh_binding(binding_refresh);
  }
  auto fail = [](int r) {
    RPMB_ERR("[rpmb]rpmb request set key failed,errno %#x.", r);
    return r;
  };
  // A key state the normal world can spoil (a flipped MAC, a failed
  // transfer) never sends the key in the clear: only a device the boot
  // loader found without one is given it.
  if (!boot_blank_) {
    RPMB_ERR("[rpmb]the boot loader found the rpmb key programmed: the key is not sent.");
    return fail(RPMB_KEY_PROGRAMMING_REFUSED);
  }
  if (fd_ < 0 && open_node(true) != 0) {
    RPMB_ERR("[rpmb]open emmcrpmb0 node failed.");
    return fail(-1);
  }
  // The key is fetched here as well: a failed start-up may not have it.
  if (keys_.get_key(1, key_, sizeof key_) != 0) return fail(-1);
  key_loaded_ = true;
  Frames frames(1);
  std::memcpy(frames.at(0)->key_mac, key_, sizeof key_);
  rpmb::set_fields(frames.at(0), {0, 0, 0, 0, RPMB_REQ_KEY_PROGRAM});
  Nw_ioctl_buf arg{uint32_t(sizeof(rpmb_frame)), frames.bytes.data()};
  int r = ioctl(RPMB_IOC_PROGRAM_KEY, &arg);
  uint16_t result = rpmb::fields(*frames.at(0)).result;
  wipe(frames.bytes.data(), frames.bytes.size());
  if (r < 0) {
    RPMB_ERR("[rpmb]set rpmb key failed,errno %#x,ferr=%#x.", r, vfs_.error());
    return fail(r);
  }
  if (result != RPMB_OK) {
    RPMB_ERR("[rpmb]set rpmb key failed,errno %#x.", result);
    return fail(result);
  }
  if (read_counter() != 0) {
    RPMB_ERR("[rpmb]111write counter failed,errno %#x..ferr=%d", -1, vfs_.error());
    return fail(-1);
  }
  uint32_t max = 0;
  if (ioctl(RPMB_IOC_MAX_BLOCKS, &max) < 0) {
    RPMB_ERR("[rpmb]reliable read and write size failed,errno %#x.ferr=%d", -1, vfs_.error());
    return fail(-1);
  }
  max_wr_blocks_ = max;
  RPMB_LOG(2, "[RPMB] get rpmb max_wr_size success,size is %#x.", max);
  initialised_ = true;
  int refreshed = refresh_binding(binding_refresh);
  key_state_ = 0;
  RPMB_LOG(2, "[rpmb]set rpmb key ok.");
  return refreshed;
}

int Rpmb_device::refresh_binding(std::function<int()> const &binding_refresh) {
  binding_result = binding_refresh ? binding_refresh() : 0;
  if (binding_result != 0) {
    RPMB_ERR("[rpmb]binding refresh failed,errno %#x.", binding_result);
    return binding_result;
  }
  RPMB_LOG(2, "set rpmb ok flag");
  vfs_.setprop("rpmb.flag", "ok");
  return 0;
}

}  // namespace sst
