/*
 * Plays the producer side of a buffer queue within the process: a producer connects, dequeues
 * buffers, then queues or cancels them, and the outcome goes into a record that callers can copy
 * out. Calls through the window's function pointers land in static hooks, which forward to the
 * members that do the work. No consumer holds a queued buffer, so its slot is free again at once.
 * One mutex guards the slots, the record and the listener.
 */
#include <gui/Surface.h>

#include <errno.h>
#include <unistd.h>

#include <algorithm>

namespace android {

namespace {
constexpr int kNoInit = -ENODEV;
constexpr int kDefaultBufferCount = 2;
}  // namespace

Surface::Surface(const Options& options) : mOptions(options) {
  ANativeWindow::query = hookQuery;
  ANativeWindow::perform = hookPerform;
  ANativeWindow::dequeueBuffer = hookDequeue;
  ANativeWindow::queueBuffer = hookQueue;
  ANativeWindow::cancelBuffer = hookCancel;
  mRecord.bufferCount = kDefaultBufferCount;
}

Surface::~Surface() = default;

int Surface::connect(int api, const sp<ProducerListener>& listener) {
  std::lock_guard<std::mutex> lock(mLock);
  // One producer at a time: a second connect fails even with the same API number.
  if (mRecord.connectedApi != 0) return -EINVAL;
  mRecord.connectedApi = api;
  mRecord.hasListener = listener != nullptr;
  mListener = listener;
  return 0;
}

int Surface::disconnect(int api) {
  std::lock_guard<std::mutex> lock(mLock);
  if (mRecord.connectedApi == 0 || mRecord.connectedApi != api) return -EINVAL;
  mRecord.connectedApi = 0;
  mListener.clear();
  mSlots.clear();
  // Buffers still out are written off, and waiters must be woken because held has just dropped.
  mRecord.held = 0;
  mChanged.notify_all();
  return 0;
}

Surface::Record Surface::record() const {
  std::lock_guard<std::mutex> lock(mLock);
  return mRecord;
}

bool Surface::waitForHeldAtMost(int held, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mLock);
  // The lock is released while waiting; false means the time ran out with too many buffers still
  // held.
  return mChanged.wait_for(lock, timeout, [&] { return mRecord.held <= held; });
}

int Surface::hookQuery(const ANativeWindow* window, int what, int* value) {
  return static_cast<const Surface*>(window)->doQuery(what, value);
}

int Surface::hookPerform(ANativeWindow* window, int operation, ...) {
  va_list args;
  va_start(args, operation);
  int result = static_cast<Surface*>(window)->doPerform(operation, args);
  va_end(args);
  return result;
}

int Surface::hookDequeue(ANativeWindow* window, ANativeWindowBuffer** buffer, int* fenceFd) {
  return static_cast<Surface*>(window)->dequeue(buffer, fenceFd);
}

int Surface::hookQueue(ANativeWindow* window, ANativeWindowBuffer* buffer, int fenceFd) {
  return static_cast<Surface*>(window)->giveBack(buffer, fenceFd, true);
}

int Surface::hookCancel(ANativeWindow* window, ANativeWindowBuffer* buffer, int fenceFd) {
  return static_cast<Surface*>(window)->giveBack(buffer, fenceFd, false);
}

int Surface::doQuery(int what, int* value) const {
  std::lock_guard<std::mutex> lock(mLock);
  switch (what) {
    case NATIVE_WINDOW_WIDTH: *value = mOptions.width; return 0;
    case NATIVE_WINDOW_HEIGHT: *value = mOptions.height; return 0;
    case NATIVE_WINDOW_FORMAT: *value = mOptions.format; return 0;
    case NATIVE_WINDOW_MIN_UNDEQUEUED_BUFFERS: *value = mOptions.minUndequeued; return 0;
    case NATIVE_WINDOW_DEFAULT_DATASPACE: *value = mOptions.dataspace; return 0;
    default: return -EINVAL;
  }
}

