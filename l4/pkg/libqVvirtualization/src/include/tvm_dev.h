/* Device access: sessions on a device gate and device registration
 * (libtaskvm). */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

enum {
  TVM_DEV_OP_OPEN = 0,
  TVM_DEV_OP_REGISTER = 1,
  TVM_DEV_OP_CLOSE = 2,
  TVM_DEV_OP_UNREGISTER = 3,
};

/* Label of a device that cannot be opened yet, and what tvm_open_dev
 * returns then. */
#define TVM_DEV_NOT_READY_LABEL 0xBEEF
#define TVM_DEV_NOT_READY 0x5EADBEEF

#define TVM_DEV_EFAIL (-7)
#define TVM_DEV_EBADIRQ (-36)
#define TVM_DEV_EBADDEV (-340)
#define TVM_DEV_EOPEN (-341)
#define TVM_DEV_EBADSESSION (-342)

/* Opens a session on the device gate and stores its selector. 0;
 * TVM_DEV_NOT_READY; -4 null output; -340 invalid gate; -341 refused. */
int tvm_open_dev(unsigned long dev, unsigned long *dev_op);
/* Ends the session on the device gate and deletes the session capability.
 * 0 whatever the device answered; -340 invalid gate; -342 invalid
 * session. */
int tvm_close_dev(unsigned long dev, unsigned long dev_op);
/* Registers with the device gate, hands it the interrupt object and stores
 * the registered device's gate. 0; -4; -7; -36 invalid interrupt object;
 * -340 invalid gate. */
int tvm_reg_dev(unsigned long dev, unsigned long sg, unsigned long *dev_gate);
/* Unregisters from the device gate. 0; -7; -340; -342. */
int tvm_unreg_dev(unsigned long dev, unsigned long dev_op);

#ifdef __cplusplus
}
#endif
