// Releasing a session: both capabilities removed from the task, their slots
// returned, the record freed.
#pragma once

#include "drel_drv.h"

void drel_session_release(Driver_session *s);
