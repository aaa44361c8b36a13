// qdpx_elf::ELF: debug sections in and out, views, text segment, comments.
#include "qdpx_elf/elf.h"

#include <elf.h>

#include <cstring>
#include <functional>
#include <stdexcept>

#include <string>
#include <unordered_map>
#include <vector>

#include "gtest/gtest.h"
#include "prime_lib/io/mem_writer.h"
#include "prime_lib/serialize/binary_encoder.h"
#include "qdpx_elf/debug_records_codec.h"
#include "test_support.h"

namespace {

using qdpx_elf::DebugInfoID;
using qdpx_elf::ELF;
using qdpx_elf_test::Fixture;
using qdpx_elf_test::ReadFile;
using qdpx_elf_test::RunTool;
using qdpx_elf_test::TempDir;
using qdpx_elf_test::WriteFile;
using Bytes = std::vector<uint8_t>;

// b dies on return while callers go on reading textView and commentList from the result, so load
// has to leave those views pointing at memory the ELF owns.
absl::optional<ELF> LoadFixture(const std::string& name) {
  const Bytes b = ReadFile(Fixture(name));
  return ELF::load(b);
}

// The line readelf -S -W prints for a section, without its number.
std::string SectionLine(const std::string& readelf, const std::string& name) {
  // The bracket before and the space after force a match on the whole name, so .qdpx.dbg.id cannot
  // hit a longer name that starts the same. Adding 2 skips the bracket and blank, so the returned
  // line starts with the name.
  const size_t at = readelf.find("] " + name + " ");
  if (at == std::string::npos) return "";
  return readelf.substr(at + 2, readelf.find('\n', at) - at - 2);
}

// A failed save is recorded without stopping the test, and the caller goes on with an empty
// buffer.
Bytes SaveOrDie(ELF& elf) {
  auto out = elf.save();
  EXPECT_TRUE(out.has_value());
  return out.has_value() ? Bytes(out->begin(), out->end()) : Bytes();
}

DebugInfoID Id(uint8_t ty, uint16_t id1, uint16_t id2) { return {static_cast<DebugInfoID::Ty>(ty), id1, id2}; }

void ExpectSameDebugMembers(const ELF& a, const ELF& b) {
  EXPECT_EQ(a.id, b.id);
  EXPECT_EQ(a.spill, b.spill);
  EXPECT_EQ(a.swp, b.swp);
  EXPECT_EQ(a.cfg, b.cfg);
  EXPECT_EQ(a.src, b.src);
  EXPECT_EQ(a.sym, b.sym);
  EXPECT_EQ(a.pmSize, b.pmSize);
  EXPECT_EQ(a.verifyInfo, b.verifyInfo);
  EXPECT_EQ(a.latency, b.latency);
}

TEST(Elf, LoadsEveryDebugSectionOfABinutilsImage) {
  auto elf = LoadFixture("debug.exe");
  ASSERT_TRUE(elf.has_value());
  EXPECT_EQ(elf->id, Id(1, 2, 3));
  ASSERT_TRUE(elf->spill.has_value());
  EXPECT_EQ(*elf->spill, (qdpx_elf::SpillInfo{{0x10, 1, 5, "ab"}, {0x20, 2, 0, ""}}));
  EXPECT_EQ(*elf->swp, (qdpx_elf::SWPInfo{{1}, {2}}));
  EXPECT_EQ(*elf->cfg, (qdpx_elf::ControlFlowGraph{{{0, 8}, {8, 16}}}));
  EXPECT_EQ(*elf->src, (ELF::SrcMap{{"k.c", {"a.h", "b.h"}}}));
  EXPECT_EQ(*elf->sym, (ELF::SymMap{{"main", {1, 0x100}}}));
  EXPECT_EQ(elf->pmSize, 0x1234u);
  EXPECT_EQ(elf->verifyInfo, "ok");
  EXPECT_EQ(*elf->latency, (qdpx_elf::LatencyInfo{{4, 2, {1, 2, 3, 4}}}));
  ASSERT_TRUE(elf->textView.has_value());
  EXPECT_EQ(Bytes(elf->textView->begin(), elf->textView->end()), (Bytes{0x90, 0x90, 0xc3}));
  // Strings are split at NUL bytes, so the terminator of the last string leaves an empty view at
  // the end.
  EXPECT_EQ(*elf->commentList, (std::vector<absl::string_view>{"fixture kernel", "second line", ""}));
  EXPECT_EQ(elf->getTextAddr(), 0x08049000u);
  EXPECT_EQ(elf->getType(), ET_EXEC);
  EXPECT_EQ(elf->getMachine(), EM_386);
  EXPECT_EQ(elf->getEntry(), 0x08049000u);
  // .bss takes up no bytes in the file: its data is empty while the size from its header is still
  // 64.
  EXPECT_TRUE(elf->getSection(".bss").empty());
  EXPECT_EQ(elf->getSectionSize(".bss"), 64u);
  EXPECT_EQ(elf->getSectionSize(".nothing"), 0u);
  EXPECT_FALSE(elf->hasSection(".nothing"));
  const auto names = elf->getSectionNames();
  ASSERT_GE(names.size(), 3u);
  EXPECT_EQ(names[0], "");
  EXPECT_EQ(names[1], ".text");
}

TEST(Elf, DebugSectionVariants) {
  struct Case {
    const char* fixture;
    bool loads;
    std::function<void(const ELF&)> check;
  };
  // check is null for images that must be refused. An SWPLoc is one 32-bit word and a graph edge
  // is four, so 6 and 20 bytes do not divide into whole records. For pmsize, 2 bytes are too few,
  // while 8 still give 0x1234.
  const Case cases[] = {
      {"plain.exe", true,
       [](const ELF& e) {
         EXPECT_FALSE(e.id || e.spill || e.swp || e.cfg || e.src || e.sym || e.pmSize || e.verifyInfo || e.latency);
         EXPECT_TRUE(e.textView.has_value());
       }},
      {"swp_6_bytes.exe", false, nullptr},
      {"cfg_20_bytes.exe", false, nullptr},
      {"pmsize_2_bytes.exe", false, nullptr},
      {"pmsize_8_bytes.exe", true, [](const ELF& e) { EXPECT_EQ(e.pmSize, 0x1234u); }},
      {"id_ty_2.exe", true, [](const ELF& e) { EXPECT_EQ(e.id, Id(2, 2, 3)); }},
      {"spill_empty.exe", true,
       [](const ELF& e) {
         // A section that is there but empty gives a set optional with no records, unlike
         // plain.exe, where spill stays unset.
         ASSERT_TRUE(e.spill.has_value());
         EXPECT_TRUE(e.spill->empty());
       }},
      {"src_count_too_big.exe", false, nullptr},
      {"verifyinfo_short.exe", false, nullptr},
      {"src_repeated_name.exe", true, [](const ELF& e) { EXPECT_EQ(*e.src, (ELF::SrcMap{{"a", {"x"}}})); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    auto elf = LoadFixture(c.fixture);
    // A mismatch ends the whole test, not just this case, so check never dereferences an ELF that
    // failed to load.
    ASSERT_EQ(elf.has_value(), c.loads);
    if (c.check) c.check(*elf);
  }
}

TEST(Elf, SaveWritesOnlySetMembers) {
  TempDir tmp;
  ELF elf;
  elf.pmSize = 0x1234;
  const Bytes saved = SaveOrDie(elf);
  WriteFile(tmp.path("pm.elf"), saved);
  const auto x = RunTool("readelf -x .qdpx.dbg.pmsize " + tmp.path("pm.elf"));
  // readelf -x shows bytes in file order, so 0x1234 as a little-endian 32-bit value reads
  // 34120000.
  EXPECT_NE(x.text.find("34120000"), std::string::npos) << x.text;
  const auto s = RunTool("readelf -S -W " + tmp.path("pm.elf"));
  const std::string line = SectionLine(s.text, ".qdpx.dbg.pmsize");
  EXPECT_NE(line.find(" PROGBITS "), std::string::npos) << s.text;
  // The last 23 characters hold the size, entry size, flags, link, info and alignment columns with
  // readelf's padding, so one exact match checks them together.
  EXPECT_EQ(line.substr(line.size() - 23), "000004 00      0   0  1") << "size 4, alignment 1: " << line;
  EXPECT_EQ(s.text.find(".qdpx.dbg.id"), std::string::npos) << s.text;
  EXPECT_EQ(s.text.find("Warning"), std::string::npos) << s.text;
  // save puts the encoded member into the object's own section as well, so it can be read without
  // loading the image again.
  EXPECT_EQ(elf.getSection(".qdpx.dbg.pmsize"), absl::Span<const uint8_t>(Bytes{0x34, 0x12, 0, 0}));
}

TEST(Elf, SaveThenLoadGivesEqualMembers) {
  ELF elf;
  elf.id = Id(0, 7, 9);
  elf.spill = qdpx_elf::SpillInfo{{1, 2, 3, "label"}, {4, 5, 0, ""}};
  elf.swp = qdpx_elf::SWPInfo{{5}, {6}, {7}};
  elf.cfg = qdpx_elf::ControlFlowGraph{{{0, 4}, {4, 8}}, {{4, 8}, {0, 4}}};
  // Covers a file with two headers, one with none and one with a single empty name; the last two
  // must not come back the same.
  elf.src = ELF::SrcMap{{"a.c", {"x.h", "y.h"}}, {"b.c", {}}, {"c.c", {""}}};
  elf.sym = ELF::SymMap{{"f", {1, 0x10}}, {"g", {2, 0x20}}};
  elf.pmSize = 99;
  elf.setVerifyInfo("verified");
  elf.latency = qdpx_elf::LatencyInfo{{1, 2, {3, 4, 5, 6}}};
  Bytes saved = SaveOrDie(elf);
  auto back = ELF::load(saved);
  ASSERT_TRUE(back.has_value());
  ExpectSameDebugMembers(elf, *back);
  // Saving again gives the same bytes, and so does a second object with
  // the same maps filled in another order.
  EXPECT_EQ(SaveOrDie(*back), saved);
  ELF other;
  other.id = elf.id;
  other.spill = elf.spill;
  other.swp = elf.swp;
  other.cfg = elf.cfg;
  // src must be set before it can be filled. The keys then go in opposite to the order listed
  // above, so equal bytes show that insertion order does not reach the image.
  other.src.emplace();
  for (const char* k : {"c.c", "b.c", "a.c"}) other.src->emplace(k, elf.src->at(k));
  other.sym = ELF::SymMap{{"g", {2, 0x20}}, {"f", {1, 0x10}}};
  other.pmSize = elf.pmSize;
  other.verifyInfo = elf.verifyInfo;
  other.latency = elf.latency;
  EXPECT_EQ(SaveOrDie(other), saved);

  auto fromFixture = LoadFixture("debug.exe");
  ASSERT_TRUE(fromFixture.has_value());
  auto again = ELF::load(SaveOrDie(*fromFixture));
  ASSERT_TRUE(again.has_value());
  ExpectSameDebugMembers(*fromFixture, *again);
}

TEST(Elf, MapsKeyedByDebugInfoIdAreWrittenSorted) {
  std::unordered_map<DebugInfoID, uint8_t, DebugInfoID::hash> m;
  // id1 falls from 100 to 51 as i rises and the kind alternates, so keys arrive unsorted: (0, 100,
  // 0), (1, 99, 1), (0, 98, 2).
  for (uint16_t i = 0; i < 50; ++i) m.emplace(Id(static_cast<uint8_t>(i % 2), static_cast<uint16_t>(100 - i), i), 0);
  Bytes out;
  prime_lib::io::MemWriter w(out);
  prime_lib::serialize::binary::Encoder<prime_lib::io::MemWriter> enc(w);
  ASSERT_TRUE(enc.encode(m).isOk());
  // An 8-byte prefix, then 6 bytes an entry: 1 for the kind, 2 for id1, 2 for id2 and 1 for the
  // value.
  ASSERT_EQ(out.size(), 8u + 50 * 6);
  for (size_t i = 1; i < 50; ++i) {
    const uint8_t* prev = &out[8 + (i - 1) * 6];
    const uint8_t* cur = &out[8 + i * 6];
    // id1 is rebuilt from little-endian bytes, so 52 is read from 0x34 0x00. id2 can stay 0
    // because no two entries share an id1, so the order is settled before id2 matters.
    const DebugInfoID a = Id(prev[0], static_cast<uint16_t>(prev[1] | prev[2] << 8), 0);
    const DebugInfoID b = Id(cur[0], static_cast<uint16_t>(cur[1] | cur[2] << 8), 0);
    EXPECT_TRUE(a < b) << "entry " << i;
  }
  // The hash is seeded per process, so a test can compare two results but not expect a fixed
  // number.
  EXPECT_EQ(DebugInfoID::hash{}(Id(1, 2, 3)), DebugInfoID::hash{}(Id(1, 2, 3)));
}

TEST(Elf, CommentInfo) {
  TempDir tmp;
  ELF elf;
  elf.setCommentInfo({});
  EXPECT_FALSE(elf.hasSection(".comment"));
  // Empty strings are dropped and each remaining one gets a NUL, so the section is 1 + 1 + 2 + 1 =
  // 5 bytes.
  elf.setCommentInfo({"a", "", "bc"});
  EXPECT_EQ(elf.getSection(".comment"), absl::Span<const uint8_t>(Bytes{'a', 0, 'b', 'c', 0}));
  EXPECT_EQ(*elf.commentList, (std::vector<absl::string_view>{"a", "bc", ""}));
  const Bytes saved = SaveOrDie(elf);
  WriteFile(tmp.path("c.elf"), saved);
  const auto p = RunTool("readelf -p .comment " + tmp.path("c.elf"));
  EXPECT_NE(p.text.find("]  a\n"), std::string::npos) << p.text;
  EXPECT_NE(p.text.find("]  bc\n"), std::string::npos) << p.text;
  const auto s = RunTool("readelf -S -W " + tmp.path("c.elf"));
  const std::string line = SectionLine(s.text, ".comment");
  EXPECT_NE(line.find(" PROGBITS "), std::string::npos) << s.text;
  EXPECT_EQ(line.substr(line.size() - 23), "000005 01  MS  0   0  1") << "size 5, entry size 1, merge strings: " << line;
  auto back = ELF::load(saved);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back->commentList, (std::vector<absl::string_view>{"a", "bc", ""}));

  // Replacing .comment by any route re-points the views.
  const Bytes fresh = {'z', 0};
  back->setSection(".comment", fresh);
  EXPECT_EQ(*back->commentList, (std::vector<absl::string_view>{"z", ""}));
  // Comparing addresses proves that the view looks into the section's current buffer; equal text
  // alone could come from a separate copy.
  EXPECT_EQ(back->commentList->front().data(), reinterpret_cast<const char*>(back->getSection(".comment").data()));
}

TEST(Elf, TextSegment) {
  TempDir tmp;
  const Bytes code(40, 0x90);
  struct Case {
    const char* what;
    std::function<absl::optional<ELF>()> make;
    int wantLoads;  // LOAD R E segments over .text after two calls
  };
  const Case cases[] = {
      {"executable", [] {
         ELF e;
         e.setType(ET_EXEC);
         e.setMachine(EM_386);  // so objcopy knows the format
         return absl::optional<ELF>(std::move(e));
       }, 1},
      {"fresh image of type none", [] {
         ELF e;
         e.setMachine(EM_386);
         return absl::optional<ELF>(std::move(e));
       }, 1},
      {"relocatable object", [] { return LoadFixture("plain.o"); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto elf = c.make();
    ASSERT_TRUE(elf.has_value());
    // Two calls with different sizes and alignments: the second must replace both the bytes and
    // the segment of the first, not add another.
    elf->setText(Bytes(8, 0xcc), 4);
    elf->setText(code, 16);
    ASSERT_TRUE(elf->textView.has_value());
    EXPECT_EQ(Bytes(elf->textView->begin(), elf->textView->end()), code);
    EXPECT_EQ(elf->textView->data(), elf->getSection(".text").data());
    const std::string path = tmp.path("t.elf");
    WriteFile(path, SaveOrDie(*elf));
    const auto r = RunTool("readelf -h -S -l -W " + path);
    EXPECT_EQ(r.text.find("Warning"), std::string::npos) << r.text;
    size_t loads = 0;
    for (size_t at = 0; (at = r.text.find("LOAD", at)) != std::string::npos; ++at) ++loads;
    EXPECT_EQ(loads, static_cast<size_t>(c.wantLoads)) << r.text;
    if (c.wantLoads == 1) {
      // 0x28 is the 40 bytes of the second call; a segment left from the first would show 0x8.
      // File offset 0x1000 fits address 0 because both are multiples of the 0x1000 alignment.
      EXPECT_NE(r.text.find("LOAD           0x001000 0x00000000 0x00000000 0x00028 0x00028 R E 0x1000"),
                std::string::npos)
          << r.text;
    }
    const auto d = RunTool("objcopy --dump-section .text=" + tmp.path("text.bin") + " " + path + " " + tmp.path("o"));
    ASSERT_EQ(d.status, 0) << d.text;
    EXPECT_EQ(ReadFile(tmp.path("text.bin")), code);
  }
}

TEST(Elf, ViewsAndPointersSurviveSave) {
  auto elf = LoadFixture("debug.exe");
  ASSERT_TRUE(elf.has_value());
  // Raw addresses are kept so that the checks after save catch a buffer that was reallocated with
  // the same content.
  const uint8_t* id = elf->getSection(".qdpx.dbg.id").data();
  const uint8_t* text = elf->textView->data();
  const char* comment = elf->commentList->front().data();
  SaveOrDie(*elf);
  EXPECT_EQ(elf->getSection(".qdpx.dbg.id").data(), id) << "unchanged debug section kept its buffer";
  EXPECT_EQ(elf->textView->data(), text);
  EXPECT_EQ(elf->commentList->front().data(), comment);

  const Bytes code = {1, 2, 3, 4};
  elf->setSection(".text", code);
  EXPECT_EQ(Bytes(elf->textView->begin(), elf->textView->end()), code);
}

TEST(Elf, MovedObjects) {
  auto elf = LoadFixture("debug.exe");
  ASSERT_TRUE(elf.has_value());
  ELF moved(std::move(*elf));
  EXPECT_EQ(moved.pmSize, 0x1234u);
  EXPECT_EQ(moved.getMachine(), EM_386);
  ELF target;
  target = std::move(moved);
  EXPECT_EQ(target.getTextAddr(), 0x08049000u);
  // A moved-from ELF must still answer its getters, here with 0 in place of the header field it
  // gave away.
  EXPECT_EQ(moved.getMachine(), 0);  // NOLINT(bugprone-use-after-move): the header is gone
}

TEST(Elf, TheSectionNameTableIsNeverOverwritten) {
  // An image whose name table is itself named .qdpx.dbg.pmsize: its first
  // four bytes load as pmSize, but no write may land on it.
  ELF maker;
  maker.setSection(".qdpx.dbg.pmsize", Bytes{0x34, 0x12, 0, 0});
  Bytes image = SaveOrDie(maker);
  Elf32_Ehdr eh;
  // The header is copied out because a byte buffer gives no alignment or type guarantee for an
  // Elf32_Ehdr.
  std::memcpy(&eh, image.data(), sizeof(eh));
  // Start of the section header table, plus e_shstrndx headers to reach the name table's own, plus
  // the place of sh_name within it.
  const size_t nameField = eh.e_shoff + eh.e_shstrndx * sizeof(Elf32_Shdr) + offsetof(Elf32_Shdr, sh_name);
  const uint32_t pmsizeName = 11;  // "\0.shstrtab\0" comes first
  std::memcpy(image.data() + nameField, &pmsizeName, sizeof(pmsizeName));

  auto elf = ELF::load(image);
  ASSERT_TRUE(elf.has_value());
  ASSERT_TRUE(elf->pmSize.has_value());
  const Bytes table(elf->getSection(".qdpx.dbg.pmsize").begin(), elf->getSection(".qdpx.dbg.pmsize").end());
  EXPECT_THROW(elf->setSection(".qdpx.dbg.pmsize", Bytes{1}), std::invalid_argument);
  // save tries to write the loaded pmSize back to the section of that name; it reports the refusal
  // with an empty optional, where setSection throws.
  EXPECT_FALSE(elf->save().has_value()) << "pmSize cannot be written over the name table";
  EXPECT_EQ(Bytes(elf->getSection(".qdpx.dbg.pmsize").begin(), elf->getSection(".qdpx.dbg.pmsize").end()), table);
  // Names are read out of the table, so one that still resolves is a further sign that the table
  // is intact.
  EXPECT_EQ(elf->getSectionNames()[2], ".qdpx.dbg.pmsize");

  ELF fresh;
  EXPECT_THROW(fresh.setSection(".shstrtab", Bytes{0}), std::invalid_argument);
  EXPECT_TRUE(fresh.save().has_value());
}

}  // namespace
