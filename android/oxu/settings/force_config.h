// The force configuration file: lines "KEY = VALUE" of at most 127
// characters; a switch is on only when its value is exactly "y". A line
// that is no known key ends the file, unless the white list is on, in which
// case it is a white-list entry.
#ifndef OXU_FORCE_CONFIG_H_
#define OXU_FORCE_CONFIG_H_

#include <optional>
#include <string>
#include <string_view>

#include "oxd_settings.h"

inline constexpr size_t kForceConfigLineMax = 127;

// Parses the file's text. On customer builds only force modes 3 and 4 are
// accepted (1-4 elsewhere).
oxd_force_config ParseForceConfig(std::string_view text, bool customer_build);

// The value of "KEY = VALUE" when line holds key with a value; blanks
// around "=" may be absent, as in "KEY=VALUE". The value is one word.
std::optional<std::string> MatchConfigKey(std::string_view line, std::string_view key);

// Reads the configuration file into g_oxd_force_config (starting from the
// initial values), publishes a forced mode and sends the force-exception
// request when EE is on. False when the file cannot be read.
bool oxd_get_force_config();

// Turns the NE switch on: native crashes of this process are then dumped
// whatever the configuration file said.
void oxd_set_force_ne();

#endif  // OXU_FORCE_CONFIG_H_
