// How long the driver waits for a client message's echo before it
// withdraws the message: the setting NW_GIVE_UP_MS, in milliseconds
// (1-3600000; no setting keeps 60000). Tests shorten it rather than wait
// out a minute.
#pragma once

#include <string>

// The give-up time in milliseconds, or 0 when the setting is not a
// number of milliseconds in range; *why says then what is wrong.
long give_up_ms_setting(std::string *why);
