// The pool is memory the normal world keeps writing to: the record is checked
// on one private copy and only results are written back.
#include "client_request.h"

#include <string.h>

#include "loader_log.h"
#include "msg_params.h"
#include "optee_msg.h"

namespace {

constexpr uint64_t kRecordAlign = 8;

// Where the results go in the record.
struct Record {
  uint8_t *base;

  void store(size_t off, uint32_t v) const { memcpy(base + off, &v, sizeof(v)); }
  void result(TEE_Result ret, uint32_t origin) const {
    store(offsetof(optee_msg_arg, ret), ret);
    store(offsetof(optee_msg_arg, ret_origin), origin);
  }
  void session(uint32_t s) const { store(offsetof(optee_msg_arg, session), s); }
  uint8_t *params(uint32_t first) const {
    return base + sizeof(optee_msg_arg) + first * sizeof(optee_msg_param);
  }
};

// The normal world's mark on the record of an open whose client went
// away, read at each look while the open is under way: the word is the
// normal world's to write at any time, so it is read whole, and only the
// mark itself says gone.
class Record_presence : public Client_presence {
 public:
  explicit Record_presence(Record const &rec)
      : word_(reinterpret_cast<uint32_t const *>(rec.base + offsetof(optee_msg_arg, client_gone))) {}
  bool gone() const override { return __atomic_load_n(word_, __ATOMIC_ACQUIRE) == OPTEE_MSG_CLIENT_GONE; }

 private:
  uint32_t const *word_;
};

bool login_known(uint32_t login) {
  switch (login) {
    case TEE_LOGIN_PUBLIC:
    case TEE_LOGIN_USER:
    case TEE_LOGIN_GROUP:
    case TEE_LOGIN_APPLICATION:
    case TEE_LOGIN_APPLICATION_USER:
    case TEE_LOGIN_APPLICATION_GROUP:
      return true;
    default:
      return false;
  }
}

// Value a then value b of a meta parameter, in memory order, are the UUID's
// sixteen octets in RFC 4122 order.
TEE_UUID uuid_from_octets(optee_msg_param const &p) {
  uint8_t o[16];
  memcpy(o, &p.a, 8);
  memcpy(o + 8, &p.b, 8);
  TEE_UUID u;
  u.timeLow = uint32_t(o[0]) << 24 | uint32_t(o[1]) << 16 | uint32_t(o[2]) << 8 | o[3];
  u.timeMid = static_cast<uint16_t>(o[4] << 8 | o[5]);
  u.timeHiAndVersion = static_cast<uint16_t>(o[6] << 8 | o[7]);
  memcpy(u.clockSeqAndNode, o + 8, 8);
  return u;
}

void open_session(shm_pool const &pool, client_context *ctx, Record const &rec,
                  optee_msg_param const *p, uint32_t n) {
  rec.session(0);
  if (n < OPTEE_MSG_OPEN_META_PARAMS || n - OPTEE_MSG_OPEN_META_PARAMS > OPTEE_MSG_MAX_TA_PARAMS ||
      p[0].attr != OPTEE_MSG_ATTR_META_VALUE_INPUT || p[1].attr != OPTEE_MSG_ATTR_META_VALUE_INPUT ||
      !login_known(static_cast<uint32_t>(p[1].c))) {
    rec.result(TEE_ERROR_BAD_PARAMETERS, TEE_ORIGIN_TEE);
    return;
  }
  client_identity id = {};
  id.uuid = uuid_from_octets(p[0]);
  id.login = static_cast<uint32_t>(p[1].c);
  if (id.login != TEE_LOGIN_PUBLIC) id.client_uuid = uuid_from_octets(p[1]);

  uint32_t ta_n = n - OPTEE_MSG_OPEN_META_PARAMS;
  TEE_Param params[4];
  uint32_t types;
  if (set_mem_param(pool, p + OPTEE_MSG_OPEN_META_PARAMS, ta_n, params, &types) != TEE_SUCCESS) {
    rec.result(TEE_ERROR_BAD_PARAMETERS, TEE_ORIGIN_TEE);
    return;
  }
  uint32_t session = 0;
  uint32_t origin = TEE_ORIGIN_TEE;
  Record_presence client(rec);
  TEE_Result ret = TEE_OpenSession(ctx, &id, types, params, &session, &origin, &client);
  copy_back_params(rec.params(OPTEE_MSG_OPEN_META_PARAMS), ta_n, types, params);
  rec.result(ret, origin);
  rec.session(ret == TEE_SUCCESS ? session : 0);
}

void invoke_command(shm_pool const &pool, Record const &rec, optee_msg_arg const &arg,
                    optee_msg_param const *p, uint32_t n) {
  TEE_Param params[4];
  uint32_t types;
  if (n > OPTEE_MSG_MAX_TA_PARAMS || set_mem_param(pool, p, n, params, &types) != TEE_SUCCESS) {
    rec.result(TEE_ERROR_BAD_PARAMETERS, TEE_ORIGIN_TEE);
    return;
  }
  uint32_t origin = TEE_ORIGIN_TEE;
  TEE_Result ret = TEE_InvokeCommand(arg.session, arg.func, types, params, &origin);
  copy_back_params(rec.params(0), n, types, params);
  rec.result(ret, origin);
}

void close_session(Record const &rec, optee_msg_arg const &arg, uint32_t n) {
  if (n != 0) {
    rec.result(TEE_ERROR_BAD_PARAMETERS, TEE_ORIGIN_TEE);
    return;
  }
  TEE_CloseSession(arg.session);
  rec.result(TEE_SUCCESS, TEE_ORIGIN_TEE);
}

}  // namespace

