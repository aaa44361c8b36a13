// The normal-world agent over a folder that runs out of room: a tmpfs of a
// few pages in a mount namespace of the test's own child. Requests are laid
// out in the page as the TEE's file client lays them out; the TEE hears
// only the errno, the agent's log names the cause.
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <vfs_shm_request.h>

#include "file_agent.h"

namespace {

// In a child of its own (a mount namespace, stderr to a pipe): open-create
// "/secure" and write 4 KiB requests into it until one fails. The child
// exits with minus that request's result.
int write_until_full(std::string const &folder, int log_fd) {
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=32k") != 0)
    return 100;
  dup2(log_fd, 2);
  int root = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::vector<uint8_t> page(VFS_PAYLOAD + 4096);
  nw::File_agent agent(root, page.data(), page.size());
  char const path[] = "/secure";
  vfs_set_word(page.data(), VFS_WORD_COMMAND, VFS_CMD_OPEN);
  vfs_set_word(page.data(), VFS_WORD_LENGTH, VFS_PAYLOAD + sizeof path);
  vfs_set_word(page.data(), VFS_WORD_ARG2, O_RDWR | O_CREAT);
  vfs_set_word(page.data(), VFS_WORD_ARG3, 0600);
  memcpy(vfs_payload(page.data()), path, sizeof path);
  agent.serve();
  int32_t fd = int32_t(vfs_get_word(page.data(), VFS_WORD_RESULT));
  if (fd < 0) return 101;
  for (int i = 0; i < 64; ++i) {
    vfs_set_word(page.data(), VFS_WORD_COMMAND, VFS_CMD_WRITE);
    vfs_set_word(page.data(), VFS_WORD_LENGTH, VFS_PAYLOAD + 4096);
    vfs_set_word(page.data(), VFS_WORD_ARG2, uint32_t(fd));
    vfs_set_word(page.data(), VFS_WORD_ARG3, 4096);
    memset(vfs_payload(page.data()), 'x', 4096);
    agent.serve();
    int32_t res = int32_t(vfs_get_word(page.data(), VFS_WORD_RESULT));
    if (res < 0) return -res;
  }
  return 102;
}

TEST(FileAgent, AWriteRefusedForLackOfSpaceIsLoggedWithItsCause) {
  char tmpl[] = "/tmp/nw_file_agent_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  int log[2];
  ASSERT_EQ(pipe(log), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(log[0]);
    _exit(write_until_full(tmpl, log[1]));
  }
  close(log[1]);
  std::string text;
  char buf[512];
  for (ssize_t n; (n = read(log[0], buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
  close(log[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  rmdir(tmpl);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), ENOSPC) << "100: no namespace or tmpfs; 101: open failed; 102: never full";
  EXPECT_EQ(text, std::string(program_invocation_short_name) +
                      ": the TEE's write request found no room in the normal world's folder: " + strerror(ENOSPC) +
                      "\n");
}

}  // namespace
