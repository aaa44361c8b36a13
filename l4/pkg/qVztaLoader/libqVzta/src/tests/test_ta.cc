// A trusted application for the framework's tests. Its configuration record
// is the one its image carries (qv_ta_image); its commands report what the
// framework handed it.
#include <l4/host/sched_record.h>
#include <l4/re/env>
#include <l4/re/mem_alloc>
#include <l4/re/rm>
#include <l4/re/util/cap_alloc>
#include <link.h>
#include <pthread.h>
#include <string.h>

#include "orlo_vfs.h"
#include "qv_pf_log.h"
#include "tee_ta_api.h"
#include "test_ta_cmds.h"

namespace {

// Session contexts are addresses of this array: full-width pointers in
// the 64-bit trees.
uint8_t contexts[64];
uint32_t next_session = 0;

void *fault(void *) {
  *static_cast<int volatile *>(nullptr) = 1;
  return nullptr;
}

uint32_t volatile *map_test_page() {
  auto ds = L4Re::Util::cap_alloc.alloc<L4Re::Dataspace>();
  if (!ds.is_valid() || L4Re::Env::env()->mem_alloc()->alloc(4096, ds, 0) != 0) return nullptr;
  l4_addr_t a = kTestPageAddr;
  if (L4Re::Env::env()->rm()->attach(&a, 4096, 0, ds, 0, 12) != 0) return nullptr;
  return reinterpret_cast<uint32_t volatile *>(a);
}

// True when the record and its end record lie inside a program header of
// type 0x60000014 of this program, where the loader reads them.
int in_aux_header(dl_phdr_info *info, size_t, void *found) {
  auto at = reinterpret_cast<uintptr_t>(_ta_cfg) - info->dlpi_addr;
  size_t bytes = ta_cfg_bytes(_ta_cfg->version) + 8;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    ElfW(Phdr) const &ph = info->dlpi_phdr[i];
    if (ph.p_type == ZTA_AUX_SEGMENT_TYPE && at >= ph.p_vaddr && at - ph.p_vaddr <= ph.p_filesz &&
        ph.p_filesz - (at - ph.p_vaddr) >= bytes)
      *static_cast<bool *>(found) = true;
  }
  return 1;  // the program itself comes first; libraries do not matter
}

}  // namespace

extern "C" {

TEE_Result TA_CreateEntryPoint(void) { return TEE_SUCCESS; }
void TA_DestroyEntryPoint(void) {}

TEE_Result TA_OpenSessionEntryPoint(uint32_t types, TEE_Param params[4], void **ctx) {
  *ctx = &contexts[next_session++ % sizeof contexts];
  // An input value of kRefuseOpen fails the open; the context still goes back.
  if ((types & 0xF) == 1 && params[0].value.a == kRefuseOpen) return kRefusedResult;
  return TEE_SUCCESS;
}

TEE_Result TA_InvokeCommandEntryPoint(void *ctx, uint32_t cmd, uint32_t, TEE_Param p[4]) {
  switch (cmd) {
    case kCmdReverse: {
      // p0 in, p1 out (reversed), p2 value out: was p1 zero-filled, which
      // open's context came back (kNotAContext for any other pointer).
      bool zero = true;
      auto *out = static_cast<uint8_t *>(p[1].memref.buffer);
      for (uint32_t i = 0; i < p[1].memref.size; ++i) zero = zero && out[i] == 0;
      auto *in = static_cast<uint8_t *>(p[0].memref.buffer);
      uint32_t n = p[0].memref.size;
      for (uint32_t i = 0; i < n; ++i) out[i] = in[n - 1 - i];
      p[1].memref.size = n;
      p[2].value.a = zero;
      auto *c = static_cast<uint8_t *>(ctx);
      p[2].value.b = c >= contexts && c < contexts + sizeof contexts ? uint32_t(c - contexts) : kNotAContext;
      return TEE_SUCCESS;
    }
    case kCmdOverReport:
      p[0].value.a = 7;
      p[0].value.b = 8;
      p[1].memref.size += 8;
      return TEE_SUCCESS;
    case kCmdCaller:
      memcpy(&p[0], &tee_secure_info, 8);
      memcpy(&p[1], reinterpret_cast<uint8_t *>(&tee_secure_info) + 8, 8);
      memcpy(&p[2], reinterpret_cast<uint8_t *>(&tee_secure_info) + 16, 4);
      return TEE_SUCCESS;
    case kCmdSched: {
      l4_sched_param_t sp;
      if (l4host_sched_param_of(L4Re::Env::env()->main_thread().cap(), &sp) != 0) {
        p[0].value.a = p[0].value.b = 0xFFFFFFFF;
      } else {
        p[0].value.a = sp.prio;
        p[0].value.b = sp.quantum;
      }
      p[1].value.a = __quiloft_disable_log_enc_flag;
      return TEE_SUCCESS;
    }
    case kCmdPage: {
      // Stores p0.a in the first word of the TA's dataspace page at
      // kTestPageAddr, answering the word it held before in p1.a.
      static uint32_t volatile *page = map_test_page();
      if (!page) return kRefusedResult;
      p[1].value.a = *page;
      *page = p[0].value.a;
      return TEE_SUCCESS;
    }
    case kCmdConfig: {
      // p0 value out: a = the record lies in the auxiliary header;
      // p1 memref out: the 76 bytes _ta_cfg points at.
      bool found = false;
      dl_iterate_phdr(in_aux_header, &found);
      p[0].value.a = found;
      if (p[1].memref.size < sizeof(ta_cfg)) return TEE_ERROR_SHORT_BUFFER;
      memcpy(p[1].memref.buffer, _ta_cfg, sizeof(ta_cfg));
      p[1].memref.size = sizeof(ta_cfg);
      return TEE_SUCCESS;
    }
    case kCmdCrash:
      *static_cast<int volatile *>(nullptr) = 1;
      return TEE_SUCCESS;
    case kCmdCrashThread: {
      pthread_t t;
      if (pthread_create(&t, nullptr, fault, nullptr) != 0) return kRefusedResult;
      pthread_detach(t);
      return TEE_SUCCESS;
    }
    case kCmdCrashInVfs:
      // A path the library reads with the lock already taken.
      ORLO_VFS_open(reinterpret_cast<char const *>(16), 0, 0);
      return TEE_SUCCESS;
    default:
      return kRefusedResult;
  }
}

void TA_CloseSessionEntryPoint(void *) {}
}
