// Backward DER building: a run of elements written from last to first, whose
// byte count is kept so that a header can be put over them.
#ifndef QV_CRYPTO_KEYFORMAT_DER_BUILDER_H
#define QV_CRYPTO_KEYFORMAT_DER_BUILDER_H

#include <stdint.h>

#include "ps_asn_write.h"

namespace qv {

class DerBuilder {
 public:
  DerBuilder(unsigned char **pp, const unsigned char *limit) : pp_(pp), limit_(limit) {}

  // Runs write(pp, limit) unless an earlier step failed; adds its count.
  template <typename F>
  DerBuilder &Add(F &&write) {
    if (rc_ >= 0) Count(write(pp_, limit_));
    return *this;
  }
  // Adds bytes a nested builder (on the same cursor) wrote, or its error.
  DerBuilder &Take(const DerBuilder &inner) {
    if (rc_ >= 0) Count(inner.result());
    return *this;
  }
  // Length and tag over everything written so far.
  DerBuilder &Wrap(int tag) {
    if (rc_ < 0) return *this;
    const uint32_t len = static_cast<uint32_t>(rc_);
    Count(setAsnLength(pp_, limit_, len));
    if (rc_ >= 0) Count(setAsnTag(pp_, limit_, tag));
    return *this;
  }
  int result() const { return rc_; }
  unsigned char **cursor() const { return pp_; }
  const unsigned char *limit() const { return limit_; }

 private:
  void Count(int n) { rc_ = n < 0 ? n : rc_ + n; }
  unsigned char **pp_;
  const unsigned char *limit_;
  int rc_ = 0;
};

}  // namespace qv

#endif