int Surface::doPerform(int operation, va_list args) {
  std::lock_guard<std::mutex> lock(mLock);
  switch (operation) {
    case NATIVE_WINDOW_SET_BUFFER_COUNT: {
      size_t count = va_arg(args, size_t);
      if (mRecord.connectedApi == 0) return kNoInit;
      // Changing the count clears the slots, and with them the references that keep dequeued
      // buffers alive, so it is refused while any is held.
      if (count < 1 || count > 64 || mRecord.held > 0) return -EINVAL;
      mRecord.bufferCount = static_cast<int>(count);
      mSlots.clear();
      return 0;
    }
    case NATIVE_WINDOW_SET_BUFFERS_DIMENSIONS: {
      int w = va_arg(args, int);
      int h = va_arg(args, int);
      if (mRecord.connectedApi == 0) return kNoInit;
      // Two zeros bring back the default size in dequeue(); a single zero, such as 640 by 0, is
      // refused.
      if (w < 0 || h < 0 || (w == 0) != (h == 0)) return -EINVAL;
      mRecord.bufferWidth = w;
      mRecord.bufferHeight = h;
      return 0;
    }
    case NATIVE_WINDOW_SET_USAGE64: {
      mRecord.usage = va_arg(args, uint64_t);
      return mRecord.connectedApi == 0 ? kNoInit : 0;
    }
    case NATIVE_WINDOW_API_DISCONNECT: {
      int api = va_arg(args, int);
      // Repeats the steps of disconnect() rather than calling it, because mLock is already held
      // and a std::mutex must not be locked twice by one thread.
      if (mRecord.connectedApi == 0 || mRecord.connectedApi != api) return -EINVAL;
      mRecord.connectedApi = 0;
      mListener.clear();
      mSlots.clear();
      mRecord.held = 0;
      mChanged.notify_all();
      return 0;
    }
    default:
      return -EINVAL;
  }
}

int Surface::dequeue(ANativeWindowBuffer** out, int* fenceFd) {
  std::lock_guard<std::mutex> lock(mLock);
  if (mRecord.connectedApi == 0) return kNoInit;
  // With 4 buffers and 2 kept undequeued, a third dequeue fails because 2 >= 4 - 2. With the
  // default count of 2 and the same minimum, even the first fails until the count is raised.
  if (mRecord.held >= mRecord.bufferCount - mOptions.minUndequeued) return -EBUSY;
  const int w = mRecord.bufferWidth > 0 ? mRecord.bufferWidth : mOptions.width;
  const int h = mRecord.bufferHeight > 0 ? mRecord.bufferHeight : mOptions.height;
  Slot* slot = nullptr;
  for (Slot& s : mSlots) {
    if (!s.dequeued) {
      slot = &s;
      break;
    }
  }
  if (slot == nullptr) {
    if (mSlots.size() >= static_cast<size_t>(mRecord.bufferCount)) return -EBUSY;
    mSlots.reserve(static_cast<size_t>(mRecord.bufferCount));
    mSlots.emplace_back();
    slot = &mSlots.back();
  }
  // A free slot keeps its last buffer, which is handed out again only while size and usage still
  // match.
  if (slot->buffer == nullptr || slot->buffer->width != w || slot->buffer->height != h ||
      slot->buffer->usage != mRecord.usage) {
    slot->buffer = new GraphicBuffer(w, h, mOptions.format, mRecord.usage);
    if (slot->buffer->initCheck() != 0) {
      // The slot stays free and empty and held is unchanged, so a later dequeue can retry.
      slot->buffer.clear();
      return -ENOMEM;
    }
  }
  // The caller gets a bare pointer; the slot's reference is what keeps the buffer alive.
  slot->dequeued = true;
  mRecord.held++;
  *out = slot->buffer.get();
  *fenceFd = -1;
  return 0;
}

int Surface::giveBack(ANativeWindowBuffer* buffer, int fenceFd, bool queue) {
  // The fence belongs to this call, so it is closed before the checks and does not leak when one
  // fails.
  if (fenceFd >= 0) close(fenceFd);
  sp<ProducerListener> listener;
  {
    std::lock_guard<std::mutex> lock(mLock);
    if (mRecord.connectedApi == 0) return kNoInit;
    auto slot = std::find_if(mSlots.begin(), mSlots.end(), [&](const Slot& s) {
      return s.buffer.get() == static_cast<GraphicBuffer*>(buffer);
    });
    if (slot == mSlots.end() || !slot->dequeued) return -EINVAL;
    slot->dequeued = false;
    mRecord.held--;
    (queue ? mRecord.queued : mRecord.cancelled).push_back(slot->buffer->getId());
    // Only queueing notifies the listener. It is copied here and called after the lock is dropped,
    // so it may call back into this surface without deadlock.
    if (queue && mListener != nullptr) {
      mRecord.releasedToListener++;
      listener = mListener;
    }
    mChanged.notify_all();
  }
  if (listener != nullptr) listener->onBufferReleased();
  return 0;
}

}  // namespace android
