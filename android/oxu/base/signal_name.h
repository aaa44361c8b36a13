// Names of the signals a native crash can carry.
#ifndef OXU_SIGNAL_NAME_H_
#define OXU_SIGNAL_NAME_H_

// The intake's names; "?" for any other number (SIGPIPE included).
const char* get_signame(int signal);

// The tombstone's names, which also know SIGPIPE; "?" for any other number.
const char* oxu_tombstone_signame(int signal);

// The signal an exception type names ("SIGSEGV" -> 11); -1 when none.
int oxu_signal_of_exp_type(const char* exp_type);

#endif  // OXU_SIGNAL_NAME_H_
