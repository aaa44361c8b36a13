// Passing a descriptor to a client over a local socket.
#ifndef OXU_FD_PASSING_H_
#define OXU_FD_PASSING_H_

// Sends fd (owned, closed here with the caller's errno kept) with a message
// of two zero bytes. The bytes sent, -1 on failure.
int send_file_descriptor(int socket, int fd);

#endif  // OXU_FD_PASSING_H_
