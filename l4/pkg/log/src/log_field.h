// One encrypted log value: the kernel encrypts the plain bytes (own-task
// operation 62) and the field is "{#" base64 "#}".
#pragma once

#include <stddef.h>

// Writes the field into out, which the caller zeroed and which has room
// bytes; with room <= m + 4 only room - 4 base64 characters are written.
// Message registers 0-4 of the calling thread are kept.
void log_encrypt_field(char const *plain, size_t n, char *out, size_t room);
