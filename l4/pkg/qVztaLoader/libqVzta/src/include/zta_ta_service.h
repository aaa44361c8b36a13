// The TA's service thread: the "ta_service" gate hands out the user-map
// dataspace, which maps pages of this TA's address space to a driver that
// serves it (the offset of a map request is a virtual address of the TA),
// and tells the task that started the TA (the loader) what its main thread
// has taken (operation 1; -1 to any other task): word 0 how long the entry
// point running has run (milliseconds, 0 when none runs), word 1 which take
// that is (a number that goes up with each entry point begun), word 2 the
// ticket of the loader's latest request taken (0: none yet) and word 3 how
// many milliseconds ago it was taken. The loader asks while a request of
// its own or a report on this TA waits; what the TA answers can only delay
// its own end.
#pragma once

#include <l4/cxx/ipc_server>
#include <l4/sys/capability>

enum : long {
  kUsermapDsProto = 0x4000,  // the dataspace protocol
  kUsermapDsOpMap = 0,
  kTaServiceOpGetUsermap = 0,
  kTaServiceOpEntryRunning = 1,
};

// Answers operation 0 with the user-map gate, 1 as above, anything else
// with -38.
class Ta_service_handler : public L4::Server_object {
 public:
  int dispatch(l4_umword_t obj, L4::Ipc::Iostream &ios) override;
};

// The dataspace over this TA's own pages, one page per map request.
class Usermap_dataspace : public L4::Server_object {
 public:
  int dispatch(l4_umword_t obj, L4::Ipc::Iostream &ios) override;
};

// Starts the service thread; 0 or the thread library's error number.
int start_ta_service();
// The user-map gate; invalid until the service thread has registered it.
L4::Cap<L4::Kobject> usermap_ds_cap();
