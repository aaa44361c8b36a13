/*
 * Copies a fixed table of named block ranges into a list and looks up a range's first block or
 * length by name. The list starts empty, so add_virtual_parts has to run before a lookup can
 * return anything but -1. One mutex covers the fill and the lookups.
 */
#include "sec_store_partition.h"

#include <cstring>

namespace {

struct Part_row {
  const char *name;
  int first;
  int count;
};

// Each l1_virtual row overlaps the rows of its area: 138 + 50 ends the first at block 188, and 400
// + 400 ends the second at 800, which is 188 + 612.
constexpr Part_row kParts[] = {
    {"_l1_secmgr_reserved_0", 0, 1},
    {"_l1_secmgr_reserved_1", 1, 1},
    {"_l1_secmgr_reserved_2", 2, 1},
    {"_l1_secmgr_info_tee", 3, 1},
    {"_l1_secmgr_info_tee_ca_cert", 4, 8},
    {"_l1_secmgr_info_tee_ca_keypair", 12, 10},
    {"_l1_secmgr_info_tfw_cert", 22, 8},
    {"_l1_secmgr_info_tfw_keypair", 30, 10},
    {"_l1_secmgr_info_tee_cert", 40, 8},
    {"_l1_secmgr_info_tee_keypair", 48, 10},
    {"_l1_secmgr_info_tam_ca_list", 58, 40},
    {"_l1_secmgr_info_sp_ca_list", 98, 40},
    {"_l1_secmgr_info_tee_data_reserved", 138, 50},
    {"l1_virtual_secmgr_info", 0, kSecInfoAreaBlocks},
    {"_l1_secmgr_ctrl_zero", kSecControlBlock, 8},
    {kPartCtrlName, 196, 96},
    {kPartCtrlTainfo, 292, 25},
    {kPartCtrlBindInfo, 317, 25},
    {"_l1_secmgr_ctrl_reserved", 342, 58},
    {kPartCtrlBindData, 400, 400},
    {"l1_virtual_secmgr_ctrl", kSecControlBlock, kSecCtrlAreaBlocks},
};

}  // namespace

void Sec_virtual_parts::add_virtual_parts() {
  std::lock_guard<std::mutex> guard(mutex_);
  if (!parts_.empty()) return;
  for (const Part_row &row : kParts) {
    // Zeroed first, so the bytes after the copied name match the padded key in find.
    Part part{};
    std::memcpy(part.name.data(), row.name, std::strlen(row.name));  // names are < 128
    part.first = row.first;
    part.count = row.count;
    parts_.push_back(part);
  }
}

// Names compare on all 128 bytes, zero-padded.
const Sec_virtual_parts::Part *Sec_virtual_parts::find(std::string_view name) const {
  if (name.size() > kNameSize) return nullptr;
  std::array<char, kNameSize> key{};
  std::memcpy(key.data(), name.data(), name.size());
  for (const Part &part : parts_)
    if (part.name == key) return &part;
  return nullptr;
}

int Sec_virtual_parts::first_block(std::string_view name) const {
  std::lock_guard<std::mutex> guard(mutex_);
  // find takes no lock itself: the guard must be held until the part's field is read.
  const Part *part = find(name);
  return part ? part->first : -1;
}

int Sec_virtual_parts::block_count(std::string_view name) const {
  std::lock_guard<std::mutex> guard(mutex_);
  const Part *part = find(name);
  return part ? part->count : -1;
}
