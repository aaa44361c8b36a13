// Java strings from outside bytes (files of /proc, output of programs).
#pragma once

#include <nativehelper/jni.h>

#include <string>

namespace qv_jni {

// A Java string from outside bytes: anything that is not well-formed UTF-8
// (or would need a 4-byte sequence) becomes '?', so the VM never sees
// malformed modified UTF-8. Null when the VM could not create it.
jstring NewSafeString(JNIEnv* env, const std::string& text);

}  // namespace qv_jni
