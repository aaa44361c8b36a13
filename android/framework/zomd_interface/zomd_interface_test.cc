// IZomd as the generated code carries it: across two processes through the
// service manager, in process through the passthrough wrapper, and the
// runtime's answers to bad transactions, dead services and lost failures.
#include <signal.h>
#include <stdio.h>

#include <array>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <android/hidl/manager/1.0/IServiceNotification.h>
#include <hidl/HidlTransportSupport.h>
#include <vendor/tolvek/hardware/zomd/1.0/BpHwZomd.h>
#include <vendor/tolvek/hardware/zomd/1.0/BsZomd.h>
#include <vendor/tolvek/hardware/zomd/1.0/IZomd.h>

#include "fake_zomd.h"
#include "hidl_test_support.h"

namespace {

using android::sp;
using android::hardware::hidl_array;
using android::hardware::hidl_death_recipient;
using android::hardware::hidl_string;
using android::hardware::hidl_vec;
using android::hardware::IBinder;
using android::hardware::IInterface;
using android::hardware::Parcel;
using android::hardware::Return;
using android::hardware::Status;
using android::hidl::base::V1_0::IBase;
using vendor::tolvek::hardware::zomd::V1_0::BsZomd;
using vendor::tolvek::hardware::zomd::V1_0::IZomd;

// Both descriptors are spelled out here, not taken from the generated classes, so a wrong name in
// the generated code cannot agree with itself.
constexpr char kZomdDescriptor[] = "vendor.tolvek.hardware.zomd@1.0::IZomd";
constexpr char kBaseDescriptor[] = "android.hidl.base@1.0::IBase";
constexpr uint32_t kDebugTransaction = 256131655;

// stdout of a command run without a shell.
std::string Output(const std::vector<std::string>& argv) {
  // popen hands the text to the shell, so each argument is put in single quotes and one with
  // spaces stays whole: {"sha256sum", "/a b"} becomes 'sha256sum' '/a b'.
  std::string command;
  for (const std::string& arg : argv) command += "'" + arg + "' ";
  FILE* pipe = popen(command.c_str(), "r");
  // A command that cannot be started gives an empty string, which then fails the caller's
  // comparison.
  if (pipe == nullptr) return "";
  std::string out;
  char buffer[256];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
  // The exit status is dropped; a command that fails shows up as output that does not match.
  pclose(pipe);
  return out;
}

// Two lower-case digits a byte, zero-padded, so 0x0a gives "0a" and 32 bytes give 64 characters,
// the form sha256sum prints.
std::string Hex(const hidl_array<uint8_t, 32>& hash) {
  std::string text;
  char digit[3];
  for (size_t i = 0; i < 32; ++i) {
    snprintf(digit, sizeof(digit), "%02x", hash[i]);
    text += digit;
  }
  return text;
}

// Records death notices for a test to wait on. serviceDied may run on a thread of the transport,
// so the count and the cookie are read and written under mLock.
class DeathWaiter : public hidl_death_recipient {
 public:
  void serviceDied(uint64_t cookie, const android::wp<IBase>&) override {
    std::lock_guard<std::mutex> lock(mLock);
    mCookie = cookie;
    ++mDeaths;
    mChanged.notify_all();
  }
  bool wait() {
    std::unique_lock<std::mutex> lock(mLock);
    // The predicate is tested before sleeping, so a notice that came before wait() still counts.
    // With none in 20 seconds this returns false instead of hanging the test.
    return mChanged.wait_for(lock, std::chrono::seconds(20), [&] { return mDeaths > 0; });
  }
  int deaths() {
    std::lock_guard<std::mutex> lock(mLock);
    return mDeaths;
  }
  uint64_t cookie() {
    std::lock_guard<std::mutex> lock(mLock);
    return mCookie;
  }

 private:
  std::mutex mLock;
  std::condition_variable mChanged;
  int mDeaths = 0;
  uint64_t mCookie = 0;
};

class ZomdAcrossProcesses : public ::testing::Test {
 protected:
  // The manager must be up before the service starts, because the service registers with it, and
  // the service must be ready before getService looks it up. A failed ASSERT here skips the test
  // body, but TearDown still runs.
  void SetUp() override {
    ASSERT_TRUE(manager_.ok());
    service_pid_ = qv_hidl_test::StartReadyProgram({ZOMD_SERVICE_PATH});
    ASSERT_GT(service_pid_, 0);
    // The second argument false asks for the registered service and not for the bare
    // implementation, so the calls of these tests go through a proxy.
    service_ = IZomd::getService("default", false);
    ASSERT_NE(service_, nullptr);
  }
  void TearDown() override { qv_hidl_test::KillAndWait(service_pid_); }

