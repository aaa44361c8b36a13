// The stream order of a compile-output list. Records are reached by field
// offset with bytewise loads and stores: when a read stream maps its data,
// the records lie in it at any alignment.
#include "compile_out_serializer.h"

#include <cstddef>
#include <cstring>
#include <initializer_list>

namespace qdpx_ci {

namespace {

template <typename T>
T Load(const void* rec, std::size_t off) {
  T v;
  std::memcpy(&v, static_cast<const uint8_t*>(rec) + off, sizeof(v));
  return v;
}

template <typename T>
void Store(void* rec, std::size_t off, T v) {
  std::memcpy(static_cast<uint8_t*>(rec) + off, &v, sizeof(v));
}

uint8_t* At(void* rec, std::size_t off) { return static_cast<uint8_t*>(rec) + off; }

class Transfer {
 public:
  explicit Transfer(ReadWriteStream& s) : s_(s), reading_(s.isReadStream()) {}

  uint32_t total() const { return total_; }

  void list(CompContext* ctx, CompileOutList* list) {
    total_ += s_.padding(At(list, offsetof(CompileOutList, word)), 4);
    plain(list, offsetof(CompileOutList, count), 4);
    uint8_t* slots = array(list, offsetof(CompileOutList, slots), offsetof(CompileOutList, count), sizeof(void*),
                           cleanFirstPointer);
    const uint32_t count = slots == nullptr ? 0 : Load<uint32_t>(list, offsetof(CompileOutList, count));
    for (uint32_t i = 0; i < count; ++i) compileOut(ctx, slots + std::size_t{i} * sizeof(void*));
  }

 private:
  void plain(void* rec, std::size_t off, uint32_t size) { total_ += s_.serialize(At(rec, off), size, false); }
  void string(void* rec, std::size_t off) { total_ += s_.serializeString(At(rec, off)); }

  // A pointer item of count x elem bytes at ptr_off, the count being the
  // uint32 at count_off. On reading, a missing or short array zeroes the
  // count and fails the stream, and every element of what arrived is made
  // safe by clean (its pointers nulled) before its own items are read.
  // The array, or null when there are no elements to walk.
  uint8_t* array(void* rec, std::size_t ptr_off, std::size_t count_off, uint32_t elem, void (*clean)(void*)) {
    const uint64_t count = Load<uint32_t>(rec, count_off);
    return sizedArray(rec, ptr_off, count * elem, elem, clean, [&] { Store<uint32_t>(rec, count_off, 0); });
  }

  template <typename ZeroCount>
  uint8_t* sizedArray(void* rec, std::size_t ptr_off, uint64_t bytes, uint32_t elem, void (*clean)(void*),
                      ZeroCount zero_count) {
    // kAnySize would let an item of any size stand for the array; no item
    // that large fits a stream anyway, so such a size is refused.
    const uint32_t asked = bytes >= kAnySize ? 0 : static_cast<uint32_t>(bytes);
    total_ += s_.serialize(At(rec, ptr_off), asked, true);
    auto* p = static_cast<uint8_t*>(LoadPtr(At(rec, ptr_off)));
    if (!reading_) return asked == 0 ? nullptr : p;
    if (p == nullptr) {
      if (bytes != 0) {
        static_cast<ReadStream&>(s_).fail();
        zero_count();
      }
      return nullptr;
    }
    if (clean != nullptr) {
      for (uint64_t at = 0; at < bytes; at += elem) clean(p + at);
    }
    return p;
  }

  // A record image behind a pointer field; null when absent. A read image
  // is cleaned before its own items are read.
  uint8_t* image(void* field_owner, std::size_t off, uint32_t size, void (*clean)(void*)) {
    total_ += s_.serialize(At(field_owner, off), size, true);
    auto* p = static_cast<uint8_t*>(LoadPtr(At(field_owner, off)));
    if (reading_ && p != nullptr) clean(p);
    return p;
  }

