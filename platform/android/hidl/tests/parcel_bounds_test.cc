// Parcels as a peer sends them, written word by word in the wire layout:
// every record that does not fit what the reader expects is refused, and
// well-formed ones come out usable in place.
#include <string.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <hidl/HidlBinderSupport.h>
#include <hwbinder/Parcel.h>

#include "hwbinder_wire.h"

namespace {

using android::hardware::hidl_string;
using android::hardware::hidl_vec;
using android::hardware::Parcel;
namespace wire = android::hardware::wire;

// Bytes in the order a peer writes them.
class Bytes {
 public:
  Bytes& u32(uint32_t v) { return raw(&v, 4); }
  Bytes& u64(uint64_t v) { return raw(&v, 8); }
  // Pads the whole array, not just the text, to a multiple of 4: "short" after a 32-byte header
  // brings the size to 37, then 40. No NUL is promised, since a text that already ends on a
  // multiple of 4 gets no padding.
  Bytes& text(const std::string& s) {
    bytes_.insert(bytes_.end(), s.begin(), s.end());
    while (bytes_.size() % 4 != 0) bytes_.push_back(0);
    return *this;
  }
  // Alignment counts from the start of the parcel, so the builder has to hold everything sent so
  // far, not one record alone.
  Bytes& align8() {
    while (bytes_.size() % 8 != 0) bytes_.push_back(0);
    return *this;
  }
  // A record is a 24-byte head (four 32-bit words and the 64-bit offset), then the payload, padded
  // to 8. The size written is the caller's claim and is not compared with the payload, which lets
  // a case lie about it. A 16-byte header takes 40 bytes in all, so a child record after it starts
  // at byte 40.
  Bytes& buffer(uint32_t size, uint32_t flags, uint32_t parent, uint64_t offset,
                const std::vector<uint8_t>& payload) {
    align8().u32(wire::kObjectBuffer).u32(size).u32(flags).u32(parent).u64(offset);
    bytes_.insert(bytes_.end(), payload.begin(), payload.end());
    return align8();
  }
  std::vector<uint8_t> get() const { return bytes_; }

