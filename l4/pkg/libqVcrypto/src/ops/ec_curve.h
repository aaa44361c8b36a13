// The nine named curves of the EC operations.
#ifndef QV_CRYPTO_EC_CURVE_H
#define QV_CRYPTO_EC_CURVE_H

#include <mbedtls/ecp.h>
#include <stdint.h>

namespace qv::ec {

constexpr uint32_t kCurveCount = 9;

// A curve group, freed with the object.
class Curve {
 public:
  Curve() { mbedtls_ecp_group_init(&grp_); }
  ~Curve() { mbedtls_ecp_group_free(&grp_); }
  Curve(const Curve &) = delete;
  Curve &operator=(const Curve &) = delete;

  // index in the order "ECC-192", "ECC-224", "ECC-256", "ECC-384",
  // "ECC-521", "BP-224", "BP-256", "BP-384", "BP-512". False for another
  // index or no memory.
  bool Load(uint32_t index);
  mbedtls_ecp_group *group() { return &grp_; }
  // Bytes of the field prime: the size of a coordinate.
  uint32_t coordinate_bytes() const { return static_cast<uint32_t>((grp_.pbits + 7) / 8); }

 private:
  mbedtls_ecp_group grp_;
};

}  // namespace qv::ec

#endif
