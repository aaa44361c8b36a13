// What the loader does when its bound on a call to a TA runs out. The TA
// called may be waiting on a TA it called in turn; that call has a bound of
// its own, below the loader's, after which the TA called answers and goes
// on (and the TA that did not answer it is checked, late_check.h). So the
// TA called is ended only when it takes no request within its grace.
#pragma once

#include "zta_instance.h"
#include "zta_shared_mem.h"

namespace ZtaLoader {

class Bound_settler : public ZtaMgmt::Bound_hook {
 public:
  explicit Bound_settler(ZtaMgmt::qVzta &called) : called_(called) {}
  // True when the TA called took a request within its grace; otherwise it
  // is ended here.
  bool settle() override;

 private:
  ZtaMgmt::qVzta &called_;
};

}  // namespace ZtaLoader
