/*
 * Formats a log line whose literal text stays readable while its numbers and strings are
 * encrypted. log_format_encrypted walks the format once, gathers flags, width and length letters
 * into a Spec, and fetches the argument that the Spec describes. Numbers become digits and strings
 * are cut to a limit, then log_encrypt_field builds the field and emit pads it into the Sink.
 * Signs, hex prefixes and %c characters go out in the clear. The Sink position and the copied
 * argument list carry over from one conversion to the next.
 */
#include "enc_formatter.h"

#include <stdint.h>
#include <string.h>

#include "log_field.h"

namespace {

// Append-only sink over the line.
struct Sink {
  char *buf;
  size_t cap;
  // Counts dropped characters too, so it may exceed cap; it is the value returned and the one %n
  // stores.
  size_t pos;
  void put(char c) {
    if (pos < cap) buf[pos] = c;
    ++pos;
  }
  void put(char const *s) {
    while (*s) put(*s++);
  }
  void repeat(char c, long n) {
    for (long i = 0; i < n; ++i) put(c);
  }
};

// h and l count their letters, so "hh" is 2 and "ll" is 2.
struct Spec {
  bool space = false, alt = false, plus = false, left = false, zero = false;
  long width = 0;
  int h = 0, l = 0;
  bool j = false, z = false;
};

// A 64-bit value has at most 20 digits; these encode to 28 characters, and 32 with the markers.
constexpr size_t kNumberRoom = 64;
constexpr size_t kStringRoom = 512;
// A cut string of 123 bytes encodes to 164 characters, 168 with the markers, well inside
// kStringRoom.
constexpr size_t kStringCut = 122;  // longer strings are cut to kStringCut + 1

// Pads the field (and the sign before it) to the width.
void emit(Sink &s, Spec const &sp, char sign, char const *field, bool may_zero) {
  // The width is compared with the encrypted field, not the plain value: 42 makes an 8-character
  // field, so %12d adds 4 spaces.
  long len = long(strlen(field));
  long width = sp.width;
  // The sign uses one column: -42 with %013d leaves 12 for the field, giving "-", four zeros and
  // the 8-character field.
  if (sign && width > 0) --width;
  long pad = width > len ? width - len : 0;
  if (sp.left) {
    if (sign) s.put(sign);
    s.put(field);
    s.repeat(' ', pad);
  } else if (sp.zero && may_zero) {
    if (sign) s.put(sign);
    s.repeat('0', pad);
    s.put(field);
  } else {
    s.repeat(' ', pad);
    if (sign) s.put(sign);
    s.put(field);
  }
}

void emit_number(Sink &s, Spec const &sp, char sign, char const *digits) {
  char field[kNumberRoom + 1];
  // log_encrypt_field writes no terminator; the zeroed extra byte supplies it for strlen in emit.
  memset(field, 0, sizeof(field));
  log_encrypt_field(digits, strlen(digits), field, kNumberRoom);
  emit(s, sp, sign, field, true);
}

// Digits of v in the base, no leading zeros ("0" for zero).
void to_digits(uint64_t v, unsigned base, bool upper, char *out) {
  char tmp[kNumberRoom];
  char const *set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  size_t n = 0;
  // Runs at least once so that zero yields "0"; the digits come out lowest first and are reversed
  // below.
  do {
    tmp[n++] = set[v % base];
    v /= base;
  } while (v);
  for (size_t i = 0; i < n; ++i) out[i] = tmp[n - 1 - i];
  out[n] = '\0';
}

bool is_64(Spec const &sp) { return sp.l >= 2 || (sp.j && !sp.z); }

// The type read must match what the caller passed, or later arguments are misread. The list is
// taken by reference so that its progress is kept.
int64_t take_signed(Spec const &sp, va_list &ap) {
  int64_t v;
  if (is_64(sp))
    v = va_arg(ap, long long);
  else if (sp.z)
    v = (int64_t)(intptr_t)va_arg(ap, intptr_t);
  else if (sp.l == 1)
    v = va_arg(ap, long);
  else
    v = va_arg(ap, int);
  // Short values arrive promoted to int and are narrowed here: 300 with %hhd becomes 44.
  if (sp.h >= 2) return int8_t(v);
  if (sp.h == 1) return int16_t(v);
  return v;
}

uint64_t take_unsigned(Spec const &sp, va_list &ap) {
  uint64_t v;
  if (is_64(sp))
    v = va_arg(ap, unsigned long long);
  else if (sp.z)
    v = va_arg(ap, size_t);
  else if (sp.l == 1)
    v = va_arg(ap, unsigned long);
  else
    v = va_arg(ap, unsigned int);
  if (sp.h >= 2) return uint8_t(v);
  if (sp.h == 1) return uint16_t(v);
  return v;
}

}  // namespace

