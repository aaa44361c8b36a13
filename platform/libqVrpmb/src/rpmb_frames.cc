#include "rpmb_frames.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "rpmb_emulator.h"

namespace qv_rpmb {
namespace {

// JEDEC RPMB data frame: 512 bytes, fields big-endian.
constexpr size_t kFrame = 512;
constexpr size_t kKeyMacAt = 196, kDataAt = 228, kNonceAt = 484, kCounterAt = 500, kAddressAt = 504,
                 kCountAt = 506, kResultAt = 508, kTypeAt = 510;
constexpr uint16_t kReqProgram = 0x0001, kReqCounter = 0x0002, kReqWrite = 0x0003, kReqRead = 0x0004;
constexpr uint16_t kRespProgram = 0x0100, kRespCounter = 0x0200, kRespWrite = 0x0300, kRespRead = 0x0400;
enum : uint16_t { kOk = 0, kAuthFailure = 2, kCounterFailure = 3, kAddressFailure = 4, kWriteFailure = 5, kNoKey = 7 };
// Counter failures come from other writers of the device between our counter
// read and our write; a few fresh tries settle them.
constexpr int kCounterTries = 10;

void put_be(uint8_t *p, uint32_t v, unsigned n) {
  for (unsigned i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(v >> (8 * (n - 1 - i)));
}
uint32_t get_be(const uint8_t *p, unsigned n) {
  uint32_t v = 0;
  for (unsigned i = 0; i < n; ++i) v = v << 8 | p[i];
  return v;
}

// HMAC-SHA256 under the key over bytes 228-511 of n frames.
bool frames_mac(const Key &key, const uint8_t *frames, size_t n, uint8_t mac[32]) {
  std::vector<uint8_t> span;
  span.reserve(n * (kFrame - kDataAt));
  for (size_t i = 0; i < n; ++i)
    span.insert(span.end(), frames + i * kFrame + kDataAt, frames + (i + 1) * kFrame);
  unsigned len = 0;
  bool ok = HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), span.data(), span.size(), mac,
                 &len) != nullptr &&
            len == 32;
  OPENSSL_cleanse(span.data(), span.size());
  return ok;
}

bool mac_matches(const Key &key, const uint8_t *frames, size_t n) {
  uint8_t mac[32];
  return frames_mac(key, frames, n, mac) &&
         CRYPTO_memcmp(mac, frames + (n - 1) * kFrame + kKeyMacAt, sizeof mac) == 0;
}

int errno_of_result(uint16_t result) {
  switch (result & 0x7F) {
    case kNoKey: return -ENOKEY;
    case kAuthFailure: return -EBADMSG;
    case kAddressFailure: return -EINVAL;
    default: return -EIO;
  }
}

}  // namespace

int Rpmb_link::command(uint32_t request, uint8_t *frames, size_t n) {
  std::vector<uint8_t> payload(4 + n * kFrame);
  const uint32_t len = static_cast<uint32_t>(n * kFrame);
  std::memcpy(payload.data(), &len, 4);
  std::memcpy(payload.data() + 4, frames, n * kFrame);
  const int32_t r = device_.ioctl(request, payload.data(), payload.size());
  std::memcpy(frames, payload.data() + 4, n * kFrame);
  OPENSSL_cleanse(payload.data(), payload.size());
  if (r < 0) return -EIO;
  return r == static_cast<int32_t>(len) ? 0 : -EIO;
}

int Rpmb_link::read_counter(uint32_t *counter) {
  uint8_t f[kFrame] = {};
  uint8_t nonce[16];
  if (RAND_bytes(nonce, sizeof nonce) != 1) return -EIO;
  std::memcpy(f + kNonceAt, nonce, sizeof nonce);
  put_be(f + kTypeAt, kReqCounter, 2);
  counter_known_ = false;
  int rc = command(nw::RPMB_EMU_READ, f, 1);
  if (rc != 0) return rc;
  if (get_be(f + kTypeAt, 2) != kRespCounter) return -EBADMSG;
  const uint16_t result = static_cast<uint16_t>(get_be(f + kResultAt, 2));
  if ((result & 0x7F) == kNoKey) return -ENOKEY;
  if (!mac_matches(key_, f, 1) || CRYPTO_memcmp(f + kNonceAt, nonce, sizeof nonce) != 0) return -EBADMSG;
  if ((result & 0x7F) != kOk) return errno_of_result(result);
  counter_ = get_be(f + kCounterAt, 4);
  counter_known_ = true;
  if (!start_known_) {
    start_counter_ = counter_;
    start_known_ = true;
  }
  *counter = counter_;
  return 0;
}

