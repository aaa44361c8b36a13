#include "test_support.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace qdpx_elf_test {

std::string Fixture(const std::string& name) { return std::string(QDPX_FIXTURE_DIR) + "/" + name; }

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, absl::Span<const uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

Output RunTool(const std::string& command) {
  Output result{-1, ""};
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return result;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) result.text.append(buf, n);
  const int status = pclose(p);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::map<std::string, std::string> DefinedExports(const std::string& library) {
  std::map<std::string, std::string> out;
  const Output r = RunTool("readelf --dyn-syms -W '" + library + "'");
  if (r.status != 0) throw std::runtime_error(r.text);
  std::istringstream lines(r.text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream f(line);
    std::string num, value, size, type, bind, vis, ndx, name;
    if (!(f >> num >> value >> size >> type >> bind >> vis >> ndx >> name)) continue;
    if (num.back() != ':' || ndx == "UND" || (bind != "GLOBAL" && bind != "WEAK")) continue;
    const std::size_t at = name.find('@');
    if (ndx == "ABS" && type == "OBJECT" && at == std::string::npos) continue;  // a version definition
    out[name.substr(0, at)] = at == std::string::npos ? "" : name.substr(at);
  }
  return out;
}

TempDir::TempDir() {
  char tmpl[] = "/tmp/qdpx_elf_test.XXXXXX";
  const char* d = mkdtemp(tmpl);
  if (d == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = d;
}

TempDir::~TempDir() { RunTool("rm -rf '" + dir_ + "'"); }

}  // namespace qdpx_elf_test
