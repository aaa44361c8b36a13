// The loader's application model: the operations with which the ELF
// loader builds a TA's address space and start-up stack, and the hooks
// that write the TA's program name and named capabilities.
#pragma once

#include <l4/sys/types.h>
#include <stdint.h>

#include <vector>

#include "app_task.h"
#include "ldr_bases.h"
#include "ta_process.h"
#include "zta_stack.h"

namespace ZtaLoader {

enum : unsigned { kProgNameLen = 120 };

// Prints through the platform's debug level: only when the loader's
// auxiliary block enables the mask (tagged "ldr", 0x80).
class Dbg {
 public:
  explicit Dbg(unsigned mask = 0x80, char const *tag = "ldr");
  void printf(char const *fmt, ...) const __attribute__((format(printf, 2, 3)));
  bool enabled() const { return enabled_; }

 private:
  bool enabled_;
  char const *tag_;
};

class App_model : public Ldr::Base_app_model<Stack, Ldr::Prog_start_info> {
 public:
  // The hooks, in slot order.
  virtual uint32_t push_caps(uint32_t first_index) = 0;
  virtual void map_caps(Ta_process &task, uint32_t first_index) = 0;
  virtual void push_program_name() = 0;
  virtual void push_environment() = 0;
  ~App_model() override = default;
};

class Am : public Ldr::Remote_app_model<App_model, Ldr::Remote_app_std_caps, Ldr::Remote_app_std_prios> {
 public:
  Am();
  ~Am() override;

  // Image information read_image_info sets.
  uint32_t stack_size = 0x8000;
  uint32_t stack_top = 0x80008000;

  // The first and the last argument string (TA-side, 0 until pushed).
  uint32_t argv_first = 0;
  uint32_t argv_last = 0;
  App_task *task = nullptr;
  l4_cap_idx_t program = L4_INVALID_CAP;  // the runtime the ELF loader loads
  l4_cap_idx_t image = L4_INVALID_CAP;    // the TA image
  char prog_name[kProgNameLen] = {};
  Dbg dbg;

  // Every range attached or kept free in the TA, in order (the layout the
  // TA's process gets).
  std::vector<Ta_region> const &layout() const { return layout_; }

  // Throws the runtime errors listed with each.
  l4_cap_idx_t open_image_file(char const *path);
  // Attaches exactly at addr in the TA's region map; an invalid ds
  // reserves the range. Throws with desc.
  void attach_to_task(uint32_t addr, uint32_t size, l4_cap_idx_t ds, uint32_t offset, uint32_t flags,
                      char const *desc);
  // The region map's result; *addr is the area found.
  long reserve_in_task(uint32_t *addr, uint32_t size, uint32_t flags, unsigned align);
  // "Ned program launch: copy failed".
  void copy_into(l4_cap_idx_t dst, uint32_t dst_offs, l4_cap_idx_t src, uint32_t src_offs, uint32_t size);
  // Read-only local mapping; "attach temporary VMA".
  uint8_t const *attach_locally(l4_cap_idx_t ds, uint32_t size, uint32_t offset);
  // "detach temporary VMA".
  void detach_locally(void const *addr);
  void prepare_program();
  void task_capabilities(l4_cap_idx_t *factory, l4_cap_idx_t *task_cap, l4_cap_idx_t *thread);
  l4_cap_idx_t kip_dataspace() const;
  // "allocate capability" (-12), "allocate writable program segment".
  l4_cap_idx_t allocate_segment(uint32_t size);
  // "allocate stack capability" (-12), "allocate stack".
  l4_cap_idx_t allocate_stack();

  uint32_t push_caps(uint32_t first_index) override;
  void map_caps(Ta_process &task, uint32_t first_index) override;
  void push_program_name() override;
  void push_environment() override;

 private:
  std::vector<Ta_region> layout_;
  std::vector<l4_cap_idx_t> owned_;  // dataspaces and files this launch opened
  void *stack_local_ = nullptr;
};

}  // namespace ZtaLoader
