// The stream order of a compile-output list. What a stream carries are the
// records' wire images (compile_out_wire.h): a write turns each record or
// array of records into its images first, a read fills the images it
// receives and then turns them into records in the same memory. The walk
// in between is the same in both directions and reaches the images by
// field offset with bytewise loads and stores: when a read stream maps its
// data, the images lie in it at any alignment.
#include "compile_out_serializer.h"

#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "compile_out_wire.h"

namespace qdpx_ci {

namespace {

using wire::LoadSlot;
using wire::Slot;
using wire::StoreSlot;

template <typename T>
T Load(const uint8_t* image, std::size_t off) {
  T v;
  std::memcpy(&v, image + off, sizeof(v));
  return v;
}

template <typename T>
void Store(uint8_t* image, std::size_t off, T v) {
  std::memcpy(image + off, &v, sizeof(v));
}

// Offsets in the wire images.
#define AT(kind, field) offsetof(wire::kind, field)

void NullSlots(uint8_t* image, std::initializer_list<std::size_t> offs) {
  for (std::size_t off : offs) StoreSlot(image + off, 0);
}
void ZeroWords(uint8_t* image, std::initializer_list<std::size_t> offs) {
  for (std::size_t off : offs) Store<uint32_t>(image, off, 0);
}

// A received image is made safe before its own items are read: no pointer
// slot holds anything but what the reader stores, no count promises more
// than has arrived.
void CleanFuncList(uint8_t* l) {
  NullSlots(l, {AT(FuncList, funcs)});
  ZeroWords(l, {AT(FuncList, count)});
}
void CleanFunc(uint8_t* f) {
  NullSlots(f, {AT(FuncInfo, name), AT(FuncInfo, name2), AT(FuncInfo, words), AT(FuncInfo, args),
                AT(FuncInfo, records)});
  ZeroWords(f, {AT(FuncInfo, wordCount), AT(FuncInfo, argCount), AT(FuncInfo, recordCount)});
}
void CleanArg(uint8_t* a) { NullSlots(a, {AT(ArgInfo, name), AT(ArgInfo, typeName)}); }
void CleanFirstSlot(uint8_t* r) { NullSlots(r, {0}); }
void CleanCompileOut(uint8_t* co) {
  NullSlots(co, {AT(CompileOut, ctx), AT(CompileOut, funcs), AT(CompileOut, funcs2), AT(CompileOut, words),
                 AT(CompileOut, records), AT(CompileOut, strings), AT(CompileOut, str96), AT(CompileOut, str104),
                 AT(CompileOut, str112), AT(CompileOut, blob), AT(CompileOut, str144), AT(CompileOut, str152)});
  ZeroWords(co, {AT(CompileOut, wordCount), AT(CompileOut, recordCount), AT(CompileOut, stringCount),
                 AT(CompileOut, blobSize)});
}

class Transfer {
 public:
  explicit Transfer(ReadWriteStream& s) : s_(s), reading_(s.isReadStream()) {}

  uint32_t total() const { return total_; }

  void list(CompContext* ctx, CompileOutList* list) {
    total_ += s_.padding(&list->word, 4);
    total_ += s_.serialize(&list->count, 4, false);
    uint8_t slot[8];
    StoreSlot(slot, reading_ ? 0 : Slot(list->slots));
    std::vector<uint8_t> images;
    uint8_t* slots = records<wire::PointerKind<CompileOut>>(slot, list->count, images, false, CleanFirstSlot,
                                                            [&] { list->count = 0; });
    const uint32_t count = slots == nullptr ? 0 : list->count;
    for (uint32_t i = 0; i < count; ++i) compileOut(ctx, slots + std::size_t{i} * sizeof(wire::Pointer));
    finish<wire::PointerKind<CompileOut>>(slots, count);
    if (reading_) list->slots = wire::Target<CompileOut*>(LoadSlot(slot));
  }

 private:
  void plain(uint8_t* image, std::size_t off, uint32_t size) { total_ += s_.serialize(image + off, size, false); }

  // A pointer item through the wire slot at slot; fn moves it with a
  // native pointer field.
  template <typename Fn>
  void viaSlot(uint8_t* slot, Fn fn) {
    void* p = reading_ ? nullptr : wire::Target<void>(LoadSlot(slot));
    fn(&p);
    if (reading_) StoreSlot(slot, Slot(p));
  }

  void string(uint8_t* slot) {
    viaSlot(slot, [&](void** field) { total_ += s_.serializeString(field); });
  }

  // An empty pointer item: the writer's pointer is not carried, the reader
  // gets null.
  void none(uint8_t* slot) {
    viaSlot(slot, [&](void** field) {
      void* nothing = nullptr;
      total_ += s_.serialize(reading_ ? field : &nothing, 0, true);
    });
  }

