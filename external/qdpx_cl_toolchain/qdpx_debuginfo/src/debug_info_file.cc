#include "debug_info_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "prime_lib/io/file.h"
#include "prime_lib/io/mem_reader.h"
#include "prime_lib/serialize/binary_decoder.h"
#include "prime_lib/serialize/binary_encoder.h"

namespace qdpx_debuginfo {

namespace {

using prime_lib::io::File;
using prime_lib::io::MemReader;
using prime_lib::serialize::binary::Decoder;
using prime_lib::serialize::binary::Encoder;

bool Check(const prime_lib::Result<prime_lib::Unit, Encoder<File>::ErrTy>& st) { return st.isOk(); }

// Saves the entry's image and writes the entry; the image is held only
// while it is written. False when the image cannot be saved or a write
// falls short.
bool WriteEntry(Encoder<File>& enc, const DebugInfoID& id, RelocELF& entry) {
  auto image = entry.elf.save();
  if (!image.has_value()) return false;
  std::vector<std::pair<const std::string*, uint32_t>> addrs;
  addrs.reserve(entry.sectionAddrs.size());
  for (const auto& a : entry.sectionAddrs) addrs.emplace_back(&a.first, a.second);
  std::sort(addrs.begin(), addrs.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });
  if (!Check(enc.emitArith<uint8_t>(static_cast<uint8_t>(id.ty))) || !Check(enc.emitArith<uint16_t>(id.id1)) ||
      !Check(enc.emitArith<uint16_t>(id.id2)) || !Check(enc.emitBytes(image->span())) ||
      !Check(enc.emitArith<uint64_t>(addrs.size()))) {
    return false;
  }
  for (const auto& a : addrs) {
    if (!Check(enc.emitStr(*a.first)) || !Check(enc.emitArith<uint32_t>(a.second))) return false;
  }
  return true;
}

template <typename R>
absl::optional<FileVersion> ReadHeader(R& reader) {
  DebugInfoFileHeader h;
  uint8_t* p = reinterpret_cast<uint8_t*>(&h);
  if (!readFully(reader, absl::MakeSpan(p, sizeof(h.magic)))) return absl::nullopt;
  if (std::memcmp(h.magic, kDebugInfoMagic, sizeof(h.magic)) != 0) return absl::nullopt;
  if (!readFully(reader, absl::MakeSpan(p + sizeof(h.magic), sizeof(h) - sizeof(h.magic)))) return absl::nullopt;
  return FileVersion{h.major, h.minor, h.patch};
}

bool Readable(const FileVersion& v) { return v.major == 1 && (v.minor == 1 || v.minor == 2); }

template <typename R>
bool ReadEntry(Decoder<R>& dec, DebugInfoList& list) {
  auto ty = dec.template readArith<uint8_t>();
  if (ty.isErr()) return false;
  auto id1 = dec.template readArith<uint16_t>();
  if (id1.isErr()) return false;
  auto id2 = dec.template readArith<uint16_t>();
  if (id2.isErr()) return false;
  auto image = dec.readBytes();
  if (image.isErr()) return false;
  auto elf = ELF::load(image.getOk());
  if (!elf.has_value()) return false;
  RelocELF entry{std::move(*elf), {}};
  auto count = dec.readLength();
  if (count.isErr()) return false;
  for (std::size_t i = 0; i < count.getOk(); ++i) {
    auto name = dec.readStr();
    if (name.isErr()) return false;
    auto addr = dec.template readArith<uint32_t>();
    if (addr.isErr()) return false;
    entry.sectionAddrs.emplace(std::move(name).getOk(), addr.getOk());
  }
  DebugInfoID id;
  id.ty = static_cast<DebugInfoID::Ty>(ty.getOk());
  id.id1 = id1.getOk();
  id.id2 = id2.getOk();
  list.insertRead(id, std::move(entry));
  return true;
}

template <typename R>
std::unique_ptr<DebugInfoList> ReadList(R& reader) {
  auto version = ReadHeader(reader);
  if (!version.has_value() || !Readable(*version)) return nullptr;
  Decoder<R> dec(reader);
  // Every entry takes at least 21 bytes, so the count is bounded by the
  // input before anything is reserved for it.
  auto count = dec.readLength();
  if (count.isErr()) return nullptr;
  auto list = std::make_unique<DebugInfoList>();
  for (std::size_t i = 0; i < count.getOk(); ++i) {
    if (!ReadEntry(dec, *list)) return nullptr;
  }
  return list;
}

// A file written beside its target and renamed over it only once it is
// complete and on disk: a write that fails part-way (a full file system)
// leaves the old file as it was and no partial file behind.
class Replacement {
 public:
  Replacement() = default;
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;
  ~Replacement() {
    if (!temp_.empty()) {
      file.close();
      ::unlink(temp_.c_str());
    }
  }

