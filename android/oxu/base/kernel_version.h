// The running kernel's version number ("5.10") from "/proc/version".
#ifndef OXU_KERNEL_VERSION_H_
#define OXU_KERNEL_VERSION_H_

#include <cstddef>
#include <string_view>

// Fills buffer (capacity bytes with the terminator); 0, or -1 when the file
// cannot be read.
int current_load_kernel_version(char* buffer, size_t capacity);

// The version inside a kernel banner: from the 15th character up to, not
// including, the banner's second '.'; with fewer than two '.' up to the last
// character but one. Cut to capacity - 1 characters.
void oxd_parse_kernel_version(std::string_view banner, char* buffer, size_t capacity);

#endif  // OXU_KERNEL_VERSION_H_
