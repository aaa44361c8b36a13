// The service's verification step: the strategy, the core and verify_ta on
// the image's Verify_info.
#include <memory>

#include "sec_mgr_tee_core.h"
#include "sec_package_query.h"
#include "sec_verify_info.h"
#include "sec_verify_strategy.h"

namespace {

class Verify_ta_step : public Sec_ta_verify_step {
 public:
  bool ready() override { return Sec_verify_strategy::get() != nullptr; }
  bool applies(const char *name) override { return Sec_verify_strategy::get()->applies_to(name); }
  int verify(const TEE_UUID &uuid, const char *name, l4_cap_idx_t content, uint32_t content_len,
             Sec_ta_mgr_base *manager) override {
    // The core answers verify_ta's questions about the store and the TA
    // identities; asking for it tries the store again.
    Sec_mgr_tee_core::get();
    std::unique_ptr<Verify_info> info(Verify_info::create(uuid, name, content, content_len, manager));
    if (!info) return kQueryNoVerifyInfo;
    return verify_ta(info.get());
  }
};

}  // namespace

Sec_ta_verify_step &sec_verify_ta_step() {
  static Verify_ta_step step;
  return step;
}
