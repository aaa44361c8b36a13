// Linked kernels built from a kernel image made by binutils; the buffers
// are checked against what objcopy dumps of the same sections.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "qdpx_ci_compiler/ci_compiler.h"
#include "test_support.h"

namespace {

using qdpx_elf_test::ReadFile;
using Bytes = std::vector<uint8_t>;

std::string FixturePath(const std::string& name) { return std::string(QDPX_CI_FIXTURE_DIR) + "/" + name; }

// A null data pointer becomes an empty vector, so a buffer that is absent compares equal to one
// expected to hold no bytes.
Bytes Buffer(CiBuffer b) {
  const auto* p = static_cast<const uint8_t*>(b.data);
  return p == nullptr ? Bytes() : Bytes(p, p + b.size);
}

// The fixture kernel with some sections replaced (or added).
Bytes Kernel(const std::vector<std::pair<std::string, std::string>>& sections = {}) {
  // With nothing to replace, the bytes of kernel.o come back as read. Only a changed kernel passes
  // through the load and save of the ELF library, so FixtureKernel sees the file exactly as it is
  // on disk.
  const Bytes base = ReadFile(FixturePath("kernel.o"));
  if (sections.empty()) return base;
  QDPXELF* elf = qdpxELFLoad(base.data(), static_cast<uint32_t>(base.size()));
  EXPECT_NE(elf, nullptr);
  for (const auto& s : sections) {
    // The length given is that of the text, so no terminating zero ends up in the section.
    qdpxELFSetSection(elf, s.first.c_str(), s.second.data(), static_cast<uint32_t>(s.second.size()));
  }
  const QDPXELFBin bin = qdpxELFSave(elf);
  // The saved image belongs to the ELF library, so it is copied before qdpxELFFreeBin releases it.
  Bytes out(bin.data, bin.data + bin.size);
  qdpxELFFreeBin(bin.data, bin.size);
  qdpxELFFree(elf);
  return out;
}

// What a call writes to standard error.
class StderrCapture {
 public:
  // Works on descriptor 2 itself, so it catches output however the library writes it. The flush
  // comes first, or text already buffered would land in the temporary file.
  StderrCapture() {
    std::fflush(stderr);
    saved_ = dup(2);
    file_ = std::tmpfile();
    dup2(fileno(file_), 2);
  }
  // Call it exactly once for each capture: it puts descriptor 2 back and closes the file, and no
  // destructor does so. The flush must come before dup2, or buffered text would go to the real
  // standard error and be lost to the test.
  std::string finish() {
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    std::string text;
    // The redirected descriptor shares its file position with file_, which therefore stands after
    // the captured text. Without the rewind the loop would read nothing.
    std::rewind(file_);
    char buf[512];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), file_)) > 0) text.append(buf, n);
    std::fclose(file_);
    return text;
  }

 private:
  int saved_;
  std::FILE* file_;
};

// The result of one build. A non-null out is owned by the test, which releases it with
// ciFreeLinkOut.
struct Built {
  int ok;
  LinkOut* out;
  std::string err;
};

Built Build(const Bytes& image) {
  StderrCapture cap;
  // The value is never dereferenced. Being non-null, it lets the failure tests tell a builder that
  // stores null from one that leaves the output alone.
  LinkOut* out = reinterpret_cast<LinkOut*>(1);  // must be overwritten
  const int ok = _ciCreateKernelWithBinary(image.data(), static_cast<uint32_t>(image.size()), &out);
  // A braced list is evaluated from left to right and the build has already returned, so finish()
  // collects all it wrote and restores standard error before any check can print.
  return {ok, out, cap.finish()};
}

