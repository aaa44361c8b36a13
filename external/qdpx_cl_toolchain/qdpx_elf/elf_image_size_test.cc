// What a save costs against what was loaded: the file written, the memory
// taken, and contents that several section headers share, for images of a
// real kernel's size made by binutils and for headers that name the same
// bytes or nest segments many deep. Sizes are checked, never times.
#include <gelf.h>
#include <libelf.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "elf_image.h"
#include "gtest/gtest.h"
#include "heap_peak.h"
#include "qdpx_elf/elf.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;
using qdpx_elf_test::Fixture;
using qdpx_elf_test::Packed;
using qdpx_elf_test::ReadFile;
using qdpx_elf_test::TempDir;

// An image as libelf reads it, its section contents viewed, not copied.
class LibelfImage {
 public:
  explicit LibelfImage(Bytes bytes) : bytes_(std::move(bytes)) {
    elf_version(EV_CURRENT);
    elf_ = elf_memory(reinterpret_cast<char*>(bytes_.data()), bytes_.size());
    size_t n = 0;
    ok_ = elf_ != nullptr && elf_kind(elf_) == ELF_K_ELF && elf_getshdrnum(elf_, &n) == 0 &&
          elf_getphdrnum(elf_, &phnum_) == 0;
    for (size_t i = 0; ok_ && i < n; ++i) {
      Elf_Scn* scn = elf_getscn(elf_, i);
      GElf_Shdr sh;
      ok_ = scn != nullptr && gelf_getshdr(scn, &sh) != nullptr;
      headers_.push_back(sh);
      Elf_Data* d = ok_ && sh.sh_type != SHT_NOBITS && i != 0 ? elf_rawdata(scn, nullptr) : nullptr;
      data_.push_back(d != nullptr && d->d_buf != nullptr ? static_cast<const uint8_t*>(d->d_buf) : nullptr);
      sizes_.push_back(d != nullptr ? d->d_size : 0);
    }
  }
  ~LibelfImage() {
    if (elf_ != nullptr) elf_end(elf_);
  }
  LibelfImage(const LibelfImage&) = delete;
  LibelfImage& operator=(const LibelfImage&) = delete;

  bool ok() const { return ok_; }
  size_t sections() const { return headers_.size(); }
  const GElf_Shdr& header(size_t i) const { return headers_[i]; }
  std::string contents(size_t i) const {
    return data_[i] == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(data_[i]), sizes_[i]);
  }
  bool same_contents(size_t i, const void* bytes, size_t size) const {
    return sizes_[i] == size && (size == 0 || std::memcmp(data_[i], bytes, size) == 0);
  }
  size_t segments() const { return phnum_; }
  GElf_Phdr segment(size_t i) const {
    GElf_Phdr ph{};
    gelf_getphdr(elf_, static_cast<int>(i), &ph);
    return ph;
  }

 private:
  Bytes bytes_;
  Elf* elf_ = nullptr;
  bool ok_ = false;
  size_t phnum_ = 0;
  std::vector<GElf_Shdr> headers_;
  std::vector<const uint8_t*> data_;
  std::vector<size_t> sizes_;
};

Bytes Saved(elfimage::elfio& image) {
  std::vector<char> out;
  EXPECT_TRUE(image.save(out));
  return Bytes(out.begin(), out.end());
}

struct SizedImage {
  const char* what;
  std::function<Bytes()> make;
  bool same_segments;  // headers of the inner sections give segments sizes of their own
};

