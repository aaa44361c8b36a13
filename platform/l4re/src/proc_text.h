// A small file of the kernel's record of a process (/proc), read whole.
#pragma once

#include <stddef.h>

namespace L4Re {
namespace Host {

// Reads the file at path into text (at most size - 1 bytes, ended by a
// NUL); false when it cannot be opened or holds nothing.
bool read_proc_text(char const *path, char *text, size_t size);

}  // namespace Host
}  // namespace L4Re
