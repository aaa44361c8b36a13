// The storage server program's log lines (the same form as the block
// layer's).
#pragma once

#include "rpmb_log.h"

#define SST_LOG RPMB_LOG
#define SST_ERR RPMB_ERR