  // Opens the temporary file. A symbolic link is followed so that the file
  // it names is replaced; anything but a regular file is refused, since a
  // rename would put a plain file in place of a device or a pipe.
  bool begin(const char* path) {
    target_ = path;
    mode_t mode = 0666;  // the creation mask still applies
    bool existing = false;
    struct stat st;
    if (::lstat(path, &st) == 0) {
      if (S_ISLNK(st.st_mode)) {
        char* real = ::realpath(path, nullptr);
        if (real == nullptr) return false;
        target_ = real;
        std::free(real);
        if (::stat(target_.c_str(), &st) != 0) return false;
      }
      if (!S_ISREG(st.st_mode)) return false;
      mode = st.st_mode & 07777;
      existing = true;
    } else if (errno != ENOENT) {
      return false;
    }
    static std::atomic<unsigned> serial{0};
    int fd = -1;
    for (int tries = 0; fd < 0 && tries < 100; ++tries) {
      std::string name = target_ + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
      fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
      if (fd >= 0) temp_ = name;
      else if (errno != EEXIST) return false;
    }
    if (fd < 0) return false;
    // The old file's permissions survive the replacement.
    if (existing && ::fchmod(fd, mode) != 0) {
      ::close(fd);
      return false;
    }
    std::FILE* f = ::fdopen(fd, "wb");
    if (f == nullptr) {
      ::close(fd);
      return false;
    }
    file = File(f);
    return true;
  }

  // Flushes, syncs and closes the temporary file, then renames it over the
  // target. Any failure removes the temporary file and keeps the old one.
  bool commit() {
    std::FILE* f = file.get();
    const bool synced = f != nullptr && std::fflush(f) == 0 && ::fsync(::fileno(f)) == 0;
    // Buffered bytes that cannot be written show up only here.
    if (file.close() != 0 || !synced) return false;
    if (::rename(temp_.c_str(), target_.c_str()) != 0) return false;
    temp_.clear();
    return true;
  }

  File file;

 private:
  std::string target_;
  std::string temp_;
};

}  // namespace

bool WriteDebugInfoFile(DebugInfoList& list, const char* path) {
  std::vector<const DebugInfoID*> keys;
  keys.reserve(list.entries().size());
  for (const auto& e : list.entries()) keys.push_back(&e.first);
  // Sorted so that the same list gives the same file whatever the hash seed.
  std::sort(keys.begin(), keys.end(), [](const DebugInfoID* a, const DebugInfoID* b) { return *a < *b; });

  // Written under a temporary name: an image that cannot be saved part-way
  // leaves the old file as it was.
  Replacement out;
  if (!out.begin(path)) return false;
  File& file = out.file;
  DebugInfoFileHeader h{};
  std::memcpy(h.magic, kDebugInfoMagic, sizeof(h.magic));
  h.major = kWrittenMajor;
  h.minor = kWrittenMinor;
  h.patch = kWrittenPatch;
  Encoder<File> enc(file);
  if (!Check(enc.emitRaw(absl::Span<const uint8_t>(reinterpret_cast<const uint8_t*>(&h), sizeof(h))))) return false;
  if (!Check(enc.emitArith<uint64_t>(keys.size()))) return false;
  for (const DebugInfoID* id : keys) {
    if (!WriteEntry(enc, *id, *list.findEntry(*id))) return false;
  }
  return out.commit();
}

absl::optional<FileVersion> ReadDebugInfoFileVersion(const char* path) {
  auto opened = File::open(path, "rb");
  if (opened.isErr()) return absl::nullopt;
  return ReadHeader(opened.getOk());
}

std::unique_ptr<DebugInfoList> ReadDebugInfoFile(const char* path) {
  auto opened = File::open(path, "rb");
  if (opened.isErr()) return nullptr;
  return ReadList(opened.getOk());
}

std::unique_ptr<DebugInfoList> DecodeDebugInfoFile(absl::Span<const uint8_t> bytes) {
  MemReader reader(bytes);
  return ReadList(reader);
}

}  // namespace qdpx_debuginfo
