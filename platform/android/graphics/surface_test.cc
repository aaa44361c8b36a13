// The recording Surface keeps the buffer queue's rules a producer relies
// on, and GraphicBuffer's handle and locks behave as a consumer expects.
#include <gui/Surface.h>

#include <errno.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

namespace {

using android::GraphicBuffer;
using android::sp;
using android::Surface;

// Counts release notices; they arrive on the thread that queues, so a plain int is enough here.
class CountingListener : public android::ProducerListener {
 public:
  void onBufferReleased() override { released++; }
  int released = 0;
};

TEST(RecordingSurface, QueueRules) {
  sp<Surface> surface = new Surface(Surface::Options{640, 480, 0x23, 2, 0x101});
  ANativeWindow* window = surface.get();
  ANativeWindowBuffer* buffer = nullptr;
  int fence = 0;
  EXPECT_EQ(window->dequeueBuffer(window, &buffer, &fence), -ENODEV) << "not connected";
  sp<CountingListener> listener = new CountingListener();
  ASSERT_EQ(surface->connect(NATIVE_WINDOW_API_CAMERA, listener), 0);
  EXPECT_EQ(surface->connect(NATIVE_WINDOW_API_CAMERA, listener), -EINVAL);
  int value = 0;
  ASSERT_EQ(window->query(window, NATIVE_WINDOW_MIN_UNDEQUEUED_BUFFERS, &value), 0);
  EXPECT_EQ(value, 2);
  // The default count of 2 less the 2 undequeued would leave nothing to dequeue; 4 leaves two.
  ASSERT_EQ(native_window_set_buffer_count(window, 4), 0);
  ASSERT_EQ(native_window_set_usage(window, 0x60033), 0);

  // Buffer count 4, two undequeued: two at a time.
  ANativeWindowBuffer *a = nullptr, *b = nullptr, *c = nullptr;
  ASSERT_EQ(window->dequeueBuffer(window, &a, &fence), 0);
  // The fence started at 0, so -1 shows that dequeue wrote it.
  EXPECT_EQ(fence, -1);
  ASSERT_EQ(window->dequeueBuffer(window, &b, &fence), 0);
  EXPECT_EQ(window->dequeueBuffer(window, &c, &fence), -EBUSY);
  // 640 is already 10 * 64, so the rounding for YUV rows adds nothing.
  EXPECT_EQ(a->stride, 640);
  EXPECT_EQ(a->usage, 0x60033u);
  EXPECT_EQ(surface->record().held, 2);
  ASSERT_EQ(window->queueBuffer(window, a, -1), 0);
  EXPECT_EQ(window->queueBuffer(window, a, -1), -EINVAL) << "queued twice";
  ASSERT_EQ(window->cancelBuffer(window, b, -1), 0);
  Surface::Record record = surface->record();
  EXPECT_EQ(record.held, 0);
  // The pointer is still good after queueing because the slot keeps its reference to the buffer.
  EXPECT_EQ(record.queued, std::vector<uint64_t>{GraphicBuffer::from(a)->getId()});
  EXPECT_EQ(record.cancelled, std::vector<uint64_t>{GraphicBuffer::from(b)->getId()});
  // One notice from three calls: the repeated queue failed, and a cancel does not notify.
  EXPECT_EQ(listener->released, 1);

  // A disconnect drops what the producer held.
  ASSERT_EQ(window->dequeueBuffer(window, &c, &fence), 0);
  // A failed disconnect must leave the connection in place, or the matching one below would fail
  // too.
  EXPECT_EQ(native_window_api_disconnect(window, 3), -EINVAL) << "other API";
  ASSERT_EQ(native_window_api_disconnect(window, NATIVE_WINDOW_API_CAMERA), 0);
  EXPECT_EQ(surface->record().held, 0);
  // The disconnect dropped the slot's reference, so c may dangle; the call fails on the missing
  // connection before it looks at the pointer.
  EXPECT_EQ(window->queueBuffer(window, c, -1), -ENODEV);
}

TEST(GraphicBufferStandIn, HandleStridesAndLocks) {
  sp<GraphicBuffer> yuv = new GraphicBuffer(4000, 3000, 0x23, 3);
  ASSERT_EQ(yuv->initCheck(), 0);
  // 4000 / 64 is 62.5, so the row rounds up to 63 * 64 = 4032.
  EXPECT_EQ(yuv->getStride(), 4032u);
  const native_handle_t* handle = yuv->getNativeBuffer();
  ASSERT_EQ(handle->numFds, 1);
  ASSERT_EQ(handle->numInts, 2);
  struct stat st;
  ASSERT_EQ(fstat(handle->data[0], &st), 0);
  // A full luma plane plus half as much chroma: 12096000 + 6048000 = 18144000 bytes.
  EXPECT_GE(st.st_size, 4032 * 3000 * 3 / 2);
  // The first integer follows the single descriptor, so data[1] is the low word of the id.
  EXPECT_EQ(static_cast<uint32_t>(handle->data[1]), static_cast<uint32_t>(yuv->getId()));
  android_ycbcr ycbcr;
  ASSERT_EQ(yuv->lockYCbCr(3, &ycbcr), 0);
  EXPECT_EQ(ycbcr.ystride, 4032u);
  EXPECT_EQ(ycbcr.cstride, 4032u);
  void* p;
  // The YUV lock and the plain lock share one state, so either blocks the other.
  EXPECT_EQ(yuv->lock(3, &p), -EINVAL) << "locked twice";
  int fence = 0;
  EXPECT_EQ(yuv->unlockAsync(&fence), 0);
  EXPECT_EQ(fence, -1);
  EXPECT_FALSE(yuv->isLocked());

  // A format outside the YUV set keeps its width as the stride; rounding would have given 1024.
  sp<GraphicBuffer> blob = new GraphicBuffer(1000, 1, 0x21, 3);
  EXPECT_EQ(blob->getStride(), 1000u);
  // The YUV buffer was unlocked and this one never locked, so only the format can cause the
  // refusal.
  EXPECT_EQ(blob->lockYCbCr(3, &ycbcr), -EINVAL) << "not YUV";
  EXPECT_NE(blob->getId(), yuv->getId());
}

}  // namespace
