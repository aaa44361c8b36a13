/*
 * Runs the idmap2 tool with a fixed argument list and turns its standard output into a list of
 * paths, one per line. The binary is checked for execute permission, then run, and its status is
 * tested before SplitLines parses the text, so output from a failed run is dropped. Failures are
 * logged and give nullopt, while a successful run that prints nothing gives an empty list.
 */
#include "static_overlay_idmaps.h"

#include <unistd.h>

#include <androidfw/execute_binary.h>
#include <log/log.h>

#include <cerrno>
#include <cstring>


namespace quor_runtime {
namespace {

constexpr char kIdmap2[] = "/system/bin/idmap2";

}  // namespace

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  // Empty lines inside the text are kept, but a final newline adds none: "a\n\nb\n" gives "a", ""
  // and "b".
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return lines;
}

std::optional<std::vector<std::string>> CreateStaticOverlayIdmaps() {
  if (access(kIdmap2, X_OK) != 0) {
    __android_log_print(ANDROID_LOG_WARN, "asset", "unable to execute idmap2: %s",
                        strerror(errno));
    return std::nullopt;
  }
  const std::vector<std::string> argv = {
      kIdmap2,
      "create-multiple",
      "--target-apk-path",
      "/system/framework/framework-ext-res/framework-ext-res.apk",
      "--overlay-apk-path",
      "/product/overlay/QuorFrameworkResOverlay.apk",
      "--overlay-apk-path",
      "/product/overlay/CcmQuorFrameworkResOverlay.apk",
      "--overlay-apk-path",
      "/product/overlay/FrameworkExtResCustomizedRegionOverlay.apk",
      "--overlay-apk-path",
      "/product/overlay/QuorDefaultConfigOverlay.apk",
      "--policy",
      "public",
      "--policy",
      "product",
      "--policy",
      "signature",
  };
  const std::optional<android::util::ExecuteBinaryResult> result =
      android::util::ExecuteBinary(argv);
  if (!result) {
    __android_log_print(ANDROID_LOG_ERROR, "asset", "failed to execute idmap2 create-multiple");
    return std::nullopt;
  }
  if (result->status != 0) {
    __android_log_print(ANDROID_LOG_ERROR, "asset", "idmap2: %s", result->stderr_str.c_str());
    return std::nullopt;
  }
  return SplitLines(result->stdout_str);
}

}  // namespace quor_runtime
