// The normal world's TEE client library: a client call is a client message
// in the OP-TEE record layout, written with its memory parameters into the
// caller's own part of the parameter pool and handed to the driver
// simulator on the caller's own channel (NW_CTL_CLIENT_MESSAGE), which
// posts it to the gate (0x43/0), sends it again while the TEE answers it
// busy, and returns once it was carried out; the results are read back
// from the record.
#pragma once

#include <stdint.h>

#include <atomic>
#include <string>

#include <gate_loader_calls.h>

#include "nw_client_protocol.h"

namespace nw_client {

// The parameter pool, normal-world memory the library registers.
constexpr uint64_t kPool = 0x32000000;
constexpr uint32_t kPoolSize = 0x200000;
// Calls that can be under way at the same time: one part of the pool and
// one channel each. The first kMaxCalls parts are shared by every TA; the
// kSpareCalls after them are kept for TAs with nothing in flight, as the
// gate keeps spare workers, and the last kCloseCalls for the closes of
// ended clients alone (caller_shares.h). A part of a call is a page for
// the record, then room for its memory parameters, from the pool's start;
// a close carries none, so a close part is the record's page alone.
enum : unsigned {
  kMaxCalls = 7,
  kSpareCalls = 8,
  kCloseCalls = 1,
  kCallParts = kMaxCalls + kSpareCalls,
  kParts = kCallParts + kCloseCalls,
};
constexpr uint32_t kRecordPage = 0x1000;
constexpr uint32_t kPartSize = kRecordPage + NW_CLIENT_MAX_MEMORY;
static_assert(kCallParts * kPartSize + kCloseCalls * kRecordPage <= kPoolSize, "the pool holds every call's part");
// Every call under way finds a worker or a spare worker at the gate: the
// shared parts' calls hold at most kMaxCalls - GATE_WORKERS spare workers
// (the TAs past the workers, one call each), each other part's call one.
static_assert(unsigned(kParts) <= unsigned(GATE_LOADER_CALLS), "the gate has room for every call under way");

// Waits until the TEE is up, registers the pool, maps it and opens a
// channel for each of the kParts parts. False when any of that failed.
bool attach();

// Carries out a checked request (nw_client_check_request) whose input
// bytes follow it in part `part` (below kParts, used by one call at a
// time; a close part carries closes only); fills *answer and appends the
// output bytes to *out. client_gone, when given, is set by the caller's
// owner once the request's client went away (with mark_client_gone): the
// record is marked then too, if its writing came after the mark.
void call(unsigned part, nw_client_request const &request, uint8_t const *input, nw_client_answer *answer,
          std::string *out, std::atomic<bool> const *client_gone = nullptr);

// The client of the call under way in part went away: its record is
// marked so (OPTEE_CLIENT_GONE), and the TEE lets an open of nobody go of
// the TA it waits on. Only for a part whose call's client it is: the
// caller knows which part serves which client.
void mark_client_gone(unsigned part);

}  // namespace nw_client