TEST(KernelBuilder, FixtureKernel) {
  const Bytes image = Kernel();
  Built b = Build(image);
  ASSERT_EQ(b.ok, 1) << b.err;
  EXPECT_EQ(b.err, "");
  LinkOut* out = b.out;

  const LinkOutInfo info = ciGetLinkOutInfo(out);
  EXPECT_EQ(info.instrSize, 8u);
  EXPECT_EQ(info.scalarStackSize, 5632u);
  EXPECT_EQ(info.vcuStackSize, 1280u);
  EXPECT_EQ(info.vpuStackSize, 1204u);
  EXPECT_EQ(info.localMemSize, 176u);
  EXPECT_EQ(info.fixedWord, 8u);
  EXPECT_EQ(info.extraCount, 0u);
  EXPECT_EQ(info.extraArray, nullptr);

  EXPECT_EQ(Buffer(ciGetLinkOutInstrBuf(out)), ReadFile(FixturePath("text.bin")));
  // Equal addresses show that the accessor hands out the kernel's own buffer, which must not be
  // used after ciFreeLinkOut.
  EXPECT_EQ(ciGetLinkOutInstrBuf(out).data, out->instrBuf);
  EXPECT_EQ(Buffer(ciGetLinkOutConstPool(out)), ReadFile(FixturePath("rodata.bin")));
  // The local image is padded with zeros to a multiple of four: the 10 bytes of data.bin become
  // 12.
  Bytes local = ReadFile(FixturePath("data.bin"));
  ASSERT_EQ(local.size(), 10u);
  local.resize(12);
  EXPECT_EQ(Buffer(ciGetLinkOutLocal(out)), local);

  EXPECT_EQ(ciGetLinkOutELFSize(out), image.size());
  QDPXELF* elf = ciGetLinkOutELF(out);
  ASSERT_NE(elf, nullptr);
  EXPECT_EQ(qdpxELFGetSectionSize(elf, ".heap"), 64u);
  qdpxELFFree(elf);

  CompileOut* co = ciGetBinaryCompileOut(out);
  ASSERT_NE(co, nullptr);
  const CompileOutInfo ci = ciGetCompileOutInfo(co);
  ASSERT_EQ(ci.funcCount, 1u);
  const FuncOutInfo fi = ciGetFuncOutInfo(ci.funcs, 0);
  EXPECT_STREQ(fi.name, "kernel_entry");
  EXPECT_STREQ(ci.funcs[0].name2, "");
  ASSERT_EQ(fi.argCount, 5u);
  // Bit positions, traced: 0x421 is bits 0, 5 and 10, 0x810 is bits 4 and 11, 0x880 is bits 7 and
  // 11. The last two values have bit 39 and no bit that gives a width, so their size in the next
  // table is 0.
  const uint64_t bits[] = {0x421, 0x810, 0x880, (1ull << 0) | (1ull << 11) | (1ull << 39),
                           (1ull << 11) | (1ull << 39)};
  const uint32_t sizes[] = {4, 2, 4, 0, 0};
  for (uint32_t i = 0; i < 5; ++i) {
    const ArgInfo a = ciGetArgOutInfo(fi.args, i);
    EXPECT_EQ(std::string(a.name), "arg" + std::to_string(i));
    EXPECT_STREQ(a.typeName, "");
    EXPECT_EQ(a.typeBits, bits[i]) << i;
    EXPECT_EQ(ciGetTySize(a.typeBits), sizes[i]) << i;
  }

  ciFreeLinkOut(&out);
  EXPECT_EQ(out, nullptr);
  // The second call gets the pointer that the first set to null, and must accept it.
  ciFreeLinkOut(&out);
}

