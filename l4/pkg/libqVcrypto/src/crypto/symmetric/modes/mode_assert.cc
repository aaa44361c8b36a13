/*
 * Writes a failed check to the trace as file, line, expression and newline.
 */
#include "crypto/symmetric/modes/mode_assert.h"

#include "ps_platform.h"

namespace qv {

void ReportAssert(const char *file, int line, const char *expr) {
  _psTraceStr("psAssert %s", file);
  _psTraceInt(":%d ", line);
  _psTrace(expr);
  _psTrace("\n");
}

}  // namespace qv
