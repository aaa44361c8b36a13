/*
 * Answers a VSD request by decoding it, running the package query and replying with the image's
 * dataspace. The object holds on to the latest image's capability, because the reply is sent only
 * after dispatch has returned.
 */
#include "verify_namespace.h"

#include <l4/re/c/util/cap_alloc.h>
#include <l4/sys/kobject.h>

#include "sec_log.h"
#include "vsd_request.h"

namespace {

constexpr char kModule[] = "verify_namespace";

struct Hold {
  explicit Hold(pthread_mutex_t &m) : m_(m) { pthread_mutex_lock(&m_); }
  ~Hold() { pthread_mutex_unlock(&m_); }
  pthread_mutex_t &m_;
};

}  // namespace

Verify_namespace::~Verify_namespace() {
  if (l4_is_valid_cap(previous_)) l4re_util_cap_free_um(previous_);
}

void Verify_namespace::keep_content(l4_cap_idx_t content) {
  // A query that loaded nothing passes an invalid capability, which still releases the previous
  // image.
  if (l4_is_valid_cap(previous_)) {
    l4re_util_cap_free_um(previous_);
    SEC_LOG_INFO(1, "free previous cap\n");
  }
  previous_ = content;
}

int Verify_namespace::dispatch(l4_umword_t, L4::Ipc::Iostream &ios) {
  Sec_ta_query query;
  const long decoded = vsd_decode_query(ios.tag(), l4_utcb_mr_u(ios.utcb()), &query);
  // A request that does not decode leaves previous_ untouched.
  if (decoded != 0) return static_cast<int>(decoded);

  Hold hold(lock_);
  const int result = package_query_ta(&query, step_);
  const l4_cap_idx_t content = query.content;
  // The client's capability is the one that keeps the image alive.
  if (l4_is_valid_cap(content)) l4_kobject_dec_refcnt(content, 1);
  // This precedes the result test so that an image loaded by a failed query is also released
  // later.
  keep_content(content);
  if (result != 0) {
    SEC_LOG_STEP_ERR(kModule, "ta load failed err:%d\n", result);
    return kVsdRefused;
  }
  SEC_LOG_INFO(1, "Load ta passed!\n");
  ios << L4::Ipc::Snd_fpage(L4::Cap<void>(content), L4_CAP_FPAGE_RW);
  return 0;
}
