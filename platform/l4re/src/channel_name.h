// The name a server gives each reply channel it takes: an abstract socket
// name of its own process, bound on its end of the channel, so the caller's
// end shows whose it is (<l4/host/call_partner.h>).
#pragma once

#include <stdint.h>
#include <sys/types.h>

namespace l4host {

// Names the server's end of a reply channel; a channel that cannot be named
// stays as it was (waits on it count as nobody's service).
void name_channel(int fd);

// The name's parts: the naming task and its number for the channel.
struct Channel_name {
  pid_t server;
  uint64_t number;
};
// Of the socket name a getsockname or getpeername call gave; false when it
// is no channel name.
bool parse_channel_name(char const *path, unsigned len, Channel_name *n);

}  // namespace l4host
