// The command line that runs a Java check of a JVM test (see jvm_test.cmake):
// the JDK's launcher with the JVM's own JNI checks on, class data sharing off
// and the test's class folder; and the complaints of those checks in what the
// JVM printed, which a test expects to be none.
#pragma once

#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

namespace qv_android {

inline std::vector<std::string> JavaCommand(const std::string& main_class,
                                            std::initializer_list<std::string> args) {
  std::vector<std::string> argv = {QV_JAVA,          "-Xshare:off", "-Xcheck:jni", "-cp",
                                   QV_JAVA_CLASSES, main_class};
  argv.insert(argv.end(), args);
  return argv;
}

// The lines of out and err where -Xcheck:jni reported a misuse ("WARNING in
// native method: ..." or "FATAL ERROR in native method: ..."); empty when
// there was none.
inline std::string JniCheckComplaints(const std::string& out, const std::string& err) {
  std::string complaints;
  for (const std::string* stream : {&out, &err}) {
    std::istringstream lines(*stream);
    for (std::string line; std::getline(lines, line);) {
      if (line.find("in native method:") != std::string::npos) complaints += line + "\n";
    }
  }
  return complaints;
}

}  // namespace qv_android