  // A pointer item of bytes raw bytes. On reading, a missing or short one
  // zeroes its count through zero_count and fails the stream.
  template <typename ZeroCount>
  void bytes(uint8_t* slot, uint64_t bytes, ZeroCount zero_count) {
    // kAnySize would let an item of any size stand for the array; no item
    // that large fits a stream anyway, so such a size is refused.
    const uint32_t asked = bytes >= kAnySize ? 0 : static_cast<uint32_t>(bytes);
    void* p = nullptr;
    viaSlot(slot, [&](void** field) {
      total_ += s_.serialize(field, asked, true);
      p = *field;
    });
    if (reading_ && p == nullptr && bytes != 0) {
      static_cast<ReadStream&>(s_).fail();
      zero_count();
    }
  }

  // A pointer item of count wire images of Kind, reached through the slot
  // at slot. Writing: the images of the records the slot points to, which
  // are carried with their pointer slots cleared. Reading: the images
  // received, each cleaned. Either way the images to walk, with every
  // pointer slot holding an in-memory address; null when there are none
  // (an absent optional image is no fault; an absent array fails the
  // stream and zeroes its count through zero_count). finish() then turns
  // what was read into records.
  template <typename Kind, typename ZeroCount>
  uint8_t* records(uint8_t* slot, uint64_t count, std::vector<uint8_t>& images, bool optional,
                   void (*clean)(uint8_t*), ZeroCount zero_count) {
    using Wire = typename Kind::Wire;
    const uint64_t total_bytes = count * sizeof(Wire);
    const uint32_t asked = total_bytes >= kAnySize ? 0 : static_cast<uint32_t>(total_bytes);
    if (!reading_) {
      const auto* src = wire::Target<const typename Kind::Record>(LoadSlot(slot));
      if (asked == 0 || src == nullptr) {
        void* nothing = nullptr;
        total_ += s_.serialize(&nothing, 0, true);
        return nullptr;
      }
      images.resize(asked);
      fill<Kind>(images.data(), src, count, false);
      void* p = images.data();
      total_ += s_.serialize(&p, asked, true);
      fill<Kind>(images.data(), src, count, true);
      return images.data();
    }
    void* p = nullptr;
    total_ += s_.serialize(&p, asked, true);
    StoreSlot(slot, Slot(p));
    auto* data = static_cast<uint8_t*>(p);
    if (data == nullptr) {
      if (total_bytes != 0 && !optional) {
        static_cast<ReadStream&>(s_).fail();
        zero_count();
      }
      return nullptr;
    }
    for (uint64_t at = 0; at < total_bytes; at += sizeof(Wire)) clean(data + at);
    return data;
  }

  // A single record image that may be absent.
  template <typename Kind>
  uint8_t* image(uint8_t* slot, std::vector<uint8_t>& images, void (*clean)(uint8_t*)) {
    return records<Kind>(slot, 1, images, true, clean, [] {});
  }

  template <typename Kind>
  static void fill(uint8_t* images, const typename Kind::Record* src, uint64_t count, bool with_targets) {
    for (uint64_t i = 0; i < count; ++i) {
      typename Kind::Wire w;
      Kind::ToWire(src[i], w, with_targets);
      std::memcpy(images + i * sizeof(w), &w, sizeof(w));
    }
  }

  template <typename Kind>
  void finish(uint8_t* images, uint64_t count) {
    if (reading_ && images != nullptr) wire::RecordsInPlace<Kind>(images, count);
  }

  void compileOut(CompContext* ctx, uint8_t* slot) {
    std::vector<uint8_t> images;
    uint8_t* co = image<wire::CompileOutKind>(slot, images, CleanCompileOut);
    if (co == nullptr) return;
    funcList(co + AT(CompileOut, funcs));
    funcList(co + AT(CompileOut, funcs2));

    plain(co, AT(CompileOut, wordCount), 4);
    const int32_t n = Load<int32_t>(co, AT(CompileOut, wordCount));
    const uint64_t word_bytes = n >= 0 ? uint64_t{4} * static_cast<uint64_t>(n) : 0 - static_cast<uint64_t>(int64_t{n});
    bytes(co + AT(CompileOut, words), word_bytes, [&] { Store<int32_t>(co, AT(CompileOut, wordCount), 0); });

    plain(co, AT(CompileOut, recordCount), 4);
    {
      const uint32_t count = Load<uint32_t>(co, AT(CompileOut, recordCount));
      std::vector<uint8_t> recs_images;
      uint8_t* recs = records<wire::CompileRecordKind>(co + AT(CompileOut, records), count, recs_images, false,
                                                       CleanFirstSlot,
                                                       [&] { Store<uint32_t>(co, AT(CompileOut, recordCount), 0); });
      for (uint32_t i = 0; recs != nullptr && i < count; ++i) string(recs + std::size_t{i} * sizeof(wire::CompileRecord));
      finish<wire::CompileRecordKind>(recs, count);
    }

    plain(co, AT(CompileOut, stringCount), 4);
    {
      const uint32_t count = Load<uint32_t>(co, AT(CompileOut, stringCount));
      std::vector<uint8_t> strs_images;
      uint8_t* strs = records<wire::PointerKind<char>>(co + AT(CompileOut, strings), count, strs_images, false,
                                                       CleanFirstSlot,
                                                       [&] { Store<uint32_t>(co, AT(CompileOut, stringCount), 0); });
      for (uint32_t i = 0; strs != nullptr && i < count; ++i) string(strs + std::size_t{i} * sizeof(wire::Pointer));
      finish<wire::PointerKind<char>>(strs, count);
    }

    plain(co, AT(CompileOut, bytes80), 16);
    for (std::size_t off : {AT(CompileOut, str96), AT(CompileOut, str104), AT(CompileOut, str112),
                            AT(CompileOut, str144), AT(CompileOut, str152)}) {
      string(co + off);
    }
    plain(co, AT(CompileOut, blobSize), 4);
    bytes(co + AT(CompileOut, blob), Load<uint32_t>(co, AT(CompileOut, blobSize)),
          [&] { Store<uint32_t>(co, AT(CompileOut, blobSize), 0); });

    if (reading_) {
      StoreSlot(co + AT(CompileOut, ctx), Slot(ctx));
    } else {
      wire::Target<CompileOut>(LoadSlot(slot))->ctx = ctx;
    }
    finish<wire::CompileOutKind>(co, 1);
  }

