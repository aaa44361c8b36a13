// Failed preconditions of the mode code are reported through the trace
// functions as "psAssert <file>:<line> <expression>" and the call returns.
#ifndef QV_CRYPTO_MODE_ASSERT_H
#define QV_CRYPTO_MODE_ASSERT_H

namespace qv {
void ReportAssert(const char *file, int line, const char *expr);
}

#define QV_MODE_CHECK(expr) \
  ((expr) ? true : (qv::ReportAssert(__FILE__, __LINE__, #expr), false))

#endif
