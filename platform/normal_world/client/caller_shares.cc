/*
 * Hands queued requests and session closes to callers and keeps the counts that limit them. A job
 * taken by next has left its queue, and done must follow once with the same part and job, or its
 * place stays taken. Nothing here locks, so calls on one object must not overlap.
 */
#include "caller_shares.h"

namespace nw_client {

Caller_shares::Kind Caller_shares::kind_of(unsigned part) {
  if (part < kMaxCalls) return Kind::kShared;
  return part < kMaxCalls + kSpareCalls ? Kind::kSpare : Kind::kClose;
}

void Caller_shares::add_request(uint64_t id, bool reaches_ta, Ta_id const &ta) {
  requests_.push_back({id, reaches_ta, ta});
}

bool Caller_shares::withdraw_request(uint64_t id) {
  for (auto it = requests_.begin(); it != requests_.end(); ++it)
    if (it->id == id) {
      requests_.erase(it);
      return true;
    }
  return false;
}

void Caller_shares::add_close(Open_session const &s) { closes_.push_back(s); }

bool Caller_shares::has_room(Ta_id const &ta, unsigned bound) const {
  auto it = in_flight_.find(ta);
  return it == in_flight_.end() || it->second < bound;
}

void Caller_shares::count(Job *job) {
  job->counted = true;
  ++in_flight_[job->ta];
}

// The TA's bound is not checked, yet the close is counted: with three jobs in flight it makes
// four, and shared callers then pass over that TA until its count falls below three.
bool Caller_shares::next_close(Job *job) {
  if (closes_.empty()) return false;
  job->close = closes_.front();
  job->ta = job->close.ta;
  closes_.pop_front();
  count(job);
  return true;
}

bool Caller_shares::next_request(unsigned bound, Job *job) {
  for (auto it = requests_.begin(); it != requests_.end(); ++it) {
    // A full TA's request is passed over, not waited for, so a later request of another TA can go
    // first.
    if (it->reaches_ta && !has_room(it->ta, bound)) continue;
    job->id = it->id;
    job->ta = it->ta;
    if (it->reaches_ta) count(job);
    requests_.erase(it);
    return true;
  }
  return false;
}

bool Caller_shares::next(unsigned part, Job *job, bool *others_look) {
  *job = Job{};
  bool took = false;
  switch (kind_of(part)) {
    case Kind::kClose:
      took = next_close(job);
      break;
    case Kind::kSpare:
      // Only while every shared caller is held, only for a TA with
      // nothing in flight, and no close.
      took = calling_ == kMaxCalls && next_request(1, job);
      break;
    case Kind::kShared:
      // Closes go first while few are under way, so ended clients'
      // sessions do not wait behind steady load; past that, requests.
      // Within each, the oldest whose TA has room.
      for (auto it = closes_.begin(); !took && closing_ < kMaxClosing && it != closes_.end(); ++it) {
        if (!has_room(it->ta, kMaxPerTa)) continue;
        job->close = *it;
        job->ta = it->ta;
        closes_.erase(it);
        count(job);
        ++closing_;
        took = true;
      }
      if (!took) took = next_request(kMaxPerTa, job);
      if (took) ++calling_;
      break;
  }
  *others_look = took && (!requests_.empty() || !closes_.empty());
  return took;
}

void Caller_shares::done(unsigned part, Job const &job) {
  if (kind_of(part) == Kind::kShared) {
    --calling_;
    // An id of 0 marks a close, so no request may be queued with id 0.
    if (job.id == 0) --closing_;
  }
  // The entry goes at zero, so the map holds only TAs with counted jobs.
  if (job.counted && --in_flight_[job.ta] == 0) in_flight_.erase(job.ta);
}

}  // namespace nw_client
