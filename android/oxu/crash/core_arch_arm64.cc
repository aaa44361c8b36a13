#include "core_arch.h"

// user_pt_regs: x0-x30, sp, pc, pstate.
const oxd_core_arch kCoreArchArm64 = {"arm64", 183, 34 * 8, 392, 31, 32};
