// A Surface: the producer end of a buffer queue, as a native window. This
// stand-in has no consumer process: a queued buffer is taken and released
// at once (the producer's listener hears of it), and every operation is
// recorded so a test can see what a producer did.
//
// The queue follows the platform's rules that producers rely on: connect
// once per API, at most (buffer count - minimum undequeued) buffers
// dequeued at a time (-EBUSY past that), a buffer is queued or cancelled
// only while dequeued (-EINVAL otherwise), a disconnect drops every buffer
// the producer held, and nothing but queries works while disconnected
// (-ENODEV, the platform's NO_INIT).
#pragma once

#include <stdint.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <gui/IProducerListener.h>
#include <system/window.h>
#include <ui/GraphicBuffer.h>
#include <utils/RefBase.h>

namespace android {

class Surface : public ANativeWindow, public virtual RefBase {
 public:
  struct Options {
    int width = 0;
    int height = 0;
    int format = 0;
    int minUndequeued = 1;
    int dataspace = 0;
  };
  explicit Surface(const Options& options);
  ~Surface() override;

  int connect(int api, const sp<ProducerListener>& listener);
  int disconnect(int api);

  // What the producer did, for tests.
  struct Record {
    int connectedApi = 0;
    bool hasListener = false;
    int bufferCount = 0;
    int bufferWidth = 0;
    int bufferHeight = 0;
    uint64_t usage = 0;
    int held = 0;                    // dequeued and not yet returned
    std::vector<uint64_t> queued;    // ids, in order
    std::vector<uint64_t> cancelled; // ids, in order
    int releasedToListener = 0;
  };
  Record record() const;
  // Waits (bounded) until at most `held` buffers are held.
  bool waitForHeldAtMost(int held, std::chrono::milliseconds timeout) const;

 private:
  struct Slot {
    sp<GraphicBuffer> buffer;
    bool dequeued = false;
  };

  static int hookQuery(const ANativeWindow* window, int what, int* value);
  static int hookPerform(ANativeWindow* window, int operation, ...);
  static int hookDequeue(ANativeWindow* window, ANativeWindowBuffer** buffer, int* fenceFd);
  static int hookQueue(ANativeWindow* window, ANativeWindowBuffer* buffer, int fenceFd);
  static int hookCancel(ANativeWindow* window, ANativeWindowBuffer* buffer, int fenceFd);

  int doQuery(int what, int* value) const;
  int doPerform(int operation, va_list args);
  int dequeue(ANativeWindowBuffer** buffer, int* fenceFd);
  int giveBack(ANativeWindowBuffer* buffer, int fenceFd, bool queue);

  const Options mOptions;
  mutable std::mutex mLock;
  mutable std::condition_variable mChanged;
  Record mRecord;
  sp<ProducerListener> mListener;
  std::vector<Slot> mSlots;
};

}  // namespace android
