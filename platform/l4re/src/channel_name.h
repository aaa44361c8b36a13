// The name a server gives the reply channel of each call it takes: an
// abstract socket name of its own process, bound on its end, so the
// caller's end shows who holds its call (<l4/host/call_partner.h>).
#pragma once

#include <stdint.h>
#include <sys/types.h>

namespace l4host {

// Names the server's end of a reply channel; one that cannot be named
// stays unnamed (a wait on it is shown as held by nobody).
void name_end(int fd);

// The name's parts: the naming task and its number for the channel.
struct Channel_name {
  pid_t server;
  uint64_t number;
};
// Of the socket name a getsockname or getpeername call gave; false when it
// is no channel's name.
bool parse_end_name(char const *path, unsigned len, Channel_name *n);

}  // namespace l4host
