// zosys_test_service ROOT --ready-file FILE: the IZoSys double of the tests.
// Paths the caller names are taken under ROOT (absolute, without "." or
// ".." parts; names without "/"); files are opened without following
// links. Every call is appended to ROOT/calls.log; properties go to
// ROOT/props.log as "key=value" lines. Writes "ready\n" to FILE (by rename)
// once registered.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

#include <android-base/file.h>
#include <android-base/unique_fd.h>
#include <hidl/HidlTransportSupport.h>
#include <hidlmemory/mapping.h>
#include <vendor/tolvek/hardware/zosys/3.0/IZoSys.h>

namespace {

using android::sp;
using android::base::unique_fd;
using android::hardware::hidl_memory;
using android::hardware::hidl_string;
using android::hardware::Return;
using android::hardware::Void;
using vendor::tolvek::hardware::zosys::V1_0::IBlockResult;
using vendor::tolvek::hardware::zosys::V1_0::IFileSizeResult;

constexpr uint64_t kMaxBlock = 64ull * 1024 * 1024;

// Calls can run on several pool threads at once. No block or open file is kept between calls, and
// mLock lets one thread at a time append to the logs.
class FakeZoSys : public vendor::tolvek::hardware::zosys::V3_0::IZoSys {
 public:
  explicit FakeZoSys(std::string root) : mRoot(std::move(root)) {}

  Return<void> AllocateBlock(uint64_t size, AllocateBlock_cb cb) override {
    record("AllocateBlock " + std::to_string(size));
    IBlockResult result{};
    if (size == 0 || size > kMaxBlock) {
      result.result = EINVAL;
    } else {
      result.block = android::hardware::allocateSharedMemory(size);
      result.result = result.block.valid() ? 0 : ENOMEM;
    }
    cb(result);
    return Void();
  }

  // No table of blocks is kept, so there is nothing to look up; the shared memory goes away when
  // the last handle and mapping of it are closed.
  Return<void> ReleaseBlock(const hidl_memory& block) override {
    record("ReleaseBlock " + std::to_string(block.size()));
    return Void();
  }

  Return<int32_t> WriteToFile(const hidl_memory& block, const hidl_string& path,
                              const hidl_string& name, uint64_t size) override {
    record("WriteToFile " + std::string(path) + " " + std::string(name) + " " +
           std::to_string(size));
    std::string file;
    if (!resolve(path, name, &file)) return EINVAL;
    sp<android::hidl::memory::V1_0::IMemory> memory = android::hardware::mapMemory(block);
    // The size comes from the caller, so it is held against the mapped block before that many
    // bytes are read from it.
    if (memory == nullptr || size > memory->getSize()) return EINVAL;
    // O_TRUNC drops the tail of a longer earlier file. Missing folders are not created; open then
    // fails and the caller gets ENOENT.
    unique_fd fd(open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (fd < 0) return errno;
    if (!android::base::WriteFully(fd, memory->getPointer(), size)) return EIO;
    return 0;
  }

  Return<void> GetFileSize(const hidl_string& path, const hidl_string& name,
                           GetFileSize_cb cb) override {
    record("GetFileSize " + std::string(path) + " " + std::string(name));
    IFileSizeResult result{};
    std::string file;
    struct stat st;
    if (!resolve(path, name, &file)) {
      result.result = EINVAL;
    } else if (fstatat(AT_FDCWD, file.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      result.result = errno;
    } else {
      result.size = static_cast<uint64_t>(st.st_size);
    }
    cb(result);
    return Void();
  }

  // The call names no length: bytes are read until the block is full or the file ends. A 5000-byte
  // file in a 16384-byte block stops at done = 5000 and leaves the rest of the block untouched; a
  // longer file is cut at the block's size. The answer carries just the result, and its block
  // stays empty.
  Return<void> ReadFromFile(const hidl_memory& block, const hidl_string& path,
                            const hidl_string& name, ReadFromFile_cb cb) override {
    record("ReadFromFile " + std::string(path) + " " + std::string(name));
    IBlockResult result{};
    std::string file;
    sp<android::hidl::memory::V1_0::IMemory> memory = android::hardware::mapMemory(block);
    unique_fd fd;
    if (!resolve(path, name, &file) || memory == nullptr) {
      result.result = EINVAL;
    } else if (fd.reset(open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)), fd < 0) {
      result.result = errno;
    } else {
      size_t done = 0;
      uint8_t* out = static_cast<uint8_t*>(memory->getPointer());
      while (done < memory->getSize()) {
        ssize_t n = read(fd, out + done, memory->getSize() - done);
        // A read broken off by a signal is tried again. Other errors end the loop with errno as
        // the result, and 0 means the end of the file.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) result.result = errno;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
    }
    cb(result);
    return Void();
  }

  Return<int32_t> SetProp(const hidl_string& key, const hidl_string& value) override {
    // This has to stay ahead of the lock below: record() takes mLock itself, and a std::mutex
    // cannot be locked twice by one thread.
    record("SetProp " + std::string(key) + "=" + std::string(value));
    // An equals sign or newline in the key would make the line in props.log split in the wrong
    // place.
    if (key.empty() || std::string(key).find_first_of("=\n") != std::string::npos) return EINVAL;
    std::lock_guard<std::mutex> lock(mLock);
    std::string line = std::string(key) + "=" + std::string(value) + "\n";
    unique_fd fd(open((mRoot + "/props.log").c_str(),
                      O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644));
    return fd >= 0 && android::base::WriteStringToFd(line, fd) ? 0 : EIO;
  }

 private:
  // Checks the text alone, without touching the disk. With root /tmp/r, path /data and name a.bin
  // give /tmp/r/data/a.bin, while /data/../x is refused at its second part. Empty parts, as in
  // /data/ or //data, pass. On false, *file is left as it was.
  bool resolve(const std::string& path, const std::string& name, std::string* file) const {
    if (path.empty() || path[0] != '/' || name.empty() || name == "." || name == ".." ||
        name.find('/') != std::string::npos) {
      return false;
    }
    size_t start = 1;
    while (start <= path.size()) {
      size_t end = path.find('/', start);
      if (end == std::string::npos) end = path.size();
      std::string part = path.substr(start, end - start);
      if (part == "." || part == "..") return false;
      start = end + 1;
    }
    *file = mRoot + path + "/" + name;
    return true;
  }

  void record(const std::string& call) {
    std::lock_guard<std::mutex> lock(mLock);
    // Opened anew for each call; O_APPEND puts the line at the end. When the log cannot be opened
    // the line is lost, but the call goes on.
    unique_fd fd(open((mRoot + "/calls.log").c_str(),
                      O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (fd >= 0) android::base::WriteStringToFd(call + "\n", fd);
  }

  const std::string mRoot;
  std::mutex mLock;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || std::string(argv[2]) != "--ready-file") {
    fprintf(stderr, "usage: zosys_test_service ROOT --ready-file FILE\n");
    return 2;
  }
  // The four threads include this one, which joins the pool at the end of main.
  android::hardware::configureRpcThreadpool(4, true);
  sp<FakeZoSys> service = new FakeZoSys(argv[1]);
  if (service->registerAsService("default") != android::OK) return 1;
  // The rename comes after registration and makes the full file appear in one step, so a starter
  // that sees it can call the service at once.
  const std::string ready = argv[3];
  if (!android::base::WriteStringToFile("ready\n", ready + ".tmp") ||
      rename((ready + ".tmp").c_str(), ready.c_str()) != 0) {
    return 1;
  }
  android::hardware::joinRpcThreadpool();
  return 0;
}
