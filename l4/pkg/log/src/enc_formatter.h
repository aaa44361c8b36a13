// The formatter of qv_pf_log_msg with encryption on (declared in the public
// header, which drel_printf_va of the driver framework shares).
#pragma once

#include "qv_pf_log_enc.h"
