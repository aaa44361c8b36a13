// The transport between endpoints: over a connected local stream socket, a
// transaction is one header, the parcel's bytes, and the parcel's
// descriptors as SCM_RIGHTS on the header's first byte; a reply (two-way
// calls only) the same with kind kReply and the handler's status. Reference
// messages (kAcquire, kRelease) carry a header only.
//
// Parcel bytes are records of 32-bit words: scalars as they are, and
// objects (buffers, native handles, binder references) each behind a
// header with a type word, 8-byte aligned. The reader walks them in the
// writer's order and checks every record (type, size, parent, bounds)
// before it hands anything out.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/socket.h>
#include <sys/types.h>
#include <vector>

#include <android-base/unique_fd.h>

namespace android {
namespace hardware {
namespace wire {

constexpr uint32_t kMagic = 0x31425748;  // "HWB1"
constexpr uint32_t kCall = 1;
constexpr uint32_t kReply = 2;
// References to a served object, counted per holding process, which is
// always the kernel's peer of the connection the message came on. A
// process that forwards another's object to a third first asks the owner
// to keep one copy in transit for it (two-way, answered with kReply;
// header.code 0); the third, on reading it, asks the owner to count one
// for itself (header.code holds the pid of the process the copy came
// from, whose copy in transit, if any, the owner then lets go). A proxy
// going away gives back, one-way, every reference it was counted
// (header.code holds the count), and the owner takes back no more than the
// sending process holds.
constexpr uint32_t kAcquire = 3;
// In a kAcquire's flags: the sender does not wait for the answer, and none
// is sent (a copy in transit asked for by a process that must not wait on
// the owner; its receiver's own kAcquire may reach the owner first).
constexpr uint32_t kUnanswered = 1;
constexpr uint32_t kRelease = 4;
// A proxy's death watch: the connection announces itself (answered with
// kReply) and then stays open and silent; the serving process never closes
// it for idleness, so its end means the process ended.
constexpr uint32_t kWatch = 5;
// Is the process there: answered with kReply.
constexpr uint32_t kPing = 6;
// A serving process that cannot take a connection (out of descriptors, no
// thread to serve it) says so with this header and closes it.
constexpr uint32_t kRefused = 7;

// A transaction carries at most this much data and this many descriptors;
// a peer that sends more loses its connection.
constexpr uint32_t kMaxDataSize = 1024 * 1024;
constexpr uint32_t kMaxFds = 253;
// A native handle holds at most this many integers.
constexpr int32_t kMaxHandleInts = 1024;

struct Header {
  uint32_t magic;
  uint32_t kind;
  uint64_t object;
  uint32_t code;
  uint32_t flags;
  int32_t status;
  uint32_t dataSize;
  uint32_t fdCount;
  uint32_t reserved;
};
static_assert(sizeof(Header) == 40);
static_assert(offsetof(Header, object) == 8);
static_assert(offsetof(Header, dataSize) == 28);

// Object type words in the parcel's bytes.
constexpr uint32_t kObjectBuffer = 0x42554621;  // "!FUB"
constexpr uint32_t kObjectHandle = 0x444e4821;  // "!HND"
constexpr uint32_t kObjectBinder = 0x4e494221;  // "!BIN"
// A binder reference forwarded by a process that does not own it.
constexpr uint32_t kObjectForwardedBinder = 0x44574621;  // "!FWD"

constexpr uint32_t kFlagHasParent = 1;
constexpr uint32_t kFlagNull = 2;

struct BufferObject {
  uint32_t type;
  uint32_t size;
  uint32_t flags;
  uint32_t parentHandle;
  uint64_t parentOffset;
};
static_assert(sizeof(BufferObject) == 24);

// numFds -1: a null handle. The integers follow the header.
struct HandleObject {
  uint32_t type;
  int32_t numFds;
  int32_t numInts;
  uint32_t flags;
  uint64_t parentOffset;
  uint32_t parentHandle;
  uint32_t reserved;
};
static_assert(sizeof(HandleObject) == 32);

// nameLength 0: a null binder. The endpoint name follows, padded to 4.
// owner: the pid of the process that serves the endpoint, which a reader
// of a forwarded reference holds its connections to (0: not known). For
// a reference the writer serves itself, the reader takes the kernel's pid
// of the connection the parcel came on instead. ownerStart: when that
// process started (process_identity.h; 0: not known), which its
// connections must match too, as a pid may be reused.
struct BinderObject {
  uint32_t type;
  uint32_t nameLength;
  uint64_t object;
  int32_t owner;
  uint32_t reserved;
  uint64_t ownerStart;
};
static_assert(sizeof(BinderObject) == 32);
static_assert(offsetof(BinderObject, owner) == 16);
static_assert(offsetof(BinderObject, ownerStart) == 24);
constexpr uint32_t kMaxEndpointName = 108;

// One message: header, bytes and descriptors. Sending retries short writes.
bool SendMessage(int socket, const Header& header, const uint8_t* data,
                 const std::vector<int>& fds);

// False on end of stream, a short or malformed message, or a limit passed.
bool ReceiveMessage(int socket, Header* header, std::vector<uint8_t>* data,
                    std::vector<base::unique_fd>* fds);

// How long a connect waits for room in a listener's queue of connections
// not accepted yet (a stopped process's fills and stays full).
constexpr std::chrono::milliseconds kConnectBound = std::chrono::seconds(10);

// A stream socket connected to an endpoint's abstract name; -1 when none
// could be made, with errno ECONNREFUSED when no process listens there, and
// EAGAIN when the listener's queue had no room within `bound`. With a
// bound of 0 it does not wait for room at all, and the socket does not
// block.
base::unique_fd ConnectEndpoint(const std::string& name,
                                std::chrono::milliseconds bound = kConnectBound);
// The pid of the process at the other end of a connected socket (from the
// kernel, SO_PEERCRED), or -1.
pid_t PeerPid(int socket);
// The process and user at the other end (from the kernel); pid -1 when
// the socket has none.
ucred PeerCredentials(int socket);
// A header-only message of the kind, and the answer to one sent (false
// when none came or it was not kReply).
Header ControlMessage(uint32_t kind, uint64_t object = 0, uint32_t code = 0);
bool ExchangeControl(int socket, const Header& request, Header* answer = nullptr);
// A listening socket bound to an abstract name.
base::unique_fd ListenEndpoint(const std::string& name);

}  // namespace wire
}  // namespace hardware
}  // namespace android