void handle_client_request(shm_pool const &pool, client_context *ctx, uint64_t pa,
                           uint32_t size_word) {
  if (pa % kRecordAlign != 0 || !pool.check_value(pa, sizeof(optee_msg_arg))) {
    ZTA_LOADER_ERR("Bad arg address 0x%llx\n", static_cast<unsigned long long>(pa));
    return;
  }
  Record rec{pool.local(pa)};
  optee_msg_arg arg;
  memcpy(&arg, rec.base, sizeof(arg));
  uint32_t const n = arg.num_params;  // read once, from the copy
  if (!pool.check_value(pa, optee_msg_record_size(n))) {
    ZTA_LOADER_ERR("Bad arg address 0x%llx\n", static_cast<unsigned long long>(pa));
    return;
  }
  qv_pf_log_msg(ZTA_LOG_DEBUG, "Handle client request: cmd %u phy_addr 0x%llx, size 0x%x\n", arg.cmd,
                static_cast<unsigned long long>(pa), size_word);

  // At most the meta pair and four TA parameters are ever read; larger
  // counts are refused below without being copied.
  constexpr uint32_t kMaxRead = OPTEE_MSG_OPEN_META_PARAMS + OPTEE_MSG_MAX_TA_PARAMS;
  optee_msg_param p[kMaxRead] = {};
  memcpy(p, rec.params(0), (n < kMaxRead ? n : kMaxRead) * sizeof(optee_msg_param));

  switch (arg.cmd) {
    case OPTEE_MSG_CMD_OPEN_SESSION:
      open_session(pool, ctx, rec, p, n);
      break;
    case OPTEE_MSG_CMD_INVOKE_COMMAND:
      invoke_command(pool, rec, arg, p, n);
      break;
    case OPTEE_MSG_CMD_CLOSE_SESSION:
      close_session(rec, arg, n);
      break;
    default:
      // A driver that zeroed ret must not read success.
      ZTA_LOADER_ERR("Unknown client request cmd 0x%x\n", arg.cmd);
      rec.result(TEE_ERROR_BAD_PARAMETERS, TEE_ORIGIN_TEE);
      break;
  }
}
