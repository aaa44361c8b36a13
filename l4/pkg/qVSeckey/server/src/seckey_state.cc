#include "seckey_state.h"

#include <l4/re/env.h>
#include <l4/sys/err.h>
#include <l4/sys/ipc.h>
#include <l4/sys/task.h>
#include <l4/sys/utcb.h>
#include <qv_pf_mm.h>

#include <cstring>

#include "seckey_log.h"

namespace seckey {

namespace {

enum : uint32_t { kKeyPageMapFlags = 5, kStatusFlagsMask = 0xC0 };

// Hands the log key to the kernel, which encrypts log values with it.
void set_kernel_log_key(uint8_t const *log_key) {
  l4_msg_regs_t *mr = l4_utcb_mr();
  mr->mr[0] = L4_TASK_SET_LOG_KEY_OP;
  mr->mr[1] = reinterpret_cast<l4_umword_t>(log_key);
  mr->mr[2] = kKeySize;
  l4_ipc_call(L4RE_THIS_TASK_CAP, l4_utcb(), l4_msgtag(L4_PROTO_TASK, 3, 0, 0), L4_IPC_NEVER);
}

}  // namespace

Seckey_state &Seckey_state::instance() {
  static Seckey_state s;
  return s;
}

int Seckey_state::init(uint64_t pa, uint32_t len, char const *log_cert_path) {
  log_printf("init log file\n");
  // Both records are read from the mapping: it must reach to the key
  // record's end, wherever in a page the address lies.
  if (len < kKeyRecordOffset + kKeyRecordCopySize) {
    SECKEY_ERR("key page length %#x does not hold its records\n", len);
    return -L4_ENOSYS;
  }
  l4_addr_t va = 0;
  int r = qv_pf_mm_map(pa, len, kKeyPageMapFlags, &va);
  if (r != 0) {
    SECKEY_ERR("call qv_pf_mm_map failed !! r=%d\n", r);
    return -L4_ENOSYS;
  }
  Seckey_data d{};
  uint32_t magic = 0;
  Page_error e = decode_key_page(reinterpret_cast<uint8_t const *>(va), &d.boot, &d.key, &magic);
  if (e == Page_error::Boot_magic) SECKEY_ERR("wrong boot param magic number !! magic=%d\n", int(magic));
  if (e == Page_error::Key_magic) SECKEY_ERR("wrong key magic number !! magic=%d\n", int(magic));
  if (e == Page_error::Lengths) SECKEY_ERR("wrong key record lengths\n");
  if (e != Page_error::None) {
    // A page that was refused is of no further use to this task.
    qv_pf_mm_unmap(va);
    return -L4_ENOSYS;
  }
  SECKEY_LOG(2, "chip_hw_code is %x\n", d.boot.chip_hw_code);
  SECKEY_LOG(3, "psn size=%d\n", int(d.key.serial_len));
  SECKEY_LOG(2, "psn[0]=%d, psn[1]=%d, psn[2]=%d, psn[3]=%d\n", d.key.serial[0], d.key.serial[1],
             d.key.serial[2], d.key.serial[3]);

  derive_key_set(d.key.root_secret, d.key.root_secret_len, &d.keys);
  if ((d.boot.flags & kStatusFlagsMask) == kStatusFlagsMask) d.status_block[0] = 0x80;
  d.rsa_modulus = builtin_rsa_modulus();

  {
    std::lock_guard<std::mutex> g(mu_);
    // A failed encryption keeps the blob of an earlier initialisation.
    std::memcpy(d.log_blob, data_.log_blob, kLogBlobSize);
  }
  encrypt_log_key(log_cert_path, d.keys.log_key, d.log_blob);
  set_kernel_log_key(d.keys.log_key);

  std::lock_guard<std::mutex> g(mu_);
  data_ = d;
  initialised_ = true;
  std::memset(&d, 0, sizeof(d));
  // Each initialisation maps the page anew; the previous view goes.
  if (page_va_ && page_va_ != va) qv_pf_mm_unmap(page_va_);
  page_va_ = va;
  return 0;
}

}  // namespace seckey
