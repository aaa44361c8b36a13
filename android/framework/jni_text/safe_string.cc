/*
 * Copies text sequence by sequence, replacing what modified UTF-8 cannot carry, and makes the Java
 * string from the copy.
 */
#include "jni_text/safe_string.h"

namespace qv_jni {

jstring NewSafeString(JNIEnv* env, const std::string& text) {
  std::string safe;
  safe.reserve(text.size());
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    const unsigned char c = s[i];
    size_t len = 0;
    if (c >= 0x01 && c < 0x80) {
      len = 1;
    } else if (c >= 0xC2 && c < 0xE0) {
      len = 2;
    } else if (c >= 0xE0 && c < 0xF0) {
      len = 3;
    }
    bool ok = len > 0 && i + len <= n;
    for (size_t j = 1; ok && j < len; ++j) ok = (s[i + j] & 0xC0) == 0x80;
    if (ok && len == 3) {
      // No overlong forms and no surrogates.
      ok = !(c == 0xE0 && s[i + 1] < 0xA0) && !(c == 0xED && s[i + 1] >= 0xA0);
    }
    if (ok) {
      safe.append(text, i, len);
      i += len;
    } else {
      safe.push_back('?');
      ++i;
    }
  }
  return env->NewStringUTF(safe.c_str());
}

}  // namespace qv_jni
