/*
 * Ends a TA whose call overran unless it takes a request within its grace.
 */
#include "bound_settler.h"

#include "late_check.h"

namespace ZtaLoader {

bool Bound_settler::settle() {
  if (called_.was_ended()) return false;
  if (takes_request_within(called_, grace_ms(called_))) return true;
  called_.end();
  return false;
}

}  // namespace ZtaLoader
