// Messages as a peer sends them on the socket: the limits on data size and
// descriptors, the magic word, and descriptors that do not match the count.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <thread>
#include <vector>

#include <android-base/unique_fd.h>
#include <gtest/gtest.h>

#include "hwbinder_wire.h"

namespace {

namespace wire = android::hardware::wire;
using android::base::unique_fd;

// Sends header and data with the descriptors, bypassing SendMessage's checks.
void SendRaw(int socket, const wire::Header& header, const std::vector<uint8_t>& data,
             const std::vector<int>& fds) {
  iovec iov[2] = {{const_cast<wire::Header*>(&header), sizeof(header)},
                  {const_cast<uint8_t*>(data.data()), data.size()}};
  msghdr message = {};
  message.msg_iov = iov;
  message.msg_iovlen = data.empty() ? 1 : 2;
  std::vector<uint8_t> control(CMSG_SPACE(sizeof(int) * fds.size()));
  if (!fds.empty()) {
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    cmsghdr* cmsg = CMSG_FIRSTHDR(&message);
    cmsg->cmsg_level = SOL_SOCKET;
    cmsg->cmsg_type = SCM_RIGHTS;
    cmsg->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
    memcpy(CMSG_DATA(cmsg), fds.data(), sizeof(int) * fds.size());
  }
  ASSERT_GT(sendmsg(socket, &message, MSG_NOSIGNAL), 0);
}

TEST(WireBounds, ReceiveChecksWhatThePeerSays) {
  const struct {
    const char* what;
    uint32_t magic;
    uint32_t dataSize;
    uint32_t fdCount;
    size_t fdsSent;
    bool accepted;
  } cases[] = {
      {"small message", wire::kMagic, 64, 0, 0, true},
      {"largest data", wire::kMagic, wire::kMaxDataSize, 0, 0, true},
      {"data one byte too large", wire::kMagic, wire::kMaxDataSize + 1, 0, 0, false},
      {"one descriptor as counted", wire::kMagic, 8, 1, 1, true},
      {"count says two, one came", wire::kMagic, 8, 2, 1, false},
      {"descriptor count past the limit", wire::kMagic, 8, wire::kMaxFds + 1, 1, false},
      {"wrong magic", 0x12345678u, 8, 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    unique_fd ours(pair[0]);
    unique_fd theirs(pair[1]);
    wire::Header header = {};
    header.magic = c.magic;
    header.kind = wire::kCall;
    header.dataSize = c.dataSize;
    header.fdCount = c.fdCount;
    // Only as much data as fits our side of the socket is sent; a refused
    // header is decided before any data is read.
    std::vector<uint8_t> data(c.accepted ? c.dataSize : 0, 0x5A);
    std::vector<unique_fd> open_fds;
    std::vector<int> fds;
    for (size_t i = 0; i < c.fdsSent; ++i) {
      open_fds.emplace_back(open("/dev/null", O_RDONLY | O_CLOEXEC));
      fds.push_back(open_fds.back().get());
    }
    std::thread sender([&] { SendRaw(theirs.get(), header, data, fds); });
    wire::Header got;
    std::vector<uint8_t> bytes;
    std::vector<unique_fd> received;
    EXPECT_EQ(wire::ReceiveMessage(ours.get(), &got, &bytes, &received), c.accepted);
    sender.join();
    if (c.accepted) {
      EXPECT_EQ(bytes.size(), c.dataSize);
      EXPECT_EQ(received.size(), c.fdsSent);
    }
  }
}

}  // namespace
