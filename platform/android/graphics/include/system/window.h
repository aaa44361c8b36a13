// The native window of the graphics stack as its producers use it: a C
// record of operations (query, perform, dequeue, queue, cancel) with the
// query and perform codes of the platform, and the helpers over perform.
#pragma once

#include <stdarg.h>
#include <stdint.h>

#include <cutils/native_handle.h>

typedef const native_handle_t* buffer_handle_t;

struct ANativeWindowBuffer {
  int width = 0;
  int height = 0;
  int stride = 0;
  int format = 0;
  uint64_t usage = 0;
  buffer_handle_t handle = nullptr;
};

// query codes
enum {
  NATIVE_WINDOW_WIDTH = 0,
  NATIVE_WINDOW_HEIGHT = 1,
  NATIVE_WINDOW_FORMAT = 2,
  NATIVE_WINDOW_MIN_UNDEQUEUED_BUFFERS = 3,
  NATIVE_WINDOW_DEFAULT_DATASPACE = 12,
};

// perform codes
enum {
  NATIVE_WINDOW_SET_BUFFER_COUNT = 4,
  NATIVE_WINDOW_SET_BUFFERS_DIMENSIONS = 8,
  NATIVE_WINDOW_API_DISCONNECT = 14,
  NATIVE_WINDOW_SET_USAGE64 = 30,
};

enum { NATIVE_WINDOW_API_CAMERA = 4 };

struct ANativeWindow {
  int (*query)(const ANativeWindow* window, int what, int* value) = nullptr;
  int (*perform)(ANativeWindow* window, int operation, ...) = nullptr;
  int (*dequeueBuffer)(ANativeWindow* window, ANativeWindowBuffer** buffer, int* fenceFd) = nullptr;
  int (*queueBuffer)(ANativeWindow* window, ANativeWindowBuffer* buffer, int fenceFd) = nullptr;
  int (*cancelBuffer)(ANativeWindow* window, ANativeWindowBuffer* buffer, int fenceFd) = nullptr;
};

static inline int native_window_set_usage(ANativeWindow* window, uint64_t usage) {
  return window->perform(window, NATIVE_WINDOW_SET_USAGE64, usage);
}
static inline int native_window_set_buffer_count(ANativeWindow* window, size_t count) {
  return window->perform(window, NATIVE_WINDOW_SET_BUFFER_COUNT, count);
}
static inline int native_window_set_buffers_dimensions(ANativeWindow* window, int w, int h) {
  return window->perform(window, NATIVE_WINDOW_SET_BUFFERS_DIMENSIONS, w, h);
}
static inline int native_window_api_disconnect(ANativeWindow* window, int api) {
  return window->perform(window, NATIVE_WINDOW_API_DISCONNECT, api);
}
