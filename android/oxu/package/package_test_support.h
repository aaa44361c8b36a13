// What the package tests share: a scratch folder, the name an entry is stored
// under, reading a file whole and running one of the test's own command lines
// (unzip, 7z) for its output.
#ifndef OXU_PACKAGE_TEST_SUPPORT_H_
#define OXU_PACKAGE_TEST_SUPPORT_H_

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>

#include "archive_scramble.h"

namespace oxd_package_test {

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/oxu_pkg_XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The name an entry of plain name is stored under in a package archive.
inline std::string Stored(const std::string& plain) {
  char out[4096];
  encrypt_file_name(out, plain.c_str(), sizeof(out));
  return out;
}

inline std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline bool WriteWhole(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

// Exit status and output (with stderr) of a command line the test built
// from its own paths.
inline std::pair<int, std::string> Shell(const std::string& command) {
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), pipe)) > 0) out.append(buf, n);
  int status = pclose(pipe);
  return {WEXITSTATUS(status), out};
}

// What readers the project did not write make of a plain (unscrambled)
// archive under its password: "" when 7z tests it without a warning or an
// error, else its output.
inline std::string SevenZipComplains(const std::string& archive, const std::string& password) {
  auto [rc, out] = Shell("7z t -p'" + password + "' '" + archive + "'");
  bool clean = rc == 0 && out.find("Everything is Ok") != std::string::npos &&
               out.find("WARNING") == std::string::npos && out.find("ERROR") == std::string::npos;
  return clean ? "" : "7z: " + out;
}

// The same with 7z and then Python's zipfile, which reads every entry (in
// Python: slow for entries of many megabytes).
inline std::string ArchiveReadersComplain(const std::string& archive, const std::string& password) {
  std::string complaint = SevenZipComplains(archive, password);
  if (!complaint.empty()) return complaint;
  auto [rc, out] = Shell(
      "python3 -c \"import sys,zipfile\n"
      "z=zipfile.ZipFile(sys.argv[1]);z.setpassword(sys.argv[2].encode())\n"
      "print(z.testzip() or 'ok', len(z.namelist()))\" '" +
      archive + "' '" + password + "'");
  if (rc != 0 || out.rfind("ok ", 0) != 0) return "zipfile: " + out;
  return "";
}

}  // namespace oxd_package_test

#endif  // OXU_PACKAGE_TEST_SUPPORT_H_
