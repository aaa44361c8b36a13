// The RPMB stand-in: the project's RPMB device emulator (the normal world's
// eMMC model: authenticated frames, a write counter, one atomic write per
// command) over the device folder of the setting QV_RPMB_DIR, reached
// in-process and keyed with the device key. The emulator's file lock covers
// each command, so processes that use the same folder in turn see each
// other's writes.
#include <l4/re/c/util/cap_alloc.h>
#include <l4/re/env.h>
#include <l4/sys/utcb.h>
#include <l4/sys/vm.h>
#include <openssl/crypto.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qv_rpmb.h"
#include "qv_rpmb_test.h"
#include "rpmb_cipher.h"
#include "rpmb_emulator.h"
#include "rpmb_frames.h"
#include "secure_monitor.h"

namespace {

// The monitor call that tells the RPMB mode and the boot loader's view of
// the key (word 4: 1 = not programmed).
constexpr uint32_t kSmcGetRpmbMode = 0xB200000Fu;
// Blocks per write command of the device.
constexpr uint32_t kDeviceMaxWrite = 2;

struct FailRule {
  uint32_t block;
  rpmb_test_op op;
  rpmb_test_fail_mode mode;
};

struct Controls {
  rpmb_test_open_mode open_mode = RPMB_TEST_OPEN_OK;
  int key_status = RPMB_TEST_KEY_FROM_DEVICE;
  uint32_t bytes_per_block = qv_rpmb::kDeviceBlock;
  uint32_t block_count = 1024;
  int boot_view = RPMB_TEST_BOOT_ASK_MONITOR;
  std::vector<FailRule> failures;
};

// The process's connection: the key its frames are signed with and the
// link to the device.
struct Connection {
  qv_rpmb::Key key{};
  std::unique_ptr<qv_rpmb::Rpmb_link> link;
  ~Connection() { OPENSSL_cleanse(key.data(), key.size()); }
};

std::mutex g_mutex;
Controls g_controls;
std::string g_log;
std::unique_ptr<Connection> g_conn;
// The device stays between connections (as the normal world's device does,
// with the faults a test armed in it) until its folder or size changes.
std::unique_ptr<nw::Rpmb_emulator> g_device;
uint32_t g_device_blocks = 0;

std::string device_dir() {
  const char *dir = std::getenv("QV_RPMB_DIR");
  return dir && *dir ? dir : "qv_rpmb";
}

void log_call(const char *call, uint32_t first = 0, uint32_t count = 0, bool range = false) {
  g_log += call;
  if (range) g_log += " " + std::to_string(first) + " " + std::to_string(count);
  g_log += "\n";
}

// Checks a transfer and applies the injected failures; 0 or a negative errno.
int check_transfer(const char *call, rpmb_test_op op, uint32_t first, const void *buf,
                   uint32_t len) {
  const uint32_t bpb = g_controls.bytes_per_block;
  const uint32_t count = len / bpb;
  log_call(call, first, count, true);
  if (!g_conn) return -ENODEV;
  if (!buf || len == 0 || len % bpb != 0 || bpb != qv_rpmb::kDeviceBlock) return -EINVAL;
  if (uint64_t{first} + count > g_controls.block_count) return -EINVAL;
  for (auto it = g_controls.failures.begin(); it != g_controls.failures.end(); ++it) {
    if (it->op != op || it->block < first || it->block - first >= count) continue;
    if (it->mode == RPMB_TEST_FAIL_ONCE) g_controls.failures.erase(it);
    return -EIO;
  }
  return 0;
}

nw::Rpmb_emulator &device() {
  const std::string dir = device_dir();
  // An open connection keeps its device.
  if (!g_device || (!g_conn && (g_device->dir() != dir || g_device_blocks != g_controls.block_count))) {
    g_device = std::make_unique<nw::Rpmb_emulator>(dir, g_controls.block_count, kDeviceMaxWrite);
    g_device_blocks = g_controls.block_count;
  }
  return *g_device;
}

uint32_t blocks_of(uint32_t len) { return len / qv_rpmb::kDeviceBlock; }

// Asks the secure monitor, through a kernel VM object, whether the boot
// loader found the key not programmed (RPMB-mode call, word 4 = 1).
bool boot_loader_sees_no_key() {
  if (g_controls.boot_view != RPMB_TEST_BOOT_ASK_MONITOR) return g_controls.boot_view == RPMB_TEST_BOOT_NO_KEY;
  const l4_cap_idx_t slot = l4re_util_cap_alloc();
  if (l4_is_invalid_cap(slot)) return false;
  bool no_key = false;
  l4_msgtag_t t = l4_factory_create_vm(l4re_env()->factory, slot);
  if (!t.has_error() && t.label() == 0) {
    l4_utcb_t *u = l4_utcb();
    l4_umword_t *mr = l4_utcb_mr_u(u)->mr;
    mr[0] = KERNEL_VM_OP_SMC;
    mr[1] = 0x310;
    mr[2] = kSmcGetRpmbMode;
    t = l4_ipc_call(slot, u, l4_msgtag(L4_PROTO_TASK, 3, 0, 0), L4_IPC_NEVER);
    no_key = !t.has_error() && t.label() == 0 && t.words() > 4 &&
             static_cast<uint32_t>(mr[0]) == SMC_RET_SUCCESS && mr[4] == 1;
  }
  l4re_util_cap_free_um(slot);
  return no_key;
}

// A block the device holds as zeros was never written through the cipher
// (the device's MAC vouches for what it holds): it reads as zeros.
bool all_zero(const uint8_t *p, size_t len) {
  uint8_t acc = 0;
  for (size_t i = 0; i < len; ++i) acc |= p[i];
  return acc == 0;
}

}  // namespace

