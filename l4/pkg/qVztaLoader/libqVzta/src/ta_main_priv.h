// Pieces shared by the TA's main and its crash handler.
#pragma once

#include "zta_ctrl_obj.h"

#define ZTA_LOG_ERR(func, fmt, ...) \
  log_msg(2, 5, "[%s:%d/%s] <err> %s" fmt, __FILE__, __LINE__, func, "", ##__VA_ARGS__)

enum : int { kTaExitValue = 0xDEAD };

// Binds "tee_server" to the main thread for obj; false (logged) on failure.
bool register_tee_server(Server &server, Zta_ctrl_obj *obj, char const *func);

extern "C" void ta_panic(int sig);
// Whether the crash handler has run: the client gate, which stays bound to
// the main thread's first object, then answers as a crashed TA does.
bool ta_crashed();
// The end of a crashed TA once it is told to quit.
[[noreturn]] void ta_crash_exit();
