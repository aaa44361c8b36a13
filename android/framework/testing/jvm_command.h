// The command line that runs a Java check of a JVM test (see jvm_test.cmake):
// the JDK's launcher, class data sharing off and the test's class folder.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

namespace qv_android {

inline std::vector<std::string> JavaCommand(const std::string& main_class,
                                            std::initializer_list<std::string> args) {
  std::vector<std::string> argv = {QV_JAVA, "-Xshare:off", "-cp", QV_JAVA_CLASSES, main_class};
  argv.insert(argv.end(), args);
  return argv;
}

}  // namespace qv_android