const SizedImage kSizedImages[] = {
    {"binutils kernel: 1 MiB of code, 2,000 sections in 74 segments",
     [] { return ReadFile(Fixture("large.exe")); }, true},
    {"2,000 section headers over one 256 KiB block",
     [] { return qdpx_elf_test::OverlappingSectionsImage(2000, 256 * 1024); }, true},
    {"4,000 empty sections, each inside all of 4,000 segments",
     [] { return qdpx_elf_test::NestedSegmentsImage(4000, 4000); }, false},
    {"2,000 sections named by one 1 MiB run of the name table",
     [] { return qdpx_elf_test::LongSharedNamesImage(2000, 1 << 20); }, true},
    {"2,000 overlapping 128 KiB sections, each in a loadable segment, segments in reverse order",
     [] { return qdpx_elf_test::ReversedOverlappingSegmentsImage(2000, 128 * 1024, 64, PT_LOAD); }, true},
    {"2,000 overlapping 128 KiB sections, each in an OS-specific segment, segments in reverse order",
     [] { return qdpx_elf_test::ReversedOverlappingSegmentsImage(2000, 128 * 1024, 64, PT_LOOS + 1); }, true},
    {"2,000 one-byte sections back to back, each aligned to 64 KiB",
     [] { return qdpx_elf_test::TightlyPackedAlignedImage(2000, 0x10000, Packed::kSections); }, true},
    {"2,000 one-byte sections back to back, each in a segment aligned to 64 KiB off its address",
     [] { return qdpx_elf_test::TightlyPackedAlignedImage(2000, 0x10000, Packed::kSegmentsOffTheirAddresses); },
     true},
    {"2,000 one-byte sections back to back, each in a segment aligned to 64 KiB, listed in reverse",
     [] { return qdpx_elf_test::TightlyPackedAlignedImage(2000, 0x10000, Packed::kSegmentsReversed); }, true},
    {"2,000 one-byte sections back to back, each in an OS-specific segment aligned to 64 KiB, listed in reverse",
     [] { return qdpx_elf_test::TightlyPackedAlignedImage(2000, 0x10000, Packed::kSegmentsReversed, PT_LOOS + 1); },
     true},
    {"2,000 one-byte sections, each followed by an empty section at offset 0 aligned to 64 KiB",
     [] { return qdpx_elf_test::TightlyPackedAlignedImage(2000, 0x10000, Packed::kSectionsBetweenEmptyOnes); }, true},
    {"2,000 one-byte sections back to back, each in a segment without file bytes aligned to 64 KiB, listed in reverse",
     [] { return qdpx_elf_test::TightlyPackedAlignedImage(2000, 0x10000, Packed::kSegmentsWithoutFileBytesReversed); },
     true},
};

// The saved file holds what was loaded (readelf and libelf read every
// section back) in about the input's size: shared contents are written
// once (2,000 headers over 256 KiB once made 524 MB).
TEST(ElfImageSize, SavedFileStaysTheSizeOfItsInput) {
  TempDir tmp;
  for (const SizedImage& c : kSizedImages) {
    SCOPED_TRACE(c.what);
    const Bytes input = c.make();
    elfimage::elfio image;
    ASSERT_TRUE(image.load(reinterpret_cast<const char*>(input.data()), input.size()));
    const Bytes saved = Saved(image);
    EXPECT_LE(saved.size(), 2 * input.size()) << "input " << input.size();
    if (saved.size() > 4 * input.size()) continue;  // no readers on a runaway file
    qdpx_elf_test::WriteFile(tmp.path("saved.elf"), saved);
    EXPECT_EQ(qdpx_elf_test::ReadelfComplaints(tmp.path("saved.elf")), "");

    const LibelfImage before(input), after(saved);
    ASSERT_TRUE(before.ok());
    ASSERT_TRUE(after.ok());
    ASSERT_EQ(after.sections(), before.sections());
    for (size_t i = 1; i < before.sections(); ++i) {
      const GElf_Shdr& b = before.header(i);
      const GElf_Shdr& a = after.header(i);
      ASSERT_EQ(a.sh_name, b.sh_name) << i;
      ASSERT_EQ(a.sh_type, b.sh_type) << i;
      ASSERT_EQ(a.sh_flags, b.sh_flags) << i;
      ASSERT_EQ(a.sh_addr, b.sh_addr) << i;
      ASSERT_EQ(a.sh_size, b.sh_size) << i;
      ASSERT_EQ(after.contents(i), before.contents(i)) << i;
    }
    if (!c.same_segments) continue;
    ASSERT_EQ(after.segments(), before.segments());
    for (size_t i = 0; i < before.segments(); ++i) {
      const GElf_Phdr b = before.segment(i), a = after.segment(i);
      EXPECT_EQ(a.p_type, b.p_type) << i;
      EXPECT_EQ(a.p_offset, b.p_offset) << i;
      EXPECT_EQ(a.p_vaddr, b.p_vaddr) << i;
      EXPECT_EQ(a.p_filesz, b.p_filesz) << i;
      EXPECT_EQ(a.p_memsz, b.p_memsz) << i;
    }
  }
}

