// Names of the rom name space and the files they stand for: a name is a
// path below the served folder, "a/b" for the file b in its folder a.
#pragma once

#include <string_view>

namespace romsvc {

// True for a name that stays below the folder: components separated by
// single slashes, none empty, "." or "..", no zero byte, not absolute.
bool name_is_plain(std::string_view name);

// Opens the regular file name names below the folder open at root, one
// component at a time without following a symbolic link anywhere. The
// descriptor, or -1 (no such file, a directory, a link, a device).
int open_below(int root, std::string_view name);

}  // namespace romsvc
