/* Secure-monitor function identifiers the gate and its neighbours call, and
 * where their results lie in the result words 0-8. The monitor simulator
 * serves the same table. */
#pragma once

#include <stdint.h>

enum smc_function_id : uint32_t {
  SMC_NQ_YIELD = 0x33000000u,
  SMC_NQ_NOTIFY = 0x33000002u,
  SMC_NQ_GET_QUEUE_MEM = 0x33000008u, /* words 5-6 address, 7-8 size */
  SMC_NQ_BOOT_FAILED = 0x3300000Au,
  SMC_NQ_GET_IRQ = 0x33000100u, /* word 0 status, word 1 interrupt */
  SMC_MSG_SELECT_1 = 0xB2000003u,
  SMC_MSG_SELECT_0 = 0xB2000004u,
  SMC_CORE_TEE_START = 0xB2000007u,
  SMC_GET_SECKEY_PAGE = 0xB2000008u, /* words 5-6 address */
  SMC_SET_IRQ_AS_FIQ = 0xB200000Du,
  SMC_SET_IRQ_AS_IRQ = 0xB200000Eu,
  SMC_GET_FEATURES = 0xB2000010u, /* word 3 feature bits */
  SMC_TRIGGER_SGI = 0xB2000012u,
  SMC_SET_PPI_AS_FIQ = 0xB2000013u,
  SMC_SET_PPI_AS_IRQ = 0xB2000014u,
  SMC_SET_LOG_LEVEL = 0x00000010u,
};

/* Feature bits of SMC_GET_FEATURES that together mean prog06 is in use. */
enum : uint32_t { SMC_FEATURE_PROG06 = 0x20u | 0x400u };
