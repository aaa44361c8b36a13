// The normal-world agent's side of the file page: carries out the request
// the TEE wrote into the page inside its folder and writes the answer back,
// the result in word 0 (minus the errno on failure). Everything it reads
// from the page is checked against the page before use; descriptors and
// directory handles are only those it handed out.
#pragma once

#include <dirent.h>
#include <stddef.h>
#include <stdint.h>

#include <map>
#include <set>
#include <string>

#include "confined_root.h"
#include "rpmb_emulator.h"

namespace nw {

class File_agent {
 public:
  File_agent(int root_fd, uint8_t *page, size_t page_size) : root_(root_fd), page_(page), size_(page_size) {}
  ~File_agent();

  // One request: reads it from the page, answers into the page.
  void serve();
  // The command of the request waiting in the page (0 without a page).
  uint32_t command() const;
  // The path of the open request waiting in the page ("" for any other).
  std::string open_path() const;
  // Overwrites the answer's result word.
  void force_result(int32_t result);
  // The RPMB device behind "/dev/rpmb0" and "/dev/emmcrpmb0" (each node
  // only when present); without it both are absent.
  void set_rpmb(Rpmb_emulator *emu, bool rpmb0, bool emmcrpmb0) {
    rpmb_ = emu;
    rpmb0_ = rpmb0;
    emmcrpmb0_ = emmcrpmb0;
  }

 private:
  struct Request {
    uint32_t command, length, arg2, arg3, arg4;
  };

  int32_t open_file(Request const &r);
  // Read or write of up to one page of data at the payload.
  int32_t transfer(Request const &r, bool write);
  int32_t ioctl_file(Request const &r);
  int32_t close_file(Request const &r);
  int32_t ftruncate_file(Request const &r);
  int32_t lseek_file(Request const &r);
  int32_t path_op(Request const &r);
  int32_t two_path_op(Request const &r);
  int32_t copy_file(std::string const &from, std::string const &to);
  int64_t open_dir(Request const &r);
  int32_t read_dir(Request const &r);
  int32_t close_dir(Request const &r);
  int32_t set_prop(Request const &r);
  int32_t get_prop(Request const &r);

  // The NUL-terminated string at *off within the request; advances *off.
  bool string_at(Request const &r, size_t *off, std::string *out) const;
  // The host descriptor behind a descriptor the agent handed out, or -1.
  int known_fd(uint32_t fd) const;
  // Bytes the payload area holds.
  size_t payload_room() const;

  Confined_root root_;
  uint8_t *page_;
  size_t size_;
  std::set<int> fds_;
  std::map<uint64_t, DIR *> dirs_;
  uint32_t next_dir_ = 1;
  std::map<std::string, std::string> props_;
  Rpmb_emulator *rpmb_ = nullptr;
  bool rpmb0_ = false, emmcrpmb0_ = false;
  std::set<int> rpmb_nodes_;  // descriptors of the RPMB nodes
  std::set<int> rpmb_files_;  // descriptors of the virtual-RPMB file
};

}  // namespace nw
