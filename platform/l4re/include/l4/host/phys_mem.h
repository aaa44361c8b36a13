// Simulated physical memory: ranges of physical addresses backed by one
// memfd, shared by the process that creates the registry and every task it
// starts afterwards (they inherit the descriptor through the setting
// L4RE_PHYS_MEM). The secure monitor stand-in, the normal-world simulator
// and the memory services register and map ranges of it.
#pragma once

#include <l4/sys/types.h>

namespace L4Re {
namespace Host {

// Who owns a range: the secure world, or the normal world (shared with it).
enum class World : l4_uint32_t { Secure = 0, Normal = 1 };

struct Phys_range {
  l4_uint64_t pa = 0;      // first physical address of the registered range
  l4_uint64_t size = 0;    // its size in bytes
  World world = World::Secure;
  int fd = -1;             // the registry's memfd (owned by the registry)
  l4_uint64_t offset = 0;  // where pa lies in the memfd
};

// Creates the registry of this process; tasks started later see it. 0, or
// -errno (-EEXIST when this process already has one).
int phys_mem_create();
// Registers [pa, pa + size) as zero-filled memory of the world. Page-aligned
// ranges only, below 2^40, not overlapping a registered one. 0, -EINVAL,
// -EEXIST (overlap), -ENODEV (no registry) or -ENOSPC (table full).
int phys_mem_add(l4_uint64_t pa, l4_uint64_t size, World world);
// Registers a fresh range of size bytes at a free page-aligned address
// from 1 GiB up (contiguous memory for the allocator); its address in *pa.
int phys_mem_alloc(l4_uint64_t size, World world, l4_uint64_t *pa);
// Puts a dataspace over [pa, pa + size) into the capability slot, for a
// memory service to attach and map out. 0, or -L4_ENOENT when the range is
// not registered, -L4_EINVAL for a bad slot or unaligned range.
long phys_mem_dataspace(l4_uint64_t pa, l4_uint64_t size, l4_cap_idx_t slot);
// The registered range that holds all of [pa, pa + size); false when none
// does (a size of 0 asks for the byte at pa).
bool phys_mem_find(l4_uint64_t pa, l4_uint64_t size, Phys_range *out);
// The physical address of a byte of the registry's memfd (what a dataspace
// over it reports as phys); false when the byte is not in a range.
bool phys_mem_addr_of(int fd, l4_uint64_t offset, l4_uint64_t *pa);
// Maps [pa, pa + size) into this process for direct access, outside the
// region map (the simulators' own view); null when not registered.
void *phys_mem_map(l4_uint64_t pa, l4_uint64_t size);
void phys_mem_unmap(void *va, l4_uint64_t size);

}  // namespace Host
}  // namespace L4Re
