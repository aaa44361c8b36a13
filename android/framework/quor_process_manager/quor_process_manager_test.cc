// libquorprocessmanager loaded by name as its host does: the one-way
// transaction the "ProcessManager" service receives, word by word; nothing
// sent without the service; the singleton's create/destroy cycle.
#include <dlfcn.h>

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include <binder/IServiceManager.h>
#include <binder/testing/RecordingBinder.h>
#include <quor_process_manager/QuorProcessManagerImpl.h>

namespace {

using android::QuorProcessManagerImpl;
using android::String16;
using android::sp;
using android::testing::RecordingBinder;

// Loads the library by path, resolves its two C entry points and drives the client through them
// against a service manager that the tests reset. A recording binder stands in for the service,
// and the bytes it received are compared as 32-bit words with a parcel built by hand. The fixture
// owns the loaded library, so the entry points are usable only while the fixture lives.
struct Library {
  Library() {
    handle = dlopen(LIBQUORPROCESSMANAGER_PATH, RTLD_NOW);
    // A failed load leaves both function pointers null; SetUp reports it, since a constructor
    // cannot use the fatal assertions.
    if (handle == nullptr) return;
    create = reinterpret_cast<QuorProcessManagerImpl* (*)()>(
        dlsym(handle, "createQuorProcessManager"));
    destroy = reinterpret_cast<void (*)(QuorProcessManagerImpl*)>(
        dlsym(handle, "destroyQuorProcessManager"));
  }
  ~Library() {
    if (handle != nullptr) dlclose(handle);
  }
  void* handle = nullptr;
  QuorProcessManagerImpl* (*create)() = nullptr;
  void (*destroy)(QuorProcessManagerImpl*) = nullptr;
};

// The token as the platform's writer lays it out: policy word with the
// gather bit, unset work source, then the descriptor in UTF-16.
std::vector<uint32_t> TokenWords() {
  const char name[] = "quor.IProcessManager";
  // 20 is the descriptor's length in UTF-16 units, without the terminator.
  std::vector<uint32_t> words = {0x80000000u, 0xFFFFFFFFu, 20};
  std::vector<uint16_t> units(name, name + 20);
  units.push_back(0);
  units.push_back(0);  // pads 21 units to a whole word
  // The earlier unit takes the low half, as in little-endian memory: 'q' and 'u' give 0x00750071.
  // The 22 units make 11 words, so the token has 14 in all.
  for (size_t i = 0; i < units.size(); i += 2) words.push_back(units[i] | (units[i + 1] << 16));
  return words;
}

// Trailing bytes that do not fill a word are dropped, which is why the test checks the size modulo
// 4 separately.
std::vector<uint32_t> Words(const std::vector<uint8_t>& bytes) {
  std::vector<uint32_t> words(bytes.size() / 4);
  memcpy(words.data(), bytes.data(), words.size() * 4);
  return words;
}

class ProcessManagerClient : public ::testing::Test {
 protected:
  // Resetting before and after keeps a service registered by one test out of the next.
  void SetUp() override {
    android::testing::ResetServiceManager();
    ASSERT_NE(library_.handle, nullptr) << dlerror();
    ASSERT_NE(library_.create, nullptr);
    ASSERT_NE(library_.destroy, nullptr);
  }
  void TearDown() override { android::testing::ResetServiceManager(); }
  Library library_;
};

TEST_F(ProcessManagerClient, SendsOneWayBeginSchedThreads) {
  const struct {
    const char* what;
    std::vector<int> tids;
    int64_t value;
    int pid;
    int mode;
  } cases[] = {
      {"no threads", {}, 0, 1234, 0},
      {"three threads", {4001, 4002, 4003}, 1000000, 4000, 1},
      {"extreme values", {-1, 0x7FFFFFFF}, INT64_MIN, -7, 0x12345678},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case needs its own empty recorder under the same service name, so the registration
    // starts over.
    android::testing::ResetServiceManager();
    sp<RecordingBinder> service = new RecordingBinder;
    ASSERT_EQ(android::defaultServiceManager()->addService(String16("ProcessManager"), service),
              android::OK);
    QuorProcessManagerImpl* client = library_.create();
    ASSERT_NE(client, nullptr);
    EXPECT_TRUE(client->setSchedFifo(c.tids, c.value, c.pid, c.mode));

    auto sent = service->transactions();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].code, 29u);
    // 1 is the one-way flag of binder transactions.
    EXPECT_EQ(sent[0].flags, 1u);
    std::vector<uint32_t> expected = TokenWords();
    // A vector is its count followed by its elements; with no threads only the 0 is written.
    expected.push_back(static_cast<uint32_t>(c.tids.size()));
    for (int tid : c.tids) expected.push_back(static_cast<uint32_t>(tid));
    // The 64-bit value goes low word first: INT64_MIN gives 0 and then 0x80000000.
    expected.push_back(static_cast<uint32_t>(static_cast<uint64_t>(c.value)));
    expected.push_back(static_cast<uint32_t>(static_cast<uint64_t>(c.value) >> 32));
    expected.push_back(static_cast<uint32_t>(c.pid));
    expected.push_back(static_cast<uint32_t>(c.mode));
    EXPECT_EQ(sent[0].data.size() % 4, 0u);
    EXPECT_EQ(Words(sent[0].data), expected);
  }
}

TEST_F(ProcessManagerClient, NoServiceIsFalseAndSendsNothing) {
  sp<RecordingBinder> other = new RecordingBinder;
  // The registered name differs by one trailing letter, so a lookup that matched on a prefix would
  // fail this test.
  ASSERT_EQ(android::defaultServiceManager()->addService(String16("ProcessManagerX"), other),
            android::OK);
  QuorProcessManagerImpl* client = library_.create();
  EXPECT_FALSE(client->setSchedFifo({1, 2}, 5, 3, 1));
  EXPECT_TRUE(other->transactions().empty());
}

TEST_F(ProcessManagerClient, CreateDestroyCreate) {
  QuorProcessManagerImpl* first = library_.create();
  EXPECT_EQ(library_.create(), first);
  // Destroying null must leave the singleton alone, so the next create still returns the first
  // pointer.
  library_.destroy(nullptr);
  EXPECT_EQ(library_.create(), first);
  library_.destroy(first);
  // A fresh instance, usable (the sanitizer tree sees any use of the old).
  QuorProcessManagerImpl* second = library_.create();
  // The two addresses are not compared, because the allocator may reuse the freed one.
  ASSERT_NE(second, nullptr);
  EXPECT_FALSE(second->setSchedFifo({}, 0, 1, 0));
  library_.destroy(second);
}

}  // namespace