  static void nullPointers(void* rec, std::initializer_list<std::size_t> offs) {
    for (std::size_t off : offs) StorePtr(At(rec, off), nullptr);
  }
  static void zeroWords(void* rec, std::initializer_list<std::size_t> offs) {
    for (std::size_t off : offs) Store<uint32_t>(rec, off, 0);
  }

  static void cleanFuncList(void* l) {
    nullPointers(l, {offsetof(FuncList, funcs)});
    zeroWords(l, {offsetof(FuncList, count)});
  }
  static void cleanFunc(void* f) {
    nullPointers(f, {offsetof(FuncInfo, name), offsetof(FuncInfo, name2), offsetof(FuncInfo, words),
                     offsetof(FuncInfo, args), offsetof(FuncInfo, records)});
    zeroWords(f, {offsetof(FuncInfo, wordCount), offsetof(FuncInfo, argCount), offsetof(FuncInfo, recordCount)});
  }
  static void cleanArg(void* a) { nullPointers(a, {offsetof(ArgInfo, name), offsetof(ArgInfo, typeName)}); }
  static void cleanFirstPointer(void* r) { nullPointers(r, {0}); }
  static void cleanCompileOut(void* co) {
    nullPointers(co, {offsetof(CompileOut, ctx), offsetof(CompileOut, funcs), offsetof(CompileOut, funcs2),
                      offsetof(CompileOut, words), offsetof(CompileOut, records), offsetof(CompileOut, strings),
                      offsetof(CompileOut, str96), offsetof(CompileOut, str104), offsetof(CompileOut, str112),
                      offsetof(CompileOut, blob), offsetof(CompileOut, str144), offsetof(CompileOut, str152)});
    zeroWords(co, {offsetof(CompileOut, wordCount), offsetof(CompileOut, recordCount),
                   offsetof(CompileOut, stringCount), offsetof(CompileOut, blobSize)});
  }

  void compileOut(CompContext* ctx, uint8_t* slot) {
    uint8_t* co = image(slot, 0, sizeof(CompileOut), cleanCompileOut);
    if (co == nullptr) return;
    funcList(co, offsetof(CompileOut, funcs));
    funcList(co, offsetof(CompileOut, funcs2));

    plain(co, offsetof(CompileOut, wordCount), 4);
    const int32_t n = Load<int32_t>(co, offsetof(CompileOut, wordCount));
    const uint64_t word_bytes = n >= 0 ? uint64_t{4} * static_cast<uint64_t>(n) : 0 - static_cast<uint64_t>(int64_t{n});
    sizedArray(co, offsetof(CompileOut, words), word_bytes, 1, nullptr,
               [&] { Store<int32_t>(co, offsetof(CompileOut, wordCount), 0); });

    plain(co, offsetof(CompileOut, recordCount), 4);
    if (uint8_t* recs = array(co, offsetof(CompileOut, records), offsetof(CompileOut, recordCount),
                              sizeof(CompileRecord), cleanFirstPointer)) {
      const uint32_t count = Load<uint32_t>(co, offsetof(CompileOut, recordCount));
      for (uint32_t i = 0; i < count; ++i) string(recs + std::size_t{i} * sizeof(CompileRecord), 0);
    }

    plain(co, offsetof(CompileOut, stringCount), 4);
    if (uint8_t* strs = array(co, offsetof(CompileOut, strings), offsetof(CompileOut, stringCount), sizeof(char*),
                              cleanFirstPointer)) {
      const uint32_t count = Load<uint32_t>(co, offsetof(CompileOut, stringCount));
      for (uint32_t i = 0; i < count; ++i) string(strs + std::size_t{i} * sizeof(char*), 0);
    }

    plain(co, offsetof(CompileOut, bytes80), 16);
    for (std::size_t off : {offsetof(CompileOut, str96), offsetof(CompileOut, str104), offsetof(CompileOut, str112),
                            offsetof(CompileOut, str144), offsetof(CompileOut, str152)}) {
      string(co, off);
    }
    plain(co, offsetof(CompileOut, blobSize), 4);
    array(co, offsetof(CompileOut, blob), offsetof(CompileOut, blobSize), 1, nullptr);
    StorePtr(At(co, offsetof(CompileOut, ctx)), ctx);
  }

