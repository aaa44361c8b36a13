#include <sys/time.h>

#include <cstdio>
#include <ctime>

#include "liboxd.h"

// Local wall-clock time as "YYYY-MM-DD HH:MM:SS.uuuuuu". The clock and
// format arguments select nothing else in this library.
extern "C" int rtt_get_system_time(int, int, char* buf, int size) {
  if (buf == nullptr || size <= 0) return -1;
  struct timeval now;
  struct tm local;
  if (gettimeofday(&now, nullptr) != 0 || localtime_r(&now.tv_sec, &local) == nullptr) return -1;
  char date[32];
  if (strftime(date, sizeof(date), "%Y-%m-%d %H:%M:%S", &local) == 0) return -1;
  int n = snprintf(buf, static_cast<size_t>(size), "%s.%06ld", date, static_cast<long>(now.tv_usec));
  return (n > 0 && n < size) ? 0 : -1;
}