size_t log_format_encrypted(char *line, size_t capacity, const char *fmt, va_list ap_in) {
  Sink s{line, capacity, 0};
  va_list ap;
  // The copy leaves the caller's list alone and gives a true va_list object that the take
  // functions can bind to by reference.
  va_copy(ap, ap_in);
  for (char const *f = fmt; *f;) {
    char c = *f++;
    if (c != '%') {
      s.put(c);
      continue;
    }
    Spec sp;
    char conv = 0;
    while (!conv) {
      c = *f;
      if (c == '\0') goto done;  // the format ends inside a conversion: so does the line
      ++f;
      switch (c) {
        case ' ': sp.space = true; break;
        case '#': sp.alt = true; break;
        case '+': sp.plus = true; break;
        case '-': sp.left = true; break;
        case '0':
          // A zero is a flag until a width digit has been seen; in %10d it turns width 1 into 10.
          if (sp.width == 0)
            sp.zero = true;
          else
            sp.width *= 10;
          break;
        case '1': case '2': case '3': case '4': case '5':
        case '6': case '7': case '8': case '9':
          sp.width = sp.width * 10 + (c - '0');
          break;
        case '.': break;  // no precision: later digits keep adding to the width
        case 'h': ++sp.h; break;
        case 'l': ++sp.l; break;
        case 'j': sp.j = true; break;
        case 'z': case 't': sp.z = true; break;
        default: conv = c; break;
      }
    }
    switch (conv) {
      case 'd':
      case 'i': {
        int64_t v = take_signed(sp, ap);
        // Negating in unsigned arithmetic also works for the smallest int64_t, whose magnitude
        // does not fit the signed type.
        uint64_t mag = v < 0 ? uint64_t(0) - uint64_t(v) : uint64_t(v);
        char sign = v < 0 ? '-' : sp.plus ? '+' : sp.space ? ' ' : 0;
        char digits[kNumberRoom];
        to_digits(mag, 10, false, digits);
        emit_number(s, sp, sign, digits);
        break;
      }
      case 'u': {
        char digits[kNumberRoom];
        to_digits(take_unsigned(sp, ap), 10, false, digits);
        emit_number(s, sp, 0, digits);
        break;
      }
      case 'x':
      case 'X':
      case 'p': {
        uint64_t v;
        if (conv == 'p') {
          v = uint64_t(uintptr_t(va_arg(ap, void *)));
          sp.alt = true;
        } else {
          v = take_unsigned(sp, ap);
        }
        char digits[kNumberRoom];
        to_digits(v, 16, conv == 'X', digits);
        if (sp.alt) s.put(conv == 'X' ? "0X" : "0x");
        emit_number(s, sp, 0, digits);
        break;
      }
      case 's': {
        char const *str = va_arg(ap, char const *);
        if (!str) str = "<null>";
        size_t n = strlen(str);
        // Not even padding is written, so the empty argument at the end of the error prefix
        // vanishes.
        if (n == 0) break;
        if (n > kStringCut) n = kStringCut + 1;
        // Every string gets the full room, so no ciphertext is ever cut.
        char field[kStringRoom + 1];
        memset(field, 0, sizeof(field));
        log_encrypt_field(str, n, field, kStringRoom);
        emit(s, sp, 0, field, false);
        break;
      }
      case 'c':
        s.put(char(va_arg(ap, int)));
        break;
      case '%':
        s.put('%');
        break;
      // The pointer is consumed even when null, which keeps the following arguments in step.
      case 'n': {
        void *p = va_arg(ap, void *);
        if (!p) break;
        if (sp.h >= 2)
          *static_cast<signed char *>(p) = (signed char)(s.pos);
        else if (sp.h == 1)
          *static_cast<short *>(p) = short(s.pos);
        else if (sp.l >= 2)
          *static_cast<long long *>(p) = (long long)(uint32_t(s.pos));
        else
          *static_cast<int *>(p) = int(s.pos);
        break;
      }
      default:
        s.put('%');
        s.put(conv);
        break;
    }
  }
done:
  va_end(ap);
  // A full line gets no terminator here; qv_pf_log_msg sets the last byte itself.
  if (s.pos < capacity) line[s.pos] = '\0';
  return s.pos;
}
