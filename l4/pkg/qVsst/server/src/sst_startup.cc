// Start-up of the storage server.
#include "sst_startup.h"

#include <l4/re/c/util/cap_alloc.h>
#include <l4/re/env.h>
#include <l4/sys/err.h>
#include <l4/sys/factory.h>
#include <l4/sys/ipc_gate.h>
#include <l4/sys/utcb.h>
#include <l4/sys/vm.h>
#include <libmsg.h>

#include <cstring>

#include "sst_dyn_server.h"
#include "sst_partition_table.h"
#include "sst_server_log.h"

namespace sst {

namespace {

constexpr char kVersion[] = "V1.0.0.11";
constexpr char kBindingTable[] = "l1_sst_mgr";
constexpr char kDynamicPool[] = "l1_tee_dynamic";
// Bytes of the root of trust that one monitor call yields: four 32-bit words.
constexpr unsigned kRotPiece = 16;

// register_partitions leaves rows with these two names out: they get no Connection and no gate
// bound to the main thread.
bool served_by_dynamic_partitions(char const *name) {
  return std::strcmp(name, kBindingTable) == 0 || std::strcmp(name, kDynamicPool) == 0;
}

// One monitor call; the status (0 success) with the result words in out.
long smc(l4_cap_idx_t vm, uint32_t fid, uint32_t arg, l4_umword_t out[L4_VM_SMC_RESULT_WORDS]) {
  l4_msgtag_t t = l4_vm_smc_call(vm, fid, arg, 0);
  if (t.has_error()) return l4_error(t);
  if (t.label() != 0) return t.label();
  // The result words lie in the thread's UTCB, which the next IPC overwrites, so they are copied
  // out at once. On either error return above, out is left as the caller set it.
  std::memcpy(out, l4_utcb_mr()->mr, sizeof(l4_umword_t) * L4_VM_SMC_RESULT_WORDS);
  // The status is the low 32 bits, sign-extended: 0xffffffff comes back as -1, not as a large
  // positive number.
  return long(l4_int32_t(out[0]));
}

// Pieces first .. first + 2 of the root of trust into 48 bytes. 0 or the
// failing call's status.
long read_rot(l4_cap_idx_t vm, uint32_t first, uint8_t *out) {
  for (uint32_t i = 0; i < 3; ++i) {
    l4_umword_t r[L4_VM_SMC_RESULT_WORDS] = {};
    long st = smc(vm, SMC_GET_ROT_INFO, first + i, r);
    if (st != 0) return st;
    // Result words 3 to 6 hold the piece, and each is stored lowest byte first. With i = 1, w = 2
    // and b = 3, out[16 + 8 + 3] = out[27] gets bits 24-31 of r[5].
    for (unsigned w = 0; w < 4; ++w)
      for (unsigned b = 0; b < 4; ++b) out[kRotPiece * i + 4 * w + b] = uint8_t(l4_uint32_t(r[3 + w]) >> (8 * b));
  }
  return 0;
}

// Step 5: a connection and a bound partition gate for every row clients
// reach. 0 or -2.
int register_partitions(Server_state &s) {
  std::lock_guard<std::mutex> g(s.lock);
  for (unsigned i = 0; i < s.rows; ++i) {
    Partition_record const &rec = s.table[i];
    if (served_by_dynamic_partitions(rec.name)) continue;
    auto *c = new (std::nothrow) Connection();
    if (!c) {
      SST_ERR("malloc cap_name failed.");
      return -2;
    }
    l4_cap_idx_t gate = l4re_env_get_cap(rec.name);
    if (l4_is_invalid_cap(gate) ||
        l4_error(l4_ipc_gate_bind_thread(gate, L4RE_MAIN_THREAD_CAP, s.admin_label(rec.index))) != 0) {
      // The connection is not in s.partitions yet, so it is freed here. Connections of earlier
      // rows stay in the list when this returns -2.
      delete c;
      SST_ERR("register my service failed, \t\t\t\t\tthere is no sst_server %#x in the caps table.", rec.index);
      return -2;
    }
    c->rec = rec;
    c->admin_label = s.admin_label(rec.index);
    c->gate = gate;
    c->index = rec.index;
    c->pipe_state = SST_PIPE_FREE;
    c->conn_kind = CONN_TABLE;
    s.partitions.push_front(c);
    s.used.set(rec.index);
  }
  return 0;
}

}  // namespace

// Runs the steps in order and stops at the first fatal one. The result tells which: -2 for the
// table or the gates, -1 for the VM capability, -13 for the root of trust, otherwise the status of
// the RPMB mode call or of the agent message.
int sst_start(Server_state &s) {
  SST_LOG(2, "sst driver %s.", kVersion);
  s.partitions.clear();
  std::memset(s.table, 0, sizeof s.table);
  s.rows = read_partition_table(s.table);
  if (s.rows == 0) {
    SST_ERR("sst server parse partition info file failed.");
    return -2;
  }
  SST_LOG(2, "current partition for %s.", "sst.partition_for_hyp_face");
  if (int r = register_partitions(s)) return r;
  // A block layer that the state already holds is kept.
  if (!s.block) s.block = make_block_layer();
  start_dynamic_partition_thread(s);

  l4_cap_idx_t vm = l4re_util_cap_alloc();
  if (l4_is_invalid_cap(vm) || l4_error(l4_factory_create_vm(L4RE_FACTORY_CAP, vm)) != 0) {
    SST_ERR("capability is invalidate,value is %#lx", static_cast<unsigned long>(vm));
    return -1;
  }
  if (long st = read_rot(vm, 0, s.rot)) {
    SST_ERR("send get root of trust aarch32 failed,errno %#x.", uint32_t(st));
    return -13;
  }
  // km4_rot starts with the same kRotSize bytes as rot; pieces 3 to 5 go behind them, if they are
  // read at all.
  std::memcpy(s.km4_rot, s.rot, kRotSize);
  uint32_t last = 0;
  // The last four bytes of the root of trust decide whether the further pieces are fetched. They
  // are only compared with zero, so their byte order does not matter.
  std::memcpy(&last, s.rot + kRotSize - 4, 4);
  if (last != 0) {
    if (read_rot(vm, 3, s.km4_rot + kRotSize) != 0) {
      SST_ERR("get km 4 rot info failed");
      // read_rot may have stored one or two pieces before it failed. Clearing them leaves no
      // partial record, and start-up goes on, unlike after a failed first read.
      std::memset(s.km4_rot + kRotSize, 0, kKm4RotSize - kRotSize);
    }
  } else {
    SST_LOG(3, "os patch level is 0, avb 1.0");
  }

  l4_umword_t mode[L4_VM_SMC_RESULT_WORDS] = {};
  if (long st = smc(vm, SMC_GET_RPMB_MODE, 0, mode)) {
    SST_ERR("send get rpmb flag failed,errno %#x.", uint32_t(st));
    return int(st);
  }
  s.rpmb_virtual = l4_uint32_t(mode[3]) != 0;
  SST_LOG(2, "%s", s.rpmb_virtual ? "rpmb mode is virtual rpmb." : "rpmb mode is emmc rpmb.");
  SST_LOG(3, "==========================================");
  SST_LOG(3, "tee set rpmb key feature is open.");
  SST_LOG(3, "==========================================");
  // Only the value 1 means that the key is not programmed; any other value is taken as programmed.
  // In word 3 above, by contrast, every nonzero value selects virtual RPMB.
  if (l4_uint32_t(mode[4]) == 1) {
    SST_LOG(2, "rpmb key status in preloader is not programmed.");
    s.key_not_programmed = 1;
  } else {
    SST_LOG(2, "rpmb key status in preloader is programmed.");
    s.key_not_programmed = 0;
  }
  // Needs both flags, so it comes after the mode answer has been taken apart.
  s.block->set_mode(s.rpmb_virtual, s.key_not_programmed);

  // Sent last, when gates, root of trust and block layer are set up; a nonzero answer still ends
  // the start-up.
  int r = send_msg_2_reeagent(1, 0);
  if (r != 0) {
    SST_ERR("sst server send message to reeagent failed.errno %#x.", r);
    return r;
  }
  SST_LOG(2, "start sst server loop.");
  return 0;
}

// register_partitions binds the gates to the main thread, so this loop has to run on that thread
// to receive their requests.
void sst_serve(Server_state &) {
  L4::Basic_registry registry;
  L4::Server<> server(l4_utcb());
  server.loop(registry);
}

}  // namespace sst
