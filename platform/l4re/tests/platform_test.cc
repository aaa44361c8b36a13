// Memory and interrupts between tasks: a dataspace handed from one task to
// another and written there, the same memory served page by page, and an
// interrupt line of the icu stand-in running a handler thread, and the
// exception text a task's SIGSEGV handler finds.
#include <gtest/gtest.h>
#include <l4/host/launcher.h>
#include <signal.h>
#include <stdlib.h>

#include <string>
#include <vector>

namespace {

std::string const kPeer = L4RE_PLATFORM_PEER;

// Starts the tasks; returns the exit status of the one named "client"
// and stops the others.
int run(std::string const &cfg, std::vector<std::string> const &servers) {
#ifdef L4RE_TEST_EMULATOR
  setenv("L4RE_EXEC_WRAPPER", L4RE_TEST_EMULATOR, 1);
#endif
  L4Re::Host::Launcher l;
  std::string err;
  EXPECT_TRUE(l.load(cfg, &err)) << err;
  EXPECT_TRUE(l.start(&err)) << err;
  L4Re::Host::Task_process::Exit how;
  EXPECT_EQ(l.task("client")->wait(-1, &how), 0);
  for (auto const &s : servers) l.task(s)->kill(SIGKILL);
  l.wait_all();
  return how.exited ? how.status : 1000 + how.signal;
}

TEST(Platform, DataspaceSharedAndServedBetweenTasks) {
  std::string cfg = "gate share\ngate served\n"
                    "task owner " + kPeer + " owner\n"
                    "cap owner ds_share share server\ncap owner ds_served served server\n"
                    "task client " + kPeer + " user\n"
                    "cap client ds_share share\ncap client ds_served served\n";
  EXPECT_EQ(run(cfg, {"owner"}), 0);
}

TEST(Platform, IcuLineRunsTheHandlerThread) {
  std::string cfg = "gate icu\ngate st\n"
                    "task icu " L4RE_ICU_SERVER "\ncap icu icu icu server\n"
                    "task st " L4RE_IRQ_STATE_SERVER "\ncap st irq_state st server\n"
                    "task client " + kPeer + " irq\ncap client icu icu\ncap client irq_state st\n";
  EXPECT_EQ(run(cfg, {"icu", "st"}), 0);
}

TEST(Platform, SegvHandlerSeesTheExceptionText) {
  EXPECT_EQ(run("task client " + kPeer + " segv\n", {}), 0);
}

}  // namespace
