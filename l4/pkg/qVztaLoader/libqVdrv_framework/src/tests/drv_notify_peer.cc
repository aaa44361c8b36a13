// A driver task for the framework's tests.
//   (no argument)   drel_notify_ree once, over the file service it was
//                   given; 0 when the call succeeded, 1 when it failed
//   irq LINE READY  binds LINE through drel_request_irq, writes a byte to
//                   the FIFO READY and waits to be killed
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "drel_api.h"
#include "tee_ta_api.h"

// What a driver TA image and libqVzta would supply.
extern "C" {
drel_drv_desc drel_drv_module = {"notify_drv", 0x1A, nullptr, nullptr, nullptr, nullptr, nullptr};
ta_cfg const *_ta_cfg = nullptr;
TEE_UUID zta_uuid;
TEE_Identity tee_secure_info;
}

namespace {

int hold_line(l4_uint32_t line, char const *ready) {
  if (drel_request_irq(line, [](l4_uint32_t, void *) { return 0; }, 0, 0, nullptr) != 0) return 2;
  int fd = open(ready, O_WRONLY);
  char b = 'r';
  if (fd < 0 || write(fd, &b, 1) != 1) return 3;
  close(fd);
  for (;;) pause();
}

}  // namespace

int main(int argc, char **argv) {
  if (argc >= 4 && !std::strcmp(argv[1], "irq")) return hold_line(l4_uint32_t(std::atoi(argv[2])), argv[3]);
  return drel_notify_ree() == 0 ? 0 : 1;
}