  void funcList(uint8_t* co, std::size_t off) {
    uint8_t* l = image(co, off, sizeof(FuncList), cleanFuncList);
    if (l == nullptr) return;
    plain(l, offsetof(FuncList, count), 4);
    uint8_t* funcs = array(l, offsetof(FuncList, funcs), offsetof(FuncList, count), sizeof(FuncInfo), cleanFunc);
    if (funcs == nullptr) return;
    const uint32_t count = Load<uint32_t>(l, offsetof(FuncList, count));
    for (uint32_t i = 0; i < count; ++i) func(funcs + std::size_t{i} * sizeof(FuncInfo));
  }

  void func(uint8_t* f) {
    plain(f, offsetof(FuncInfo, word0), 4);
    plain(f, offsetof(FuncInfo, word4), 4);
    string(f, offsetof(FuncInfo, name));
    string(f, offsetof(FuncInfo, name2));
    plain(f, offsetof(FuncInfo, bytes24), 12);
    plain(f, offsetof(FuncInfo, wordCount), 4);
    array(f, offsetof(FuncInfo, words), offsetof(FuncInfo, wordCount), 4, nullptr);
    plain(f, offsetof(FuncInfo, word48), 4);

    plain(f, offsetof(FuncInfo, argCount), 4);
    if (uint8_t* args = array(f, offsetof(FuncInfo, args), offsetof(FuncInfo, argCount), sizeof(ArgInfo), cleanArg)) {
      const uint32_t count = Load<uint32_t>(f, offsetof(FuncInfo, argCount));
      for (uint32_t i = 0; i < count; ++i) {
        uint8_t* a = args + std::size_t{i} * sizeof(ArgInfo);
        string(a, offsetof(ArgInfo, name));
        string(a, offsetof(ArgInfo, typeName));
        plain(a, offsetof(ArgInfo, typeBits), 8);
        plain(a, offsetof(ArgInfo, word24), 4);
        plain(a, offsetof(ArgInfo, word28), 4);
        plain(a, offsetof(ArgInfo, word32), 4);
      }
    }

    plain(f, offsetof(FuncInfo, word64), 4);
    for (std::size_t i = 0; i < 5; ++i) plain(f, offsetof(FuncInfo, word100) + 4 * i, 4);
    for (std::size_t i = 0; i < 8; ++i) plain(f, offsetof(FuncInfo, word124) + 4 * i, 4);
    plain(f, offsetof(FuncInfo, word164), 4);
    plain(f, offsetof(FuncInfo, word168), 4);
    plain(f, offsetof(FuncInfo, bytes192), 8);

    plain(f, offsetof(FuncInfo, recordCount), 4);
    if (uint8_t* recs = array(f, offsetof(FuncInfo, records), offsetof(FuncInfo, recordCount), sizeof(FuncRecord),
                              cleanFirstPointer)) {
      const uint32_t count = Load<uint32_t>(f, offsetof(FuncInfo, recordCount));
      // The pointer is the writer's; the reader gets null.
      for (uint32_t i = 0; i < count; ++i) total_ += s_.serialize(recs + std::size_t{i} * sizeof(FuncRecord), 0, true);
    }
  }

  ReadWriteStream& s_;
  const bool reading_;
  uint32_t total_ = 0;
};

}  // namespace

uint32_t SerializeCompileOutList(ReadWriteStream& stream, CompContext* ctx, CompileOutList* list) {
  Transfer t(stream);
  t.list(ctx, list);
  return t.total();
}

}  // namespace qdpx_ci
