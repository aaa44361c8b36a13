// libzosys_jni's natives called from several threads at once, under the
// thread sanitizer in the tsan tree: the JVM cannot run under the
// sanitizer's runtime, so this driver hands the natives a JNI environment
// of its own (the seven functions they use, over plain strings and byte
// vectors) and talks to the IZoSys double in a process of its own,
// registered with a service manager of the test's own. Threads race the
// first init, then write, size and read back files of their own.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <android-base/file.h>
#include <android-base/unique_fd.h>
#include <gtest/gtest.h>
#include <nativehelper/jni.h>

#include "hidl_test_support.h"

extern "C" {
jboolean Java_vendor_tolvek_hardware_zosys_V3_10_ZoSys_init(JNIEnv*, jclass);
jlong Java_vendor_tolvek_hardware_zosys_V3_10_ZoSys_getFileSize(JNIEnv*, jclass, jstring, jstring);
jbyteArray Java_vendor_tolvek_hardware_zosys_V3_10_ZoSys_readFromFile(JNIEnv*, jclass, jstring,
                                                                      jstring, jlong);
jbyte Java_vendor_tolvek_hardware_zosys_V3_10_ZoSys_writeToFile(JNIEnv*, jclass, jbyteArray,
                                                                jstring, jstring, jlong);
jboolean Java_vendor_tolvek_hardware_zosys_V3_10_ZoSys_setProp(JNIEnv*, jclass, jstring, jstring);
}

namespace {

using namespace std::chrono_literals;

// Java objects of this driver: a string or a byte array.
struct FakeObject {
  std::string text;
  std::vector<jbyte> bytes;
};

FakeObject* Of(jobject object) { return reinterpret_cast<FakeObject*>(object); }

// One environment per thread, owning the objects made through it.
class FakeEnv {
 public:
  FakeEnv() {
    functions_.GetStringUTFChars = [](JNIEnv*, jstring s, jboolean*) {
      return Of(s)->text.c_str();
    };
    functions_.ReleaseStringUTFChars = [](JNIEnv*, jstring, const char*) {};
    functions_.GetArrayLength = [](JNIEnv*, jarray a) {
      return static_cast<jsize>(Of(a)->bytes.size());
    };
    functions_.GetByteArrayElements = [](JNIEnv*, jbyteArray a, jboolean*) {
      return Of(a)->bytes.data();
    };
    functions_.ReleaseByteArrayElements = [](JNIEnv*, jbyteArray, jbyte*, jint) {};
    functions_.NewByteArray = [](JNIEnv* env, jsize size) {
      return static_cast<jbyteArray>(Self(env)->make(std::string(), static_cast<size_t>(size)));
    };
    functions_.SetByteArrayRegion = [](JNIEnv*, jbyteArray a, jsize start, jsize length,
                                       const jbyte* data) {
      std::copy(data, data + length, Of(a)->bytes.begin() + start);
    };
    env_.functions = &functions_;
  }
  JNIEnv* env() { return &env_; }
  jstring string(const std::string& text) { return static_cast<jstring>(make(text, 0)); }
  jbyteArray bytes(const std::string& data) {
    auto* array = static_cast<jbyteArray>(make(std::string(), data.size()));
    std::copy(data.begin(), data.end(), Of(array)->bytes.begin());
    return array;
  }
  static std::string Bytes(jbyteArray array) {
    return array == nullptr ? "<null>"
                            : std::string(Of(array)->bytes.begin(), Of(array)->bytes.end());
  }

 private:
  static FakeEnv* Self(JNIEnv* env) {
    return reinterpret_cast<FakeEnv*>(reinterpret_cast<char*>(env) - offsetof(FakeEnv, env_));
  }
  jobject make(const std::string& text, size_t size) {
    objects_.push_back(std::make_unique<FakeObject>());
    objects_.back()->text = text;
    objects_.back()->bytes.resize(size);
    return reinterpret_cast<jobject>(objects_.back().get());
  }

  JNINativeInterface functions_ = {};
  JNIEnv env_;
  std::vector<std::unique_ptr<FakeObject>> objects_;
};

// The double as a process, started the way the JVM tests start it, and
// waited for through its ready file.
class ZoSysService {
 public:
  explicit ZoSysService(const std::string& root) {
    const std::string ready = root + "/ready";
    android::base::unique_fd watch(inotify_init1(IN_CLOEXEC));
    inotify_add_watch(watch.get(), root.c_str(), IN_MOVED_TO);
    pid_ = fork();
    if (pid_ == 0) {
      execl(ZOSYS_SERVICE_PATH, ZOSYS_SERVICE_PATH, root.c_str(), "--ready-file", ready.c_str(),
            nullptr);
      _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (access(ready.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < deadline) {
      pollfd p = {watch.get(), POLLIN, 0};
      if (poll(&p, 1, 1000) == 1) {
        char events[4096];
        (void)!read(watch.get(), events, sizeof(events));
      }
    }
    ok_ = access(ready.c_str(), F_OK) == 0;
  }
  ~ZoSysService() { qv_hidl_test::KillAndWait(pid_); }
  bool ok() const { return ok_; }

 private:
  pid_t pid_ = -1;
  bool ok_ = false;
};

TEST(ZoSysJniThreads, NativesCalledFromSeveralThreads) {
  qv_hidl_test::ServiceManagerProcess manager(SERVICE_MANAGER_PATH);
  ASSERT_TRUE(manager.ok());
  char folder[] = "/tmp/zosys_threads.XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string root = folder;
  std::filesystem::create_directories(root + "/data");
  {
    ZoSysService service(root);
    ASSERT_TRUE(service.ok());
    constexpr int kThreads = 4;
    constexpr int kRounds = 20;
    std::atomic<int> firstInits{0};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        FakeEnv fake;
        JNIEnv* env = fake.env();
        if (Java_vendor_tolvek_hardware_zosys_V3_10_ZoSys_init(env, nullptr)) ++firstInits;
        for (int round = 0; round < kRounds; ++round) {
          // Sizes on both sides of a page, so blocks are whole and partial.
          const std::string data(static_cast<size_t>(4000 + 100 * round + t), 'a' + t);
          jstring path = fake.string("/data");
          jstring name = fake.string("t" + std::to_string(t) + ".bin");
          const jlong size = static_cast<jlong>(data.size());
          if (Java_vendor_tolvek_hardware_zosys_V3_10_ZoSys_writeToFile(
                  env, nullptr, fake.bytes(data), path, name, size) != 1 ||
              Java_vendor_tolvek_hardware_zosys_V3_10_ZoSys_getFileSize(env, nullptr, path,
                                                                        name) != size ||
              FakeEnv::Bytes(Java_vendor_tolvek_hardware_zosys_V3_10_ZoSys_readFromFile(
                  env, nullptr, path, name, size)) != data ||
              !Java_vendor_tolvek_hardware_zosys_V3_10_ZoSys_setProp(
                  env, nullptr, fake.string("vendor.t" + std::to_string(t)),
                  fake.string(std::to_string(round)))) {
            ++wrong;
          }
        }
      });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(firstInits.load(), 1);
    EXPECT_EQ(wrong.load(), 0);
  }
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
}

}  // namespace
