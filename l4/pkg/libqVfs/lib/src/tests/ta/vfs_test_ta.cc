// A TA that keeps files through libqVfs, for the libqVfs tests: linked with
// the TA framework and libqVfs, whose constructor sets it up (and keys the
// file cipher for its "sst_client" partition) before the TA runs. Command
// 1 runs one script line (see vfs_script.cc): its text in parameter 0, the
// result line into parameter 1 (its size set to the text's length).
#include <string.h>

#include <string>

#include "tee_ta_api.h"
#include "vfs_script.h"

extern "C" {

TEE_Result TA_CreateEntryPoint(void) { return TEE_SUCCESS; }
void TA_DestroyEntryPoint(void) {}

TEE_Result TA_OpenSessionEntryPoint(uint32_t, TEE_Param *, void **ctx) {
  *ctx = nullptr;
  return TEE_SUCCESS;
}

void TA_CloseSessionEntryPoint(void *) {}

TEE_Result TA_InvokeCommandEntryPoint(void *, uint32_t cmd, uint32_t, TEE_Param p[4]) {
  if (cmd != 1) return TEE_ERROR_BAD_PARAMETERS;
  std::string line(static_cast<char const *>(p[0].memref.buffer), p[0].memref.size);
  std::string result = vfs_script_line(line);
  if (result.size() > p[1].memref.size) return TEE_ERROR_SHORT_BUFFER;
  memcpy(p[1].memref.buffer, result.data(), result.size());
  p[1].memref.size = uint32_t(result.size());
  return TEE_SUCCESS;
}

}  // extern "C"
