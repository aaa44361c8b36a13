/* Error codes of the kernel and the runtime, and of the IPC phases. */
#pragma once

#include <l4/sys/types.h>

enum l4_error_code_t {
  L4_EOK = 0,
  L4_EPERM = 1,
  L4_ENOENT = 2,
  L4_EIO = 5,
  L4_ENOMEM = 12,
  L4_EACCESS = 13,
  L4_EFAULT = 14,
  L4_EBUSY = 16,
  L4_EEXIST = 17,
  L4_EINVAL = 22,
  L4_ERANGE = 34,
  L4_ENOSYS = 38,
  L4_EBADPROTO = 39,
  L4_EIPC_LO = 2000,
  L4_EIPC_HI = 2099,
};

/* IPC error codes (error word & L4_IPC_ERROR_MASK); odd codes are receive-phase errors. */
enum l4_ipc_tcr_error_t {
  L4_IPC_ERROR_MASK = 0x1F,
  L4_IPC_SND_ERR_MASK = 0x01,
  L4_IPC_ENOT_EXISTENT = 0x04, /* partner gone or never there */
  L4_IPC_RETIMEOUT = 0x03,
  L4_IPC_SETIMEOUT = 0x02,
  L4_IPC_RECANCELED = 0x07,
  L4_IPC_SECANCELED = 0x06,
  L4_IPC_REMAPFAILED = 0x09,
  L4_IPC_SEMAPFAILED = 0x08,
  L4_IPC_RESNDPFTO = 0x0B,
  L4_IPC_SERCVPFTO = 0x0A,
  L4_IPC_REABORTED = 0x0F,
  L4_IPC_SEABORTED = 0x0E,
  L4_IPC_REMSGCUT = 0x11,
  L4_IPC_SEMSGCUT = 0x10,
};
