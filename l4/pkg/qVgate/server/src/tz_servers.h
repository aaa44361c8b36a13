// The server objects of the four services. Requests are read as 32-bit
// words (bytes for TZ_drm_int) from the start of the message registers; the
// dispatch result is the reply label.
#pragma once

#include <l4/cxx/ipc_server>

#include "tz_service.h"

namespace gate {

class TZ_vfs_server : public L4::Server_object {
 public:
  explicit TZ_vfs_server(Tz_service *s) : s_(s) {}
  int dispatch(l4_umword_t obj, L4::Ipc::Iostream &ios) override;

 private:
  Tz_service *s_;
};

class TZ_reetime_server : public L4::Server_object {
 public:
  explicit TZ_reetime_server(Tz_service *s) : s_(s) {}
  int dispatch(l4_umword_t obj, L4::Ipc::Iostream &ios) override;

 private:
  Tz_service *s_;
};

class TZ_msg_server : public L4::Server_object {
 public:
  explicit TZ_msg_server(Tz_service *s) : s_(s) {}
  int dispatch(l4_umword_t obj, L4::Ipc::Iostream &ios) override;

 private:
  void relay(uint32_t word);
  Tz_service *s_;
};

class TZ_drm_server : public L4::Server_object {
 public:
  explicit TZ_drm_server(Tz_service *s) : s_(s) {}
  int dispatch(l4_umword_t obj, L4::Ipc::Iostream &ios) override;

 private:
  Tz_service *s_;
};

}  // namespace gate
