// The plain functions, called through the shipped library.
#include "qdpx_elf/qdpx_elf.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "test_support.h"

namespace {

using qdpx_elf_test::Fixture;
using qdpx_elf_test::ReadFile;
using qdpx_elf_test::RunTool;
using Bytes = std::vector<uint8_t>;

// Owns a handle for the length of a test.
struct Handle {
  // The file's bytes die with this constructor, so every test using it also relies on the handle
  // not pointing into the buffer it was loaded from.
  explicit Handle(const std::string& fixture) {
    const Bytes b = ReadFile(Fixture(fixture));
    elf = qdpxELFLoad(b.data(), static_cast<uint32_t>(b.size()));
  }
  // Takes over a handle that is already loaded, which may be null; the destructor passes it to the
  // free function either way.
  explicit Handle(QDPXELF* h) : elf(h) {}
  ~Handle() { qdpxELFFree(elf); }
  QDPXELF* elf;
};

// Copies the strings before giving the array back: the array belongs to the caller, while the
// characters belong to the handle. A {null, 0} result gives an empty vector.
std::vector<std::string> Strings(QDPXELFSrcList list) {
  std::vector<std::string> out(list.data, list.data + list.count);
  qdpxELFFreeSrcList(list.data, list.count);
  return out;
}

TEST(QdpxElfApi, EveryExportCarriesTheVersion) {
  // A symbol row has eight columns, as in "12: 0000000000001a30 45 FUNC GLOBAL DEFAULT 14
  // qdpxELFLoad@@QDPX_ELF_1.2.0", which ends up in the set as qdpxELFLoad.
  const auto r = RunTool(std::string("readelf --dyn-syms -W '") + QDPX_ELF_LIBRARY + "'");
  ASSERT_EQ(r.status, 0) << r.text;
  std::istringstream lines(r.text);
  std::string line;
  std::set<std::string> exported;
  while (std::getline(lines, line)) {
    std::istringstream f(line);
    std::string num, value, size, type, bind, vis, ndx, name;
    // Rows with fewer than eight words are titles, blank lines or the nameless symbol 0.
    if (!(f >> num >> value >> size >> type >> bind >> vis >> ndx >> name)) continue;
    // UND rows are imports. The column title row also has eight words and a first word ending in a
    // colon, and falls out here because its bind column reads "Bind".
    if (num.back() != ':' || ndx == "UND" || (bind != "GLOBAL" && bind != "WEAK")) continue;
    // The linker emits the version name itself as an absolute symbol. The prefix test accepts it
    // with or without a version suffix.
    if (ndx == "ABS" && name.rfind("QDPX_ELF_1.2.0", 0) == 0) continue;  // the version definition
    // Two at signs mark the default version, the one a client binds to when it links without
    // naming a version; a single one would not satisfy this.
    EXPECT_NE(name.find("@@QDPX_ELF_1.2.0"), std::string::npos) << line;
    exported.insert(name.substr(0, name.find('@')));
  }
  for (const char* fn : {"qdpxELFLoad", "qdpxELFFree", "qdpxELFSave", "qdpxELFFreeBin", "qdpxELFGetSection",
                         "qdpxELFGetSectionSize", "qdpxELFSetSection", "qdpxELFGetDbgID", "qdpxELFGetSpillInfo",
                         "qdpxELFFreeSpillInfo", "qdpxELFGetSWPInfo", "qdpxELFFreeSWPInfo", "qdpxELFGetCFGInfo",
                         "qdpxELFFreeCFGInfo", "qdpxELFGetSrcList", "qdpxELFGetSrcNameList", "qdpxELFFreeSrcList",
                         "qdpxELFGetPMSize", "qdpxELFGetVerifyInfo", "qdpxELFVersion"}) {
    EXPECT_EQ(exported.count(fn), 1u) << fn;
  }
  // The match is on the start of the mangled name, because the rest encodes the parameter types;
  // either overload of load satisfies it.
  EXPECT_TRUE(std::any_of(exported.begin(), exported.end(),
                          [](const std::string& n) { return n.rfind("_ZN8qdpx_elf3ELF4load", 0) == 0; }))
      << "the class is exported too";
  // Nothing but the plain functions and the public class interface.
  for (const std::string& name : exported) {
    bool pub = false;
    // The numbers in the mangled prefixes are the lengths of "qdpx_elf" and "ELF", and the K form
    // covers const members. A helper in another namespace, or a plain C function with another
    // name, matches none of them.
    for (const char* prefix : {"qdpxELF", "_ZN8qdpx_elf3ELF", "_ZNK8qdpx_elf3ELF"}) {
      pub = pub || name.rfind(prefix, 0) == 0;
    }
    EXPECT_TRUE(pub) << "private symbol exported: " << name;
  }
}

TEST(QdpxElfApi, DebugInformation) {
  Handle h("debug.exe");
  ASSERT_NE(h.elf, nullptr);

  // Starts from values the fixture does not hold, so a field left unwritten shows up.
  QDPXDbgID id{9, 9, 9};
  ASSERT_EQ(qdpxELFGetDbgID(h.elf, &id), 1);
  EXPECT_EQ(id.ty, 1u);
  EXPECT_EQ(id.id1, 2u);
  EXPECT_EQ(id.id2, 3u);

  QDPXELFSpillInfo spill = qdpxELFGetSpillInfo(h.elf);
  ASSERT_EQ(spill.count, 2u);
  QDPXSpillLoc want[2];
  // The comparison below covers whole records, including reserved, so the expected ones must be
  // zeroed before their fields are set. On a little-endian machine the first is 10 00 00 00, 01,
  // 00 00 00, 05 00 00 00.
  std::memset(want, 0, sizeof(want));
  want[0].word = 0x10, want[0].index = 1, want[0].kind = 5;
  want[1].word = 0x20, want[1].index = 2, want[1].kind = 0;
  EXPECT_EQ(std::memcmp(spill.data, want, sizeof(want)), 0) << "records, padding bytes zero";
  qdpxELFFreeSpillInfo(spill.data, spill.count);

  QDPXELFSWPInfo swp = qdpxELFGetSWPInfo(h.elf);
  ASSERT_EQ(swp.count, 2u);
  EXPECT_EQ(swp.data[0], 1u);
  EXPECT_EQ(swp.data[1], 2u);
  qdpxELFFreeSWPInfo(swp.data, swp.count);

  QDPXELFCFGInfo cfg = qdpxELFGetCFGInfo(h.elf);
  ASSERT_EQ(cfg.count, 1u);
  EXPECT_EQ(cfg.data[0].firstEnd, 8u);
  EXPECT_EQ(cfg.data[0].secondEnd, 16u);
  qdpxELFFreeCFGInfo(cfg.data, cfg.count);

  EXPECT_EQ(Strings(qdpxELFGetSrcList(h.elf, "k.c")), (std::vector<std::string>{"a.h", "b.h"}));
  EXPECT_EQ(Strings(qdpxELFGetSrcNameList(h.elf)), (std::vector<std::string>{"k.c"}));
  // An unknown source name gives no array at all, so there is nothing to free.
  const QDPXELFSrcList none = qdpxELFGetSrcList(h.elf, "absent.c");
  EXPECT_EQ(none.data, nullptr);
  EXPECT_EQ(none.count, 0u);
  EXPECT_EQ(qdpxELFGetPMSize(h.elf), 0x1234u);
  EXPECT_STREQ(qdpxELFGetVerifyInfo(h.elf), "ok");

  const QDPXELFSectionData text = qdpxELFGetSection(h.elf, ".text");
  ASSERT_EQ(text.size, 3u);
  EXPECT_EQ(text.data[2], 0xc3);
  // An SHT_NOBITS section takes up memory but no file bytes: its size is 64 while its data pointer
  // is null.
  EXPECT_EQ(qdpxELFGetSectionSize(h.elf, ".bss"), 64u);
  EXPECT_EQ(qdpxELFGetSection(h.elf, ".bss").data, nullptr);
  EXPECT_EQ(qdpxELFGetSection(h.elf, ".absent").size, 0u);
}

TEST(QdpxElfApi, EmptyAndRefusedResults) {
  const char notElf[] = "this is not an ELF image";
  EXPECT_EQ(qdpxELFLoad(notElf, sizeof(notElf)), nullptr);
  // A null image with a nonzero size has to be refused before any byte is read.
  EXPECT_EQ(qdpxELFLoad(nullptr, 10), nullptr);
  // Each free function has to accept the empty result, so callers can hand back whatever a Get
  // function gave them without testing it.
  qdpxELFFree(nullptr);
  qdpxELFFreeBin(nullptr, 0);
  qdpxELFFreeSpillInfo(nullptr, 0);
  qdpxELFFreeSWPInfo(nullptr, 0);
  qdpxELFFreeCFGInfo(nullptr, 0);
  qdpxELFFreeSrcList(nullptr, 0);
  EXPECT_EQ(qdpxELFGetPMSize(nullptr), 0u);
  EXPECT_EQ(qdpxELFGetVerifyInfo(nullptr), nullptr);
  qdpxELFVersion(nullptr, nullptr, nullptr, nullptr);
  // The patch number starts at 9 because 0 is the expected answer and would hide a missing write.
  uint32_t major = 0, minor = 0, patch = 9;
  const char* build = nullptr;
  qdpxELFVersion(&major, &minor, &patch, &build);
  EXPECT_EQ(major, 1u);
  EXPECT_EQ(minor, 2u);
  EXPECT_EQ(patch, 0u);
  EXPECT_STREQ(build, "unknown");

  {
    // The load succeeds and only the getter refuses, since its record allows ty 0 or 1. The 7s
    // show that a refusal writes nothing.
    Handle h("id_ty_2.exe");
    ASSERT_NE(h.elf, nullptr);
    QDPXDbgID id{7, 7, 7};
    EXPECT_EQ(qdpxELFGetDbgID(h.elf, &id), 0);
    EXPECT_EQ(id.ty, 7u) << "record untouched";
  }
  {
    // Here too the refusal belongs to the getter: the handle is valid, yet the spill list comes
    // back as {null, 0}.
    Handle h("spill_kind_6.exe");
    ASSERT_NE(h.elf, nullptr);
    const QDPXELFSpillInfo s = qdpxELFGetSpillInfo(h.elf);
    EXPECT_EQ(s.data, nullptr);
    EXPECT_EQ(s.count, 0u);
  }
  {
    // An image without these members answers like a null handle, so a PM size of 0 does not tell
    // the two apart.
    Handle h("plain.exe");
    ASSERT_NE(h.elf, nullptr);
    QDPXDbgID id{};
    EXPECT_EQ(qdpxELFGetDbgID(h.elf, &id), 0);
    EXPECT_EQ(qdpxELFGetSpillInfo(h.elf).count, 0u);
    EXPECT_EQ(qdpxELFGetSWPInfo(h.elf).count, 0u);
    EXPECT_EQ(qdpxELFGetCFGInfo(h.elf).count, 0u);
    EXPECT_EQ(qdpxELFGetSrcNameList(h.elf).count, 0u);
    EXPECT_EQ(qdpxELFGetPMSize(h.elf), 0u);
    EXPECT_EQ(qdpxELFGetVerifyInfo(h.elf), nullptr);
  }
  EXPECT_EQ(qdpxELFLoad(nullptr, 0), nullptr);
}

TEST(QdpxElfApi, SaveLoadAndSetSection) {
  Handle h("debug.exe");
  ASSERT_NE(h.elf, nullptr);
  const Bytes extra = {1, 2, 3};
  qdpxELFSetSection(h.elf, ".extra", extra.data(), static_cast<uint32_t>(extra.size()));
  // The class interface throws for the section-name table; through the plain function the call
  // just has no effect. A replaced table would be exactly 3 bytes long, hence the size comparison.
  qdpxELFSetSection(h.elf, ".shstrtab", extra.data(), static_cast<uint32_t>(extra.size()));
  EXPECT_GT(qdpxELFGetSectionSize(h.elf, ".shstrtab"), extra.size()) << "the name table is not replaced";
  const QDPXELFSectionData got = qdpxELFGetSection(h.elf, ".extra");
  ASSERT_EQ(got.size, 3u);
  EXPECT_EQ(Bytes(got.data, got.data + got.size), extra);

  const QDPXELFBin bin = qdpxELFSave(h.elf);
  ASSERT_NE(bin.data, nullptr);
  Handle again(qdpxELFLoad(bin.data, static_cast<uint32_t>(bin.size)));
  // Freed before the new handle is used, so the checks below also show that the handle keeps no
  // pointer into the saved buffer.
  qdpxELFFreeBin(bin.data, bin.size);
  ASSERT_NE(again.elf, nullptr);
  QDPXDbgID id{};
  EXPECT_EQ(qdpxELFGetDbgID(again.elf, &id), 1);
  EXPECT_EQ(id.id2, 3u);
  EXPECT_EQ(qdpxELFGetPMSize(again.elf), 0x1234u);
  EXPECT_STREQ(qdpxELFGetVerifyInfo(again.elf), "ok");
  EXPECT_EQ(Strings(qdpxELFGetSrcList(again.elf, "k.c")), (std::vector<std::string>{"a.h", "b.h"}));
  QDPXELFSpillInfo s = qdpxELFGetSpillInfo(again.elf);
  EXPECT_EQ(s.count, 2u);
  qdpxELFFreeSpillInfo(s.data, s.count);
  const QDPXELFSectionData e = qdpxELFGetSection(again.elf, ".extra");
  EXPECT_EQ(Bytes(e.data, e.data + e.size), extra);
}

}  // namespace
