// For test clients of the client socket that make its messages byte by
// byte, as a foreign client would, rather than with the protocol's own
// structures: little-endian words at their offsets, and a bare request.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace nw_test {

inline void put32(std::string *msg, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*msg)[at + i] = char(v >> (8 * i));
}

inline uint32_t get32(std::string const &msg, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t(uint8_t(msg[at + i])) << (8 * i);
  return v;
}

// A 136-byte request: the magic, the command, the function word and the
// session; no UUID, no parameters.
inline std::string client_request(uint32_t cmd, uint32_t func, uint32_t session) {
  std::string msg(136, '\0');
  put32(&msg, 0, 0x4C43574E);
  put32(&msg, 4, cmd);
  put32(&msg, 8, func);
  put32(&msg, 12, session);
  return msg;
}

}  // namespace nw_test