// Each row replaces sections of the fixture and lists what changes. A failing row is checked for
// its message and a null result only, so its remaining members stay at their defaults.
TEST(KernelBuilder, SectionVariants) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> sections;
    bool ok;
    std::string err;
    std::vector<uint32_t> stacks = {};                 // scalar, VCU, VPU
    // An unset value means that the arguments are not checked, whereas an empty vector demands
    // that there are none, as in the row "no arguments".
    std::optional<std::vector<uint64_t>> args = {};    // type bits
    Bytes local = {};                                  // the local-memory image
    uint32_t local_mem = 0;
  };
  // The type bits of a piece that names no known type, an empty one included. ",u32" thus gives
  // this value and then 0x821, while "u32," gives 0x821 alone, because a trailing comma starts no
  // further argument.
  const uint64_t by_value_other = (1ull << 11) | (1ull << 39);
  using Bits = std::vector<uint64_t>;
  const Bits fixture_args = {0x421, 0x810, 0x880, (1ull << 0) | by_value_other, by_value_other};
  // One final newline is dropped before a stack text is parsed: "0\n" builds, "-5\n" is reported
  // without its newline, and "7\n\n" keeps one in the message. Zero texts leave the constant parts
  // 4480, 128 and 4. The largest VPU text gives 2576980380, which is 2147483647 times 1.2, rounded
  // down, plus 4, and needs an unsigned 32-bit field. In the last row, pieces of 10, 5 and 3 bytes
  // are padded to 12, 8 and 4, in that order, making 24.
  const std::vector<Case> cases = {
      {"zero stacks", {{".qdpx.stack.rv", "0"}, {".qdpx.stack.vcu", "0\n"}, {".qdpx.stack.vpu", "0"}}, true, "",
       {4480, 128, 4}, fixture_args, Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0, 0}, 176},
      {"rv text 12a", {{".qdpx.stack.rv", "12a"}}, false,
       "[C+I Error] SPU stack size : 12a is not a decimal integer\n"},
      {"vcu text with a sign", {{".qdpx.stack.vcu", "-5\n"}}, false,
       "[C+I Error] VCU stack size : -5 is not a decimal integer\n"},
      {"vpu text with two newlines", {{".qdpx.stack.vpu", "7\n\n"}}, false,
       "[C+I Error] VPU stack size : 7\n is not a decimal integer\n"},
      {"empty vcu text", {{".qdpx.stack.vcu", ""}}, false, "[C+I Error] VCU stack size :  is not a decimal integer\n"},
      {"vpu beyond 32 bits", {{".qdpx.stack.vpu", "99999999999"}}, false,
       "[C+I Error] VPU stack size : 99999999999 is out of range\n"},
      {"largest vpu", {{".qdpx.stack.vpu", "2147483647"}}, true, "", {5632, 1280, 2576980380u}},
      {"trailing comma", {{".qdpx.kernel.info", "u32,"}}, true, "", {5632, 1280, 1204}, Bits{0x821}},
      {"leading comma", {{".qdpx.kernel.info", ",u32"}}, true, "", {5632, 1280, 1204}, Bits{by_value_other, 0x821}},
      {"empty pieces", {{".qdpx.kernel.info", "a,,s8p"}}, true, "", {5632, 1280, 1204},
       Bits{by_value_other, by_value_other, (1ull << 3) | (1ull << 10)}},
      {"no arguments", {{".qdpx.kernel.info", "\n"}}, true, "", {5632, 1280, 1204}, Bits{}},
      {"zero ends the width", {{".qdpx.kernel.info", "u302,s016"}}, true, "", {5632, 1280, 1204},
       Bits{(1ull << 0) | by_value_other, 0x810}},
      {"map sections", {{".qdpx.map.data", "12345"}, {".qdpx.map.rodata", "abc"}}, true, "", {5632, 1280, 1204},
       fixture_args,
       Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0, 0, '1', '2', '3', '4', '5', 0, 0, 0, 'a', 'b', 'c', 0}, 192},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Built b = Build(Kernel(c.sections));
    EXPECT_EQ(b.ok, c.ok ? 1 : 0);
    EXPECT_EQ(b.err, c.err);
    // A failed build leaves nothing to release, and the accessors below need a kernel, so the row
    // ends here.
    if (!c.ok) {
      EXPECT_EQ(b.out, nullptr);
      continue;
    }
    ASSERT_NE(b.out, nullptr);
    const LinkOutInfo info = ciGetLinkOutInfo(b.out);
    // The extra parentheses keep the commas of the braced list from being taken as separators of
    // macro arguments.
    EXPECT_EQ((std::vector<uint32_t>{info.scalarStackSize, info.vcuStackSize, info.vpuStackSize}), c.stacks);
    if (c.args.has_value()) {
      const CompileOutInfo ci = ciGetCompileOutInfo(ciGetBinaryCompileOut(b.out));
      ASSERT_EQ(ci.funcCount, 1u);
      std::vector<uint64_t> bits;
      for (uint32_t i = 0; i < ci.funcs[0].argCount; ++i) bits.push_back(ci.funcs[0].args[i].typeBits);
      EXPECT_EQ(bits, *c.args);
    }
    if (!c.local.empty()) {
      EXPECT_EQ(Buffer(ciGetLinkOutLocal(b.out)), c.local);
      EXPECT_EQ(info.localMemSize, c.local_mem);
    }
    ciFreeLinkOut(&b.out);
  }
}

