// The outcome of a HIDL call: Status (an exception code, a transport error
// and a text) and Return<T>, which carries a value or a failed Status.
//
// A Return that failed must be looked at (isOk, isDeadObject, description,
// withDefault...) before it is destroyed: a failure nobody checked aborts
// the process, with its description in the log, so a lost transport error
// cannot pass unseen.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include <utils/Errors.h>
#include <utils/StrongPointer.h>

namespace android {
namespace hardware {

class Status final {
 public:
  enum Exception {
    EX_NONE = 0,
    EX_SECURITY = -1,
    EX_BAD_PARCELABLE = -2,
    EX_ILLEGAL_ARGUMENT = -3,
    EX_NULL_POINTER = -4,
    EX_ILLEGAL_STATE = -5,
    EX_NETWORK_MAIN_THREAD = -6,
    EX_UNSUPPORTED_OPERATION = -7,
    EX_HAS_REPLY_HEADER = -128,
    EX_TRANSACTION_FAILED = -129,
  };

  static Status ok() { return Status(); }
  static Status fromExceptionCode(int32_t exceptionCode);
  static Status fromExceptionCode(int32_t exceptionCode, const char* message);
  static Status fromStatusT(status_t status);

  Status() = default;
  Status(const Status&) = default;
  Status& operator=(const Status&) = default;

  void setException(int32_t ex, const char* message);
  void setFromStatusT(status_t status);

  bool isOk() const { return mException == EX_NONE; }
  int32_t exceptionCode() const { return mException; }
  status_t transactionError() const {
    return mException == EX_TRANSACTION_FAILED ? mErrorCode : OK;
  }
  const std::string& exceptionMessage() const { return mMessage; }
  std::string description() const;

 private:
  int32_t mException = EX_NONE;
  status_t mErrorCode = OK;
  std::string mMessage;
};

std::string exceptionToString(int32_t exception);

namespace details {

// What Return<T> and Return<void> share: the status and whether it was read.
class return_status {
 public:
  return_status() = default;
  return_status(const Status& s) : mStatus(s) {}
  return_status(const return_status&) = delete;
  return_status& operator=(const return_status&) = delete;
  return_status(return_status&& other) noexcept { *this = std::move(other); }
  return_status& operator=(return_status&& other) noexcept;
  ~return_status();

  bool isOkUnchecked() const { return mStatus.isOk(); }
  bool isOk() const {
    mCheckedStatus = true;
    return mStatus.isOk();
  }
  bool isDeadObject() const {
    mCheckedStatus = true;
    return mStatus.exceptionCode() == Status::EX_TRANSACTION_FAILED &&
           mStatus.transactionError() == DEAD_OBJECT;
  }
  std::string description() const {
    mCheckedStatus = true;
    return mStatus.description();
  }
  // Counts as checking it.
  const Status& status() const {
    mCheckedStatus = true;
    return mStatus;
  }
  // Aborts when the call failed (the generated stubs use it).
  void assertOk() const;

 private:
  Status mStatus;
  mutable bool mCheckedStatus = false;
};

}  // namespace details

template <typename T>
class Return : public details::return_status {
 public:
  Return(T v) : details::return_status(), mVal{std::move(v)} {}
  Return(const Status& s) : details::return_status(s), mVal{} {}
  Return(Return&& other) noexcept = default;
  Return& operator=(Return&&) noexcept = default;
  ~Return() = default;

  // Reading the value of a failed call aborts, as checking it would show.
  operator T() const {
    assertOk();
    return mVal;
  }
  T withDefault(T t) const { return isOk() ? mVal : t; }

 private:
  T mVal;
};

template <typename T>
class Return<sp<T>> : public details::return_status {
 public:
  Return(sp<T> v) : details::return_status(), mVal{std::move(v)} {}
  Return(T* v) : details::return_status(), mVal{v} {}
  template <typename U>
  Return(const sp<U>& v) : details::return_status(), mVal{v} {}
  Return(const Status& s) : details::return_status(s), mVal{} {}
  Return(Return&& other) noexcept = default;
  Return& operator=(Return&&) noexcept = default;
  ~Return() = default;

  operator sp<T>() const {
    assertOk();
    return mVal;
  }
  sp<T> withDefault(sp<T> t) const { return isOk() ? mVal : t; }

 private:
  sp<T> mVal;
};

template <>
class Return<void> : public details::return_status {
 public:
  Return() : details::return_status() {}
  Return(const Status& s) : details::return_status(s) {}
  Return(Return&& other) noexcept = default;
  Return& operator=(Return&&) noexcept = default;
  ~Return() = default;
};

inline Return<void> Void() { return Return<void>(); }

}  // namespace hardware
}  // namespace android
