#include "core_arch.h"

// user_regs_struct: 27 words, rip the 17th, rsp the 20th.
const oxd_core_arch kCoreArchX86_64 = {"x86_64", 62, 27 * 8, 336, 19, 16};
