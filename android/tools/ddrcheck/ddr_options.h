// The command line of ddrcheck: long options acted on in order.
#pragma once

namespace ddrcheck {

// Acts on every option in command-line order and returns how many options
// were processed; with no option at all writes one report.
int ProcessOptions(int argc, char** argv);

}  // namespace ddrcheck
