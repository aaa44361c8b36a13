/*
 * Turns the text of the configuration file into the settings held in g_oxd_force_config and passes
 * some of them on. oxd_get_force_config reads the file and gives it to ParseForceConfig, which
 * tries each line as a known key through ApplyKey and MatchConfigKey, and otherwise as a
 * white-list entry. The result replaces the global as a whole; only then does a forced mode go to
 * its property and the EE switch to the driver.
 */
#include "force_config.h"

#include <fcntl.h>

#include <cstdio>
#include <cstring>

#include <android-base/file.h>
#include <android-base/unique_fd.h>
#include <cutils/properties.h>

#include "exception_driver.h"
#include "liboxd.h"
#include "oxd_log.h"
#include "oxd_property.h"

oxd_force_config g_oxd_force_config;

namespace {

// Larger files are not configuration files; only their start is read.
constexpr size_t kConfigFileMax = 64 * 1024;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

uint8_t Switch(const std::string& value) { return value == "y" ? 1 : 0; }

struct SwitchKey {
  const char* key;
  uint8_t oxd_force_config::*field;
};

constexpr SwitchKey kSwitches[] = {
    {"OX_ANR", &oxd_force_config::anr},
    {"OX_EE", &oxd_force_config::ee},
    {"OX_NE", &oxd_force_config::ne},
    {"OX_JE", &oxd_force_config::je},
    {"OX_FORCE_CORE", &oxd_force_config::force_core},
    {"OX_SET_COMMERCIAL", &oxd_force_config::set_commercial},
    {"OX_SPLIT_FULL_RAMDUMP", &oxd_force_config::split_full_ramdump},
    {"OX_SET_CUSTOMER", &oxd_force_config::set_customer},
    {"OX_WHITE_LIST", &oxd_force_config::white_list},
};

bool ForceModeAccepted(int mode, bool customer_build) {
  return customer_build ? (mode == 3 || mode == 4) : (mode >= 1 && mode <= 4);
}

// Applies one known key; false when line is no known key.
bool ApplyKey(std::string_view line, bool customer_build, oxd_force_config* config) {
  if (std::optional<std::string> value = MatchConfigKey(line, "OX_FORCE_MODE")) {
    std::optional<int> mode = oxd_leading_int(*value);
    if (!mode) return false;  // not "%d": like any other line
    // A number outside the accepted range is used up without effect: 2 on a customer build leaves
    // force_mode as it was, and parsing goes on.
    if (ForceModeAccepted(*mode, customer_build)) config->force_mode = *mode;
    return true;
  }
  if (std::optional<std::string> value = MatchConfigKey(line, "OX_EXP_DIR_SWITCH")) {
    config->exp_dir_switch = oxd_leading_int(*value).value_or(0);
    return true;
  }
  for (const SwitchKey& entry : kSwitches) {
    if (std::optional<std::string> value = MatchConfigKey(line, entry.key)) {
      config->*entry.field = Switch(*value);
      return true;
    }
  }
  return false;
}

void AddWhiteListEntry(std::string_view line, oxd_force_config* config) {
  // Cut to 63 characters to leave room for the terminating zero in a 64-byte slot.
  std::string entry(line.substr(0, kWhiteListEntrySize - 1));
  if (config->white_list_count >= kWhiteListEntries) {
    OXD_LOGE("too many process in white list: %s", entry.c_str());
    return;
  }
  char* slot = config->white_list_entries[config->white_list_count++];
  memcpy(slot, entry.data(), entry.size());
  slot[entry.size()] = '\0';
  OXD_LOGD("white process: %s", slot);
}

}  // namespace

std::optional<std::string> MatchConfigKey(std::string_view line, std::string_view key) {
  if (line.substr(0, key.size()) != key) return std::nullopt;
  size_t i = key.size();
  while (i < line.size() && IsBlank(line[i])) ++i;
  // Requiring "=" next keeps a key from matching a longer one: for "OX_NE", the line "OX_NEW=y"
  // fails at "W".
  if (i == line.size() || line[i] != '=') return std::nullopt;
  ++i;
  while (i < line.size() && IsBlank(line[i])) ++i;
  size_t end = i;
  while (end < line.size() && !IsBlank(line[end])) ++end;
  if (end == i) return std::nullopt;
  return std::string(line.substr(i, end - i));
}

oxd_force_config ParseForceConfig(std::string_view text, bool customer_build) {
  oxd_force_config config;
  size_t start = 0;
  while (start < text.size()) {
    size_t newline = text.find('\n', start);
    size_t end = newline == std::string_view::npos ? text.size() : newline;
    // Characters past 127 are dropped, while start moves past the whole line, so the tail is not
    // read as a line of its own.
    std::string_view line = text.substr(start, std::min(end - start, kForceConfigLineMax));
    start = end + 1;
    if (ApplyKey(line, customer_build, &config)) continue;
    // OX_WHITE_LIST must therefore stand above the entries; a blank line or an unknown key before
    // it ends the parse.
    if (!config.white_list) break;
    AddWhiteListEntry(line, &config);
  }
  return config;
}

bool oxd_get_force_config() {
  // Reset first, so a file that cannot be opened leaves the initial values, not those of an
  // earlier read.
  g_oxd_force_config = oxd_force_config();
  android::base::unique_fd fd(
      TEMP_FAILURE_RETRY(open(kOxdConfigFile, O_RDONLY | O_CLOEXEC | O_NOFOLLOW)));
  std::string text;
  if (fd < 0) {
    OXD_LOGE("%s: failed to read force configuration file", "oxd_get_force_config");
    return false;
  }
  text.resize(kConfigFileMax);
  ssize_t got = 0;
  size_t total = 0;
  while (total < text.size() &&
         (got = TEMP_FAILURE_RETRY(read(fd.get(), text.data() + total, text.size() - total))) > 0) {
    total += static_cast<size_t>(got);
  }
  text.resize(total);
  g_oxd_force_config = ParseForceConfig(text, oxu_load_is_customer_built() != 0);
  const oxd_force_config& config = g_oxd_force_config;
  if (config.force_mode != -1) oxd_property_set_int(kModeProperty, config.force_mode);
  if (config.ee) {
    int on = 1;
    // Needs driver_fd to be open already. A failed request is only logged, and the function still
    // returns true.
    if (oxd_driver_request(g_oxd_setting.driver_fd, kOxdForceExceptionRequest, &on, sizeof(on)) < 0) {
      OXD_LOGE("set force_exp ioctl failed(%s)\n", strerror(errno));
    }
  }
  OXD_LOGD("%s: %d%d%d%d%d%d%d", "oxd_get_force_config", config.force_mode, config.anr, config.ee,
           config.ne, config.force_core, config.je, config.white_list);
  return true;
}

// Call this after oxd_get_force_config, which replaces the whole record and would drop the switch.
void oxd_set_force_ne() { g_oxd_force_config.ne = 1; }
