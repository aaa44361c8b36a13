// Per-type encode and decode traits. Each encodable type specialises
// Encodable (encode(encoder, value) -> Result<Unit, ErrTy>) and Decodable
// (decode(decoder) -> Result<T, ErrTy>); the coders call them for every
// element, key and field, so one trait serves every reader and writer.
#ifndef PRIME_LIB_SERIALIZE_TRAITS_H_
#define PRIME_LIB_SERIALIZE_TRAITS_H_

#include <cstdint>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "absl/types/span.h"
#include "prime_lib/result.h"

namespace prime_lib {
namespace serialize {

template <typename T, typename Enable = void>
struct Encodable;
template <typename T, typename Enable = void>
struct Decodable;

template <typename T>
using IsWord = std::integral_constant<bool, std::is_integral<T>::value && std::is_unsigned<T>::value &&
                                                !std::is_same<T, bool>::value && sizeof(T) <= 8>;

// uint8, uint16, uint32, uint64: little-endian, exactly their width.
template <typename T>
struct Encodable<T, std::enable_if_t<IsWord<T>::value>> {
  template <typename Enc>
  static typename Enc::Status encode(Enc& enc, const T& v) {
    return enc.template emitArith<T>(v);
  }
};
template <typename T>
struct Decodable<T, std::enable_if_t<IsWord<T>::value>> {
  template <typename Dec>
  static typename Dec::template Res<T> decode(Dec& dec) {
    return dec.template readArith<T>();
  }
};

// Enumerations with an 8-bit representation: their 8-bit value.
template <typename T>
struct Encodable<T, std::enable_if_t<std::is_enum<T>::value && sizeof(T) == 1>> {
  template <typename Enc>
  static typename Enc::Status encode(Enc& enc, const T& v) {
    return enc.template emitArith<uint8_t>(static_cast<uint8_t>(v));
  }
};
template <typename T>
struct Decodable<T, std::enable_if_t<std::is_enum<T>::value && sizeof(T) == 1>> {
  template <typename Dec>
  static typename Dec::template Res<T> decode(Dec& dec) {
    auto r = dec.template readArith<uint8_t>();
    if (r.isErr()) return r.takeErr();
    return Ok(static_cast<T>(r.getOk()));
  }
};

// Strings: uint64 length, then the bytes.
template <>
struct Encodable<std::string> {
  template <typename Enc>
  static typename Enc::Status encode(Enc& enc, const std::string& v) {
    return enc.emitStr(v);
  }
};
template <>
struct Decodable<std::string> {
  template <typename Dec>
  static typename Dec::template Res<std::string> decode(Dec& dec) {
    return dec.readStr();
  }
};

// Byte spans and byte vectors: uint64 count, then the bytes.
template <>
struct Encodable<absl::Span<const uint8_t>> {
  template <typename Enc>
  static typename Enc::Status encode(Enc& enc, absl::Span<const uint8_t> v) {
    return enc.emitBytes(v);
  }
};
template <>
struct Encodable<std::vector<uint8_t>> {
  template <typename Enc>
  static typename Enc::Status encode(Enc& enc, const std::vector<uint8_t>& v) {
    return enc.emitBytes(v);
  }
};
template <>
struct Decodable<std::vector<uint8_t>> {
  template <typename Dec>
  static typename Dec::template Res<std::vector<uint8_t>> decode(Dec& dec) {
    return dec.readBytes();
  }
};

// Sequences: uint64 element count, then every element.
template <typename T, typename A>
struct Encodable<std::vector<T, A>> {
  template <typename Enc>
  static typename Enc::Status encode(Enc& enc, const std::vector<T, A>& v) {
    return enc.emitSeq(v);
  }
};
template <typename T, typename A>
struct Decodable<std::vector<T, A>> {
  template <typename Dec>
  static typename Dec::template Res<std::vector<T, A>> decode(Dec& dec) {
    auto count = dec.readLength();
    if (count.isErr()) return count.takeErr();
    return dec.template readElements<T, A>(count.getOk());
  }
};

// Unordered maps: uint64 entry count, then key and value of every entry.
template <typename K, typename V, typename H, typename Eq, typename A>
struct Encodable<std::unordered_map<K, V, H, Eq, A>> {
  template <typename Enc>
  static typename Enc::Status encode(Enc& enc, const std::unordered_map<K, V, H, Eq, A>& v) {
    return enc.emitMap(v);
  }
};
template <typename K, typename V, typename H, typename Eq, typename A>
struct Decodable<std::unordered_map<K, V, H, Eq, A>> {
  using Map = std::unordered_map<K, V, H, Eq, A>;
  template <typename Dec>
  static typename Dec::template Res<Map> decode(Dec& dec) {
    auto count = dec.readLength();
    if (count.isErr()) return count.takeErr();
    return dec.template readEntries<Map>(count.getOk());
  }
};

// Pairs: a record of two fields.
template <typename A, typename B>
struct Encodable<std::pair<A, B>> {
  template <typename Enc>
  static typename Enc::Status encode(Enc& enc, const std::pair<A, B>& v) {
    return enc.emitFields(v.first, v.second);
  }
};
template <typename A, typename B>
struct Decodable<std::pair<A, B>> {
  template <typename Dec>
  static typename Dec::template Res<std::pair<A, B>> decode(Dec& dec) {
    std::pair<A, B> v;
    auto st = dec.readFields(v.first, v.second);
    if (st.isErr()) return st.takeErr();
    return Ok(std::move(v));
  }
};

}  // namespace serialize
}  // namespace prime_lib

#endif  // PRIME_LIB_SERIALIZE_TRAITS_H_
