// The daemon's listening sockets: abstract local stream sockets whose
// connections are accepted one per event, and the peer of a connection.
#ifndef OXU_LISTENING_SOCKET_H_
#define OXU_LISTENING_SOCKET_H_

#include <sys/socket.h>

#include <cstddef>

#include "report_generator.h"

// Listens on name in the abstract name space, close-on-exec; -1 on failure
// (errno set).
int oxd_listen_abstract(const char* name);

// Accepts one connection on the generator's socket; -1 on failure, logged as
// "<function>: unable to accept <what> connection (<error>)".
int oxd_accept_connection(oxd_report_generator* generator, const char* function, const char* what);

// The peer's pid, uid and gid; false (errno set) when they cannot be had.
bool oxd_peer_credentials(int connection, struct ucred* cred);

// Reads exactly len bytes unless the peer closes first, all within seconds
// (a limit on the whole read, so a peer sending a byte at a time cannot
// stretch it). The bytes read, -1 on error or time-out (errno set).
int oxd_read_within(int connection, void* buf, size_t len, int seconds);
int oxd_read_within_ms(int connection, void* buf, size_t len, int ms);

#endif  // OXU_LISTENING_SOCKET_H_
