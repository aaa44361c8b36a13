/*
 * Keeps the open and invoke counts behind a TA's stop decision, under one lock.
 */
#include "client_holds.h"

namespace ZtaMgmt {

bool Client_holds::open_begun(Client_presence const *client) {
  std::lock_guard<std::mutex> l(m_);
  if (stopping_) return false;
  opens_.push_back(client);
  return true;
}

void Client_holds::invoke_begun() {
  std::lock_guard<std::mutex> l(m_);
  ++invokes_;
}

// No decision is needed here: one invoke fewer can never leave the TA working for nobody.
void Client_holds::invoke_done() {
  std::lock_guard<std::mutex> l(m_);
  --invokes_;
}

bool Client_holds::stopping() const {
  std::lock_guard<std::mutex> l(m_);
  return stopping_;
}

Client_holds::Counts Client_holds::counts() const {
  std::lock_guard<std::mutex> l(m_);
  return Counts{sessions_, uint32_t(opens_.size()), invokes_};
}

}  // namespace ZtaMgmt
