#include "client_holds.h"

namespace ZtaMgmt {

bool Client_holds::open_begun() {
  std::lock_guard<std::mutex> l(m_);
  if (stopping_) return false;
  ++opens_;
  return true;
}

void Client_holds::invoke_begun() {
  std::lock_guard<std::mutex> l(m_);
  ++invokes_;
}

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
  return Counts{sessions_, opens_, invokes_};
}

}  // namespace ZtaMgmt
