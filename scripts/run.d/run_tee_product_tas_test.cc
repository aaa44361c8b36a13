// The TEE exactly as scripts/run boots it serves, without verification,
// only the product's built-in test TAs: a normal-world client opening any
// of the tests' own TAs gets the answer of a TA nobody knows, while the
// built-in ones and the installed demo TA open as before. The product's
// boot modules hold none of the tests' images.
#include <set>
#include <sstream>
#include <string>

#include "tee_step_fixture.h"

namespace tee_step {
namespace {

// The tests' own TAs (the loader's test table): the keep-alive TA, the
// mismatched image, the driver framework's driver and its two clients, the
// two TA-to-TA TAs, libqVfs's test TA and its three lock-cycling twins.
char const *const kTestOnly[] = {
    "0102030405060708090a0b0c0d0e0f82", "0102030405060708090a0b0c0d0e0f83",
    "0102030405060708990a0b0c0d0e0f91", "0102030405060708990a0b0c0d0e0f92",
    "0102030405060708990a0b0c0d0e0f93", "0102030405060708090a0b0c0d0e0f86",
    "0102030405060708090a0b0c0d0e0f87", "0102030405060708090a0b0c0d0e0f85",
    "0102030405060708090a0b0c0d0e0f88", "0102030405060708090a0b0c0d0e0f89",
    "0102030405060708090a0b0c0d0e0f8a",
};
// The boot modules of the tests' own TAs.
char const *const kTestModules[] = {
    "test_zta_keep", "test_zta_mismatch", "test_drv_fwk", "test_drv_client", "test_drv_impostor",
    "test_zta_ta2ta", "test_zta_ta2ta_peer", "vfs_test_ta", "vfs_cycle_ta1", "vfs_cycle_ta2", "vfs_cycle_ta3",
};

// The names in a folder, as ls lists them.
std::set<std::string> files_in(std::string const &dir) {
  auto [rc, out] = shell("ls -A '" + dir + "'");
  EXPECT_EQ(rc, 0) << out;
  std::set<std::string> names;
  std::istringstream lines(out);
  for (std::string name; std::getline(lines, name);) names.insert(name);
  return names;
}

class TeeAsShipped : public TeeSecureFile {
 protected:
  static void SetUpTestSuite() { boot("", /*test_tas=*/false); }
};

TEST_F(TeeAsShipped, TheTestsOwnTasAreUnknownToTheProduct) {
  // A UUID no table and no folder holds: what an unknown TA answers.
  auto [nrc, nobody] = client("open 0102030405060708090a0b0c0d0e0f7f");
  EXPECT_EQ(nobody, "ret 0xffff0008 origin 3 session 0x0\n");
  for (char const *uuid : kTestOnly) {
    auto [rc, out] = client(std::string("open ") + uuid);
    EXPECT_EQ(out, nobody) << uuid;
  }
}

TEST_F(TeeAsShipped, TheBuiltInAndTheDemoTasOpenAsBefore) {
  for (char const *uuid : {"0102030405060708090a0b0c0d0e0f80", "0102030405060708090a0b0c0d0e0f81",
                           "0102030405060708990a0b0c0d0e0f90", "08010203000000000000000000000000"}) {
    auto [rc, out] = client(std::string("open ") + uuid + " -- close -");
    EXPECT_EQ(rc, 0) << uuid << "\n" << out;
    std::vector<std::string> b = blocks(out);
    ASSERT_EQ(b.size(), 2u) << out;
    EXPECT_EQ(b[0].rfind("ret 0x00000000 ", 0), 0u) << uuid << "\n" << b[0];
    EXPECT_EQ(b[0].find(" session 0x0\n"), std::string::npos) << uuid << "\n" << b[0];
    EXPECT_EQ(b[1].rfind("ret 0x00000000 ", 0), 0u) << uuid << "\n" << b[1];
  }
}

TEST(BootModules, TheProductsRomHoldsNoneOfTheTestsImages) {
  std::set<std::string> rom = files_in(RUN_BUILD_ARMHF "/rom");
  std::set<std::string> const product = {"l4re", "libld-l4.so", "test_zta", "test_zta_client", "test_driver"};
  for (std::string const &f : rom) {
    bool certificate = f.size() > 5 && f.compare(f.size() - 5, 5, ".cert") == 0;
    EXPECT_TRUE(certificate || product.count(f)) << "rom/" << f << " is not a module of the product";
  }
  for (std::string const &f : product) EXPECT_EQ(rom.count(f), 1u) << f;
  // Where the tests boot them from instead.
  std::set<std::string> test_rom = files_in(RUN_BUILD_ARMHF "/test_rom");
  for (char const *f : kTestModules) {
    EXPECT_EQ(rom.count(f), 0u) << f;
    EXPECT_EQ(test_rom.count(f), 1u) << f;
  }
}

}  // namespace
}  // namespace tee_step
