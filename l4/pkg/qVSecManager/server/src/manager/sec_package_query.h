// One TA query of the verification service: find the TA's install location,
// load its image and verify it.
#ifndef QV_SEC_PACKAGE_QUERY_H
#define QV_SEC_PACKAGE_QUERY_H

#include <l4/sys/types.h>
#include <stdint.h>

#include "sec_ta_mgr_base.h"
#include "zta_ta_cfg.h"

constexpr unsigned kSecQueryNameSize = 40;

// Built by the service for each request. The content slot is empty on
// entry; the TA's manager puts the dataspace that holds the image there.
struct Sec_ta_query {
  TEE_UUID uuid;                  // zero unless the request carried one
  char name[kSecQueryNameSize];   // zeroed, at most 39 characters
  uint32_t name_len;
  l4_cap_idx_t content;           // L4_INVALID_CAP until loaded
  uint32_t content_len;           // the image file's length
};

// package_query_ta's result codes besides verify_ta's.
enum Sec_query_result : int {
  kQueryOk = 0,
  kQueryNotInstalled = 12,  // no location, UUID not found or content not loadable
  kQueryNoVerifyInfo = 13,
  kQuerySystemError = 9999,
};

// The verification of a loaded image: the strategy and verify_ta. The
// service uses the real one; tests put their own in its place.
class Sec_ta_verify_step {
 public:
  virtual ~Sec_ta_verify_step() = default;
  // False when there is no verification strategy.
  virtual bool ready() = 0;
  // Whether verification applies to the TA of that name.
  virtual bool applies(const char *name) = 0;
  // verify_ta's result, or kQueryNoVerifyInfo when the image's state cannot
  // be made.
  virtual int verify(const TEE_UUID &uuid, const char *name, l4_cap_idx_t content,
                     uint32_t content_len, Sec_ta_mgr_base *manager) = 0;
};

// Verify_info and verify_ta.
Sec_ta_verify_step &sec_verify_ta_step();

// 0 with the image in query->content; else a result code (Sec_query_result
// or verify_ta's). The content slot may hold a dataspace on failure too:
// the caller owns whatever is there.
int package_query_ta(Sec_ta_query *query, Sec_ta_verify_step &step = sec_verify_ta_step());

#endif
