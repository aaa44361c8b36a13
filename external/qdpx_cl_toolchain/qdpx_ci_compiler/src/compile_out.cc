// Compile-output records: lists, slots, release and the by-value views.
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "func_list.h"
#include "qdpx_ci_compiler/ci_compiler.h"

// In a 64-bit build the records have in memory the layout their stream
// images have (compile_out_wire.h), which callers of that build rely on.
#if UINTPTR_MAX == UINT64_MAX
static_assert(sizeof(ArgInfo) == 40 && offsetof(ArgInfo, typeBits) == 16 && offsetof(ArgInfo, word36) == 36,
              "ArgInfo layout");
// The pointer takes 8 bytes and the reserved bytes 32, so 40 leaves no room for padding.
static_assert(sizeof(FuncRecord) == 40, "FuncRecord layout");
// bytes192 is the last field: 192 + 8 = 200, which is also the stride of a function array.
static_assert(sizeof(FuncInfo) == 200, "FuncInfo size");
static_assert(offsetof(FuncInfo, name) == 8 && offsetof(FuncInfo, name2) == 16 && offsetof(FuncInfo, bytes24) == 24 &&
                  offsetof(FuncInfo, wordCount) == 36 && offsetof(FuncInfo, words) == 40 &&
                  offsetof(FuncInfo, word48) == 48 && offsetof(FuncInfo, argCount) == 52 &&
                  offsetof(FuncInfo, args) == 56 && offsetof(FuncInfo, word64) == 64 &&
                  offsetof(FuncInfo, word100) == 100 && offsetof(FuncInfo, word124) == 124 &&
                  offsetof(FuncInfo, word164) == 164 && offsetof(FuncInfo, word168) == 168 &&
                  offsetof(FuncInfo, recordCount) == 176 && offsetof(FuncInfo, records) == 184 &&
                  offsetof(FuncInfo, bytes192) == 192,
              "FuncInfo layout");
// The 4-byte count is followed by 4 bytes of alignment before the pointer, hence 16 and not 12.
static_assert(sizeof(FuncList) == 16 && offsetof(FuncList, funcs) == 8, "FuncList layout");
static_assert(sizeof(CompileRecord) == 24, "CompileRecord layout");
// blobSize at 176 takes 4 bytes and 12 reserved ones follow, which ends the record at 192.
static_assert(sizeof(CompileOut) == 192, "CompileOut size");
static_assert(offsetof(CompileOut, funcs) == 8 && offsetof(CompileOut, funcs2) == 16 &&
                  offsetof(CompileOut, wordCount) == 32 && offsetof(CompileOut, words) == 40 &&
                  offsetof(CompileOut, recordCount) == 48 && offsetof(CompileOut, records) == 56 &&
                  offsetof(CompileOut, stringCount) == 64 && offsetof(CompileOut, strings) == 72 &&
                  offsetof(CompileOut, bytes80) == 80 && offsetof(CompileOut, str96) == 96 &&
                  offsetof(CompileOut, str104) == 104 && offsetof(CompileOut, str112) == 112 &&
                  offsetof(CompileOut, word120) == 120 && offsetof(CompileOut, blob) == 128 &&
                  offsetof(CompileOut, str144) == 144 && offsetof(CompileOut, str152) == 152 &&
                  offsetof(CompileOut, blobSize) == 176,
              "CompileOut layout");
// The list header has no wire struct: the serializer moves word and count one by one and sets
// slots itself.
static_assert(sizeof(CompileOutList) == 16 && offsetof(CompileOutList, slots) == 8, "CompileOutList layout");
#endif

namespace qdpx_ci {

// Works from the inside out, because the pointers and counts that lead to the inner blocks are
// stored in the outer ones. The blocks must come from the malloc family; a list read through a
// mapping stream points into the stream's data and must not be passed here.
void FreeFuncList(FuncList* list) {
  if (list == nullptr) return;
  // A count without an array behind it is treated as empty, here and for args below.
  for (uint32_t i = 0; list->funcs != nullptr && i < list->count; ++i) {
    FuncInfo& f = list->funcs[i];
    std::free(f.name);
    std::free(f.name2);
    std::free(f.words);
    for (uint32_t a = 0; f.args != nullptr && a < f.argCount; ++a) {
      std::free(f.args[a].name);
      std::free(f.args[a].typeName);
    }
    std::free(f.args);
  }
  std::free(list->funcs);
  std::free(list);
}

}  // namespace qdpx_ci

