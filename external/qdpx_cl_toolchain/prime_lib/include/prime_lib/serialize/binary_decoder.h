// Binary decoder over a reader (io::MemReader or io::File). Counts and
// lengths are checked against the input that is left before anything is
// reserved for them, so a forged count cannot make the decoder allocate
// more than the input could fill.
#ifndef PRIME_LIB_SERIALIZE_BINARY_DECODER_H_
#define PRIME_LIB_SERIALIZE_BINARY_DECODER_H_

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "absl/types/optional.h"
#include "absl/types/span.h"
#include "prime_lib/result.h"
#include "prime_lib/serialize/traits.h"

namespace prime_lib {
namespace serialize {
namespace binary {

template <typename R>
class Decoder {
 public:
  struct ErrTy {};
  template <typename T>
  using Res = Result<T, ErrTy>;
  using Status = Res<Unit>;

  explicit Decoder(R& reader) : reader_(&reader) {}

  template <typename T>
  Res<T> readArith() {
    static_assert(IsWord<T>::value, "8, 16, 32 or 64-bit unsigned");
    uint8_t buf[sizeof(T)];
    if (!readFully(*reader_, absl::MakeSpan(buf))) return Err(ErrTy{});
    uint64_t v = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) v |= static_cast<uint64_t>(buf[i]) << (8 * i);
    return Ok(static_cast<T>(v));
  }

  // A uint64 count of what follows. Every element takes at least one byte,
  // so a count beyond the remaining input, or beyond what this platform can
  // address, fails here.
  Res<std::size_t> readLength() {
    auto n = readArith<uint64_t>();
    if (n.isErr()) return n.takeErr();
    const uint64_t v = n.getOk();
    if (v > std::numeric_limits<std::size_t>::max()) return Err(ErrTy{});
    const absl::optional<uint64_t> left = remainingBytes(*reader_);
    if (left.has_value() && v > *left) return Err(ErrTy{});
    return Ok(static_cast<std::size_t>(v));
  }

  Res<std::string> readStr() {
    std::string s;
    auto len = readLength();
    if (len.isErr()) return len.takeErr();
    if (len.getOk() > s.max_size() || !readInto(s, len.getOk())) return Err(ErrTy{});
    return Ok(std::move(s));
  }

  Res<std::vector<uint8_t>> readBytes() {
    std::vector<uint8_t> v;
    auto len = readLength();
    if (len.isErr()) return len.takeErr();
    if (len.getOk() > v.max_size() || !readInto(v, len.getOk())) return Err(ErrTy{});
    return Ok(std::move(v));
  }

  template <typename T>
  Res<T> decode() {
    return Decodable<T>::decode(*this);
  }

  // count elements of a sequence whose count was read already.
  template <typename T, typename A = std::allocator<T>>
  Res<std::vector<T, A>> readElements(std::size_t count) {
    std::vector<T, A> out;
    // count is bounded by the input, but an element may decode to far more
    // memory than its bytes: reserve a little and grow with what arrives.
    out.reserve(std::min<std::size_t>(count, kReserveLimit));
    for (std::size_t i = 0; i < count; ++i) {
      auto e = decode<T>();
      if (e.isErr()) return e.takeErr();
      out.push_back(std::move(e).getOk());
    }
    return Ok(std::move(out));
  }

  // count entries of a map whose count was read already. A repeated key
  // keeps its first value; the later one is decoded and dropped.
  template <typename Map>
  Res<Map> readEntries(std::size_t count) {
    Map out;
    for (std::size_t i = 0; i < count; ++i) {
      auto k = decode<typename Map::key_type>();
      if (k.isErr()) return k.takeErr();
      auto v = decode<typename Map::mapped_type>();
      if (v.isErr()) return v.takeErr();
      out.emplace(std::move(k).getOk(), std::move(v).getOk());
    }
    return Ok(std::move(out));
  }

  // Elements back to back until the input is used up; an element cut short
  // fails the whole sequence.
  template <typename T>
  Res<std::vector<T>> readToEnd() {
    std::vector<T> out;
    while (hasMore(*reader_)) {
      auto e = decode<T>();
      if (e.isErr()) return e.takeErr();
      out.push_back(std::move(e).getOk());
    }
    return Ok(std::move(out));
  }

  // The fields of a record in declaration order; stops at the first failure.
  template <typename... Ts>
  Status readFields(Ts&... fields) {
    Status st = Ok();
    (void)((st = readField(fields), st.isOk()) && ...);
    return st;
  }

  R& reader() { return *reader_; }

 private:
  static constexpr std::size_t kReserveLimit = 1024;

  template <typename T>
  Status readField(T& field) {
    auto r = decode<T>();
    if (r.isErr()) return r.takeErr();
    field = std::move(r).getOk();
    return Ok();
  }

  // Reads n bytes into out. When the input size is unknown (a pipe), the
  // buffer grows in steps as data actually arrives.
  template <typename Buf>
  bool readInto(Buf& out, std::size_t n) {
    constexpr std::size_t kStep = 64 * 1024;
    const bool known = remainingBytes(*reader_).has_value();
    std::size_t done = 0;
    while (done < n) {
      const std::size_t chunk = known ? n - done : std::min(kStep, n - done);
      out.resize(done + chunk);
      auto* p = reinterpret_cast<uint8_t*>(&out[0]) + done;
      if (!readFully(*reader_, absl::MakeSpan(p, chunk))) return false;
      done += chunk;
    }
    return true;
  }

  R* reader_;
};

}  // namespace binary
}  // namespace serialize
}  // namespace prime_lib

#endif  // PRIME_LIB_SERIALIZE_BINARY_DECODER_H_
