// Status texts, and the abort of a failed Return nobody looked at.
#define LOG_TAG "HidlStatus"

#include <hidl/Status.h>

#include <log/log.h>

namespace android {
namespace hardware {


// Builds Status values from exception codes or transport status codes, renders them as text, and
// ends the process when a failed return_status is lost unexamined. The factories fill a default
// Status through the two setters, which keep the exception and the error code in step. A
// return_status carries a checked flag beside its Status; assignment, destruction and assertOk
// consult or set it, and a failure is fatal through the log with its description.
std::string exceptionToString(int32_t exception) {
  switch (exception) {
    case Status::EX_NONE: return "EX_NONE";
    case Status::EX_SECURITY: return "EX_SECURITY";
    case Status::EX_BAD_PARCELABLE: return "EX_BAD_PARCELABLE";
    case Status::EX_ILLEGAL_ARGUMENT: return "EX_ILLEGAL_ARGUMENT";
    case Status::EX_NULL_POINTER: return "EX_NULL_POINTER";
    case Status::EX_ILLEGAL_STATE: return "EX_ILLEGAL_STATE";
    case Status::EX_NETWORK_MAIN_THREAD: return "EX_NETWORK_MAIN_THREAD";
    case Status::EX_UNSUPPORTED_OPERATION: return "EX_UNSUPPORTED_OPERATION";
    case Status::EX_HAS_REPLY_HEADER: return "EX_HAS_REPLY_HEADER";
    case Status::EX_TRANSACTION_FAILED: return "EX_TRANSACTION_FAILED";
    default: return "EX_" + std::to_string(exception);
  }
}

Status Status::fromExceptionCode(int32_t exceptionCode) {
  return fromExceptionCode(exceptionCode, "");
}

Status Status::fromExceptionCode(int32_t exceptionCode, const char* message) {
  Status status;
  status.setException(exceptionCode, message);
  return status;
}

Status Status::fromStatusT(status_t status) {
  Status result;
  result.setFromStatusT(status);
  return result;
}

void Status::setException(int32_t ex, const char* message) {
  mException = ex;
  // Any exception other than EX_NONE gets the generic UNKNOWN_ERROR, even EX_TRANSACTION_FAILED; a
  // specific code is kept only by setFromStatusT.
  mErrorCode = ex == EX_NONE ? OK : UNKNOWN_ERROR;
  mMessage = message != nullptr ? message : "";
}

void Status::setFromStatusT(status_t status) {
  mException = status == OK ? EX_NONE : EX_TRANSACTION_FAILED;
  mErrorCode = status;
  // Drops text left by an earlier setException, so a reused Status does not pair an old message
  // with a new code.
  mMessage.clear();
}

std::string Status::description() const {
  if (mException == EX_NONE) return "No error";
  std::string text = "Status(" + exceptionToString(mException);
  // Only a transport failure shows its number: fromStatusT(-32) gives
  // "Status(EX_TRANSACTION_FAILED, -32): ''".
  if (mException == EX_TRANSACTION_FAILED) text += ", " + std::to_string(mErrorCode);
  text += "): '" + mMessage + "'";
  return text;
}

namespace details {

return_status& return_status::operator=(return_status&& other) noexcept {
  // The overwritten value would be lost just as in the destructor, so an unchecked failure here is
  // fatal before it is replaced.
  if (!mCheckedStatus && !isOkUnchecked()) assertOk();
  mStatus = other.mStatus;
  mCheckedStatus = other.mCheckedStatus;
  // The duty to check moves with the status; without this the moved-from object would abort in its
  // destructor.
  other.mCheckedStatus = true;
  return *this;
}

return_status::~return_status() {
  // A failure that was never looked at ends the process that lost it.
  if (!mCheckedStatus && !isOkUnchecked()) {
    LOG_ALWAYS_FATAL("Failed HIDL return status not checked: %s",
                     mStatus.description().c_str());
  }
}

void return_status::assertOk() const {
  // Set even on success, and mutable through a const method, so the destructor accepts the value
  // afterwards.
  mCheckedStatus = true;
  if (!mStatus.isOk()) {
    LOG_ALWAYS_FATAL("Attempted to retrieve value from failed HIDL call: %s",
                     mStatus.description().c_str());
  }
}

}  // namespace details
}  // namespace hardware
}  // namespace android
