// The DER writer: each element is written just below the write position.
#include <string.h>

#include <vector>

#include "ps_asn_write.h"

namespace {

// Writes DER elements from the end of a buffer towards its start. *pp marks the first byte already
// written; a writer moves it down and returns the number of bytes added, or a negative code.
// Content therefore goes first, then length, then tag, and callers add up the counts to know what
// a header must cover. Bytes reach the buffer through Put, which checks the space down to limit
// before it moves the position.
bool Fits(unsigned char *const *pp, const unsigned char *limit, size_t n) {
  return *pp >= limit && static_cast<size_t>(*pp - limit) >= n;
}

int Put(unsigned char **pp, const unsigned char *limit, const unsigned char *src, size_t n) {
  if (!Fits(pp, limit, n)) return PS_LIMIT_FAIL;
  *pp -= n;
  // The size check lets a null source through for an empty write, since memmove must not get a
  // null pointer.
  if (n > 0) memmove(*pp, src, n);
  return static_cast<int>(n);
}

// Must agree with the forms setAsnLength chooses, because space checks rely on it. It holds for
// lengths up to 0xFFFF, the largest setAsnLength accepts.
size_t LengthSize(uint32_t len) { return len < 128 ? 1 : len < 256 ? 2 : 3; }

// Content bytes, then their length and the tag, as one element.
int PutTagged(unsigned char **pp, const unsigned char *limit, int tag, const unsigned char *src,
              size_t n) {
  if (n > 0xFFFF) return PS_ARG_FAIL;
  // Space for the whole element is checked first, so a failure leaves the position unmoved and the
  // three writes below cannot run out. For 200 content bytes that is 200 + 2 + 1 = 203.
  if (!Fits(pp, limit, n + LengthSize(static_cast<uint32_t>(n)) + 1)) return PS_LIMIT_FAIL;
  int total = Put(pp, limit, src, n);
  total += setAsnLength(pp, limit, static_cast<uint32_t>(n));
  total += setAsnTag(pp, limit, tag);
  return total;
}

}  // namespace

extern "C" int setAsnRawData(unsigned char **pp, const unsigned char *limit, const void *src,
                             int len) {
  // Null is accepted with a length of zero; that writes nothing and returns 0.
  if (len < 0 || (src == nullptr && len > 0)) return PS_ARG_FAIL;
  return Put(pp, limit, static_cast<const unsigned char *>(src), static_cast<size_t>(len));
}

extern "C" int setAsnLength(unsigned char **pp, const unsigned char *limit, uint32_t len) {
  unsigned char b[3];
  // DER demands the shortest form: one byte up to 127, 0x81 plus one byte up to 255, 0x82 plus two
  // bytes, high byte first, up to 65535. 300 becomes 82 01 2C.
  if (len < 128) {
    b[0] = static_cast<unsigned char>(len);
    return Put(pp, limit, b, 1);
  }
  if (len < 256) {
    b[0] = 0x81;
    b[1] = static_cast<unsigned char>(len);
    return Put(pp, limit, b, 2);
  }
  if (len > 0xFFFF) return PS_ARG_FAIL;
  b[0] = 0x82;
  b[1] = static_cast<unsigned char>(len >> 8);
  b[2] = static_cast<unsigned char>(len);
  return Put(pp, limit, b, 3);
}

extern "C" int setAsnTag(unsigned char **pp, const unsigned char *limit, int tag) {
  unsigned char b = static_cast<unsigned char>(tag);
  return Put(pp, limit, &b, 1);
}

extern "C" int setAsnBig(psPool_t *pool, unsigned char **pp, const unsigned char *limit,
                         const pstm_int *big) {
  if (big == nullptr) return PS_ARG_FAIL;
  const int n = pstm_unsigned_bin_size(big);
  // One spare zero byte in front of the number serves either as the sign byte or, for zero, as the
  // only content byte.
  std::vector<unsigned char> buf(static_cast<size_t>(n) + 1, 0);
  size_t start = 1;
  if (n > 0) pstm_to_unsigned_bin(pool, big, buf.data() + 1);
  // 0x80 would read as negative, so it goes out as 00 80, while 0x7F skips the spare byte. Testing
  // n == 0 first keeps buf[1] from being read when it does not exist.
  if (n == 0 || (big->sign == PSTM_ZPOS && (buf[1] & 0x80) != 0)) start = 0;  // 0x00 sign byte
  return PutTagged(pp, limit, 0x02, buf.data() + start, buf.size() - start);
}