  // Members are destroyed in reverse order, so the proxy in service_ is let go before the manager
  // process it was found through.
  qv_hidl_test::ServiceManagerProcess manager_{SERVICE_MANAGER_PATH};
  pid_t service_pid_ = -1;
  sp<IZomd> service_;
};

TEST_F(ZomdAcrossProcesses, PoliciesGoThroughProxyStubAndImplementation) {
  EXPECT_TRUE(service_->isRemote());
  // The expected word is the policy's 32 bits above 0x5A5A. Policy -1 is 0xFFFFFFFF as unsigned
  // and fills the high half; INT32_MIN sets bit 63 alone there. A policy cut short, or a result
  // cut to 32 bits, would show.
  const struct {
    int32_t policy;
    uint64_t result;
  } cases[] = {
      {0, 0x0000000000005A5Aull},          {1, 0x0000000100005A5Aull},
      {-1, 0xFFFFFFFF00005A5Aull},         {INT32_MIN, 0x8000000000005A5Aull},
      {INT32_MAX, 0x7FFFFFFF00005A5Aull},  {0x12345678, 0x1234567800005A5Aull},
  };
  for (const auto& c : cases) {
    Return<uint64_t> result = service_->trigger_policy(c.policy);
    // isOk comes before the conversion to uint64_t, because converting a failed Return ends the
    // process instead of failing the test.
    ASSERT_TRUE(result.isOk()) << c.policy << ": " << result.description();
    EXPECT_EQ(static_cast<uint64_t>(result), c.result) << c.policy;
  }
  EXPECT_TRUE(service_->ping().isOk());
}

TEST_F(ZomdAcrossProcesses, InterfaceChainDescriptorAndHashChain) {
  std::vector<std::string> chain;
  // The callback runs before interfaceChain returns, and the names are copied because the vector
  // belongs to the call. The order matters to the comparison below: the interface itself first,
  // then its parent.
  ASSERT_TRUE(service_->interfaceChain([&](const hidl_vec<hidl_string>& names) {
    for (const hidl_string& name : names) chain.push_back(name);
  }).isOk());
  EXPECT_EQ(chain, (std::vector<std::string>{kZomdDescriptor, kBaseDescriptor}));

  std::string descriptor;
  ASSERT_TRUE(service_->interfaceDescriptor([&](const hidl_string& d) { descriptor = d; }).isOk());
  EXPECT_EQ(descriptor, kZomdDescriptor);

  std::vector<std::string> hashes;
  ASSERT_TRUE(service_->getHashChain([&](const hidl_vec<hidl_array<uint8_t, 32>>& chain) {
    for (const auto& hash : chain) hashes.push_back(Hex(hash));
  }).isOk());
  // Fatal on a mismatch, since both entries are indexed below.
  ASSERT_EQ(hashes.size(), 2u);

  // Each entry is the SHA-256 of the .hal text, as sha256sum and the
  // generator's own hash mode see it.
  const std::string base_hal = std::string(BASE_ROOT) + "base/1.0/IBase.hal";
  // sha256sum prints the digest, then the file name; the first 64 characters are the digest. On
  // empty output substr(0, 64) is just empty.
  EXPECT_EQ(Output({"sha256sum", ZOMD_HAL}).substr(0, 64), hashes[0]);
  EXPECT_EQ(Output({"sha256sum", base_hal}).substr(0, 64), hashes[1]);
  // Each root pairs a package prefix with the folder that holds it. IZomd extends IBase, so its
  // hash is asked for with both roots, while IBase needs its own alone.
  const std::string roots_zomd = std::string("vendor.tolvek.hardware:") + ZOMD_ROOT;
  const std::string roots_base = std::string("android.hidl:") + BASE_ROOT;
  const std::string printed = Output({HIDL_GEN, "-L", "hash", "-r", roots_zomd, "-r", roots_base,
                                      "vendor.tolvek.hardware.zomd@1.0::IZomd"});
  EXPECT_EQ(printed, hashes[0] + " vendor.tolvek.hardware.zomd@1.0::IZomd\n");
  const std::string printed_base =
      Output({HIDL_GEN, "-L", "hash", "-r", roots_base, "android.hidl.base@1.0::IBase"});
  EXPECT_EQ(printed_base, hashes[1] + " android.hidl.base@1.0::IBase\n");
}

TEST_F(ZomdAcrossProcesses, StubAnswersBadTokenAndUnexpectedNull) {
  // The raw binder lets the test send parcels the generated proxy would not build. The static_cast
  // holds only because service_ is a proxy here, which the first test checks with isRemote.
  sp<IBinder> binder = IInterface::asBinder(
      static_cast<vendor::tolvek::hardware::zomd::V1_0::BpHwZomd*>(service_.get()));
  ASSERT_NE(binder, nullptr);

  // Code 1 under another interface's token: the platform's bad-type code.
  {
    Parcel data;
    Parcel reply;
    data.writeInterfaceToken("vendor.tolvek.hardware.zomd@1.0::IOther");
    data.writeInt32(5);
    // The refusal is the return value of transact itself, INT32_MIN + 1, and not a status inside
    // the reply.
    EXPECT_EQ(binder->transact(1, data, &reply), -2147483647);
  }
  // A base method whose required vector arrives as null: the handler's
  // unexpected null comes back as the null-pointer exception.
  {
    Parcel data;
    Parcel reply;
    data.writeInterfaceToken(kBaseDescriptor);
    // The method's arguments are read in order, so a null handle has to stand before the vector.
    data.writeNativeHandleNoDup(nullptr);
    size_t handle;
    // A null buffer of the size of the vector's header takes the place of the vector. The index
    // stored in handle goes unused, as no element buffer hangs below this one.
    data.writeBuffer(nullptr, sizeof(hidl_vec<hidl_string>), &handle);
    // The transaction itself succeeds; the handler's failure travels in the reply, so the status
    // must be read from there.
    ASSERT_EQ(binder->transact(kDebugTransaction, data, &reply), android::OK);
    Status status;
    ASSERT_EQ(android::hardware::readFromParcel(&status, reply), android::OK);
    EXPECT_EQ(status.exceptionCode(), -4);
  }
  // A two-way method sent one-way is refused, and the service still works.
  {
    Parcel data;
    Parcel reply;
    data.writeInterfaceToken(kZomdDescriptor);
    data.writeInt32(5);
    // A one-way send reports OK once it is handed over, so the refusal is not visible here. The
    // two-way call after it shows that the service is still answering.
    EXPECT_EQ(binder->transact(1, data, &reply, IBinder::FLAG_ONEWAY), android::OK);
    EXPECT_EQ(static_cast<uint64_t>(service_->trigger_policy(2)), 0x0000000200005A5Aull);
  }
}

TEST_F(ZomdAcrossProcesses, KilledServiceGivesDeathNoticeThenTransportErrors) {
  // Notices go out in the order of linking: one unlinked before the
  // linked one would have been told first.
  sp<DeathWaiter> unlinked = new DeathWaiter;
  sp<DeathWaiter> waiter = new DeathWaiter;
  ASSERT_TRUE(service_->linkToDeath(unlinked, 76).withDefault(false));
  ASSERT_TRUE(service_->linkToDeath(waiter, 77).withDefault(false));
  EXPECT_TRUE(service_->unlinkToDeath(unlinked).withDefault(false));
  // The default is the answer the check does not want: a transport failure would read as true and
  // fail here, and cannot pass for "was not linked".
  EXPECT_FALSE(service_->unlinkToDeath(new DeathWaiter).withDefault(true));
  qv_hidl_test::KillAndWait(service_pid_);
  // The pid has been reaped and may be given to another process, so TearDown must not get it
  // again.
  service_pid_ = -1;
  ASSERT_TRUE(waiter->wait());
  EXPECT_EQ(waiter->cookie(), 77u);
  EXPECT_EQ(unlinked->deaths(), 0);

  Return<uint64_t> result = service_->trigger_policy(3);
  // Asking isOk also marks the Return as checked, without which its destructor would end the
  // process.
  EXPECT_FALSE(result.isOk());
  EXPECT_TRUE(result.isDeadObject());
  EXPECT_FALSE(service_->ping().isOk());
  EXPECT_EQ(waiter->deaths(), 1);

  // A failed call whose Return nobody checks ends the process that made it.
  EXPECT_DEATH({ service_->trigger_policy(4); }, "Failed HIDL return status not checked");
}

TEST(ZomdWithoutServiceManager, RegisterForNotificationsIsFalse) {
  // The final 1 overwrites a value set earlier, and the setting lasts for the rest of the process.
  setenv("QV_HWSERVICEMANAGER", qv_hidl_test::UnusedEndpointName().c_str(), 1);
  class Listener : public android::hidl::manager::V1_0::IServiceNotification {
    Return<void> onRegistration(const hidl_string&, const hidl_string&, bool) override {
      return android::hardware::Void();
    }
  };
  EXPECT_FALSE(IZomd::registerForNotifications("default", new Listener));
  sp<qv_zomd_test::FakeZomd> fake = new qv_zomd_test::FakeZomd;
  EXPECT_NE(fake->registerAsService("default"), android::OK);
}

TEST(ZomdPassthrough, WrapperCallsTheImplementationAndCapsOneWayTasks) {
  setenv("QV_HWSERVICEMANAGER", qv_hidl_test::UnusedEndpointName().c_str(), 1);
  // With no service manager, getService falls back to the implementation
  // library and wraps it; getStub hands out the bare implementation.
  sp<IZomd> wrapped = IZomd::getService("default", false);
  ASSERT_NE(wrapped, nullptr);
  // Both objects are local and answer alike, so the dynamic type is what tells the wrapper from
  // the bare implementation.
  EXPECT_NE(dynamic_cast<BsZomd*>(wrapped.get()), nullptr);
  EXPECT_FALSE(wrapped->isRemote());
  EXPECT_EQ(static_cast<uint64_t>(wrapped->trigger_policy(-2)), 0xFFFFFFFE00005A5Aull);
  sp<IZomd> bare = IZomd::getService("default", true);
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(dynamic_cast<BsZomd*>(bare.get()), nullptr);

  sp<qv_zomd_test::FakeZomd> fake = new qv_zomd_test::FakeZomd;
  // The wrapper is built by hand around a fake the test holds, so the test can block it and count
  // its calls.
  sp<BsZomd> bs = new BsZomd(fake);
  // The first one-way call holds the runner's thread; 3000 more fill its
  // queue; the next is refused.
  ASSERT_TRUE(bs->notifySyspropsChanged().isOk());
  // The first task must have left the queue before the filling starts. If it still took a slot,
  // the last of the 3000 calls would be refused.
  ASSERT_TRUE(fake->waitStarted(1));
  for (int i = 0; i < 3000; ++i) {
    ASSERT_TRUE(bs->notifySyspropsChanged().isOk()) << i;
  }
  // The call over the limit does not wait for room; it returns at once with the failure in its
  // status.
  Return<void> refused = bs->notifySyspropsChanged();
  ASSERT_FALSE(refused.isOk());
  EXPECT_EQ(refused.status().exceptionCode(), -129);
  EXPECT_EQ(refused.status().exceptionMessage(),
            "Passthrough oneway function queue exceeds maximum size.");
  // The fake stays released, so the queued calls run through without blocking. The count must
  // reach 3001: the one that held the thread and the 3000 queued, without the refused one.
  fake->release();
  EXPECT_TRUE(fake->waitStarted(3001));
}

TEST(ZomdReturn, CastsAndChecks) {
  sp<qv_zomd_test::FakeZomd> fake = new qv_zomd_test::FakeZomd;
  sp<IBase> base = fake;
  // For a local object the cast gives back the same pointer, not a new wrapper.
  EXPECT_EQ(IZomd::castFrom(base).withDefault(nullptr), fake);
  // The descriptor names what the interface is.
  EXPECT_STREQ(IZomd::descriptor, kZomdDescriptor);
  EXPECT_DEATH({ Return<uint64_t> lost(Status::fromStatusT(android::DEAD_OBJECT)); },
               "Failed HIDL return status not checked");
  Return<uint64_t> checked(Status::fromStatusT(android::DEAD_OBJECT));
  // isDeadObject counts as a check: the same failed status leaves scope here and the process lives
  // on.
  EXPECT_TRUE(checked.isDeadObject());
}

}  // namespace
