// The log calls of the library, all under one tag.
#pragma once

#include <log/log.h>

#define ZS_LOG_TAG "ZoSightJni"
#define ZS_LOGE(...) __android_log_print(ANDROID_LOG_ERROR, ZS_LOG_TAG, __VA_ARGS__)
#define ZS_LOGD(...) __android_log_print(ANDROID_LOG_DEBUG, ZS_LOG_TAG, __VA_ARGS__)
