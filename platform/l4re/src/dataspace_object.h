// Dataspaces held by the kernel layer: a range of a memory descriptor (an
// allocated memfd, a sealed copy of a file or the physical registry's).
// The size is the exact byte count the dataspace was made for; mappings
// cover whole pages, and the bytes past the size in the last page are not
// the dataspace's.
#pragma once

#include "kobject.h"
#include "kobject_protocol.h"
#include "wire_message.h"

namespace l4host {

class Ds_object : public Kobject {
 public:
  Ds_object(Shared_fd fd, l4_uint64_t offset, l4_uint64_t size) : fd_(std::move(fd)), offset_(offset), size_(size) {}

  Kind kind() const override { return Kind::Dataspace; }
  // The dataspace protocol, and the kernel-object protocol every
  // capability answers.
  bool invoke(l4_msgtag_t tag, l4_utcb_t *u, unsigned rights, l4_msgtag_t *reply) override;
  Export export_to(unsigned rights) const override;

  Shared_fd const &fd() const { return fd_; }
  l4_uint64_t offset() const { return offset_; }
  l4_uint64_t size() const { return size_; }

 private:
  Shared_fd fd_;
  l4_uint64_t offset_;
  l4_uint64_t size_;
};

// The receiving side's object for a dataspace that came with a message.
Kobject_ptr import_dataspace(l4_uint64_t id, std::vector<Shared_fd> const &fds);

// A memory flexpage in a message: the sender's item from its region map,
// the receiver's mapping into its armed window.
void export_memory_item(l4_umword_t control, l4_umword_t fpage, Wire_item &it,
                        std::vector<Shared_fd> &fds);
// Maps a received memory item into the window fpage (a receive-buffer
// memory flexpage). Returns the flexpage that was mapped, 0 for nothing.
l4_umword_t receive_memory_item(l4_umword_t window, Wire_item const &it,
                                std::vector<Shared_fd> const &fds);
// Removes received pages named by a memory flexpage from this task.
void unmap_memory_fpage(l4_umword_t fpage);

inline bool is_memory_fpage(l4_umword_t fp) { return (fp & 0x30) == 0x10; }

}  // namespace l4host