int Rpmb_link::program_key() {
  uint8_t f[kFrame] = {};
  std::memcpy(f + kKeyMacAt, key_.data(), key_.size());
  put_be(f + kTypeAt, kReqProgram, 2);
  int rc = command(nw::RPMB_EMU_PROGRAM_KEY, f, 1);
  OPENSSL_cleanse(f + kKeyMacAt, 32);
  if (rc != 0) return rc;
  if (get_be(f + kTypeAt, 2) != kRespProgram) return -EBADMSG;
  return get_be(f + kResultAt, 2) == kOk ? 0 : -EIO;
}

int Rpmb_link::max_write_blocks(uint32_t *blocks) {
  if (max_blocks_ == 0) {
    uint8_t word[4] = {};
    if (device_.ioctl(nw::RPMB_EMU_MAX_BLOCKS, word, sizeof word) < 0) return -EIO;
    uint32_t v = 0;
    std::memcpy(&v, word, 4);
    max_blocks_ = v ? v : 1;
  }
  *blocks = max_blocks_;
  return 0;
}

int Rpmb_link::read(uint32_t first, uint32_t n, uint8_t *out) {
  std::vector<uint8_t> f(n * kFrame, 0);
  uint8_t nonce[16];
  int rc = RAND_bytes(nonce, sizeof nonce) == 1 ? 0 : -EIO;
  if (rc == 0) {
    std::memcpy(&f[kNonceAt], nonce, sizeof nonce);
    put_be(&f[kAddressAt], first, 2);
    put_be(&f[kTypeAt], kReqRead, 2);
    rc = command(nw::RPMB_EMU_READ, f.data(), n);
  }
  for (uint32_t i = 0; rc == 0 && i < n; ++i) {
    const uint8_t *g = &f[i * kFrame];
    const uint16_t result = static_cast<uint16_t>(get_be(g + kResultAt, 2));
    if ((result & 0x7F) == kNoKey) {
      rc = -ENOKEY;
    } else if (get_be(g + kTypeAt, 2) != kRespRead || get_be(g + kAddressAt, 2) != first ||
               CRYPTO_memcmp(g + kNonceAt, nonce, sizeof nonce) != 0) {
      rc = -EBADMSG;
    } else if ((result & 0x7F) != kOk) {
      rc = errno_of_result(result);
    }
  }
  if (rc == 0 && !mac_matches(key_, f.data(), n)) rc = -EBADMSG;
  for (uint32_t i = 0; rc == 0 && i < n; ++i)
    std::memcpy(out + size_t{i} * kDeviceBlock, &f[i * kFrame + kDataAt], kDeviceBlock);
  OPENSSL_cleanse(f.data(), f.size());
  if (rc != 0) std::memset(out, 0, size_t{n} * kDeviceBlock);
  return rc;
}

