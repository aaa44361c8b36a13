/*
 * Classifies the memory by searching two small tables, one for the vendor and one for the size,
 * and prints a line for each. The lookups touch no files; the print functions read the node, pass
 * the text on and print an error line instead when reading fails.
 */
#include "ddr_info.h"

#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "factory_support/device_node.h"

namespace ddrcheck {
namespace {

constexpr char kVendorNode[] = "/proc/mv";
constexpr char kMemInfo[] = "/proc/meminfo";

struct VendorId {
  const char* id;
  const char* vendor;
};

// Searched in this order: "0x13" also holds "0x1", so it must come first.
constexpr VendorId kVendors[] = {
    {"0x13", "CHANGXIN"}, {"0x01", "SAMSUNG"}, {"0x1", "SAMSUNG"}, {"0x06", "HYNIX"},
    {"0x03", "ELPIDA"},   {"0xFF", "MICRON"},  {"0xff", "MICRON"}, {"0x05", "NANYA"},
    {"0x0E", "INTEL"},    {"0xfe", "WDC"},
};

// The bound is inclusive and the previous entry supplies the lower one, so the classes must stay
// in ascending order.
struct DensityClass {
  long upto_kb;
  int gb;
};

constexpr long kSmallestKb = 800001;
constexpr DensityClass kClasses[] = {
    {1000000, 1}, {2000000, 2}, {3000000, 3},   {4000000, 4},   {6000000, 6},
    {8000000, 8}, {10000000, 10}, {12000000, 12}, {16000000, 16},
};

}  // namespace

const char* VendorFor(std::string_view id_bytes) {
  // Table order decides, not position in the text: "0x01 0x13" yields CHANGXIN. Case counts too,
  // hence both spellings of 0xFF.
  for (const VendorId& v : kVendors) {
    if (id_bytes.find(v.id) != std::string_view::npos) return v.vendor;
  }
  return "UNKNOWN";
}

int DensityClassGb(long mem_total_kb) {
  if (mem_total_kb < kSmallestKb) return 0;
  // The first bound not exceeded wins: 5800000 passes 4000000 and lands in the 6 GB class.
  for (const DensityClass& c : kClasses) {
    if (mem_total_kb <= c.upto_kb) return c.gb;
  }
  return 0;
}

void PrintVendor() {
  factory::NodeError error;
  auto id = factory::ReadNode(kVendorNode, 10, &error);
  if (!id) {
    printf(error == factory::NodeError::kOpen ? "%s:%d: open fail\n" : "%s:%d: read fail\n",
           __func__, __LINE__);
    return;
  }
  printf("ddr_vendor:%s\n", VendorFor(*id));
}

void PrintDensity() {
  factory::NodeError error;
  auto head = factory::ReadNode(kMemInfo, 1024, &error);
  if (!head) {
    printf(error == factory::NodeError::kOpen ? "%s:%d err:fopen fail\n"
                                              : "%s:%d err:fread fail\n",
           __func__, __LINE__);
    return;
  }
  std::string_view text = *head;
  constexpr std::string_view kKey = "MemTotal:";
  size_t at = text.find(kKey);
  if (at == std::string_view::npos) {
    printf("%s:%d err:strstr fail, not find the string\n", __func__, __LINE__);
    return;
  }
  std::string digits;
  text.remove_prefix(at + kKey.size());
  // Dropping blanks and the unit letters turns "   700000 kB" into "700000"; the newline or 32
  // characters end the scan.
  for (size_t i = 0; i < text.size() && i < 32 && text[i] != '\n'; ++i) {
    char c = text[i];
    if (c != ' ' && c != 'k' && c != 'B') digits.push_back(c);
  }
  long kb = atol(digits.c_str());
  int gb = DensityClassGb(kb);
  if (gb == 0) printf("the ddr density low or high!\n");
  printf("ddrTotal: %dGB\n", gb);
}

}  // namespace ddrcheck
