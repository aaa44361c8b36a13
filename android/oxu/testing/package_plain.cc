// Reads a package archive as a person would: the archive's scrambled head
// and tail undone on a copy, and stored entry names turned back into the
// names the daemon gave them. The entries stay enciphered; opening them
// takes the archive password.
//   oxu_package_plain ARCHIVE COPY   writes COPY, a plain zip file
//   oxu_package_plain --names        stored names on stdin, one a line;
//                                    prints each plain name
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include <android-base/file.h>

#include "archive_scramble.h"

namespace {

// The reverse of oxd_deal_name: the dealt text is three groups of the
// reversed text, character i of it in group i % 3.
std::string UndealName(const std::string& dealt) {
  const size_t n = dealt.size();
  const size_t size0 = (n + 2) / 3, size1 = (n + 1) / 3;
  const size_t start[3] = {0, size0, size0 + size1};
  std::string reversed(n, '\0');
  for (size_t i = 0; i < n; ++i) reversed[i] = dealt[start[i % 3] + i / 3];
  return std::string(reversed.rbegin(), reversed.rend());
}

// A name too long to be dealt was stored as it is.
std::string PlainName(const std::string& stored) {
  const std::string prefix = oxd_entry_name_prefix();
  std::string joined = UndealName(stored);
  if (joined.compare(0, prefix.size(), prefix) == 0) return joined.substr(prefix.size());
  return stored;
}

bool CopyFile(const std::string& from, const std::string& to) {
  std::string bytes;
  if (!android::base::ReadFileToString(from, &bytes)) return false;
  android::base::unique_fd out(
      open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  return out >= 0 && android::base::WriteStringToFd(bytes, out.get());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && strcmp(argv[1], "--names") == 0) {
    for (std::string line; std::getline(std::cin, line);) std::cout << PlainName(line) << '\n';
    return 0;
  }
  if (argc != 3) {
    fprintf(stderr, "usage: %s ARCHIVE COPY | --names\n", argv[0]);
    return 2;
  }
  if (!CopyFile(argv[1], argv[2])) {
    fprintf(stderr, "%s: cannot copy %s to %s: %s\n", argv[0], argv[1], argv[2], strerror(errno));
    return 1;
  }
  modified_file_header(argv[2]);
  return 0;
}
