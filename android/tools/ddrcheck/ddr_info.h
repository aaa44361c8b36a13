// The DDR vendor (from /proc/mv) and density (from /proc/meminfo) lines.
#pragma once

#include <string_view>

namespace ddrcheck {

// The vendor named by the JEDEC identifier found in the first bytes of the
// memory-vendor node, "UNKNOWN" when none is found.
const char* VendorFor(std::string_view id_bytes);

// The size class in GB of a MemTotal in kB; 0 outside the known classes.
int DensityClassGb(long mem_total_kb);

// Print "ddr_vendor:%s\n" / "ddrTotal: %dGB\n", or the error lines.
void PrintVendor();
void PrintDensity();

}  // namespace ddrcheck
