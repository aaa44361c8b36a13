// One operation of the libqVfs test scripts (see vfs_script.cc): its
// result line.
#pragma once

#include <string>

std::string vfs_script_line(std::string const &line);
