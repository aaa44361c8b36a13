// The red-screen display of the kernel exception driver: the collecting,
// failure and done texts of a package. "/dev/oxd2" is opened per call; the
// driver handle of the settings ("/dev/oxd0") stands in when it cannot be.
#ifndef OXU_PACKAGE_DISPLAY_H_
#define OXU_PACKAGE_DISPLAY_H_

#include <cstdint>
#include <string>

#include <android-base/unique_fd.h>

inline constexpr unsigned long kDisplaySetColorRequest = 0x400C7003;
inline constexpr unsigned long kDisplayShowRequest = 0x44007001;
inline constexpr unsigned long kDisplayCleanRequest = 0x7002;
inline constexpr size_t kDisplayTextSize = 1024;

// The display for one call: its own node, or the settings' driver handle.
class PackageDisplay {
 public:
  PackageDisplay();
  // False when neither handle is usable (a fallback handle of 0 counts as
  // unusable only where strict is set).
  bool usable(bool strict = false) const;
  int SetColors(uint32_t first, uint32_t second, uint32_t third);
  int Show(const std::string& text);
  int Clean();

 private:
  int fd() const { return own_ >= 0 ? own_.get() : fallback_; }
  android::base::unique_fd own_;
  int fallback_;
};

// Argument of notify_fail: a failure code, its text and an error number.
struct db_fail_record {
  int32_t code;
  const char* text;
  int32_t error;
};

// Shows a failed package on the display.
void notify_fail(const db_fail_record& fail);
// 0, or -1 when the display was not cleaned.
int dal_ui_clean();

#endif  // OXU_PACKAGE_DISPLAY_H_
