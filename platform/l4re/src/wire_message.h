// The form of one IPC message on a gate or thread socket. Words are 32-bit
// in every build; capabilities travel as descriptors (SCM_RIGHTS) in the
// order: reply or acknowledgement channel first, then each item's
// descriptors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fd.h"

namespace l4host {

constexpr uint32_t kWireMagic = 0x4C344D31;  // "L4M1"
constexpr unsigned kMaxWords = 63;
constexpr unsigned kMaxItems = 31;
constexpr unsigned kMaxItemFds = 2;

enum Wire_flags : uint32_t {
  kWireHasReply = 1u << 0,  // a call: the first descriptor is its reply channel's far end; an
                            // answer: that end handed back (bit 2 is no longer used)
  kWireWantsAck = 1u << 1,  // a rendezvous send: the first descriptor takes the ack
  kWireRetire = 1u << 3,    // an answer: its server found the channel another task's
};

struct Wire_header {
  uint32_t magic;
  uint32_t tag;     // label, item and word counts as in a message tag
  uint32_t flags;   // Wire_flags
  uint32_t rights;  // the W and S rights of the sender's capability
  uint64_t sender;  // sender thread id
  uint32_t nwords;
  uint32_t nitems;
  uint64_t nonce;   // a call's number; its answer echoes it
};
static_assert(sizeof(Wire_header) == 40, "wire header layout");
static_assert(offsetof(Wire_header, sender) == 16, "wire header layout");
static_assert(offsetof(Wire_header, nonce) == 32, "wire header layout");

struct Wire_item {
  uint32_t control;  // the send item's control word
  uint32_t fpage;    // type and rights bits of the flexpage (no selector)
  uint32_t kind;     // Kind of the object, 0 when nothing travels
  uint32_t nfds;     // descriptors of this item
  uint64_t id;       // object identity (thread id for threads)
};
static_assert(sizeof(Wire_item) == 24, "wire item layout");

constexpr size_t kMaxWireBytes =
    sizeof(Wire_header) + kMaxWords * sizeof(uint32_t) + kMaxItems * sizeof(Wire_item);

// A message with its descriptors, decoded and checked.
struct Message {
  Wire_header hdr{};
  uint32_t words[kMaxWords] = {};
  Wire_item items[kMaxItems] = {};
  Shared_fd channel;                     // new reply channel, or the ack channel
  std::vector<Shared_fd> item_fds[kMaxItems];
};

// Serialises the header, words and items into buf (kMaxWireBytes); returns the size.
size_t encode_message(Message const &m, uint8_t *buf);
// Checks and decodes len bytes; takes ownership of fds in order. False when
// the bytes or the descriptor count do not form a message.
bool decode_message(uint8_t const *buf, size_t len, std::vector<int> &fds, Message &out);

// Sends a message with its descriptors on a seqpacket socket. Returns 0, or
// an errno value (EAGAIN when the socket is full).
int send_message(int sock, Message const &m, int flags);
// Receives one message. Returns 1 with a message, 0 at end of stream, or -errno.
int recv_message(int sock, Message &out, int flags);

}  // namespace l4host
