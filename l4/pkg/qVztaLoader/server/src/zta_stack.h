// The TA's start-up stack, written by the loader through a mapping of the
// stack dataspace in its own address space. Every address stored on it is
// the TA-side one: the loader-side address plus the target top minus the
// loader-side top.
#pragma once

#include <l4/sys/types.h>

#include "ldr_bases.h"

namespace ZtaLoader {

class Stack_base : public Ldr::Stack {
 public:
  // The stack's dataspace, mapped at local for size bytes, whose top is
  // target_top in the TA.
  void set_dataspace(l4_cap_idx_t ds, uint8_t *local, uint32_t target_top, uint32_t size);

  // Throws L4::Runtime_error -12 (empty message) when the push would leave
  // the stack dataspace.
  void *push_bytes(void const *data, size_t size) override;
  void align(unsigned order) override;
  uint32_t target_addr(void const *local) const override;

  l4_cap_idx_t dataspace() const { return ds_; }
  uint8_t *local_start() const { return local_start_; }
  uint8_t *local_top() const { return local_top_; }
  uint8_t *local_sp() const { return sp_; }
  uint32_t target_top() const { return target_top_; }
  uint32_t size() const { return size_; }
  uint32_t target_sp() const { return target_addr(sp_); }
  // The lowest page the pushes reached so far (loader-side).
  uint8_t *lowest_present() const { return lowest_present_; }

 private:
  l4_cap_idx_t ds_ = L4_INVALID_CAP;
  uint8_t *local_start_ = nullptr;
  uint8_t *lowest_present_ = nullptr;
  uint32_t target_top_ = 0;
  uint32_t size_ = 0;
  uint8_t *local_top_ = nullptr;
  uint8_t *sp_ = nullptr;
};

class Stack : public Ldr::Remote_stack<Stack_base> {};

}  // namespace ZtaLoader
