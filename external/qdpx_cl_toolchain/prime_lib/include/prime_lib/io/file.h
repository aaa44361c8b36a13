// An owned C stdio stream with checked reads and writes.
#ifndef PRIME_LIB_IO_FILE_H_
#define PRIME_LIB_IO_FILE_H_

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <utility>

#include <sys/stat.h>

#include "absl/types/optional.h"
#include "absl/types/span.h"
#include "prime_lib/result.h"

namespace prime_lib {
namespace io {

// Why a file operation failed: the errno value when there is one, else 0.
struct Error {
  int code = 0;
};

class File {
 public:
  File() = default;
  explicit File(std::FILE* stream) : stream_(stream) {}
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& o) noexcept : stream_(std::exchange(o.stream_, nullptr)) {}
  File& operator=(File&& o) noexcept {
    if (this != &o) {
      close();
      stream_ = std::exchange(o.stream_, nullptr);
    }
    return *this;
  }
  ~File() { close(); }

  static Result<File, Error> open(const char* path, const char* mode) {
    std::FILE* f = std::fopen(path, mode);
    if (f == nullptr) return Err(Error{errno});
    return Ok(File(f));
  }

  bool isOpen() const { return stream_ != nullptr; }
  std::FILE* get() const { return stream_; }

  // The number of bytes read when it equals the request or the stream ended;
  // an error otherwise.
  Result<std::size_t, Error> read(absl::Span<uint8_t> out) {
    if (stream_ == nullptr) return Err(Error{EBADF});
    const std::size_t n = std::fread(out.data(), 1, out.size(), stream_);
    if (n == out.size() || (std::feof(stream_) && !std::ferror(stream_))) return Ok(n);
    return Err(Error{errno});
  }

  // The number of bytes written when all were; an error otherwise.
  Result<std::size_t, Error> write(absl::Span<const uint8_t> in) {
    if (stream_ == nullptr) return Err(Error{EBADF});
    const std::size_t n = std::fwrite(in.data(), 1, in.size(), stream_);
    if (n == in.size()) return Ok(n);
    return Err(Error{errno});
  }

  // Bytes left before the end of a regular file; unknown for other streams.
  absl::optional<uint64_t> remaining() const {
    if (stream_ == nullptr) return uint64_t{0};
    struct stat st;
    if (::fstat(::fileno(stream_), &st) != 0 || !S_ISREG(st.st_mode)) return absl::nullopt;
    const long pos = std::ftell(stream_);  // NOLINT(runtime/int): stdio's type
    if (pos < 0) return absl::nullopt;
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    return size > static_cast<uint64_t>(pos) ? size - static_cast<uint64_t>(pos) : 0;
  }

  int close() {
    int rc = 0;
    if (stream_ != nullptr) rc = std::fclose(stream_);
    stream_ = nullptr;
    return rc;
  }

 private:
  std::FILE* stream_ = nullptr;
};

// The reader and writer interface the coders rely on.
inline bool readFully(File& f, absl::Span<uint8_t> out) {
  auto r = f.read(out);
  return r.isOk() && r.getOk() == out.size();
}
inline absl::optional<uint64_t> remainingBytes(File& f) { return f.remaining(); }
inline bool hasMore(File& f) {
  if (!f.isOpen()) return false;
  const int c = std::getc(f.get());
  if (c == EOF) return false;
  std::ungetc(c, f.get());
  return true;
}
inline bool writeAll(File& f, absl::Span<const uint8_t> bytes) { return f.write(bytes).isOk(); }

}  // namespace io
}  // namespace prime_lib

#endif  // PRIME_LIB_IO_FILE_H_