TEST(KernelBuilder, ImagesThatDoNotLoadFailWithoutEndingTheProcess) {
  const Bytes whole = Kernel();
  // An empty image, one cut off inside the ELF header, and 64 bytes that match only the first byte
  // of the ELF magic.
  const std::vector<Bytes> images = {Bytes{}, Bytes(whole.begin(), whole.begin() + 40), Bytes(64, 0x7f)};
  for (const Bytes& image : images) {
    Built b = Build(image);
    EXPECT_EQ(b.ok, 0);
    EXPECT_EQ(b.out, nullptr);
    EXPECT_EQ(b.err, "Error: fail to load ELF\n");
  }
  // The image itself is one that loads, so the 0 comes from the null output pointer.
  EXPECT_EQ(_ciCreateKernelWithBinary(whole.data(), static_cast<uint32_t>(whole.size()), nullptr), 0);

  // A hand-made record with only the fields this call needs. It borrows the bytes of whole and a
  // kernel on the stack, so it must never reach ciFreeLinkOut. Sixteen bytes end inside the ELF
  // header, which makes the load fail.
  LinkOut broken{};
  _qdpxkernel k{};
  k.image = const_cast<uint8_t*>(whole.data());
  k.imageSize = 16;
  broken.kernel = &k;
  StderrCapture cap;
  EXPECT_EQ(ciGetLinkOutELF(&broken), nullptr);
  EXPECT_EQ(cap.finish(), "Error: fail to load ELF\n");
}

// A size is an element size times a factor. In the second row bit 5 gives 4 although bit 3 is set
// too, and bit 22 doubles it to 8. Bit 22 alone has no element size to multiply and gives 0.
TEST(KernelBuilder, TypeSizes) {
  const struct {
    uint64_t bits;
    uint32_t size;
  } cases[] = {
      {0, 0},
      {(1ull << 3) | (1ull << 5) | (1ull << 22), 8},  // size 4 doubled
      {(1ull << 5) | (1ull << 15), 4},
      {(1ull << 6) | (1ull << 26), 128},
      {(1ull << 4) | (1ull << 23), 8},
      {(1ull << 2) | (1ull << 24) | (1ull << 25), 32},
      {(1ull << 8) | (1ull << 18), 4},
      {(1ull << 22), 0},
      {(1ull << 7) | (1ull << 40), 4},  // bits past 39 are not looked at
  };
  for (const auto& c : cases) EXPECT_EQ(ciGetTySize(c.bits), c.size) << std::hex << c.bits;
}

TEST(KernelBuilder, SessionEntryPointsAndExports) {
  // Starts at 0 so that the all-ones value, -1 here, is seen to be written. The second
  // initialising call shows that a finalised handle can be used again.
  intptr_t handle = 0;
  EXPECT_EQ(ciParseOptionAndInitializeCompiler(&handle, "-O2"), 1);
  EXPECT_EQ(handle, -1);
  ciFinalizeCompiler(&handle);
  EXPECT_EQ(handle, 0);
  EXPECT_EQ(ciInitializeCompiler(&handle), 1);
  EXPECT_EQ(handle, -1);
  EXPECT_EQ(ciCompile(nullptr), 0);
  EXPECT_EQ(ciLink(nullptr), 0);
  EXPECT_EQ(ciLinkWithELF(nullptr), 0);
  EXPECT_EQ(ciPrintInstrBuf(nullptr), 0);

  // The whole map is compared, so an export too many fails as surely as a missing one. A new
  // function must be added here, with "@@" marking the default version of its symbol.
  std::map<std::string, std::string> expected;
  for (const char* fn :
       {"_ciCreateKernelWithBinary", "ciFreeLinkOut", "ciGetLinkOutELF", "ciGetLinkOutELFSize",
        "ciGetLinkOutInstrBuf", "ciGetLinkOutConstPool", "ciGetLinkOutLocal", "ciGetLinkOutInfo",
        "ciNewCompileOutList", "ciFreeCompileOutList", "ciFreeCompileOut", "ciGetCompileOutSize",
        "ciCopyCompileOut", "ciGetCompileOutCount", "ciGetCompileOut", "ciSetCompileOut", "ciGetBinaryCompileOut",
        "ciGetCompileOutInfo", "ciGetFuncOutInfo", "ciGetArgOutInfo", "ciGetTySize", "ciCreateReadStream",
        "ciCreateWriteStream", "ciFreeReadWriteStream", "ciFlushWriteStream", "ciSerializeCompileOutList",
        "ciParseOptionAndInitializeCompiler", "ciInitializeCompiler", "ciFinalizeCompiler", "ciCompile", "ciLink",
        "ciLinkWithELF", "ciPrintInstrBuf"}) {
    expected[fn] = "@@QDPX_CIC_CI_COMPILER_QRN";
  }
  expected["ciVersion"] = "@@QDPX_CIC_CI_COMPILER_QRN_1.1.3";
  EXPECT_EQ(qdpx_elf_test::DefinedExports(QDPX_CI_LIBRARY), expected);
}

}  // namespace
