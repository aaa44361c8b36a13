// Certificate times against the calendar clock. The TEE's own clock
// (psGetTime) counts from boot, so validity is judged by the C library's
// calendar clock; a clock that cannot be read fails the check.
#include <time.h>

#include "crypto/x509/cert_record.h"

namespace qv {

int64_t CertTimeSeconds(const mbedtls_x509_time &t) {
  // Days from 1970-01-01 of a proleptic Gregorian date (civil-from-days
  // inverse), valid for every year mbed TLS accepts (0-9999).
  int64_t y = t.year;
  const int64_t m = t.mon;
  y -= m <= 2 ? 1 : 0;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + t.day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const int64_t days = era * 146097 + doe - 719468;
  return days * 86400 + int64_t(t.hour) * 3600 + int64_t(t.min) * 60 + t.sec;
}

bool CertClockNow(int64_t *now) {
  struct timespec ts;
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return false;
  *now = ts.tv_sec;
  return true;
}

}  // namespace qv
