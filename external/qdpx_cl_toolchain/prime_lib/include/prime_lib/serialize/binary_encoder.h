// Binary encoder over a writer (io::MemWriter or io::File). The format has
// no tags, names, padding or versions: see serialize/traits.h for the rule
// of each type.
#ifndef PRIME_LIB_SERIALIZE_BINARY_ENCODER_H_
#define PRIME_LIB_SERIALIZE_BINARY_ENCODER_H_

#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "absl/strings/string_view.h"
#include "absl/types/span.h"
#include "prime_lib/result.h"
#include "prime_lib/serialize/traits.h"

namespace prime_lib {
namespace serialize {
namespace binary {

template <typename K, typename = void>
struct HasLess : std::false_type {};
template <typename K>
struct HasLess<K, std::void_t<decltype(std::declval<const K&>() < std::declval<const K&>())>>
    : std::true_type {};

template <typename W>
class Encoder {
 public:
  struct ErrTy {};
  using Status = Result<Unit, ErrTy>;

  explicit Encoder(W& writer) : writer_(&writer) {}

  // Bytes as they are, without a count.
  Status emitRaw(absl::Span<const uint8_t> bytes) {
    if (!writeAll(*writer_, bytes)) return Err(ErrTy{});
    return Ok();
  }

  template <typename T>
  Status emitArith(T v) {
    static_assert(IsWord<T>::value, "8, 16, 32 or 64-bit unsigned");
    uint8_t buf[sizeof(T)];
    for (std::size_t i = 0; i < sizeof(T); ++i) buf[i] = static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i));
    return emitRaw(absl::MakeConstSpan(buf));
  }

  Status emitStr(absl::string_view s) {
    return emitBytes(absl::Span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
  }

  Status emitBytes(absl::Span<const uint8_t> bytes) {
    auto st = emitArith<uint64_t>(bytes.size());
    if (st.isErr()) return st;
    return emitRaw(bytes);
  }

  template <typename T>
  Status encode(const T& v) {
    return Encodable<T>::encode(*this, v);
  }

  // Count, then every element.
  template <typename Seq>
  Status emitSeq(const Seq& seq) {
    auto st = emitArith<uint64_t>(seq.size());
    if (st.isErr()) return st;
    return emitToEnd(seq);
  }

  // Every element back to back, without a count: for a container that
  // delimits the bytes itself.
  template <typename Seq>
  Status emitToEnd(const Seq& seq) {
    for (const auto& e : seq) {
      auto st = encode(e);
      if (st.isErr()) return st;
    }
    return Ok();
  }

  // Count, then key and value of every entry. Readers accept any order;
  // entries are written sorted by key where keys are ordered, so the same
  // map gives the same bytes whatever its hash seed.
  template <typename Map>
  Status emitMap(const Map& map) {
    using Entry = typename Map::value_type;
    std::vector<const Entry*> entries;
    entries.reserve(map.size());
    for (const auto& e : map) entries.push_back(&e);
    if constexpr (HasLess<typename Map::key_type>::value) {
      std::sort(entries.begin(), entries.end(),
                [](const Entry* a, const Entry* b) { return a->first < b->first; });
    }
    auto st = emitArith<uint64_t>(entries.size());
    if (st.isErr()) return st;
    for (const Entry* e : entries) {
      st = emitFields(e->first, e->second);
      if (st.isErr()) return st;
    }
    return Ok();
  }

  // The fields of a record in declaration order; stops at the first failure.
  template <typename... Ts>
  Status emitFields(const Ts&... fields) {
    Status st = Ok();
    // Short-circuits: later fields are not written once one failed.
    (void)((st = encode(fields), st.isOk()) && ...);
    return st;
  }

 private:
  W* writer_;
};

}  // namespace binary
}  // namespace serialize
}  // namespace prime_lib

#endif  // PRIME_LIB_SERIALIZE_BINARY_ENCODER_H_
