// Test double of the TA verifier: answers from a table the test fills and
// records every call (tests/verify_double.cc).
#pragma once

#include <string>
#include <vector>

struct Verify_call {
  std::string package;
  std::string uuid_text;
};

// The calls made so far.
std::vector<Verify_call> &verify_calls();
// Images the verifier accepts: UUID text -> file whose bytes it hands out.
void verify_accept(std::string const &uuid_text, std::string const &file);