extern "C" {

int rpmb_open(void) {
  std::lock_guard<std::mutex> guard(g_mutex);
  log_call("open");
  if (g_controls.open_mode == RPMB_TEST_OPEN_BUSY) return RPMB_OPEN_BUSY;
  if (g_controls.open_mode == RPMB_TEST_OPEN_FAIL) return -EIO;
  if (g_conn) return 0;
  auto conn = std::make_unique<Connection>();
  if (!qv_rpmb::load_device_key(&conn->key)) return -EINVAL;
  conn->link = std::make_unique<qv_rpmb::Rpmb_link>(device(), conn->key);
  // A device that was never keyed gets this key, as a new device is keyed
  // once when it is first used, but only when the boot loader found the key
  // not programmed too: "no key" carries no MAC, and a device swapped in
  // must not be handed the key. One keyed with another key stays so (its
  // key status tells).
  uint32_t counter = 0;
  int rc = conn->link->read_counter(&counter);
  if (rc == -ENOKEY) {
    if (!boot_loader_sees_no_key()) {
      std::fprintf(stderr,
                   "libqVrpmb: the device has no key but the boot loader does not confirm it: not keyed, "
                   "not opened\n");
      return -ENOKEY;
    }
    if (conn->link->program_key() == 0) rc = conn->link->read_counter(&counter);
  }
  if (rc != 0 && rc != -EBADMSG && rc != -ENOKEY) return rc;
  g_conn = std::move(conn);
  return 0;
}

int rpmb_close(void) {
  std::lock_guard<std::mutex> guard(g_mutex);
  log_call("close");
  g_conn.reset();
  return 0;
}

int rpmb_read_blocks(uint32_t first_block, void *buf, uint32_t len) {
  std::lock_guard<std::mutex> guard(g_mutex);
  int rc = check_transfer("read", RPMB_TEST_READ, first_block, buf, len);
  if (rc != 0) return rc;
  return g_conn->link->read(first_block, blocks_of(len), static_cast<uint8_t *>(buf));
}

int rpmb_write_blocks(uint32_t first_block, const void *buf, uint32_t len) {
  std::lock_guard<std::mutex> guard(g_mutex);
  int rc = check_transfer("write", RPMB_TEST_WRITE, first_block, buf, len);
  if (rc != 0) return rc;
  return g_conn->link->write(first_block, blocks_of(len), static_cast<const uint8_t *>(buf));
}

int rpmb_cp_read_blocks(uint32_t first_block, void *buf, uint32_t len) {
  std::lock_guard<std::mutex> guard(g_mutex);
  int rc = check_transfer("cp_read", RPMB_TEST_READ, first_block, buf, len);
  if (rc != 0) return rc;
  auto *out = static_cast<uint8_t *>(buf);
  rc = g_conn->link->read(first_block, blocks_of(len), out);
  for (uint32_t i = 0; rc == 0 && i < blocks_of(len); ++i) {
    uint8_t *block = out + size_t{i} * qv_rpmb::kDeviceBlock;
    if (!all_zero(block, qv_rpmb::kDeviceBlock) &&
        !qv_rpmb::decipher_block(g_conn->key, first_block + i, block, qv_rpmb::kDeviceBlock))
      rc = -EIO;
  }
  if (rc != 0) std::memset(buf, 0, len);
  return rc;
}

int rpmb_cp_write_blocks(uint32_t first_block, const void *buf, uint32_t len) {
  std::lock_guard<std::mutex> guard(g_mutex);
  int rc = check_transfer("cp_write", RPMB_TEST_WRITE, first_block, buf, len);
  if (rc != 0) return rc;
  // Encipher everything first, so a cipher failure writes nothing.
  std::vector<uint8_t> cipher(static_cast<const uint8_t *>(buf), static_cast<const uint8_t *>(buf) + len);
  for (uint32_t i = 0; i < blocks_of(len); ++i)
    if (!qv_rpmb::encipher_block(g_conn->key, first_block + i, cipher.data() + size_t{i} * qv_rpmb::kDeviceBlock,
                                 qv_rpmb::kDeviceBlock))
      rc = -EIO;
  if (rc == 0) rc = g_conn->link->write(first_block, blocks_of(len), cipher.data());
  OPENSSL_cleanse(cipher.data(), cipher.size());
  return rc;
}

int rpmb_get_key_status(void) {
  std::lock_guard<std::mutex> guard(g_mutex);
  log_call("key_status");
  if (!g_conn) return -ENODEV;
  int status = g_controls.key_status;
  if (status == RPMB_TEST_KEY_FROM_DEVICE) {
    uint32_t counter = 0;
    switch (g_conn->link->read_counter(&counter)) {
      case 0: status = RPMB_KEY_MATCHED; break;
      case -ENOKEY: status = RPMB_KEY_NOT_PROGRAMMED; break;
      case -EBADMSG: status = RPMB_KEY_NOT_MATCHED; break;
      default: status = RPMB_KEY_UNKNOWN; break;
    }
  }
  if (status != RPMB_KEY_NOT_PROGRAMMED) return status;
  // "Not programmed" only holds when the boot loader found it so too;
  // otherwise the state is unknown and must not invite a key programming.
  return boot_loader_sees_no_key() ? RPMB_KEY_NOT_PROGRAMMED : RPMB_KEY_UNKNOWN;
}

int rpmb_get_block_space_limit(void) {
  std::lock_guard<std::mutex> guard(g_mutex);
  log_call("block_space_limit");
  if (!g_conn) return -ENODEV;
  return static_cast<int>(g_controls.bytes_per_block);
}

int rpmb_get_block_count(void) {
  std::lock_guard<std::mutex> guard(g_mutex);
  log_call("block_count");
  if (!g_conn) return -ENODEV;
  return static_cast<int>(g_controls.block_count);
}

void rpmb_test_reset(void) {
  std::lock_guard<std::mutex> guard(g_mutex);
  g_conn.reset();
  g_device.reset();
  g_controls = Controls();
  g_log.clear();
}

void rpmb_test_set_open_mode(rpmb_test_open_mode mode) {
  std::lock_guard<std::mutex> guard(g_mutex);
  g_controls.open_mode = mode;
}

void rpmb_test_set_key_status(int status) {
  std::lock_guard<std::mutex> guard(g_mutex);
  g_controls.key_status = status;
}

void rpmb_test_set_boot_view(int view) {
  std::lock_guard<std::mutex> guard(g_mutex);
  g_controls.boot_view = view;
}

void rpmb_test_set_geometry(uint32_t bytes_per_block, uint32_t block_count) {
  std::lock_guard<std::mutex> guard(g_mutex);
  g_controls.bytes_per_block = bytes_per_block;
  g_controls.block_count = block_count;
}

void rpmb_test_fail_block(uint32_t block, rpmb_test_op op, rpmb_test_fail_mode mode) {
  std::lock_guard<std::mutex> guard(g_mutex);
  if (mode != RPMB_TEST_FAIL_NEVER) g_controls.failures.push_back({block, op, mode});
}

int rpmb_test_device_fault(uint32_t fault, uint32_t arg) {
  std::lock_guard<std::mutex> guard(g_mutex);
  return device().arm(fault, arg);
}

const char *rpmb_test_call_log(void) {
  std::lock_guard<std::mutex> guard(g_mutex);
  return g_log.c_str();
}

void rpmb_test_clear_log(void) {
  std::lock_guard<std::mutex> guard(g_mutex);
  g_log.clear();
}

}  // extern "C"