extern "C" {

// calloc leaves the slots null, so a list can be queried or freed before it is filled. With n = 0
// the slot array stays null and the list is still valid; a null result means an allocation failed.
CompileOutList* ciNewCompileOutList(uint32_t n) {
  auto* list = static_cast<CompileOutList*>(std::calloc(1, sizeof(CompileOutList)));
  if (list == nullptr) return nullptr;
  if (n != 0) {
    list->slots = static_cast<CompileOut**>(std::calloc(n, sizeof(CompileOut*)));
    if (list->slots == nullptr) {
      std::free(list);
      return nullptr;
    }
  }
  list->count = n;
  return list;
}

// Hands over the address of each slot, so null slots are skipped and used ones are nulled on the
// way. A record may sit in one slot only: a second slot would still hold the freed address.
void ciFreeCompileOutList(CompileOutList** list) {
  if (list == nullptr || *list == nullptr) return;
  CompileOutList* l = *list;
  for (uint32_t i = 0; l->slots != nullptr && i < l->count; ++i) ciFreeCompileOut(&l->slots[i]);
  std::free(l->slots);
  std::free(l);
  *list = nullptr;
}

// Nulls only the pointer variable it is given. After freeing a record fetched with
// ciGetCompileOut, clear its slot with ciSetCompileOut, or ciFreeCompileOutList will free it
// again.
void ciFreeCompileOut(CompileOut** co) {
  if (co == nullptr || *co == nullptr) return;
  CompileOut* c = *co;
  std::free(c->blob);
  std::free(c->str144);
  std::free(c->str152);
  qdpx_ci::FreeFuncList(c->funcs);
  std::free(c);
  *co = nullptr;
}

uint32_t ciGetCompileOutSize(void) { return sizeof(CompileOut); }

// A shallow copy: both records then share the same strings, blob and function lists, so only one
// of them may be released with ciFreeCompileOut. dst needs room for ciGetCompileOutSize() bytes.
void ciCopyCompileOut(CompileOut* dst, const CompileOut* src) {
  if (dst != nullptr && src != nullptr && dst != src) std::memcpy(dst, src, sizeof(CompileOut));
}

uint32_t ciGetCompileOutCount(CompileOutList* list) { return list == nullptr ? 0 : list->count; }

// Null means either an index out of range or a slot that is still empty. The list keeps its
// pointer to the record.
CompileOut* ciGetCompileOut(CompileOutList* list, uint32_t i) {
  if (list == nullptr || list->slots == nullptr || i >= list->count) return nullptr;
  return list->slots[i];
}

// The previous record in the slot is not freed, and an index out of range is ignored, leaving co
// with the caller. Once stored, co is released together with the list.
void ciSetCompileOut(CompileOutList* list, uint32_t i, CompileOut* co) {
  if (list == nullptr || list->slots == nullptr || i >= list->count) return;
  list->slots[i] = co;
}

CompileOut* ciGetBinaryCompileOut(LinkOut* out) {
  if (out == nullptr || out->compileOuts == nullptr || out->compileOuts->slots == nullptr ||
      out->compileOuts->count == 0) {
    return nullptr;
  }
  return out->compileOuts->slots[0];
}

// The view borrows the function array from co and is valid only as long as co is. Without a
// function list it is all zero, so a loop up to funcCount does nothing.
CompileOutInfo ciGetCompileOutInfo(CompileOut* co) {
  CompileOutInfo info{};
  if (co != nullptr && co->funcs != nullptr) {
    info.funcCount = co->funcs->count;
    info.funcs = co->funcs->funcs;
  }
  return info;
}

// i is not checked, as the array carries no length: keep it below the funcCount that came with
// funcs.
FuncOutInfo ciGetFuncOutInfo(FuncInfo* funcs, uint32_t i) {
  FuncOutInfo info{};
  if (funcs == nullptr) return info;
  info.name = funcs[i].name;
  info.argCount = funcs[i].argCount;
  info.args = funcs[i].args;
  return info;
}

// i must be below the function's argCount. The result is a copy, but its two strings still belong
// to the record.
ArgInfo ciGetArgOutInfo(ArgInfo* args, uint32_t i) {
  ArgInfo info{};
  if (args != nullptr) info = args[i];
  return info;
}

}  // extern "C"
