// The output of a task whose log has a tag: its standard output and error
// go into a pipe, and the starter's one log thread writes each line to the
// starter's standard output after the prefix.
#pragma once

#include <string>

namespace l4host {

// Returns the write end (close-on-exec) for the task, or -1.
int start_log_relay(std::string const &prefix);

}  // namespace l4host
