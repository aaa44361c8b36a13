// The argument list of a kernel, from the text of .qdpx.kernel.info: one
// comma-ended piece per argument (the rest after the last comma is an
// argument only when not empty), each giving the argument's type bits.
#ifndef QDPX_CI_COMPILER_KERNEL_INFO_H_
#define QDPX_CI_COMPILER_KERNEL_INFO_H_

#include <cstdint>
#include <string_view>
#include <vector>

#include "qdpx_ci_compiler/ci_records.h"

namespace qdpx_ci {

// Argument type bits.
constexpr uint64_t kTyUnsigned = 1ull << 0;
constexpr uint64_t kTyWidth8 = 1ull << 3;
constexpr uint64_t kTyWidth16 = 1ull << 4;
constexpr uint64_t kTyWidth32 = 1ull << 5;
constexpr uint64_t kTyFloat = 1ull << 7;
constexpr uint64_t kTyPointer = 1ull << 10;
constexpr uint64_t kTyByValue = 1ull << 11;
constexpr uint64_t kTyOther = 1ull << 39;

// The pieces of the text, after one trailing newline is dropped.
std::vector<std::string_view> SplitKernelInfo(std::string_view text);
uint64_t ArgTypeBits(std::string_view piece);
// A function list of one function "kernel_entry" with the arguments of the
// text; null when memory runs out. Released like a compile output's list.
FuncList* ParseKernelInfo(std::string_view text);

}  // namespace qdpx_ci

#endif  // QDPX_CI_COMPILER_KERNEL_INFO_H_
