// Storage requests 6 and 7 on an RPMB area.
#include "rpmb_request.h"

#include <cstring>

#include "rpmb_log.h"

namespace sst {

namespace {

// Moves one request's data between a shared buffer and a storage area. check validates the request
// and turns the area's block number into an absolute span. A write then enciphers the buffer in
// place and sends it; a read fetches first and deciphers afterwards. The transfer goes to the
// virtual file or, through with_retries, to the device, and the status travels back with a flag
// saying whether the client gets a reply.
constexpr int kRequestRetries = 11;

// What check lets through. cut means size was shortened to the area's end: the shortened part is
// still moved, and success is then reported as -13.
struct Span {
  uint32_t abs_block;
  uint32_t size;
  bool cut;
};

// The area's blocks from block on, enciphered or deciphered in place.
int cipher(Rpmb_context &ctx, Rpmb_area const &area, Block_key &own, uint8_t *shm, uint32_t size, uint32_t block,
           uint32_t crypto) {
  return encrypt_area(ctx.keys, ctx.tee_key, own, shm, size, area.keystream, area.start / RPMB_BLOCK, block, crypto);
}

// Checks shared by both requests; 0 with the span to move, else a status.
int32_t check(Rpmb_context &ctx, Rpmb_area const &area, bool write, uint32_t block, uint32_t size, uint32_t crypto,
              uint32_t shm_size, Span *span) {
  // A failed binding refresh is tried again on each request; its outcome is read from
  // binding_result just below.
  if (ctx.device.initialised() && ctx.device.binding_result != 0 && ctx.binding_refresh)
    ctx.device.refresh_binding(*ctx.binding_refresh);
  if (!ctx.device.initialised() || ctx.device.binding_result != 0) {
    if (write)
      RPMB_ERR("rpmb init failed, write=%d, flag=%d", int(ctx.device.initialised()), ctx.device.binding_result);
    else
      RPMB_ERR("rpmb init failed, read=%d, flag=%d", int(ctx.device.initialised()), ctx.device.binding_result);
    return -2;
  }
  if (crypto < 1 || crypto > 3) return -22;
  if (write ? !area.writable : !area.readable) return -13;
  RPMB_LOG(2, "blkcnt %#x, data size %#x, rpmb crypto type %#x.", block, size, crypto);
  if (block >= area.blocks) {
    RPMB_ERR("write size %#x is large than block size %#x.", block, area.blocks);
    return -13;
  }
  if (size == 0 || size > shm_size) return -22;
  // Widened before multiplying, so that a large start or block cannot wrap at 32 bits.
  uint64_t from = uint64_t(area.start) + uint64_t(block) * RPMB_BLOCK;
  uint64_t end = uint64_t(area.start) + uint64_t(area.blocks) * RPMB_BLOCK;
  span->abs_block = uint32_t(from / RPMB_BLOCK);
  span->size = size;
  span->cut = false;
  if (from + size > end) {
    if (size < RPMB_BLOCK) {
      RPMB_ERR("%s", write ? "write size is large then the area!" : "read size is large then the area!");
      return -13;
    }
    RPMB_ERR("%s", write ? "write size is large then area end! but single block can be write here."
                   : "read size is large then area end! but single can be read here.");
    // For an area of 4 blocks at start 0, block 3 with size 512 gives from 768 and end 1024, so
    // size becomes 256. Since block is below area.blocks, at least one block is left.
    span->size = uint32_t(end - from);
    span->cut = true;
  }
  // The frame's address field holds 16 bits.
  if (!ctx.device.is_virtual() && span->abs_block + (span->size - 1) / RPMB_BLOCK > 0xFFFF) return -22;
  return 0;
}

// Runs op, retrying counter failures; a failed counter read ends the
// request without reply.
template <typename Op>
Rpmb_status with_retries(Rpmb_context &ctx, bool write, Op op) {
  int r = op();
  // At most 12 runs of op. A device write already makes up to 11 passes within each run, so these
  // retries come on top of those.
  for (int tries = 1; r == RPMB_COUNTER_FAILURE && tries <= kRequestRetries; ++tries) {
    if (ctx.device.read_counter() != 0) {
      RPMB_ERR("send rpmb ioctl brant get cnt failed.");
      return {-1, false};
    }
    if (write)
      RPMB_LOG(3, "[%s-%d]11get a write fail message, sst write try %d times.", __func__, __LINE__, tries);
    else
      RPMB_LOG(3, "[%s-%d]get a read fail message, sst read try %d times.", __func__, __LINE__, tries);
    r = op();
  }
  if (r == RPMB_COUNTER_FAILURE) {
    RPMB_ERR("[%s-%d]sst %s failed errno %#x.", __func__, __LINE__, write ? "write" : "read", r);
  } else if (r != 0 && write && ctx.device.read_counter() != 0) {
    RPMB_ERR("send rpmb ioctl brant get cnt failed.");
    return {-1, false};
  }
  return {r, true};
}

}  // namespace

Rpmb_status rpmb_request_write(Rpmb_context &ctx, Rpmb_area const &area, uint32_t block, uint32_t size,
                               uint32_t crypto, uint8_t *shm, uint32_t shm_size) {
  Span s;
  if (int32_t r = check(ctx, area, true, block, size, crypto, shm_size, &s)) return {r, true};
  Block_key &own = area.key ? *area.key : ctx.tee_key;
  if (crypto == 3 && !area.key) return {-22, true};
  // Done once, outside the retries: each try sends the same enciphered bytes, where a second pass
  // would encipher them again. After a failed write shm no longer holds the plain data.
  if (cipher(ctx, area, own, shm, s.size, block, crypto) != 0) {
    RPMB_ERR("encrypt buffer failed.");
    return {-12, true};
  }
  Rpmb_status st;
  if (ctx.device.is_virtual()) {
    int r = ctx.device.virtual_write(s.abs_block, s.size, shm);
    if (r != 0) RPMB_ERR("rpmb req vfs write failed,errno %#x.", r);
    st = {r, true};
  } else {
    st = with_retries(ctx, true, [&] { return ctx.device.write(uint16_t(s.abs_block), s.size, shm); });
  }
  if (!st.reply) return st;
  if (st.status == 0) std::memset(shm, 0, shm_size < 1024 ? shm_size : 1024);
  // Set only after the clearing above, which depends on status still being 0.
  if (st.status == 0 && s.cut) st.status = -13;
  return st;
}

Rpmb_status rpmb_request_read(Rpmb_context &ctx, Rpmb_area const &area, uint32_t block, uint32_t size,
                              uint32_t crypto, uint8_t *shm, uint32_t shm_size) {
  Span s;
  if (int32_t r = check(ctx, area, false, block, size, crypto, shm_size, &s)) return {r, true};
  // Refused before the transfer, so shm is left as it was.
  if (crypto == 3 && !area.key) return {-22, true};
  Rpmb_status st;
  if (ctx.device.is_virtual())
    st = {ctx.device.virtual_read(s.abs_block, s.size, shm), true};
  else
    st = with_retries(ctx, false, [&] { return ctx.device.read(uint16_t(s.abs_block), s.size, shm); });
  // A failed device read may leave earlier blocks in shm, still enciphered: of three blocks, the
  // first two are copied out before the third is asked for.
  if (!st.reply || st.status != 0) return st;
  Block_key &own = area.key ? *area.key : ctx.tee_key;
  st.status = cipher(ctx, area, own, shm, s.size, block, crypto);
  if (st.status == 0 && s.cut) st.status = -13;
  return st;
}

}  // namespace sst