 private:
  // Copies the value as it lies in memory, so integers go out in this machine's byte order.
  Bytes& raw(const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    bytes_.insert(bytes_.end(), b, b + n);
    return *this;
  }
  std::vector<uint8_t> bytes_;
};

// A hidl_string header as it sits in the parent buffer: pointer slot,
// size, owner flag.
std::vector<uint8_t> StringHeader(uint32_t size) {
  // The pointer slot, bytes 0 to 7, stays zero: the reader has to find the text through the child
  // buffer, not through an address from the sender. The size goes to bytes 8 to 11.
  std::vector<uint8_t> header(16, 0);
  memcpy(header.data() + 8, &size, 4);
  header[12] = 1;  // the sender's ownership flag must not matter here
  return header;
}

// Without the NUL a text can have the right length and still be wrong: "hellox" is 6 bytes, just
// like "hello" with its NUL, so only the last byte tells them apart.
std::vector<uint8_t> Text(const std::string& s, bool nul = true) {
  std::vector<uint8_t> v(s.begin(), s.end());
  if (nul) v.push_back(0);
  return v;
}

// Reads in two steps, as a receiver does: first the header buffer, whose handle then names the
// parent for the embedded text at offset 0. The first error is returned, and out is written only
// on success.
android::status_t ReadString(const std::vector<uint8_t>& bytes, std::string* out) {
  Parcel parcel;
  // Taking in the bytes must succeed for malformed records too; the refusal is expected from the
  // reads that follow. The empty list means that no descriptors came along.
  EXPECT_EQ(parcel.setFromWire(bytes, {}), android::OK);
  const void* header = nullptr;
  size_t handle;
  android::status_t err = parcel.readBuffer(sizeof(hidl_string), &handle, &header);
  if (err != android::OK) return err;
  const hidl_string& s = *static_cast<const hidl_string*>(header);
  err = android::hardware::readEmbeddedFromParcel(s, parcel, handle, 0);
  // The text is copied out here because s lies inside the parcel, which is gone once this function
  // returns.
  if (err == android::OK) *out = s;
  return err;
}

// A string of size 5 needs a child of 6 bytes, the NUL included. The cases break one thing at a
// time: a header size of 50 over 6 bytes, a last byte that is not NUL, a parent index of 7 where
// the header is record 0, or a child that claims 6 bytes and ends with its head.
TEST(ParcelBounds, EmbeddedStrings) {
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    android::status_t expected;
    const char* value;
  } cases[] = {
      {"well formed",
       Bytes().buffer(16, 0, 0, 0, StringHeader(5)).buffer(6, 1, 0, 0, Text("hello")).get(),
       android::OK, "hello"},
      {"size in the header past the bytes sent",
       Bytes().buffer(16, 0, 0, 0, StringHeader(50)).buffer(6, 1, 0, 0, Text("hello")).get(),
       android::BAD_VALUE, nullptr},
      {"no terminating NUL",
       Bytes().buffer(16, 0, 0, 0, StringHeader(5)).buffer(6, 1, 0, 0, Text("hellox", false)).get(),
       android::BAD_VALUE, nullptr},
      {"child claims another parent",
       Bytes().buffer(16, 0, 0, 0, StringHeader(5)).buffer(6, 1, 7, 0, Text("hello")).get(),
       android::BAD_VALUE, nullptr},
      {"parent buffer too small for the header",
       Bytes().buffer(8, 0, 0, 0, std::vector<uint8_t>(8, 0)).get(), android::BAD_VALUE, nullptr},
      {"child length past the end of the parcel",
       Bytes().buffer(16, 0, 0, 0, StringHeader(5)).align8().u32(wire::kObjectBuffer).u32(6)
           .u32(1).u32(0).u64(0).get(),
       android::NOT_ENOUGH_DATA, nullptr},
      {"a null buffer where one is required",
       Bytes().buffer(16, wire::kFlagNull, 0, 0, {}).get(), android::UNEXPECTED_NULL, nullptr},
      {"not a buffer record", Bytes().u32(7).u32(16).u32(0).u32(0).u64(0).get(), android::BAD_VALUE,
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string value;
    EXPECT_EQ(ReadString(c.bytes, &value), c.expected);
    if (c.value != nullptr) {
      EXPECT_EQ(value, c.value);
    }
  }
}

// The child is always the same 12 bytes, and only the count in the header changes, so a refusal
// can come from the count alone.
TEST(ParcelBounds, EmbeddedVectorCountMustMatchItsBuffer) {
  // hidl_vec<uint32_t> header: pointer slot, count, owner flag.
  auto header = [](uint32_t count) {
    std::vector<uint8_t> h(16, 0);
    memcpy(h.data() + 8, &count, 4);
    return h;
  };
  const std::vector<uint8_t> three(12, 0xAB);
  // The last count is chosen for its product: 0x40000003 * 4 is 0x10000000C, which cut to 32 bits
  // is 12, exactly the size of the child. A check done in 32 bits would accept over a billion
  // elements.
  const struct {
    const char* what;
    uint32_t count;
    android::status_t expected;
  } cases[] = {
      {"count matches", 3, android::OK},
      {"count larger than the elements sent", 4, android::BAD_VALUE},
      {"count whose byte size wraps", 0x40000003u, android::BAD_VALUE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Parcel parcel;
    ASSERT_EQ(parcel.setFromWire(
                  Bytes().buffer(16, 0, 0, 0, header(c.count)).buffer(12, 1, 0, 0, three).get(), {}),
              android::OK);
    const void* raw = nullptr;
    size_t handle;
    ASSERT_EQ(parcel.readBuffer(16, &handle, &raw), android::OK);
    // The header is used where it lies in the parcel; no hidl_vec is constructed or destroyed, and
    // vec must not be used after the parcel is gone.
    const auto& vec = *static_cast<const hidl_vec<uint32_t>*>(raw);
    size_t child;
    EXPECT_EQ(android::hardware::readEmbeddedFromParcel(vec, parcel, handle, 0, &child), c.expected);
    if (c.expected == android::OK) {
      ASSERT_EQ(vec.size(), 3u);
      // The last element covers bytes 8 to 11 of the child, so reading it shows that the vector
      // now leads to the bytes received, though the header was sent with a zero pointer.
      EXPECT_EQ(vec[2], 0xABABABABu);
    }
  }
}

// A null buffer has a head but no payload. It is right for a count of 0 only: with a count of 3
// the record claims the matching 12 bytes, so the null flag is the one thing left to refuse it by.
TEST(ParcelBounds, EmptyVectorTravelsAsANullBuffer) {
  auto header = [](uint32_t count) {
    std::vector<uint8_t> h(16, 0);
    memcpy(h.data() + 8, &count, 4);
    return h;
  };
  const struct {
    const char* what;
    uint32_t count;
    android::status_t expected;
  } cases[] = {
      {"empty vector", 0, android::OK},
      {"null buffer for three elements", 3, android::UNEXPECTED_NULL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Parcel parcel;
    ASSERT_EQ(parcel.setFromWire(Bytes()
                                     .buffer(16, 0, 0, 0, header(c.count))
                                     .buffer(c.count * 4, wire::kFlagHasParent | wire::kFlagNull,
                                             0, 0, {})
                                     .get(),
                                 {}),
              android::OK);
    const void* raw = nullptr;
    size_t handle;
    ASSERT_EQ(parcel.readBuffer(16, &handle, &raw), android::OK);
    const auto& vec = *static_cast<const hidl_vec<uint32_t>*>(raw);
    size_t child;
    EXPECT_EQ(android::hardware::readEmbeddedFromParcel(vec, parcel, handle, 0, &child), c.expected);
  }
  // What this runtime writes for an empty vector reads back.
  Parcel written;
  hidl_vec<uint32_t> empty;
  size_t handle;
  ASSERT_EQ(written.writeBuffer(&empty, sizeof(empty), &handle), android::OK);
  size_t child;
  // The header has to be written first, because its handle is what ties the child record to it.
  ASSERT_EQ(android::hardware::writeEmbeddedToParcel(empty, &written, handle, 0, &child),
            android::OK);
  Parcel received;
  // Copying the raw bytes into a second parcel makes the reader work from the wire form alone,
  // without anything the writing parcel remembers.
  ASSERT_EQ(received.setFromWire(
                std::vector<uint8_t>(written.data(), written.data() + written.dataSize()), {}),
            android::OK);
  const void* raw = nullptr;
  ASSERT_EQ(received.readBuffer(sizeof(empty), &handle, &raw), android::OK);
  const auto& got = *static_cast<const hidl_vec<uint32_t>*>(raw);
  EXPECT_EQ(android::hardware::readEmbeddedFromParcel(got, received, handle, 0, &child),
            android::OK);
  EXPECT_EQ(got.size(), 0u);
}

TEST(ParcelBounds, HandlesBindersAndTexts) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    android::status_t expected;
  };
  // The second word counts descriptors and the third integers, which follow a 32-byte head. The
  // case over the limit sends no integers at all and still expects BAD_VALUE, not NOT_ENOUGH_DATA,
  // so the limit has to be checked before the bytes that are left.
  const Case handles[] = {
      {"no descriptors, two integers",
       Bytes().u32(wire::kObjectHandle).u32(0).u32(2).u32(0).u64(0).u32(0).u32(0).u32(5).u32(6)
           .get(),
       android::OK},
      {"more integers than allowed",
       Bytes().u32(wire::kObjectHandle).u32(0).u32(wire::kMaxHandleInts + 1).u32(0).u64(0).u32(0)
           .u32(0).get(),
       android::BAD_VALUE},
      {"descriptors that never came",
       Bytes().u32(wire::kObjectHandle).u32(1).u32(0).u32(0).u64(0).u32(0).u32(0).get(),
       android::BAD_VALUE},
      {"integers past the end",
       Bytes().u32(wire::kObjectHandle).u32(0).u32(4).u32(0).u64(0).u32(0).u32(0).u32(1).get(),
       android::NOT_ENOUGH_DATA},
  };
  for (const Case& c : handles) {
    SCOPED_TRACE(c.what);
    Parcel parcel;
    ASSERT_EQ(parcel.setFromWire(c.bytes, {}), android::OK);
    const native_handle_t* handle = nullptr;
    EXPECT_EQ(parcel.readNullableNativeHandleNoDup(&handle), c.expected);
    if (c.expected == android::OK) {
      ASSERT_NE(handle, nullptr);
      // A native handle keeps its descriptors ahead of its integers in data; with no descriptors
      // the integers 5 and 6 are data[0] and data[1].
      EXPECT_EQ(handle->data[1], 6);
    }
  }

  const std::string longest(wire::kMaxEndpointName, 'e');
  // The name that is too long is sent in full, so only the limit can refuse it. The last case
  // claims 40 bytes and sends 8 with padding; its whole parcel is 40 bytes, so the length has to
  // be held against what is left after the head, not against the total.
  const Case binders[] = {
      {"name of the longest length", Bytes().u32(wire::kObjectBinder).u32(longest.size()).u64(9).u32(0).u32(0).u64(0)
                                         .text(longest).get(),
       android::OK},
      {"name one byte too long",
       Bytes().u32(wire::kObjectBinder).u32(longest.size() + 1).u64(9).u32(0).u32(0).u64(0).text(longest + "e").get(),
       android::BAD_VALUE},
      {"name past the end", Bytes().u32(wire::kObjectBinder).u32(40).u64(9).u32(0).u32(0).u64(0).text("short").get(),
       android::NOT_ENOUGH_DATA},
  };
  for (const Case& c : binders) {
    SCOPED_TRACE(c.what);
    Parcel parcel;
    ASSERT_EQ(parcel.setFromWire(c.bytes, {}), android::OK);
    android::sp<android::hardware::IBinder> binder;
    EXPECT_EQ(parcel.readNullableStrongBinder(&binder), c.expected);
    // The nullable read could also succeed with no binder; here success has to give an object, and
    // a refusal has to leave the pointer null.
    EXPECT_EQ(binder != nullptr, c.expected == android::OK);
  }

  {
    Parcel token;
    // The length word leaves out the NUL, which is expected right after that many bytes: here the
    // byte after "abc" is 'd'.
    ASSERT_EQ(token.setFromWire(Bytes().u32(3).text("abcd").get(), {}), android::OK);
    EXPECT_EQ(token.readCString(), nullptr) << "no NUL within the length";
    Parcel longer;
    ASSERT_EQ(longer.setFromWire(Bytes().u32(100).text("abc").get(), {}), android::OK);
    EXPECT_EQ(longer.readCString(), nullptr) << "length past the end";
    Parcel fine;
    // The explicit length of 4 keeps the NUL in the std::string; built from the literal alone, it
    // would stop at "abc".
    ASSERT_EQ(fine.setFromWire(Bytes().u32(3).text(std::string("abc\0", 4)).get(), {}),
              android::OK);
    EXPECT_STREQ(fine.readCString(), "abc");
  }
}

// Three levels are nested here: the vector's header, its array of string headers, and the text of
// each string. The empty string in the middle checks that an element without text does not upset
// the ones after it.
TEST(ParcelBounds, WrittenRecordsReadBack) {
  Parcel parcel;
  hidl_vec<hidl_string> names = {"one", "", "three"};
  size_t parent;
  ASSERT_EQ(parcel.writeBuffer(&names, sizeof(names), &parent), android::OK);
  size_t child;
  ASSERT_EQ(android::hardware::writeEmbeddedToParcel(names, &parcel, parent, 0, &child),
            android::OK);
  for (size_t i = 0; i < names.size(); ++i) {
    // The parent of a text is the array, not the vector's header, and the offset is that of the
    // string's own header within it: 0, 16 and 32 for the three names.
    ASSERT_EQ(android::hardware::writeEmbeddedToParcel(names[i], &parcel, child,
                                                       i * sizeof(hidl_string)),
              android::OK);
  }
  Parcel received;
  ASSERT_EQ(received.setFromWire(std::vector<uint8_t>(parcel.data(), parcel.data() + parcel.dataSize()),
                                 {}),
            android::OK);
  const void* raw;
  size_t handle;
  ASSERT_EQ(received.readBuffer(sizeof(names), &handle, &raw), android::OK);
  const auto& got = *static_cast<const hidl_vec<hidl_string>*>(raw);
  size_t got_child;
  // This has to come before any use of got[i]: until the array is read, the vector's pointer does
  // not lead to the received elements. Its handle, got_child, is then the parent for the texts,
  // which are read in the order they were written.
  ASSERT_EQ(android::hardware::readEmbeddedFromParcel(got, received, handle, 0, &got_child),
            android::OK);
  for (size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(android::hardware::readEmbeddedFromParcel(got[i], received, got_child,
                                                        i * sizeof(hidl_string)),
              android::OK);
  }
  std::vector<std::string> texts;
  for (const hidl_string& s : got) texts.push_back(s);
  EXPECT_EQ(texts, (std::vector<std::string>{"one", "", "three"}));
  // A copy owns its bytes and outlives the parcel.
  hidl_vec<hidl_string> copy = got;
  EXPECT_EQ(copy[2], "three");
}

}  // namespace
