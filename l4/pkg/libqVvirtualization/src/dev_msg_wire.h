// The packed device message in the message registers: message byte k is
// byte k of the register area, registers taken as 32-bit little-endian
// words in every build. Only the first 63 words (252 bytes) are used.
#pragma once

#include <l4/sys/utcb.h>
#include <tvm_dev_msg.h>

namespace taskvm {

constexpr unsigned kWireBytes = 252;
constexpr unsigned kWireWords = kWireBytes / 4;

// Writes the header byte, the length byte and len data bytes as message
// bytes 0.. and returns the number of words they take (at least 1).
unsigned wire_put(l4_utcb_t *u, uint8_t header, uint8_t len, uint8_t const *data);

// Message byte k of a message that carried the given number of words; a
// byte past those words or past byte 252 reads as 0.
uint8_t wire_byte(l4_utcb_t const *u, unsigned k, unsigned words);

// Copies len message bytes from byte 2 on to out.
void wire_get_data(l4_utcb_t const *u, unsigned words, unsigned len, uint8_t *out);

// Map item of one capability with all four rights, at word position pos.
void wire_put_map_item(l4_utcb_t *u, unsigned pos, uint32_t sel);

}  // namespace taskvm
