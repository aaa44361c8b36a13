// One served range of task memory: the dataspace protocol far enough for a
// client to map its pages and to ask its size.
#include <l4/re/c/dataspace.h>
#include <tvm_memds.h>

#include "tvm_log.h"

namespace {
constexpr unsigned long kPageMask = ~0xFFFUL;
// Memory flexpage: order 12 in bits 6-11, type 0x10, rights R 4 W 2.
constexpr unsigned long kPageFpage = (12UL << 6) | 0x10;
constexpr unsigned long kRightR = 0x4, kRightW = 0x2;
}  // namespace

int TvmDataspace::dispatch(l4_umword_t obj, L4::Ipc::Iostream &ios) {
  if (ios.tag().label() != L4RE_PROTO_DATASPACE) return -L4_EBADPROTO;
  l4_uint32_t op = 0;
  ios >> op;
  TVM_LOG(2, "Dataspace receive Opcode = %x\n", op);
  TVM_LOG(2, "debug \n");
  switch (op) {
    case 0:
      return op_map(obj, ios);
    case 1:
      TVM_LOG(2, "Clear \n");
      return 0;
    case 2:
      ios << l4_uint32_t(size_) << l4_uint32_t(1);
      TVM_LOG(2, "Stats \n");
      return 0;
    case 3:
      TVM_ERR("Copy \n");
      return -L4_ENOSYS;
    case 4:
      TVM_ERR("Take \n");
      return -L4_ENOSYS;
    case 5:
      TVM_ERR("Release \n");
      return -L4_ENOSYS;
    case 6:
      TVM_ERR("Phys \n");
      return -L4_ENOSYS;
    case 7:
      TVM_ERR("Allocate \n");
      return -L4_ENOSYS;
    default:
      return -L4_ENOSYS;
  }
}

int TvmDataspace::op_map(l4_umword_t obj, L4::Ipc::Iostream &ios) {
  l4_uint32_t offset = 0, spot = 0, flags = 0;
  ios >> offset >> spot >> flags;
  offset &= kPageMask;
  spot &= kPageMask;
  TVM_LOG(2, "Receive Data:offset = %x,spot =%x,flags = %x\n", offset, spot, flags);
  if (offset >= size_) return -L4_ERANGE;
  // Writable pages only for a caller whose capability carries the W right.
  unsigned long rights = kRightR | ((obj & L4_CAP_FPAGE_W) ? kRightW : 0);
  l4_fpage_t fp;
  fp.raw = ((start_ + offset) & kPageMask) | kPageFpage | rights;
  ios << L4::Ipc::Snd_fpage(fp, spot, (flags >> 12) & 0x70);
  TVM_LOG(2, "Map \n");
  return 0;
}
