// Idmaps of the framework's static resource overlays, made by idmap2.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quor_runtime {

// Runs idmap2 create-multiple for the overlays of the extended framework
// resources; the paths of the idmaps written, or nullopt (logged) when
// idmap2 is missing, fails or does not run.
std::optional<std::vector<std::string>> CreateStaticOverlayIdmaps();

// Splits output into lines; a last line without a newline counts.
std::vector<std::string> SplitLines(const std::string& text);

}  // namespace quor_runtime
