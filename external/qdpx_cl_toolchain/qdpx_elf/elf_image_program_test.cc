// Load and save of real programs and libraries changes nothing a loader or
// a debugger reads: programs built by the compilers run and print the same
// after a save, and a bounded sample of the system's and the build's ELF
// files keeps, as readelf reads them, every program-header field but the
// offset, the sections each segment maps, and the thread-local template.
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "elf_image.h"
#include "gtest/gtest.h"
#include "test_support.h"

namespace {

using qdpx_elf_test::Fixture;
using qdpx_elf_test::ReadFile;
using qdpx_elf_test::RunTool;
using qdpx_elf_test::TempDir;

// Loads `input` and saves it to `path` (executable); the saved bytes, or
// nothing when either fails.
std::vector<uint8_t> LoadAndSave(const std::vector<uint8_t>& input, const std::string& path) {
  elfimage::elfio image;
  std::vector<char> out;
  if (!image.load(reinterpret_cast<const char*>(input.data()), input.size()) || !image.save(out)) return {};
  const std::vector<uint8_t> saved(out.begin(), out.end());
  qdpx_elf_test::WriteFile(path, saved);
  if (chmod(path.c_str(), 0755) != 0) return {};
  return saved;
}

bool Installed(const std::string& tool) { return RunTool("command -v " + tool).status == 0; }

// Programs whose thread-locals are all zero-initialised: their TLS
// segment has memory but no file bytes, right after it in the file come
// .init_array and .fini_array (function pointers).
TEST(ElfImageProgram, ZeroThreadLocalsStayZeroAfterASave) {
  struct Program {
    const char* fixture;
    const char* runner;  // the command that runs it, "" for the host
  };
  const Program programs[] = {
      {"zero_tls_host_dynamic", ""},
      {"zero_tls_host_static", ""},
      {"zero_tls_armhf_dynamic", "qemu-arm -L / "},
      {"zero_tls_armhf_static", "qemu-arm -L / "},
  };
  TempDir tmp;
  int ran = 0;
  for (const Program& p : programs) {
    SCOPED_TRACE(p.fixture);
    const std::string original = Fixture(p.fixture);
    // The ARM programs exist where the cross compiler does; they run where
    // the emulator does.
    if (!std::filesystem::exists(original) || (*p.runner != '\0' && !Installed("qemu-arm"))) continue;
    const std::string saved = tmp.path(p.fixture);
    ASSERT_FALSE(LoadAndSave(ReadFile(original), saved).empty());
    const qdpx_elf_test::Output before = RunTool(p.runner + original);
    const qdpx_elf_test::Output after = RunTool(p.runner + saved);
    EXPECT_EQ(before.status, 0) << before.text;
    EXPECT_EQ(before.text, "0 0 0 0 0\n");
    EXPECT_EQ(after.status, before.status) << after.text;
    EXPECT_EQ(after.text, before.text);
    ++ran;
  }
  EXPECT_GE(ran, 2);
}

// What readelf says of a file's segments, offsets left out.
struct Segments {
  std::vector<std::string> headers;  // type, addresses, sizes, flags, alignment
  std::vector<std::string> mapping;  // the sections of each segment
  std::vector<std::string> tls;      // the bytes of each TLS template
  std::string complaints;            // readelf's warnings and errors
};

// `bytes` are the file's contents.
Segments ReadSegments(const std::string& path, const std::vector<uint8_t>& bytes) {
  Segments out;
  const qdpx_elf_test::Output r = RunTool("readelf -lW '" + path + "'");
  if (r.status != 0) out.complaints = "exit " + std::to_string(r.status) + ": ";
  std::istringstream lines(r.text);
  std::string line;
  enum { kBefore, kHeaders, kMapping } part = kBefore;
  while (std::getline(lines, line)) {
    if (line.rfind("readelf:", 0) == 0) {
      out.complaints += line + "\n";
    } else if (line.rfind("  Type ", 0) == 0) {
      part = kHeaders;
    } else if (line.rfind(" Section to Segment mapping:", 0) == 0) {
      part = kMapping;
    } else if (part == kHeaders && line.size() > 2 && line[2] != ' ' && line[2] != '[') {
      std::istringstream f(line);
      std::vector<std::string> t;
      for (std::string w; f >> w;) t.push_back(w);
      if (t.size() < 8) {
        out.headers.push_back("unread: " + line);
        continue;
      }
      std::string fields = t[0];  // t[1] is the offset
      for (std::size_t i = 2; i < t.size(); ++i) fields += " " + t[i];
      out.headers.push_back(fields);
      if (t[0] == "TLS") {
        const uint64_t offset = std::stoull(t[1], nullptr, 16), filesz = std::stoull(t[4], nullptr, 16);
        out.tls.push_back(offset <= bytes.size() && filesz <= bytes.size() - offset
                              ? std::string(bytes.begin() + offset, bytes.begin() + offset + filesz)
                              : "outside the file");
      }
    } else if (part == kMapping && line.rfind("   ", 0) == 0) {
      out.mapping.push_back(line);
    }
  }
  return out;
}

bool IsElf(const std::filesystem::path& p) {
  const std::string s = p.string();
  FILE* f = fopen(s.c_str(), "rb");
  if (f == nullptr) return false;
  char magic[4] = {};
  const bool elf = fread(magic, 1, 4, f) == 4 && std::memcmp(magic, "\177ELF", 4) == 0;
  fclose(f);
  return elf;
}

// Up to `want` ELF files of at most 4 MiB among the first 20,000 entries
// under `dir` (symbolic links not followed; fuzz corpora and the tests'
// hand-made fixtures, odd or hostile by design, left out), evenly spread
// over their sorted paths, so every run over the same files takes the same
// ones.
std::vector<std::string> SampleElfFiles(const std::string& dir, std::size_t want) {
  namespace fs = std::filesystem;
  std::vector<std::string> all;
  std::error_code ec;
  std::size_t looked = 0;
  for (fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end && looked < 20000; it.increment(ec), ++looked) {
    std::error_code e;
    const std::string name = it->path().filename().string();
    const std::string ext = it->path().extension().string();
    if (it->is_directory(e) &&
        (name == "corpus" || name == "fixtures" || name == "elf_fixtures" || ext == ".found" || ext == ".seeds")) {
      it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file(e) || it->is_symlink(e) || it->file_size(e) > (4u << 20) || e) continue;
    if (IsElf(it->path())) all.push_back(it->path().string());
  }
  std::sort(all.begin(), all.end());
  if (all.size() <= want) return all;
  std::vector<std::string> picked;
  for (std::size_t i = 0; i < want; ++i) picked.push_back(all[i * all.size() / want]);
  return picked;
}

// The system's programs and libraries (of the host, and of 32-bit ARM where
// its libraries are installed) and this build's own outputs.
TEST(ElfImageProgram, RealFilesKeepEverySegmentAsReadelfReadsIt) {
  struct Source {
    const char* dir;
    std::size_t want;
  };
  const Source sources[] = {
      {"/usr/bin", 60},
      {"/usr/lib/x86_64-linux-gnu", 60},
      {"/usr/lib/arm-linux-gnueabihf", 40},
      // What the build makes, not what tests leave in the tree while they
      // run beside this one: the TA images and the toolchain's libraries
      // and programs.
      {QDPX_BUILD_DIR "/rom", 15},
      {QDPX_BUILD_DIR "/external", 25},
  };
  TempDir tmp;
  const std::string saved = tmp.path("saved");
  std::size_t checked = 0, with_tls = 0;
  for (const Source& source : sources) {
    for (const std::string& path : SampleElfFiles(source.dir, source.want)) {
      SCOPED_TRACE(path);
      const std::vector<uint8_t> input = ReadFile(path);
      const Segments before = ReadSegments(path, input);
      if (!before.complaints.empty()) continue;  // readelf cannot vouch for it
      const std::vector<uint8_t> output = LoadAndSave(input, saved);
      if (output.empty()) {
        ADD_FAILURE() << "not saved";
        continue;
      }
      const Segments after = ReadSegments(saved, output);
      EXPECT_EQ(after.complaints, "");
      EXPECT_EQ(after.headers, before.headers);
      EXPECT_EQ(after.mapping, before.mapping);
      EXPECT_EQ(after.tls, before.tls);
      ++checked;
      with_tls += before.tls.empty() ? 0 : 1;
    }
  }
  // The system and the build always hold this many; a sample that found
  // none would prove nothing.
  EXPECT_GE(checked, 100u);
  EXPECT_GE(with_tls, 1u);
  std::printf("%zu files checked, %zu with a TLS segment\n", checked, with_tls);
}

}  // namespace
