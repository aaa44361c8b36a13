// The two yield threads: each sleeps its period and then gives the monitor
// a yield call, for ever.
#pragma once

#include <pthread.h>

namespace gate {

// Creates a yield thread with the period in milliseconds; false when it
// could not be created.
bool start_yield_thread(long period_ms, pthread_t *out);

}  // namespace gate
