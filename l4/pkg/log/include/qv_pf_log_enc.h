// The formatter of qv_pf_log_msg with encryption on, for callers that print
// their own lines (the driver framework's drel_printf_va): literal text
// stays, each converted value becomes an encrypted field.
#pragma once

#include <stdarg.h>
#include <stddef.h>

// Formats into line (capacity bytes); characters past the capacity are
// dropped but counted. Returns the count.
size_t log_format_encrypted(char *line, size_t capacity, const char *fmt, va_list ap);
