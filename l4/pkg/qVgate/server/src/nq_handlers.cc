#include "nq_handlers.h"

#include <l4/re/c/util/cap_alloc.h>
#include <l4/re/env.h>
#include <l4/sys/err.h>
#include <l4/sys/ipc.h>
#include <l4/sys/task.h>
#include <libdrivers.h>
#include <qv_capmgr.h>
#include <smc_ids.h>

#include <atomic>

#include "client_records.h"
#include "dispatcher.h"
#include "gate_log.h"
#include "smc_call.h"
#include "ta_calls.h"
#include "tz_service.h"

namespace gate {
namespace {

constexpr char kCaller[] = "qvGate";
constexpr uint32_t kNoSlot = 0xFFFF000C;
constexpr uint32_t kLookupFailed = 0xFFFF0008;
constexpr l4_umword_t kSeckeyWriteLogKey = 0xFEAD;
enum : l4_umword_t { kLoaderGetHandler = 3, kLoaderRegisterPool = 2, kHandlerClientRequest = 0 };

drel_uuid const gate_caller_uuid = {0x00000001, 0x0001, 0x0001, {0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01}};
drel_uuid const tui_driver_uuid = {0xba37cfb1, 0xd8bf, 0x11e7, {0xb4, 0x2e, 0x06, 0x04, 0x00, 0xef, 0x53, 0x15}};

// The trusted-UI gates, one per identifier, and the feature state.
l4_cap_idx_t tui_slot[2] = {L4_INVALID_CAP, L4_INVALID_CAP};
std::atomic<bool> features_queried{false};
std::atomic<bool> prog06_in_use{false};
std::atomic<bool> no_handler_told{false};

#define DRV_ERR(fmt, ...) GATE_ERR("(%s)[%s][%d] " fmt, __func__, kCaller, __LINE__, ##__VA_ARGS__)

// A valid capability of the initial table under the exact name, or invalid.
l4_cap_idx_t find_cap(char const *name) {
  l4_cap_idx_t c = l4re_env_get_cap(name);
  return (c & L4_INVALID_CAP_BIT) ? L4_INVALID_CAP : c;
}

l4_msgtag_t call_words(l4_cap_idx_t cap, std::initializer_list<l4_umword_t> words) {
  l4_utcb_t *u = l4_utcb();
  unsigned n = 0;
  for (l4_umword_t w : words) u->mrs.mr[n++] = w;
  return l4_ipc_call(cap, u, l4_msgtag(0, n, 0, 0), L4_IPC_NEVER);
}

long call_error(l4_msgtag_t t) { return t.has_error() ? l4_error(t) : long(t.label()); }

uint32_t search_capability(drel_uuid const &target, uint32_t index, l4_cap_idx_t *slot) {
  // A repeated initialisation replaces the kept capability; the old one is
  // released first.
  if (l4_is_valid_cap(*slot)) l4re_util_cap_free_um(*slot);
  *slot = l4re_util_cap_alloc();
  if (l4_is_invalid_cap(*slot)) {
    DRV_ERR("l4re_util_cap_alloc failed\n");
    return kNoSlot;
  }
  if (drel_capmgr_search(&gate_caller_uuid, &target, index, *slot) != 0) {
    l4re_util_cap_free(*slot);
    *slot = L4_INVALID_CAP;
    DRV_ERR("drel_capmgr_search failed\n");
    return kLookupFailed;
  }
  return 0;
}

bool query_features() {
  if (smc_call(SMC_GET_FEATURES, 0, 0) != 0) return false;
  return (smc_word(3) & SMC_FEATURE_PROG06) == SMC_FEATURE_PROG06;
}

// The partner's gate is gone: its task ended (its server end closed).
bool partner_gone(l4_msgtag_t t) { return l4_ipc_error(t, l4_utcb()) == L4_IPC_ENOT_EXISTENT; }

// The loader ended: the record gets the dead-target result, and the log
// hears of it once.
void answer_loader_gone(uint64_t record) {
  static std::atomic<bool> told{false};
  if (!told.exchange(true))
    GATE_ERR("zta_loader is gone: client requests are answered 0x%x (origin %u) from now on\n",
             unsigned(kTeeErrorTargetDead), unsigned(kOriginTee));
  client_records().answer(record, kTeeErrorTargetDead);
}

// Carries a client message (0x43 sub-command 0) to an idle request handler
// of the loader. Not carried out for want of a handler: answered busy.
void send_to_loader(l4_cap_idx_t loader, uint64_t a, uint32_t b) {
  l4_cap_idx_t handler = l4re_util_cap_alloc();
  if (l4_is_invalid_cap(handler)) {
    GATE_ERR("fail to allocate zta_service_cap\n");
    return;
  }
  l4_utcb_t *u = l4_utcb();
  u->mrs.mr[0] = kLoaderGetHandler;
  u->brs.bdr = 0;
  u->brs.br[0] = handler | L4_RCV_ITEM_SINGLE_CAP | L4_ITEM_MAP;
  l4_msgtag_t t = l4_ipc_call(loader, u, l4_msgtag(0, 1, 0, 0), L4_IPC_NEVER);
  u->brs.br[0] = 0;
  bool gone = partner_gone(t);
  long err = call_error(t);
  if (gone) {
    answer_loader_gone(a);
  } else if (err != 0) {
    GATE_ERR("fail to query capability from zta_loader (%ld)\n", err);
  } else if (l4_msgtag_label(l4_task_cap_valid(L4RE_THIS_TASK_CAP, handler)) != 1) {
    // The loader found no idle handler in time and sent none; logged once
    // until it sends one again.
    if (!no_handler_told.exchange(true))
      GATE_ERR("zta_loader has no idle handler: client messages are answered busy until it has one\n");
    client_records().answer(a, kTeeErrorBusy);
  } else {
    no_handler_told.store(false);
    t = call_words(handler, {kHandlerClientRequest, l4_uint32_t(a), l4_uint32_t(a >> 32), b});
    if (partner_gone(t)) answer_loader_gone(a);
  }
  l4re_util_cap_free_um(handler);
}

}  // namespace

void driver_init(nq_entry *e) {
  uint32_t d = uint32_t(e->sub_command);
  uint64_t a = e->arg1;
  uint32_t b = uint32_t(e->arg2);
  if (d == NQ_DRV_TUI_1 || d == NQ_DRV_TUI_2) {
    l4_cap_idx_t *slot = &tui_slot[d - NQ_DRV_TUI_1];
    if (search_capability(tui_driver_uuid, d == NQ_DRV_TUI_1 ? 1 : 2, slot) != 0) {
      DRV_ERR("search_capability failed\n");
      return;
    }
    l4_msgtag_t t = call_words(*slot, {1, l4_uint32_t(a), l4_uint32_t(a >> 32), b, 0});
    if (call_error(t) != 0) DRV_ERR("call tui(drvid=%d) failed\n", int(d));
  } else if (d == NQ_DRV_TEST_MODE) {
    GATE_LOG(4, "The specified test mode is not supported.\n");
  } else if (qv_pf_drv_init(d, a, b) < 0) {
    DRV_ERR("qv_pf_drv_init failed\n");
  }
}

void driver_call(nq_entry *e) {
  uint32_t d = uint32_t(e->sub_command);
  if (d == NQ_DRV_TUI_1 || d == NQ_DRV_TUI_2) {
    l4_msgtag_t t = call_words(tui_slot[d - NQ_DRV_TUI_1], {2});
    if (call_error(t) != 0) DRV_ERR("call tui(drvid=%d) failed\n", int(d));
  } else if (d == NQ_DRV_TEST_MODE) {
    GATE_LOG(4, "The specified test mode is not supported.\n");
  } else if (qv_pf_drv_call(d) < 0) {
    DRV_ERR("qv_pf_drv_call(drvid=%d) failed\n", int(d));
  }
}

void handle_clientapi_request(nq_entry *e) {
  uint32_t s = uint32_t(e->sub_command);
  uint64_t a = e->arg1;
  uint32_t b = uint32_t(e->arg2);
  // A client message was counted for its TA when it was taken: it is
  // answered when this returns, whichever way.
  struct Ta_done {
    uint64_t record;
    bool counted;
    ~Ta_done() {
      if (counted) ta_calls().done(record);
    }
  } ta_done{a, s == NQ_CLIENT_API_ZTA_MSG};
  l4_cap_idx_t loader = find_cap("zta_loader");
  if (l4_is_invalid_cap(loader)) {
    GATE_ERR("Get 'zta_loader' cap failed\n");
    return;
  }
  if (!features_queried.load()) {
    prog06_in_use.store(query_features());
    features_queried.store(true);
  }
  l4_cap_idx_t prog06 = L4_INVALID_CAP;
  if (prog06_in_use.load()) {
    prog06 = find_cap("prog06");
    if (l4_is_invalid_cap(prog06)) {
      GATE_ERR("Get 'gptee tta' cap failed\n");
      return;
    }
  }
  switch (s) {
    case NQ_CLIENT_API_ZTA_MSG:
      send_to_loader(loader, a, b);
      return;
    case NQ_CLIENT_API_GPTEE_MSG:
      call_words(prog06, {1, l4_uint32_t(a), l4_uint32_t(a >> 32), b});
      return;
    case NQ_CLIENT_API_REGISTER_POOL: {
      // The gate keeps the pool too, to answer records itself.
      client_records().register_pool(a, b);
      l4_msgtag_t t = call_words(loader, {kLoaderRegisterPool, l4_uint32_t(a), l4_uint32_t(a >> 32), b});
      if (call_error(t) != 0) {
        GATE_ERR("fail to register share memory pool to zta_loader (%ld)\n", call_error(t));
        return;
      }
      if (prog06_in_use.load()) {
        t = call_words(prog06, {kLoaderRegisterPool, l4_uint32_t(a), l4_uint32_t(a >> 32), b});
        if (call_error(t) != 0) GATE_ERR("fail to register share memory pool to gptee_server (%ld)\n", call_error(t));
      }
      return;
    }
    default:
      GATE_ERR("Unknown NQ command (%u)\n", s);
  }
}

bool clientapi_busy(nq_entry *e, Room room, unsigned workers) {
  if (uint32_t(e->sub_command) != NQ_CLIENT_API_ZTA_MSG) return false;
  // A message the driver withdrew (it gave up waiting), or whose record
  // carries another message by now, is echoed untouched and never run.
  uint32_t seq = uint32_t(e->arg3);
  if (seq != 0 && !client_records().claim(e->arg1, seq)) {
    GATE_LOG(1, "client message 0x%x at 0x%llx was withdrawn: not carried out\n", unsigned(seq),
             (unsigned long long)e->arg1);
    return true;
  }
  // One TA's messages may take half the workers: a hung TA leaves the
  // other half to the other TAs. With every worker held (by two hung TAs,
  // say), a TA with nothing in flight takes a spare one, so it is not
  // held up by them; the hung TAs' further messages are answered busy.
  unsigned share = workers > 1 ? workers / 2 : 1;
  Ta_calls::Verdict v = room == Room::kNone ? Ta_calls::kBusy
                                            : ta_calls().admit(e->arg1, share, room == Room::kSpare);
  if (v == Ta_calls::kAdmitted) return false;
  client_records().answer(e->arg1, v == Ta_calls::kNoRoom ? kTeeErrorOutOfMemory : kTeeErrorBusy);
  return true;
}

void trigger(nq_entry *e) {
  if (e->sub_command != NQ_TRIGGER_VFS_SHM) return;
  Tz_service &vfs = service(kTzVfs);
  {
    std::lock_guard<std::mutex> l(vfs.words_mu);
    vfs.answer1 = e->arg1;
    vfs.answer2 = e->arg2;
  }
  vfs.announced.store(true);
  GATE_LOG(3, "trigger start\n");
  l4_cap_idx_t key = find_cap("TZ_key");
  if (l4_is_valid_cap(key)) call_words(key, {kSeckeyWriteLogKey});
  GATE_LOG(3, "trigger end\n");
}

void ree_answer(nq_entry *e) {
  if (e->sub_command == NQ_REE_ANSWER_TIME) {
    Tz_service &t = service(kTzReetime);
    if (!t.pending.load()) {
      GATE_ERR("time answer without a request: ignored\n");
      return;
    }
    {
      std::lock_guard<std::mutex> l(t.words_mu);
      t.answer1 = e->arg2;
      t.answer2 = e->arg3;
    }
    ree_release(t);
  } else if (e->sub_command == NQ_REE_ANSWER_VFS) {
    if (!ree_release(service(kTzVfs))) GATE_ERR("file answer without a request: ignored\n");
  }
}

void handle_config_request(nq_entry *e) {
  if (e->sub_command != NQ_CONFIG_LOG_LEVEL) {
    GATE_ERR("Invalid configuration request !!!\n");
    return;
  }
  uint32_t level = uint32_t(e->arg1);
  if (level > 7) {
    GATE_ERR("beyond the log level config range [%d] \n", int(level));
    return;
  }
  smc_call(SMC_SET_LOG_LEVEL, level, 0);
}

void register_handlers() {
  Dispatcher &d = Dispatcher::get();
  d.register_request(NQ_DRIVER_INIT, true, driver_init);
  d.register_request(NQ_TRIGGER, true, trigger);
  d.register_request(NQ_CORE_TEE_GO, true, core_tee_go);
  d.register_request(NQ_CLIENT_API, true, handle_clientapi_request, clientapi_busy);
  d.register_request(NQ_DRIVER_CALL, true, driver_call);
  d.register_request(NQ_CONFIG, true, handle_config_request);
  d.register_inline(NQ_REE_ANSWER, ree_answer);
}

}  // namespace gate