// The most heap memory `work` holds at once beyond what was held before,
// counted by the allocator in a child process; -1 when work fails.
long GrowthKb(const std::function<bool()>& work) {
  int report[2];
  if (pipe(report) != 0) return -2;
  const pid_t child = fork();
  if (child < 0) return -2;
  if (child == 0) {
    close(report[0]);
    qdpx_elf_test::ResetHeapPeak();
    const bool ok = work();
    long growth_kb = long(qdpx_elf_test::HeapPeakGrowth() / 1024);
    if (!ok) growth_kb = -1;
    if (write(report[1], &growth_kb, sizeof(growth_kb)) != sizeof(growth_kb)) _exit(2);
    _exit(0);
  }
  close(report[1]);
  long growth_kb = -2;
  const ssize_t got = read(report[0], &growth_kb, sizeof(growth_kb));
  close(report[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return got == ssize_t(sizeof(growth_kb)) ? growth_kb : -2;
}

// Memory follows the input, not the headers times the bytes they name
// (2,000 headers over 256 KiB once took 511 MB to load and 1 GB to save)
// nor the segments times the sections they hold (12,000 of each in an
// 864 KB file once took 329 MB), nor the headers times the length of the
// names they share (2,000 names in one 1 MiB run once took 2 GB). A file of headers only is the dearest
// per byte: each header becomes an object several times its size. The
// allowance covers the allocator's and the code's first pages.
TEST(ElfImageSize, LoadAndSaveCostNoMoreThanTheirInput) {
  for (const SizedImage& c : kSizedImages) {
    const Bytes input = c.make();
    for (const bool save : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (save ? ", loaded and saved" : ", loaded"));
      const long growth_kb = GrowthKb([&] {
        auto elf = qdpx_elf::ELF::load(input);
        return elf.has_value() && (!save || elf->save().has_value());
      });
      ASSERT_GE(growth_kb, 0) << "the image was refused";
      EXPECT_LE(growth_kb * 1024, long(16 * input.size() + (1 << 20))) << "peak grew by " << growth_kb << " KiB";
    }
  }
}

// Whatever alignments, sizes and orders the headers claim, a save writes
// at most twice its input plus 1 MiB, or nothing, and its peak stays
// within 16 times plus 1 MiB.
TEST(ElfImageSize, NoLayoutWritesPastTwiceItsInput) {
  const SizedImage cases[] = {
      {"2,000 segments without file bytes at offset 1, 64 KiB before their sections (131 MB once)",
       [] { return qdpx_elf_test::TightlyPackedAlignedImage(2000, 0x10000, Packed::kSegmentsFarBeforeTheirSections); },
       false},
      {"2,048 one-byte sections at every KiB of 2 MiB claiming 64 KiB, in bit-reversed order (8.5 MB once)",
       [] { return qdpx_elf_test::ScrambledAlignedSectionsImage(11, 1024); }, false},
  };
  for (const SizedImage& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes input = c.make();
    elfimage::elfio image;
    ASSERT_TRUE(image.load(reinterpret_cast<const char*>(input.data()), input.size()));
    std::vector<char> out;
    if (image.save(out)) {
      EXPECT_LE(out.size(), 2 * input.size() + (1 << 20)) << "input " << input.size();
    }
    const long growth_kb = GrowthKb([&] {
      elfimage::elfio again;
      std::vector<char> written;
      return again.load(reinterpret_cast<const char*>(input.data()), input.size()) && (again.save(written), true);
    });
    ASSERT_GE(growth_kb, 0) << "the image was not loaded";
    EXPECT_LE(growth_kb * 1024, long(16 * input.size() + (1 << 20))) << "peak grew by " << growth_kb << " KiB";
  }
}

// Edits to section headers of the binutils image, as a linker script that
// overlays sections or a damaged file may leave them.
template <typename T>
void Poke(Bytes& b, size_t at, T v) {
  std::memcpy(b.data() + at, &v, sizeof(T));
}
template <typename T>
T Peek(const Bytes& b, size_t at) {
  T v{};
  std::memcpy(&v, b.data() + at, sizeof(T));
  return v;
}

struct SharedCase {
  const char* what;
  // Header edits: (section name, field offset in Elf32_Shdr, new value).
  std::vector<std::tuple<std::string, size_t, uint32_t>> edits;
  // A section whose contents are replaced after the load (none when empty).
  std::string replaced;
};

// Sections that name the same bytes of the input keep naming the same
// bytes of the saved file, at the same distance from each other; contents
// replaced after the load are written on their own.
TEST(ElfImageSize, SharedContentsAreWrittenOnce) {
  const Bytes good = ReadFile(Fixture("debug.exe"));
  const auto shoff = Peek<Elf32_Off>(good, offsetof(Elf32_Ehdr, e_shoff));
  std::map<std::string, size_t> header_at;
  {
    elfimage::elfio names;
    ASSERT_TRUE(names.load(reinterpret_cast<const char*>(good.data()), good.size()));
    for (Elf64_Half i = 1; i < names.sections.size(); ++i) {
      header_at[std::string(names.sections[i]->get_name())] = shoff + i * sizeof(Elf32_Shdr);
    }
  }
  auto field = [&](const std::string& name, size_t offset) { return Peek<uint32_t>(good, header_at[name] + offset); };
  const size_t kOffset = offsetof(Elf32_Shdr, sh_offset), kSize = offsetof(Elf32_Shdr, sh_size),
               kAddr = offsetof(Elf32_Shdr, sh_addr);
  const SharedCase cases[] = {
      {"a note outside the segments over the bytes of .data inside one",
       {{".comment", kOffset, field(".data", kOffset)}, {".comment", kSize, field(".data", kSize)}},
       ""},
      {"two debug sections overlapping in part",
       {{".qdpx.dbg.latency", kOffset, field(".qdpx.dbg.verifyinfo", kOffset) - 4}},
       ""},
      {"a debug section inside the bytes of another, ending well before it",
       {{".qdpx.dbg.id", kOffset, field(".qdpx.dbg.src", kOffset) + 2}, {".qdpx.dbg.id", kSize, 3}},
       ""},
      {"an allocated section over the bytes and addresses of .text, in its segment",
       {{".data", kOffset, field(".text", kOffset)},
        {".data", kAddr, field(".text", kAddr)},
        {".data", kSize, field(".text", kSize)}},
       ""},
      {"two debug sections overlapping in part, then the contents of one replaced",
       {{".qdpx.dbg.latency", kOffset, field(".qdpx.dbg.verifyinfo", kOffset) - 4}},
       ".qdpx.dbg.verifyinfo"},
  };
  TempDir tmp;
  for (const SharedCase& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes input = good;
    for (const auto& e : c.edits) Poke<uint32_t>(input, header_at[std::get<0>(e)] + std::get<1>(e), std::get<2>(e));
    elfimage::elfio image;
    ASSERT_TRUE(image.load(reinterpret_cast<const char*>(input.data()), input.size()));
    if (!c.replaced.empty()) image.sections[c.replaced]->set_data(std::string("\x01\x02\x03", 3));
    std::vector<char> out;
    if (!image.save(out)) {
      ADD_FAILURE() << "refused";
      continue;
    }
    const Bytes saved(out.begin(), out.end());
    EXPECT_LE(saved.size(), input.size());
    qdpx_elf_test::WriteFile(tmp.path("saved.elf"), saved);
    EXPECT_EQ(qdpx_elf_test::ReadelfComplaints(tmp.path("saved.elf")), "");

    const LibelfImage after(saved);
    ASSERT_TRUE(after.ok());
    ASSERT_EQ(after.sections(), image.sections.size());
    for (size_t i = 1; i < after.sections(); ++i) {
      const elfimage::section& s = *image.sections[i];
      EXPECT_TRUE(after.same_contents(i, s.get_data(), s.get_data() == nullptr ? 0 : s.get_size())) << s.get_name();
      // Contents that share bytes in memory lie as far apart in the file.
      for (size_t j = 1; j < i; ++j) {
        const elfimage::section& t = *image.sections[j];
        if (s.get_data() == nullptr || t.get_data() == nullptr) continue;
        const auto a = reinterpret_cast<uintptr_t>(s.get_data()), b = reinterpret_cast<uintptr_t>(t.get_data());
        if (a >= b + t.get_size() || b >= a + s.get_size()) continue;
        EXPECT_EQ(int64_t(after.header(i).sh_offset - after.header(j).sh_offset), int64_t(a - b))
            << s.get_name() << " and " << t.get_name();
      }
    }
  }
}

}  // namespace
