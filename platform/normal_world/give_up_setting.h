// How long the driver waits for a client message's echo before it
// withdraws the message: the setting NW_GIVE_UP_MS, in milliseconds
// (1-3600000; anything else, or no setting, keeps 60000). Tests shorten it
// rather than wait out a minute.
#pragma once

long give_up_ms_setting();
