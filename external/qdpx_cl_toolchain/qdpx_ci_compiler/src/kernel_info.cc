/*
 * Turns the comma-separated argument text of a kernel into a heap-made function list, and works
 * out a byte size from a word of type bits. ParseKernelInfo splits the text, makes a single
 * function record and fills one argument record per piece with a numbered name, an empty type name
 * and the bits from ArgTypeBits. The list is built from malloc and calloc blocks because
 * FreeFuncList releases it block by block, also when building stops halfway. ciGetTySize stands
 * apart from the parser and shares no state with it.
 */
#include "kernel_info.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "func_list.h"
#include "qdpx_ci_compiler/ci_compiler.h"

namespace qdpx_ci {

namespace {

// A view has no terminator of its own, so one is added. The copy is skipped for an empty view,
// whose data pointer may be null. Gives null when malloc fails.
char* Dup(std::string_view s) {
  auto* out = static_cast<char*>(std::malloc(s.size() + 1));
  if (out == nullptr) return nullptr;
  if (!s.empty()) std::memcpy(out, s.data(), s.size());
  out[s.size()] = '\0';
  return out;
}

bool IsRunDigit(char c) { return c >= '1' && c <= '9'; }

}  // namespace

// "u32,f32p,\n" gives "u32" and "f32p", while an empty piece between two commas is kept. The
// pieces point into text, which must outlive them.
std::vector<std::string_view> SplitKernelInfo(std::string_view text) {
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (std::size_t comma; (comma = text.find(',', start)) != std::string_view::npos; start = comma + 1) {
    pieces.push_back(text.substr(start, comma - start));
  }
  if (start < text.size()) pieces.push_back(text.substr(start));
  return pieces;
}

// "u32p" gives kTyUnsigned, kTyWidth32 and kTyPointer, 0x421 in all. "s64" has no width bit and
// gets kTyOther with kTyByValue. After an 'f' the width only has to be present.
uint64_t ArgTypeBits(std::string_view piece) {
  const char lead = piece.empty() ? '\0' : piece.front();
  uint64_t base = kTyOther;
  if (lead == 's') base = 0;
  if (lead == 'u') base = kTyUnsigned;
  if (lead == 'f') base = kTyFloat;

  // The width: the first run of the digits 1 to 9 (a zero ends it).
  std::size_t at = 0;
  while (at < piece.size() && !IsRunDigit(piece[at])) ++at;
  std::size_t end = at;
  while (end < piece.size() && IsRunDigit(piece[end])) ++end;
  const std::string_view width = piece.substr(at, end - at);

  uint64_t bits = base;
  if (lead == 's' || lead == 'u') {
    if (width == "32") {
      bits |= kTyWidth32;
    } else if (width == "16") {
      bits |= kTyWidth16;
    } else if (width == "8") {
      bits |= kTyWidth8;
    } else {
      bits = base | kTyOther;
    }
  }
  if (width.empty()) bits |= kTyOther;
  bits |= (!piece.empty() && piece.back() == 'p') ? kTyPointer : kTyByValue;
  return bits;
}

FuncList* ParseKernelInfo(std::string_view text) {
  const std::vector<std::string_view> pieces = SplitKernelInfo(text);
  auto* list = static_cast<FuncList*>(std::calloc(1, sizeof(FuncList)));
  if (list == nullptr) return nullptr;
  auto* func = static_cast<FuncInfo*>(std::calloc(1, sizeof(FuncInfo)));
  if (func == nullptr) {
    std::free(list);
    return nullptr;
  }
  list->funcs = func;
  list->count = 1;
  // Works from any point below, since calloc left every pointer not yet filled as null.
  auto fail = [&]() -> FuncList* {
    FreeFuncList(list);
    return nullptr;
  };
  func->name = Dup("kernel_entry");
  func->name2 = Dup("");
  if (func->name == nullptr || func->name2 == nullptr) return fail();
  if (!pieces.empty()) {
    func->args = static_cast<ArgInfo*>(std::calloc(pieces.size(), sizeof(ArgInfo)));
    if (func->args == nullptr) return fail();
    // Set only once the array exists, so a release after a failure never walks a missing array.
    func->argCount = static_cast<uint32_t>(pieces.size());
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      ArgInfo& a = func->args[i];
      a.name = Dup("arg" + std::to_string(i));
      a.typeName = Dup("");
      if (a.name == nullptr || a.typeName == nullptr) return fail();
      a.typeBits = ArgTypeBits(pieces[i]);
    }
  }
  return list;
}

}  // namespace qdpx_ci

// Bits are taken from low to high: a base bit sets the size and a later bit from 22 to 26
// multiplies it, so bits 5 and 23 give 4 * 4 = 16. A multiplier without a base leaves 0. Bits 10
// and 15 to 18 end the scan with 4, whatever was found before, so 0x421 gives 4.
extern "C" uint32_t ciGetTySize(uint64_t bits) {
  uint32_t size = 0;
  for (int bit = 0; bit <= 39; ++bit) {
    if ((bits >> bit & 1) == 0) continue;
    switch (bit) {
      case 2:
      case 3:
        size = 1;
        break;
      case 4:
      case 8:
        size = 2;
        break;
      case 5:
      case 7:
        size = 4;
        break;
      case 6:
        size = 8;
        break;
      case 10:
      case 15:
      case 16:
      case 17:
      case 18:
        return 4;
      case 22:
        size *= 2;
        break;
      case 23:
      case 24:
        size *= 4;
        break;
      case 25:
        size *= 8;
        break;
      case 26:
        size *= 16;
        break;
      default:
        break;
    }
  }
  return size;
}
