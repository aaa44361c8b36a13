// What the loader does when its bound on a call to a TA runs out: the TA
// that does not answer is ended, not the TAs that wait on it. The TA called
// may be waiting on a TA it called in turn (which waits on another...):
// the loader follows the wait down its bridges while both ends agree on it
// and ends the deepest; the TA called then answers (its own call failed)
// and goes on serving. A cycle of TAs that wait on each other across
// requests is broken by ending one: at the bound of a TA whose callee
// serves another caller, that TA itself.
#pragma once

#include "zta_instance.h"
#include "zta_shared_mem.h"

namespace ZtaLoader {

class Bound_settler : public ZtaMgmt::Bound_hook {
 public:
  explicit Bound_settler(ZtaMgmt::qVzta &called) : called_(called) {}
  // True when the TA called answered afterwards: within the call bound
  // once a TA further down was ended, or within the close bound when it
  // waits on no TA the loader can see. Otherwise the TA called is ended
  // here. The choice (and the close-bound wait) is made one bound at a
  // time, so two bounds running out at once end one TA of a cycle, not
  // both; the longer wait after a deeper TA was ended holds up no other.
  bool settle() override;

 private:
  ZtaMgmt::qVzta &called_;
};

}  // namespace ZtaLoader
