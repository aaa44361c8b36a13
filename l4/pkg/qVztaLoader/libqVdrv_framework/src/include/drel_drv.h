// What a driver TA supplies and what the framework keeps for it: the module
// record, the per-session record, the control-buffer state and the command
// record every driver command carries.
#pragma once

#include <l4/sys/types.h>
#include <stddef.h>
#include <stdint.h>

#include "zta_ta_cfg.h"

struct Driver_session;
struct drel_drv_desc;
struct drel_ctrl_state;

typedef struct drel_drv_desc {
  char name[32];  // NUL-terminated
  uint32_t driver_id;
  int (*init)(struct drel_drv_desc *);
  int (*invoke_command)(Driver_session *, uint32_t command, uint32_t argument);
  int (*ree_command)(uint32_t command, void *control_buffer);
  int (*open_session)(Driver_session *, uint32_t argument, struct drel_ctrl_state *);
  int (*close_session)(Driver_session *);
} drel_drv_desc;

// The driver's record, exported by the driver TA.
extern "C" drel_drv_desc drel_drv_module;

// One open session: created at open, freed at close.
struct Driver_session {
  Driver_session *link[3];     // point at the record itself
  l4_cap_idx_t service_gate;   // the client TA's "ta_service" gate
  l4_cap_idx_t usermap_ds;     // the client TA's user-map dataspace
  // Kept after the five words above: the client TA whose memory the session
  // lends, so a mapping can be held to the TA that invoked the command.
  TEE_UUID client;

  // Two fresh capability slots in a new record, or null.
  static Driver_session *create();
};

// The control buffer the normal world shares, one per driver TA.
typedef struct drel_ctrl_state {
  l4_addr_t va;  // mapped address, 0 when none
  l4_uint64_t pa;
  l4_uint8_t registered;
  Driver_session *current_session;  // of the command being run
} drel_ctrl_state;

// Parameter 0 of every driver command (24 bytes).
typedef struct drel_drv_cmd {
  l4_uint8_t unused0[8];
  union {
    l4_uint64_t pa;  // commands 1 and 2
    struct {
      l4_uint32_t argument;
      l4_uint32_t command;
    } op;
  } u;
  l4_uint32_t size;  // command 1
  l4_uint32_t unused20;
} drel_drv_cmd;

static_assert(sizeof(drel_drv_cmd) == 24, "drel_drv_cmd is 24 bytes");
static_assert(offsetof(drel_drv_cmd, u) == 8, "pa, argument at 8");
static_assert(offsetof(drel_drv_cmd, size) == 16, "size at 16");

#if defined(__arm__)
// The 32-bit target's layouts, which drivers built for it read.
static_assert(offsetof(Driver_session, service_gate) == 12, "service_gate after the links");
static_assert(offsetof(Driver_session, usermap_ds) == 16, "the 20-byte session record");
static_assert(offsetof(drel_ctrl_state, va) == 0, "va first");
static_assert(offsetof(drel_ctrl_state, pa) == 8, "pa");
static_assert(offsetof(drel_ctrl_state, registered) == 16, "registered");
static_assert(offsetof(drel_ctrl_state, current_session) == 20, "current_session");
static_assert(sizeof(drel_ctrl_state) == 24, "control buffer state");
static_assert(offsetof(drel_drv_desc, driver_id) == 32, "driver_id after the name");
static_assert(offsetof(drel_drv_desc, init) == 36, "init");
static_assert(offsetof(drel_drv_desc, close_session) == 52, "close_session");
static_assert(sizeof(drel_drv_desc) == 56, "module record");
#endif

// The commands of TA_InvokeCommandEntryPoint.
enum Drel_command : uint32_t {
  DREL_CMD_GET_DRV_PARAM = 0,
  DREL_CMD_REGISTER_DCI = 1,
  DREL_CMD_FREE_DCI = 2,
  DREL_CMD_NOTIFY_FROM_REE = 3,
  DREL_CMD_DRIVER_OPEN = 4,
  DREL_CMD_DRIVER_IOCTL = 5,
  DREL_CMD_DRIVER_CLOSE = 6,
};

// The only paramTypes the entry points take: memref input, value output.
constexpr uint32_t kDrelParamTypes = 0x25;

enum : uint32_t {
  DREL_ERROR_GENERIC = 0xFFFF0000,
  DREL_ERROR_BAD_PARAMETERS = 0xFFFF0006,
  DREL_ERROR_BAD_STATE = 0xFFFF0007,
  DREL_ERROR_ITEM_NOT_FOUND = 0xFFFF0009,
  DREL_ERROR_NOT_SUPPORTED = 0xFFFF000A,
  DREL_ERROR_OUT_OF_MEMORY = 0xFFFF000C,
};
