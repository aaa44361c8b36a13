// A value-or-error result. Alternative 0 holds the value, alternative 1 the
// error; asking for the alternative that is not held ends the process.
#ifndef PRIME_LIB_RESULT_H_
#define PRIME_LIB_RESULT_H_

#include <cstdlib>
#include <type_traits>
#include <utility>

#include "absl/base/internal/raw_logging.h"
#include "absl/types/variant.h"

namespace prime_lib {

// The value of an operation that produces nothing on success.
struct Unit {
  bool operator==(const Unit&) const { return true; }
};

// Wrappers that convert to any Result with the matching value or error type,
// so an error can be passed outward without naming the caller's value type.
template <typename T>
struct OkValue {
  T value;
};
template <typename E>
struct ErrValue {
  E error;
};

template <typename T>
OkValue<std::decay_t<T>> Ok(T&& value) {
  return {std::forward<T>(value)};
}
inline OkValue<Unit> Ok() { return {Unit{}}; }
template <typename E>
ErrValue<std::decay_t<E>> Err(E&& error) {
  return {std::forward<E>(error)};
}

template <typename T, typename E>
class Result {
 public:
  template <typename U, typename = std::enable_if_t<std::is_constructible_v<T, U&&>>>
  Result(OkValue<U>&& ok)  // NOLINT: implicit by design
      : v_(absl::in_place_index<0>, std::move(ok.value)) {}
  template <typename F, typename = std::enable_if_t<std::is_constructible_v<E, F&&>>>
  Result(ErrValue<F>&& err)  // NOLINT: implicit by design
      : v_(absl::in_place_index<1>, std::move(err.error)) {}

  bool isOk() const { return v_.index() == 0; }
  bool isErr() const { return v_.index() == 1; }

  T& getOk() & {
    check(0);
    return absl::get<0>(v_);
  }
  const T& getOk() const& {
    check(0);
    return absl::get<0>(v_);
  }
  T&& getOk() && {
    check(0);
    return std::move(absl::get<0>(v_));
  }
  E& getErr() & {
    check(1);
    return absl::get<1>(v_);
  }
  const E& getErr() const& {
    check(1);
    return absl::get<1>(v_);
  }

  // The error as a wrapper, for passing it outward unchanged.
  ErrValue<E> takeErr() {
    check(1);
    return {std::move(absl::get<1>(v_))};
  }

 private:
  // A caller that did not test the alternative first has a bug; stopping at
  // once, the same way every time, beats running on with a wrong value.
  void check(std::size_t want) const {
    if (v_.index() != want) {
      ABSL_RAW_LOG(FATAL, "prime_lib::Result: %s on a result holding %s",
                   want == 0 ? "getOk" : "getErr", want == 0 ? "an error" : "a value");
      std::abort();
    }
  }

  absl::variant<T, E> v_;
};

}  // namespace prime_lib

#endif  // PRIME_LIB_RESULT_H_
