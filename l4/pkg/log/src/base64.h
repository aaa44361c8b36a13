// RFC 4648 base64 with '=' padding, three bytes at a time.
#pragma once

#include <stddef.h>

// Writes 4 * ceil(n / 3) characters to out (no NUL); returns that count.
size_t log_base64_encode(unsigned char const *in, size_t n, char *out);
