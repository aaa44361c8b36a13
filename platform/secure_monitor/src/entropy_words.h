// Random words of the entropy call, served from a page that one getrandom
// fills: a seeding asks for 32 words, and a system call per word cost more
// than the rest of the seeding.
#ifndef QV_SECURE_MONITOR_ENTROPY_WORDS_H
#define QV_SECURE_MONITOR_ENTROPY_WORDS_H

#include <stdint.h>

namespace qv::smc {

// One fresh random word; false when the system has none to give. A word is
// handed out once and wiped from the page; a forked child never sees the
// parent's unused words (the page is wiped on fork, and a fork handler
// empties it too).
bool NextEntropyWord(uint32_t *word);

}  // namespace qv::smc

#endif
