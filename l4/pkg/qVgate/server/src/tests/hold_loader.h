// What the gate tests' loader double (hold_loader.cc) and their client
// (busy_client.cc) agree on: the command a held TA never returns from, and
// the double's control gate "hold".
#pragma once

#include <stdint.h>

// A client message invoking this command, or an open with this function
// word, is held until released.
constexpr uint32_t kHangCommand = 0x48414E47;
// An open with this function word is carried out at once; the close of
// the session it made is held until released, as kHangCommand's calls are.
constexpr uint32_t kHangCloseCommand = 0x48434C53;

// Operations on "hold" (first word).
enum : uint32_t {
  kHoldWait = 1,     // N: answers once N messages are held, with their number
                     // (fewer when they were not within 60 s)
  kHoldRelease = 2,  // releases the oldest held message
  kHoldDie = 3,      // the double ends by SIGKILL, as a killed loader ends
  kHoldCarried = 4,  // S: answers how many invokes naming session S it carried out
  kHoldWaitClose = 5,  // S: answers once a close naming session S was carried out
                       // (label -110 when none came within 60 s)
  kHoldClosed = 6,     // S: answers how many closes naming session S it carried out
  kHoldReleaseNewest = 7,  // releases the latest held message
  kHoldMarks = 8,  // N: answers once N held messages' records carry the mark of their client
                   // gone (OPTEE_CLIENT_GONE; fewer when not within 60 s): one word, the
                   // number held, with bit 8 + k set when the k-th oldest is marked
};
