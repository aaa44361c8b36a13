// The header checks and the configuration read of a TA image (verify_ta),
// in this process over dataspaces of the image's bytes: the images the
// fixture script lays out, and in the armhf tree the real test_zta; then a
// table of mutations, each refused without reading past what it names
// (the sanitizer tree runs it).
#include <gtest/gtest.h>
#include <l4/cxx/exceptions>
#include <l4/host/file_dataspace.h>
#include <l4/re/c/util/cap_alloc.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "app_task.h"
#include "ta_launch.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes read_file(std::string const &path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

uint32_t get32(Bytes const &b, size_t off) {
  uint32_t v;
  memcpy(&v, b.data() + off, 4);
  return v;
}
void put32(Bytes &b, size_t off, uint32_t v) { memcpy(b.data() + off, &v, 4); }
void put16(Bytes &b, size_t off, uint16_t v) { memcpy(b.data() + off, &v, 2); }

// Offset of the auxiliary program header (type 0x60000014) in the image.
size_t aux_phdr(Bytes const &b) {
  uint32_t phoff = get32(b, 28);
  uint16_t n, sz;
  memcpy(&n, b.data() + 44, 2);
  memcpy(&sz, b.data() + 42, 2);
  for (unsigned i = 0; i < n; ++i)
    if (get32(b, phoff + i * sz) == 0x60000014) return phoff + i * sz;
  return 0;
}

struct Outcome {
  bool ok;
  std::string error;
  ta_cfg cfg;
};

// verify_ta over a dataspace holding exactly these bytes.
Outcome verify(Bytes const &image) {
  Outcome o{false, "", {}};
  int fd = memfd_create("ta_image", MFD_CLOEXEC);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, image.data(), image.size()), ssize_t(image.size()));
  l4_cap_idx_t ds = l4re_util_cap_alloc();
  EXPECT_EQ(L4Re::Host::file_dataspace(fd, ds), 0);
  close(fd);
  {
    ZtaLoader::App_task_ref task(new ZtaLoader::App_task(nullptr));
    try {
      ZtaLoader::verify_ta(*task, ds);
      o.ok = true;
    } catch (L4::Runtime_error const &e) {
      EXPECT_EQ(e.err_no(), -22);
      o.error = e.extra_str();
    }
    o.cfg = task->cfg();
  }
  l4re_util_cap_free_um(ds);
  return o;
}

uint8_t last_uuid_byte(ta_cfg const &c) { return c.uuid.clockSeqAndNode[7]; }

std::string fixture(char const *name) { return std::string(ZTA_LAUNCH_FIXTURES) + "/" + name; }

TEST(VerifyTa, RecordsOfEachFormAreReadTheLastOneWinning) {
  Outcome v2 = verify(read_file(fixture("ta_v2")));
  ASSERT_TRUE(v2.ok) << v2.error;
  EXPECT_EQ(v2.cfg.version, 2u);
  EXPECT_EQ(v2.cfg.size, 76u);
  EXPECT_EQ(last_uuid_byte(v2.cfg), 0x80);
  EXPECT_STREQ(v2.cfg.log_tag, "fixture");

  Outcome v1 = verify(read_file(fixture("ta_v1")));
  ASSERT_TRUE(v1.ok) << v1.error;
  EXPECT_EQ(v1.cfg.version, 1u);
  EXPECT_EQ(v1.cfg.access_caps, 0u) << "a 72-byte record is zero-padded";

  Outcome two = verify(read_file(fixture("ta_two")));
  ASSERT_TRUE(two.ok) << two.error;
  EXPECT_EQ(last_uuid_byte(two.cfg), 0x80) << "the second record wins";

  Outcome none = verify(read_file(fixture("ta_none")));
  ASSERT_TRUE(none.ok) << none.error;
  ta_cfg zero{};
  EXPECT_EQ(memcmp(&none.cfg, &zero, sizeof(zero)), 0) << "no record: the copy stays zero (only the nil UUID matches)";
}

