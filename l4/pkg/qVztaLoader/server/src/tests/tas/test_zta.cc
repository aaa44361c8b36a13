// A TA for the loader's tests, started from its image by the loader; its
// configuration record (and so its UUID) is the one qv_ta_image gave it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "tee_ta_api.h"
#include "test_zta_cmds.h"
#include "zta_ta_cfg.h"

extern "C" ta_cfg const *_ta_cfg;

namespace {
bool volatile ignore_quit = false;

// A poll of a pipe of its own nobody writes, a wait the platform cannot
// tie to any holder.
[[noreturn]] void poll_own_pipe() {
  int ends[2];
  if (pipe(ends) != 0) pause();
  pollfd f{ends[0], POLLIN, 0};
  for (;;) poll(&f, 1, -1);
}
}

extern "C" {

TEE_Result TA_CreateEntryPoint(void) {
  if (_ta_cfg->uuid.clockSeqAndNode[7] == kZtaHangUnseenAtCreateUuidLast) poll_own_pipe();
  return TEE_SUCCESS;
}

void TA_DestroyEntryPoint(void) {
  // A TA that does not end: the loader has to end it.
  while (ignore_quit) pause();
}

TEE_Result TA_OpenSessionEntryPoint(uint32_t, TEE_Param *, void **ctx) {
  if (_ta_cfg->uuid.clockSeqAndNode[7] == kZtaHangUnseenAtOpenUuidLast) poll_own_pipe();
  *ctx = nullptr;
  return TEE_SUCCESS;
}

void TA_CloseSessionEntryPoint(void *) {}

TEE_Result TA_InvokeCommandEntryPoint(void *, uint32_t cmd, uint32_t, TEE_Param p[4]) {
  switch (cmd) {
    case kZtaCmdEcho: {
      auto const *in = static_cast<uint8_t const *>(p[0].memref.buffer);
      auto *out = static_cast<uint8_t *>(p[1].memref.buffer);
      uint32_t n = p[0].memref.size;
      if (n > p[1].memref.size) return TEE_ERROR_SHORT_BUFFER;
      for (uint32_t i = 0; i < n; ++i) out[i] = in[n - 1 - i];
      p[1].memref.size = n;
      memcpy(&p[2].value.a, &_ta_cfg->uuid, 4);
      memcpy(&p[2].value.b, reinterpret_cast<uint8_t const *>(&_ta_cfg->uuid) + 4, 4);
      return TEE_SUCCESS;
    }
    case kZtaCmdCrash:
      *static_cast<int volatile *>(nullptr) = 1;
      return TEE_SUCCESS;
    case kZtaCmdIgnoreQuit:
      ignore_quit = true;
      return TEE_SUCCESS;
    case kZtaCmdDie:
      kill(getpid(), SIGKILL);
      return TEE_SUCCESS;
    case kZtaCmdHang:
      for (;;) pause();
    case kZtaCmdHangUnseen:
      poll_own_pipe();
    case kZtaCmdHold: {
      std::string path(static_cast<char const *>(p[0].memref.buffer), p[0].memref.size);
      int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
      if (fd < 0) return TEE_ERROR_GENERIC;
      close(fd);
      for (int i = 0; i < 60000 && access(path.c_str(), F_OK) == 0; ++i) {
        timespec ms{0, 1000000};
        nanosleep(&ms, nullptr);
      }
      auto const *in = static_cast<uint8_t const *>(p[1].memref.buffer);
      auto *out = static_cast<uint8_t *>(p[2].memref.buffer);
      uint32_t n = p[1].memref.size < p[2].memref.size ? p[1].memref.size : p[2].memref.size;
      for (uint32_t i = 0; i < n; ++i) out[i] = in[p[1].memref.size - 1 - i];
      p[2].memref.size = n;
      return p[3].value.a;
    }
    default:
      return TEE_ERROR_BAD_PARAMETERS;
  }
}

}  // extern "C"
