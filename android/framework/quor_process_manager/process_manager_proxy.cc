// IProcessManager: the descriptor, asInterface and the proxy's one call.
#include <binder/Parcel.h>
#include <quor_process_manager/IProcessManager.h>

namespace android {

namespace {
// Implements the client side of the process manager interface. asInterface turns a binder into a
// callable object, and the proxy writes the arguments into a parcel and sends it without waiting.
// The default implementation lives in a function-local static, made on first use.
sp<IProcessManager>& DefaultImpl() {
  static sp<IProcessManager> impl;
  return impl;
}
}  // namespace

const String16 IProcessManager::descriptor("quor.IProcessManager");

const String16& IProcessManager::getInterfaceDescriptor() const { return descriptor; }

sp<IProcessManager> IProcessManager::asInterface(const sp<IBinder>& binder) {
  if (binder == nullptr) return nullptr;
  sp<IInterface> local = binder->queryLocalInterface(descriptor);
  // An object living in this process is used directly; a proxy is made only when the binder has no
  // local interface for the descriptor.
  if (local != nullptr) return static_cast<IProcessManager*>(local.get());
  return new BpProcessManager(binder);
}

bool IProcessManager::setDefaultImpl(const sp<IProcessManager>& impl) {
  // The first non-null implementation stays; a null or a later one gets false and changes nothing.
  if (DefaultImpl() != nullptr || impl == nullptr) return false;
  DefaultImpl() = impl;
  return true;
}

const sp<IProcessManager>& IProcessManager::getDefaultImpl() { return DefaultImpl(); }

BpProcessManager::BpProcessManager(const sp<IBinder>& remote)
    : BpInterface<IProcessManager>(remote) {}

void BpProcessManager::beginSchedThreads(const std::vector<int32_t>& tids, int64_t value,
                                         int32_t pid, int32_t mode) {
  Parcel data;
  // The order of the writes is the wire format. After the first failure the rest are skipped and
  // nothing is sent.
  status_t err = data.writeInterfaceToken(descriptor);
  if (err == OK) err = data.writeInt32Vector(tids);
  if (err == OK) err = data.writeInt64(value);
  if (err == OK) err = data.writeInt32(pid);
  if (err == OK) err = data.writeInt32(mode);
  if (err != OK) return;
  // One-way: the service sends nothing back.
  remote()->transact(TRANSACTION_beginSchedThreads, data, nullptr, IBinder::FLAG_ONEWAY);
}

}  // namespace android