// Writes only the header over len bytes already in place and returns the header's size, without
// len.
extern "C" int setAsnSequence(unsigned char **pp, const unsigned char *limit, uint32_t len) {
  if (len > 0xFFFF) return PS_ARG_FAIL;
  if (!Fits(pp, limit, LengthSize(len) + 1)) return PS_LIMIT_FAIL;
  int total = setAsnLength(pp, limit, len);
  return total + setAsnTag(pp, limit, 0x30);
}

extern "C" int setAsnNull(unsigned char **pp, const unsigned char *limit) {
  static const unsigned char kNull[] = {0x05, 0x00};
  return Put(pp, limit, kNull, sizeof(kNull));
}

extern "C" int setAsnOID(unsigned char **pp, const unsigned char *limit, const unsigned char *oid,
                         int len) {
  if (oid == nullptr || len <= 0) return PS_ARG_FAIL;
  return PutTagged(pp, limit, 0x06, oid, static_cast<size_t>(len));
}

extern "C" int setAsnAlgorithmIdentifier(unsigned char **pp, const unsigned char *limit,
                                         const unsigned char *oid, int len, int params_len) {
  if (oid == nullptr || len <= 0 || len > 127 || params_len < 0) return PS_ARG_FAIL;
  // params_len counts parameter bytes the caller has already written; zero means a NULL of two
  // bytes is added here. A 7-byte OID over 10 parameter bytes gives 7 + 2 + 10 = 19.
  const size_t content = static_cast<size_t>(len) + 2 + (params_len == 0 ? 2 : params_len);
  if (!Fits(pp, limit, content - static_cast<size_t>(params_len) +
                           LengthSize(static_cast<uint32_t>(content)) + 1))
    return PS_LIMIT_FAIL;
  int total = params_len;
  if (params_len == 0) total += setAsnNull(pp, limit);
  total += setAsnOID(pp, limit, oid, len);
  // The header covers the parameters, but the returned count leaves them out because the caller
  // has counted them: in the example 9 + 2 = 11, not 21.
  return total - params_len + setAsnSequence(pp, limit, static_cast<uint32_t>(total));
}

extern "C" int setAsnBool(unsigned char **pp, const unsigned char *limit, int value) {
  // DER allows only 0xFF for TRUE, so other non-zero values are normalised.
  const unsigned char b[] = {0x01, 0x01, static_cast<unsigned char>(value != 0 ? 0xFF : 0x00)};
  return Put(pp, limit, b, sizeof(b));
}

extern "C" int setAsnInteger(unsigned char **pp, const unsigned char *limit, int value) {
  if (value < -128 || value > 255) return PS_ARG_FAIL;
  const unsigned char low = static_cast<unsigned char>(value);
  // Only positive values need the extra zero: 200 becomes 00 C8, whereas -1 is rightly the single
  // byte FF.
  if (value > 0 && (low & 0x80) != 0) {
    const unsigned char b[] = {0x02, 0x02, 0x00, low};
    return Put(pp, limit, b, sizeof(b));
  }
  const unsigned char b[] = {0x02, 0x01, low};
  return Put(pp, limit, b, sizeof(b));
}

extern "C" int setAsnBitString(unsigned char **pp, const unsigned char *limit,
                               const unsigned char *bits, int nbits) {
  if (nbits < 0 || (bits == nullptr && nbits > 0)) return PS_ARG_FAIL;
  const size_t bytes = (static_cast<size_t>(nbits) + 7) / 8;
  std::vector<unsigned char> content(bytes + 1);
  // The first content byte is the number of unused bits in the last one: 12 bits take 2 bytes and
  // leave 4. The unused bits themselves are copied as given.
  content[0] = static_cast<unsigned char>(8 * bytes - static_cast<size_t>(nbits));
  if (bytes > 0) memcpy(content.data() + 1, bits, bytes);
  return PutTagged(pp, limit, 0x03, content.data(), content.size());
}

extern "C" int setAsnConstructedOctetString(unsigned char **pp, const unsigned char *limit,
                                            const unsigned char *data, int len) {
  if (len < 0 || (data == nullptr && len > 0)) return PS_ARG_FAIL;
  // Despite the name, tag 0x04 is the primitive OCTET STRING.
  return PutTagged(pp, limit, 0x04, data, static_cast<size_t>(len));
}