  void funcList(uint8_t* slot) {
    std::vector<uint8_t> images;
    uint8_t* l = image<wire::FuncListKind>(slot, images, CleanFuncList);
    if (l == nullptr) return;
    plain(l, AT(FuncList, count), 4);
    const uint32_t count = Load<uint32_t>(l, AT(FuncList, count));
    std::vector<uint8_t> func_images;
    uint8_t* funcs = records<wire::FuncKind>(l + AT(FuncList, funcs), count, func_images, false, CleanFunc,
                                             [&] { Store<uint32_t>(l, AT(FuncList, count), 0); });
    for (uint32_t i = 0; funcs != nullptr && i < count; ++i) func(funcs + std::size_t{i} * sizeof(wire::FuncInfo));
    finish<wire::FuncKind>(funcs, count);
    finish<wire::FuncListKind>(l, 1);
  }

  void func(uint8_t* f) {
    plain(f, AT(FuncInfo, word0), 4);
    plain(f, AT(FuncInfo, word4), 4);
    string(f + AT(FuncInfo, name));
    string(f + AT(FuncInfo, name2));
    plain(f, AT(FuncInfo, bytes24), 12);
    plain(f, AT(FuncInfo, wordCount), 4);
    bytes(f + AT(FuncInfo, words), uint64_t{4} * Load<uint32_t>(f, AT(FuncInfo, wordCount)),
          [&] { Store<uint32_t>(f, AT(FuncInfo, wordCount), 0); });
    plain(f, AT(FuncInfo, word48), 4);

    plain(f, AT(FuncInfo, argCount), 4);
    {
      const uint32_t count = Load<uint32_t>(f, AT(FuncInfo, argCount));
      std::vector<uint8_t> arg_images;
      uint8_t* args = records<wire::ArgKind>(f + AT(FuncInfo, args), count, arg_images, false, CleanArg,
                                             [&] { Store<uint32_t>(f, AT(FuncInfo, argCount), 0); });
      for (uint32_t i = 0; args != nullptr && i < count; ++i) {
        uint8_t* a = args + std::size_t{i} * sizeof(wire::ArgInfo);
        string(a + AT(ArgInfo, name));
        string(a + AT(ArgInfo, typeName));
        plain(a, AT(ArgInfo, typeBits), 8);
        plain(a, AT(ArgInfo, word24), 4);
        plain(a, AT(ArgInfo, word28), 4);
        plain(a, AT(ArgInfo, word32), 4);
      }
      finish<wire::ArgKind>(args, count);
    }

    plain(f, AT(FuncInfo, word64), 4);
    for (std::size_t i = 0; i < 5; ++i) plain(f, AT(FuncInfo, word100) + 4 * i, 4);
    for (std::size_t i = 0; i < 8; ++i) plain(f, AT(FuncInfo, word124) + 4 * i, 4);
    plain(f, AT(FuncInfo, word164), 4);
    plain(f, AT(FuncInfo, word168), 4);
    plain(f, AT(FuncInfo, bytes192), 8);

    plain(f, AT(FuncInfo, recordCount), 4);
    {
      const uint32_t count = Load<uint32_t>(f, AT(FuncInfo, recordCount));
      std::vector<uint8_t> rec_images;
      uint8_t* recs = records<wire::FuncRecordKind>(f + AT(FuncInfo, records), count, rec_images, false,
                                                    CleanFirstSlot,
                                                    [&] { Store<uint32_t>(f, AT(FuncInfo, recordCount), 0); });
      for (uint32_t i = 0; recs != nullptr && i < count; ++i) none(recs + std::size_t{i} * sizeof(wire::FuncRecord));
      finish<wire::FuncRecordKind>(recs, count);
    }
  }

  ReadWriteStream& s_;
  const bool reading_;
  uint32_t total_ = 0;
};

#undef AT

}  // namespace

uint32_t SerializeCompileOutList(ReadWriteStream& stream, CompContext* ctx, CompileOutList* list) {
  Transfer t(stream);
  t.list(ctx, list);
  return t.total();
}

}  // namespace qdpx_ci
