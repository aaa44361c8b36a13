#include "zta_stack.h"

#include <l4/cxx/exceptions>
#include <string.h>

#include "elf_image.h"

namespace ZtaLoader {

void Stack_base::set_dataspace(l4_cap_idx_t ds, uint8_t *local, uint32_t target_top, uint32_t size) {
  ds_ = ds;
  local_start_ = local;
  size_ = size;
  local_top_ = local + size;
  lowest_present_ = local_top_;
  target_top_ = target_top;
  sp_ = local_top_;
}

void *Stack_base::push_bytes(void const *data, size_t size) {
  if (!sp_ || size > size_t(sp_ - local_start_)) throw L4::Runtime_error(-L4_ENOMEM);
  sp_ -= size;
  // Pages below the lowest one reached so far are made present first; the
  // dataspace here is backed as a whole, so that is bookkeeping only.
  if (sp_ < lowest_present_)
    lowest_present_ = local_start_ + (size_t(sp_ - local_start_) & ~size_t(kPageSize - 1));
  if (data)
    memcpy(sp_, data, size);
  else
    memset(sp_, 0, size);
  return sp_;
}

void Stack_base::align(unsigned order) {
  uint32_t t = target_sp();
  uint32_t aligned = t & ~((uint32_t(1) << order) - 1);
  push_bytes(nullptr, t - aligned);
}

uint32_t Stack_base::target_addr(void const *local) const {
  return uint32_t(target_top_ - uint32_t(local_top_ - static_cast<uint8_t const *>(local)));
}

}  // namespace ZtaLoader