#ifdef ZTA_LAUNCH_REAL_TAS
TEST(VerifyTa, RealTestTaImageCarriesItsRecord) {
  std::string image = std::string(ZTA_LAUNCH_ROM_DIR) + "/test_zta";
  // readelf names the auxiliary header by its type.
  FILE *p = popen((std::string(ZTA_LAUNCH_READELF) + " -lW " + image).c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[512];
  while (fgets(buf, sizeof(buf), p)) out += buf;
  pclose(p);
  EXPECT_NE(out.find("LOOS+0x14"), std::string::npos) << out;
  Outcome o = verify(read_file(std::string(ZTA_LAUNCH_ROM_DIR) + "/test_zta"));
  ASSERT_TRUE(o.ok) << o.error;
  EXPECT_EQ(o.cfg.version, 2u);
  EXPECT_EQ(last_uuid_byte(o.cfg), 0x80);
  EXPECT_STREQ(o.cfg.log_tag, "test_zta");
}
#endif

TEST(VerifyTa, MutatedImagesAreRefusedOrPassAsTheRulesSay) {
  std::vector<std::string> bases = {fixture("ta_v2")};
#ifdef ZTA_LAUNCH_REAL_TAS
  bases.push_back(std::string(ZTA_LAUNCH_ROM_DIR) + "/test_zta");
#endif
  struct Case {
    char const *what;
    std::function<void(Bytes &, size_t aux)> mutate;
    char const *error;  // null: accepted
  };
  char const *kNotElf = "not an ELF binary";
  char const *kMalformed = "malformed elf file";
  Case const cases[] = {
      {"'F' in byte 1", [](Bytes &b, size_t) { b[1] = 'F'; }, nullptr},
      {"'F' in byte 3", [](Bytes &b, size_t) { b[3] = 'F'; }, nullptr},
      {"'F' in bytes 1 and 3", [](Bytes &b, size_t) { b[1] = b[3] = 'F'; }, nullptr},
      {"'G' in byte 3", [](Bytes &b, size_t) { b[3] = 'G'; }, kNotElf},
      {"class 2", [](Bytes &b, size_t) { b[4] = 2; }, kNotElf},
      {"data 2", [](Bytes &b, size_t) { b[5] = 2; }, kNotElf},
      {"machine 3", [](Bytes &b, size_t) { put16(b, 18, 3); }, kNotElf},
      {"machine 62", [](Bytes &b, size_t) { put16(b, 18, 62); }, kNotElf},
      {"e_phoff past the first page", [](Bytes &b, size_t) { put32(b, 28, 4096 - 16); }, kNotElf},
      {"e_phoff wrapping", [](Bytes &b, size_t) { put32(b, 28, 0xFFFFFFF0u); }, kNotElf},
      {"e_phentsize 0", [](Bytes &b, size_t) { put16(b, 42, 0); }, kNotElf},
      {"e_phentsize 31", [](Bytes &b, size_t) { put16(b, 42, 31); }, kNotElf},
      {"record size under 8", [](Bytes &b, size_t a) { put32(b, get32(b, a + 4) + 4, 6); }, kNotElf},
      {"record past its segment",
       [](Bytes &b, size_t a) { put32(b, get32(b, a + 4) + 4, get32(b, a + 16) + 4); }, kNotElf},
      {"segment past the image end", [](Bytes &b, size_t a) { put32(b, a + 16, uint32_t(b.size())); }, kMalformed},
      {"segment offset wrapping", [](Bytes &b, size_t a) { put32(b, a + 4, 0xFFFFFF00u); }, kMalformed},
  };
  for (auto const &base_path : bases) {
    Bytes base = read_file(base_path);
    ASSERT_GT(base.size(), 52u) << base_path;
    size_t aux = aux_phdr(base);
    ASSERT_NE(aux, 0u) << base_path;
    for (auto const &c : cases) {
      SCOPED_TRACE(base_path + ": " + c.what);
      Bytes img = base;
      c.mutate(img, aux);
      Outcome o = verify(img);
      if (c.error) {
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(o.error, c.error);
      } else {
        EXPECT_TRUE(o.ok) << o.error;
        EXPECT_EQ(last_uuid_byte(o.cfg), 0x80);
      }
    }
    // A record of size 0 ends the walk: nothing read, so no UUID matches.
    Bytes img = base;
    put32(img, get32(img, aux + 4) + 4, 0);
    Outcome o = verify(img);
    EXPECT_TRUE(o.ok) << o.error;
    EXPECT_EQ(o.cfg.version, 0u);
  }
}

}  // namespace