int Rpmb_link::send_write(const std::vector<uint8_t> &frames) {
  const size_t n = frames.size() / kFrame;
  const uint32_t first = get_be(&frames[kAddressAt], 2), sent = get_be(&frames[kCounterAt], 4);
  // Until the answer is checked, the device's counter is not known and the
  // command may still land.
  pending_ = frames;
  pending_counter_ = sent;
  counter_known_ = false;
  std::vector<uint8_t> f = frames;
  int rc = command(nw::RPMB_EMU_WRITE, f.data(), n);
  if (rc != 0) return rc;
  const uint8_t *res = f.data();
  const uint16_t result = static_cast<uint16_t>(get_be(res + kResultAt, 2));
  if ((result & 0x7F) == kNoKey) return -ENOKEY;
  if (get_be(res + kTypeAt, 2) != kRespWrite || get_be(res + kAddressAt, 2) != first ||
      !mac_matches(key_, res, 1))
    return -EBADMSG;
  if ((result & 0x7F) == kCounterFailure) return 1;  // another writer came first: read it again
  if ((result & 0x7F) != kOk) {
    // The device signed that it did not take the command at the counter it
    // still holds and never will (an address outside it, a block that
    // refuses writes, a spent counter): it is dropped, not sent again before
    // every later write.
    const bool for_good = (result & 0x7F) == kAddressFailure || (result & 0x7F) == kWriteFailure;
    if (for_good && get_be(res + kCounterAt, 4) == sent) {
      pending_.clear();
      counter_ = sent;
      counter_known_ = true;
      refused_counter_ = sent;
      refused_known_ = true;
    }
    return errno_of_result(result);
  }
  // The device counts each write once: any other counter is not its answer
  // to these frames.
  if (get_be(res + kCounterAt, 4) != sent + 1) return -EBADMSG;
  counter_ = sent + 1;
  counter_known_ = true;
  pending_.clear();
  const bool unsure = sent == start_counter_ || (refused_known_ && sent == refused_counter_);
  return unsure ? check_landed(frames) : 0;
}

int Rpmb_link::check_landed(const std::vector<uint8_t> &frames) {
  const uint32_t n = static_cast<uint32_t>(frames.size() / kFrame);
  std::vector<uint8_t> held(size_t{n} * kDeviceBlock);
  int rc = read(get_be(&frames[kAddressAt], 2), n, held.data());
  for (uint32_t i = 0; rc == 0 && i < n; ++i)
    if (std::memcmp(&held[size_t{i} * kDeviceBlock], &frames[i * kFrame + kDataAt], kDeviceBlock) != 0) rc = 1;
  OPENSSL_cleanse(held.data(), held.size());
  return rc;
}

int Rpmb_link::write_command(uint32_t first, uint32_t n, const uint8_t *data) {
  for (int attempt = 0; attempt < kCounterTries; ++attempt) {
    if (!counter_known_) {
      uint32_t c = 0;
      int rc = read_counter(&c);
      if (rc != 0) return rc;
    }
    // The device moved past a pending command's counter: it can no longer
    // land.
    if (!pending_.empty() && pending_counter_ != counter_) pending_.clear();
    const uint32_t sent = counter_;
    std::vector<uint8_t> f(n * kFrame, 0);
    for (uint32_t i = 0; i < n; ++i) {
      uint8_t *g = &f[i * kFrame];
      std::memcpy(g + kDataAt, data + size_t{i} * kDeviceBlock, kDeviceBlock);
      put_be(g + kCounterAt, sent, 4);
      put_be(g + kAddressAt, first, 2);
      put_be(g + kCountAt, n, 2);
      put_be(g + kTypeAt, kReqWrite, 2);
    }
    if (!frames_mac(key_, f.data(), n, &f[(n - 1) * kFrame + kKeyMacAt])) return -EIO;
    // A counter signs one command: while one sent at it may still land, it
    // goes out again as it was before anything else.
    const bool other = !pending_.empty() && pending_ != f;
    const std::vector<uint8_t> out = other ? pending_ : f;
    int rc = send_write(out);
    OPENSSL_cleanse(f.data(), f.size());
    if (rc == 1 || (rc == 0 && other)) continue;  // signed again at the counter the device moved to
    // A held command refused for good fails its own request, not this one.
    if (rc < 0 && other && pending_.empty()) continue;
    return rc;
  }
  return -EIO;
}

int Rpmb_link::write(uint32_t first, uint32_t n, const uint8_t *data) {
  uint32_t max = 0;
  int rc = max_write_blocks(&max);
  for (uint32_t done = 0; rc == 0 && done < n;) {
    const uint32_t step = n - done < max ? n - done : max;
    rc = write_command(first + done, step, data + size_t{done} * kDeviceBlock);
    done += step;
  }
  return rc;
}

}  // namespace qv_rpmb
