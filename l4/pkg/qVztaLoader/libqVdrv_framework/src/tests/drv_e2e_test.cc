// The driver framework in the whole TEE (armhf tree): the real gate and
// loader start the driver test TA from the boot modules, and the normal
// world's client (drv_e2e_peer) opens it beside a running TA and sends it
// driver commands whose control buffer is the normal world's memory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

#include "drv_e2e_layout.h"
#include "e2e_world.h"

namespace {

size_t count(std::string const &text, std::string const &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(DrvFrameworkEndToEnd, NormalWorldDriverCommands) {
  std::string dir;
  ASSERT_TRUE(zta_e2e::prepare(&dir));
  int r = L4Re::Host::phys_mem_add(drv_e2e::kSecure, drv_e2e::kSecureSize, L4Re::Host::World::Secure);
  ASSERT_TRUE(r == 0 || r == -EEXIST);
  nw_test::Gate_world w = zta_e2e::world(dir);
  std::string results = dir + "/calls.txt";
  std::string config = zta_e2e::config(w) + "task peer " DRV_E2E_PEER " " + results +
                       "\ncap peer nw_control ctl\n";
  std::string log_path = dir + "/tasks.log";
  fflush(stdout);
  int saved = dup(1);
  int fd = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  dup2(fd, 1);
  close(fd);
  std::string err;
  int status = nw_test::run_peer(config, zta_e2e::services(), &err);
  fflush(stdout);
  dup2(saved, 1);
  close(saved);
  EXPECT_EQ(err, "");
  std::map<std::string, std::string> c;  // name -> "ret origin session p1.a"
  std::ifstream in(results);
  for (std::string l; std::getline(in, l);) {
    std::string name = l.substr(0, l.find(' '));
    c[name] = l.substr(name.size() + 1);
  }
  std::ifstream f(log_path);
  std::string log((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  ASSERT_EQ(status, 0) << log;
  ASSERT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0);

  // "ret origin session p1.a": the result first, then what the driver said.
  auto result = [&](char const *name) {
    std::istringstream s(c[name]);
    std::string ret, origin, session, a;
    s >> ret >> origin >> session >> a;
    return ret + " " + origin + " " + a;
  };
  ASSERT_EQ(c["client"].substr(0, 4), "0 4 ") << log;
  EXPECT_EQ(result("open").substr(0, 2), "0 ") << c["open"] << "\n" << log;
  EXPECT_EQ(result("register"), "0 4 0");
  EXPECT_EQ(result("again"), "ffff0007 4 ffffffff");
  EXPECT_EQ(result("notify"), "0 4 0");
  EXPECT_EQ(c["answer"], std::string("ree 77: ") + drv_e2e::kRequest) << "the driver read the normal world's bytes";
  EXPECT_EQ(result("free_wrong"), "ffff0006 4 ffffffff");
  EXPECT_EQ(result("free"), "0 4 0");
  EXPECT_EQ(result("secure").substr(0, 11), "ffff0006 4 ") << "secure memory is not the normal world's";
  EXPECT_EQ(result("param"), "0 4 1a") << "the driver parameter of the image's record";
  EXPECT_EQ(result("unknown"), "ffff000a 4 ffffffff");
  EXPECT_EQ(result("map"), "ffff0000 4 ffffffff") << "no session of the client's own";
  // The lender's driver session: 0x100 bytes across its page end reach
  // the driver and come back flipped. The impostor's session names the
  // lender, but the impostor invoked the command: nothing is mapped.
  auto values = [&](char const *name) {
    std::istringstream s(c[name]);
    std::string ret, origin, session, a, b, v;
    s >> ret >> origin >> session >> a >> b >> v;
    return ret + " " + a + " " + b + " " + v;
  };
  ASSERT_EQ(c["lender"].substr(0, 2), "0 ") << log;
  ASSERT_EQ(c["impostor"].substr(0, 2), "0 ") << log;
  EXPECT_EQ(values("lend"), "0 0 0 0") << c["lend"] << "\n" << log;
  EXPECT_EQ(values("changed"), "0 100 0 0") << "every byte flipped";
  EXPECT_EQ(values("steal"), "0 0 ffff0000 ffffffff") << c["steal"] << "\n" << log;
  EXPECT_EQ(values("changed_after"), "0 100 0 0") << "the impostor changed nothing";
  // The lender's service thread served both pages, one request each.
  EXPECT_EQ(count(log, "offset:2e000000, spot:"), 1u) << log;
  EXPECT_EQ(count(log, "offset:2e001000, spot:"), 1u) << log;
  // A close that fails means a task of the world went: its log says which.
  EXPECT_EQ(c["close_impostor"].substr(0, 4), "0 3 ") << log;
  EXPECT_EQ(c["close_lender"].substr(0, 4), "0 3 ") << log;
  EXPECT_EQ(c["close"].substr(0, 4), "0 3 ") << log;
  EXPECT_EQ(c["close_client"].substr(0, 4), "0 3 ") << log;
}

}  // namespace
