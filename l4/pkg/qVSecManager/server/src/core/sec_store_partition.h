// The virtual parts: named block ranges that divide the RPMB device.
#ifndef QV_SEC_STORE_PARTITION_H
#define QV_SEC_STORE_PARTITION_H

#include <array>
#include <mutex>
#include <string_view>
#include <vector>

constexpr int kSecBlockSize = 256;
constexpr int kSecInfoAreaBlocks = 188;
constexpr int kSecCtrlAreaBlocks = 612;
constexpr int kSecRequiredBlocks = kSecInfoAreaBlocks + kSecCtrlAreaBlocks;
constexpr int kSecControlBlock = 188;

constexpr char kPartCtrlName[] = "_l1_secmgr_ctrl_name";
constexpr char kPartCtrlTainfo[] = "_l1_secmgr_ctrl_tainfo";
constexpr char kPartCtrlBindInfo[] = "_l1_secmgr_ctrl_bind_info";
constexpr char kPartCtrlBindData[] = "_l1_secmgr_ctrl_bind_data";

class Sec_virtual_parts {
 public:
  static constexpr size_t kNameSize = 128;

  // Fills the table once; later calls do nothing.
  void add_virtual_parts();
  int first_block(std::string_view name) const;  // -1 when not found
  int block_count(std::string_view name) const;  // -1 when not found

 private:
  struct Part {
    std::array<char, kNameSize> name;
    int first;
    int count;
  };
  const Part *find(std::string_view name) const;

  mutable std::mutex mutex_;
  std::vector<Part> parts_;
};

#endif
