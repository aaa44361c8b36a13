/*
 * Builds compile-output lists with known contents, compares two of them, reads through the memory
 * they reach and releases them. MakeFullList gives a small list rich in edge cases and
 * MakeLargeList one of a chosen size. Both keep each string and array in its own malloc or calloc
 * block, which FreeAll relies on. Diff returns the first difference as text, or an empty string
 * when it finds none. Walk and Pointers run the same traversal, and Pointers also collects the
 * addresses it meets.
 */
#include "test_records.h"

#include <cstdlib>
#include <cstring>
#include <sstream>

namespace qdpx_ci_test {

namespace {

// Copies the terminator too, into a block of its own that free can release.
char* Str(const std::string& s) {
  char* p = static_cast<char*>(std::malloc(s.size() + 1));
  std::memcpy(p, s.c_str(), s.size() + 1);
  return p;
}

// Zeroed memory, so a field the builders don't set is null or 0 and the release code can pass over
// it.
template <typename T>
T* Array(std::size_t n) {
  return static_cast<T*>(std::calloc(n, sizeof(T)));
}

// Bytes count up from the seed and wrap at 256: seed 250 with n 8 gives 250 to 255, then 0 and 1.
// Neighbouring bytes differ, so shifted data shows up in a comparison.
void Fill(uint8_t* bytes, std::size_t n, uint8_t seed) {
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(seed + i);
}

// Each function's values derive from s, which steps by 16. With seed 1 the second function has s =
// 17, the name "func17" and word0 0x111. Different seeds keep two lists in the same output apart.
FuncList* MakeFuncs(uint32_t count, uint8_t seed) {
  FuncList* l = Array<FuncList>(1);
  l->count = count;
  l->funcs = Array<FuncInfo>(count);
  for (uint32_t i = 0; i < count; ++i) {
    FuncInfo& f = l->funcs[i];
    const uint8_t s = static_cast<uint8_t>(seed + 16 * i);
    f.word0 = 0x100u + s;
    f.word4 = 0x200u + s;
    f.name = Str("func" + std::to_string(s));
    // The first function has a null string and the others an empty one, so a reader that mixes up
    // the two is caught.
    f.name2 = i == 0 ? nullptr : Str("");
    Fill(f.bytes24, sizeof(f.bytes24), s);
    f.wordCount = 3;
    f.words = Array<uint32_t>(3);
    for (uint32_t w = 0; w < 3; ++w) f.words[w] = 0xABC00u + s + w;
    f.word48 = 48u + s;
    f.argCount = 2;
    f.args = Array<ArgInfo>(2);
    for (uint32_t a = 0; a < 2; ++a) {
      f.args[a].name = Str("arg" + std::to_string(a));
      f.args[a].typeName = Str(a == 0 ? "u32" : "float*");
      // Gives 0x421 for the first argument and 0x842 for the second.
      f.args[a].typeBits = 0x421ull << a;
      f.args[a].word24 = 24 + a;
      f.args[a].word28 = 28 + a;
      f.args[a].word32 = 32 + a;
      f.args[a].word36 = 36 + a;
    }
    f.word64 = 64u + s;
    for (uint32_t k = 0; k < 5; ++k) f.word100[k] = 100 + 4 * k + s;
    for (uint32_t k = 0; k < 8; ++k) f.word124[k] = 124 + 4 * k + s;
    f.word164 = 164u + s;
    f.word168 = 168u + s;
    Fill(f.bytes192, sizeof(f.bytes192), s);
    f.recordCount = 2;
    f.records = Array<FuncRecord>(2);
    f.records[0].ref = f.words;  // the writer's pointer; readers get null
    Fill(f.records[1].reserved, sizeof(f.records[1].reserved), s);
  }
  return l;
}

// The record arrays of each function, which ciFreeCompileOut leaves alone.
void FreeFuncRecords(FuncList* l) {
  for (uint32_t f = 0; l != nullptr && l->funcs != nullptr && f < l->count; ++f) {
    std::free(l->funcs[f].records);
    l->funcs[f].records = nullptr;
  }
}

// The record arrays go first, while the list can still be walked. The list is then placed in a
// temporary compile output as its first function list, so a second list can be released by the
// same library call.
void FreeFuncs(FuncList* l) {
  if (l == nullptr) return;
  FreeFuncRecords(l);
  // ciFreeCompileOut releases a first function list and its contents.
  CompileOut* holder = Array<CompileOut>(1);
  holder->funcs = l;
  ciFreeCompileOut(&holder);
}

// These macros expect a, b, out and where in scope, and return from the enclosing function at the
// first mismatch.
#define SAME(field)                                                             \
  if (!((a).field == (b).field)) {                                              \
    out << where << "." #field << " " << (a).field << " != " << (b).field;      \
    return out.str();                                                           \
  }
// The size comes from sizeof, so the field must be an array and not a pointer.
#define SAME_BYTES(field)                                                       \
  if (std::memcmp((a).field, (b).field, sizeof((a).field)) != 0) {              \
    out << where << "." #field << " differs";                                   \
    return out.str();                                                           \
  }

// Null prints as (null) and an empty string as a pair of quotes, so the two compare as different.
std::string S(const char* s) { return s == nullptr ? "(null)" : std::string("\"") + s + "\""; }

#define SAME_STR(field)                                                         \
  if (S((a).field) != S((b).field)) {                                           \
    out << where << "." #field << " " << S((a).field) << " != " << S((b).field); \
    return out.str();                                                           \
  }

std::string DiffFuncs(const FuncList* pa, const FuncList* pb, const std::string& where) {
  std::ostringstream out;
  // Past this line both lists are present or both are null, so testing one is enough.
  if ((pa == nullptr) != (pb == nullptr)) return where + " present on one side only";
  if (pa == nullptr) return "";
  const FuncList& a = *pa;
  const FuncList& b = *pb;
  // Counts are compared before the elements they cover, here and below, so the loops never index
  // past the end of b's arrays.
  SAME(count);
  for (uint32_t i = 0; i < a.count; ++i) {
    const FuncInfo& fa = a.funcs[i];
    const FuncInfo& fb = b.funcs[i];
    {
      // The names a, b and where are rebound to the current element so that the same macros work
      // at each level. The detour through fa and fb is needed because a reference initialised from
      // its own name would refer to itself.
      const FuncInfo& a = fa;
      const FuncInfo& b = fb;
      const std::string w = where + ".funcs[" + std::to_string(i) + "]";
      const std::string& where = w;
      SAME(word0) SAME(word4) SAME_STR(name) SAME_STR(name2) SAME_BYTES(bytes24) SAME(wordCount)
      if (a.wordCount != 0 && std::memcmp(a.words, b.words, 4 * a.wordCount) != 0) return where + ".words differ";
      SAME(word48) SAME(argCount)
      for (uint32_t k = 0; k < a.argCount; ++k) {
        const ArgInfo& aa = a.args[k];
        const ArgInfo& ab = b.args[k];
        const ArgInfo& a = aa;
        const ArgInfo& b = ab;
        SAME_STR(name) SAME_STR(typeName) SAME(typeBits) SAME(word24) SAME(word28) SAME(word32) SAME(word36)
      }
      SAME(word64) SAME_BYTES(word100) SAME_BYTES(word124) SAME(word164) SAME(word168) SAME_BYTES(bytes192)
      SAME(recordCount)
      for (uint32_t k = 0; k < a.recordCount; ++k) {
        // Only the reserved bytes are compared. The ref field is an address, which can't match
        // between a written list and one read back.
        if (std::memcmp(a.records[k].reserved, b.records[k].reserved, 32) != 0) return where + ".records differ";
      }
    }
  }
  return "";
}

}  // namespace

// Puts the unusual cases in one list: a negative word count, null and empty strings, a null record
// name, and a second slot whose compile output is all zeros.
CompileOutList* MakeFullList() {
  CompileOutList* list = ciNewCompileOutList(2);
  list->word = 0x11223344;
  CompileOut* co = Array<CompileOut>(1);
  co->funcs = MakeFuncs(2, 1);
  co->funcs2 = MakeFuncs(1, 7);
  Fill(co->reserved24, sizeof(co->reserved24), 24);
  // A negative count means that many single bytes, while a positive one counts 4-byte words. This
  // gives the 5-byte array below.
  co->wordCount = -5;
  co->words = Array<uint8_t>(5);
  Fill(static_cast<uint8_t*>(co->words), 5, 40);
  co->recordCount = 2;
  co->records = Array<CompileRecord>(2);
  co->records[0].name = Str("record0");
  Fill(co->records[0].reserved, 16, 56);
  co->records[1].name = nullptr;
  co->stringCount = 3;
  co->strings = Array<char*>(3);
  co->strings[0] = Str("alpha");
  co->strings[1] = Str("");
  co->strings[2] = Str("gamma");
  Fill(co->bytes80, sizeof(co->bytes80), 80);
  co->str96 = Str("s96");
  co->str104 = nullptr;
  co->str112 = Str("s112");
  co->word120 = 120;
  co->blobSize = 7;
  co->blob = Array<uint8_t>(7);
  Fill(static_cast<uint8_t*>(co->blob), 7, 128);
  co->str144 = Str("s144");
  co->str152 = Str("s152");
  Fill(co->reserved160, sizeof(co->reserved160), 160);
  Fill(co->reserved180, sizeof(co->reserved180), 180);
  list->slots[0] = co;
  list->slots[1] = Array<CompileOut>(1);
  return list;
}

// The second function list holds funcs / 4 + 1 functions, so 8 gives 3 and even 0 gives 1. The
// str104 field stays null. As records is also stored as a signed word count, it must stay within
// the range of int32_t.
CompileOutList* MakeLargeList(uint32_t slots, uint32_t funcs, uint32_t records, uint32_t blob) {
  CompileOutList* list = ciNewCompileOutList(slots);
  list->word = 0x55667788;
  for (uint32_t i = 0; i < slots; ++i) {
    CompileOut* co = Array<CompileOut>(1);
    // Wraps at 256, so slots that far apart get the same fill bytes. Their strings still differ
    // through the full index.
    const uint8_t s = static_cast<uint8_t>(i);
    co->funcs = MakeFuncs(funcs, s);
    co->funcs2 = MakeFuncs(funcs / 4 + 1, static_cast<uint8_t>(s + 3));
    Fill(co->reserved24, sizeof(co->reserved24), s);
    co->wordCount = static_cast<int32_t>(records);
    co->words = Array<uint32_t>(records);
    Fill(static_cast<uint8_t*>(co->words), 4u * records, s);
    co->recordCount = records;
    co->records = Array<CompileRecord>(records);
    co->stringCount = records;
    co->strings = Array<char*>(records);
    for (uint32_t k = 0; k < records; ++k) {
      co->records[k].name = Str("kernel" + std::to_string(i) + ".record" + std::to_string(k));
      Fill(co->records[k].reserved, 16, static_cast<uint8_t>(k));
      co->strings[k] = Str("string" + std::to_string(k));
    }
    Fill(co->bytes80, sizeof(co->bytes80), s);
    co->str96 = Str("kernel" + std::to_string(i));
    co->str112 = Str(std::string(200, 'p'));
    co->blobSize = blob;
    co->blob = Array<uint8_t>(blob);
    Fill(static_cast<uint8_t*>(co->blob), blob, s);
    co->str144 = Str("s144");
    co->str152 = Str("s152");
    list->slots[i] = co;
  }
  return list;
}

// Stops at the first difference and names its place, such as "slot0.funcs.count 2 != 1". Slots
// that are null on both sides count as equal.
std::string Diff(const CompileOutList& la, const CompileOutList& lb) {
  std::ostringstream out;
  {
    const CompileOutList& a = la;
    const CompileOutList& b = lb;
    const std::string where = "list";
    SAME(word) SAME(count)
  }
  for (uint32_t i = 0; i < la.count; ++i) {
    const CompileOut* pa = la.slots[i];
    const CompileOut* pb = lb.slots[i];
    const std::string where = "slot" + std::to_string(i);
    if ((pa == nullptr) != (pb == nullptr)) return where + " present on one side only";
    if (pa == nullptr) continue;
    const CompileOut& a = *pa;
    const CompileOut& b = *pb;
    std::string d = DiffFuncs(a.funcs, b.funcs, where + ".funcs");
    if (d.empty()) d = DiffFuncs(a.funcs2, b.funcs2, where + ".funcs2");
    if (!d.empty()) return d;
    SAME_BYTES(reserved24) SAME(wordCount)
    const uint32_t word_bytes = a.wordCount >= 0 ? 4u * a.wordCount : 0u - static_cast<uint32_t>(a.wordCount);
    // A wordCount of -5 gives 5 bytes and one of 3 gives 12. An empty array is skipped, since its
    // pointer may be null.
    if (word_bytes != 0 && std::memcmp(a.words, b.words, word_bytes) != 0) return where + ".words differ";
    SAME(recordCount)
    for (uint32_t k = 0; k < a.recordCount; ++k) {
      if (S(a.records[k].name) != S(b.records[k].name) ||
          std::memcmp(a.records[k].reserved, b.records[k].reserved, 16) != 0) {
        return where + ".records differ";
      }
    }
    SAME(stringCount)
    for (uint32_t k = 0; k < a.stringCount; ++k) {
      if (S(a.strings[k]) != S(b.strings[k])) return where + ".strings differ";
    }
    SAME_BYTES(bytes80) SAME_STR(str96) SAME_STR(str104) SAME_STR(str112) SAME(word120) SAME(blobSize)
    if (a.blobSize != 0 && std::memcmp(a.blob, b.blob, a.blobSize) != 0) return where + ".blob differs";
    SAME_STR(str144) SAME_STR(str152) SAME_BYTES(reserved160) SAME_BYTES(reserved180)
  }
  return "";
}

namespace {

// Volatile, so the compiler must keep the reads that feed it and a memory checker can see a bad
// one.
volatile uint8_t g_sink;

void Touch(const void* p, std::size_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  for (std::size_t i = 0; i < n; ++i) g_sink = static_cast<uint8_t>(g_sink + b[i]);
}
void TouchStr(const char* s) {
  // The extra byte reads the terminator as well.
  if (s != nullptr) Touch(s, std::strlen(s) + 1);
}

// A null ptrs means only reading the memory. Otherwise pointers are added as they stand, nulls
// included.
void WalkFuncs(const FuncList* l, std::vector<const void*>* ptrs) {
  if (l == nullptr) return;
  Touch(l, sizeof(*l));
  if (ptrs) ptrs->push_back(l->funcs);
  for (uint32_t i = 0; i < l->count; ++i) {
    const FuncInfo& f = l->funcs[i];
    Touch(&f, sizeof(f));
    TouchStr(f.name);
    TouchStr(f.name2);
    // Widened first, so that on a 64-bit platform a large count can't wrap the byte size in 32
    // bits.
    Touch(f.words, 4 * std::size_t{f.wordCount});
    if (ptrs) ptrs->insert(ptrs->end(), {f.name, f.name2, f.words, f.args, f.records});
    for (uint32_t k = 0; k < f.argCount; ++k) {
      TouchStr(f.args[k].name);
      TouchStr(f.args[k].typeName);
      if (ptrs) ptrs->insert(ptrs->end(), {f.args[k].name, f.args[k].typeName});
    }
    for (uint32_t k = 0; k < f.recordCount; ++k) {
      Touch(&f.records[k], sizeof(FuncRecord));
      if (ptrs) ptrs->push_back(f.records[k].ref);
    }
  }
}

// Follows the counts in the list without checking them against anything, so each must match its
// array. An empty slot is passed over and adds no pointers of its own.
void WalkList(const CompileOutList& list, std::vector<const void*>* ptrs) {
  if (ptrs) ptrs->push_back(list.slots);
  for (uint32_t i = 0; i < list.count; ++i) {
    const CompileOut* co = list.slots[i];
    if (co == nullptr) continue;
    Touch(co, sizeof(*co));
    WalkFuncs(co->funcs, ptrs);
    WalkFuncs(co->funcs2, ptrs);
    const uint32_t word_bytes = co->wordCount >= 0 ? 4u * co->wordCount : 0u - static_cast<uint32_t>(co->wordCount);
    Touch(co->words, word_bytes);
    for (uint32_t k = 0; k < co->recordCount; ++k) TouchStr(co->records[k].name);
    for (uint32_t k = 0; k < co->stringCount; ++k) TouchStr(co->strings[k]);
    for (const char* s : {co->str96, co->str104, co->str112, co->str144, co->str152}) TouchStr(s);
    Touch(co->blob, co->blobSize);
    if (ptrs) {
      ptrs->insert(ptrs->end(), {co, co->funcs, co->funcs2, co->words, co->records, co->strings, co->str96,
                                 co->str104, co->str112, co->blob, co->str144, co->str152});
      for (uint32_t k = 0; k < co->recordCount; ++k) ptrs->push_back(co->records[k].name);
      for (uint32_t k = 0; k < co->stringCount; ++k) ptrs->push_back(co->strings[k]);
    }
  }
}

}  // namespace

void Walk(const CompileOutList& list) { WalkList(list, nullptr); }

// The order follows the walk, so two lists of the same shape give matching positions.
std::vector<const void*> Pointers(const CompileOutList& list) {
  std::vector<const void*> ptrs;
  WalkList(list, &ptrs);
  return ptrs;
}

// Releases the parts that ciFreeCompileOutList is not relied on for, then hands it the rest. Each
// released pointer is set to null first, so that the call can't free it twice. The list must come
// from the heap.
void FreeAll(CompileOutList* list) {
  if (list == nullptr) return;
  // The null tests here and in the loops below allow for a count that was set without its array.
  for (uint32_t i = 0; list->slots != nullptr && i < list->count; ++i) {
    CompileOut* co = list->slots[i];
    if (co == nullptr) continue;
    FreeFuncs(co->funcs2);
    co->funcs2 = nullptr;
    std::free(co->words);
    for (uint32_t k = 0; co->records != nullptr && k < co->recordCount; ++k) std::free(co->records[k].name);
    std::free(co->records);
    for (uint32_t k = 0; co->strings != nullptr && k < co->stringCount; ++k) std::free(co->strings[k]);
    std::free(co->strings);
    std::free(co->str96);
    std::free(co->str104);
    std::free(co->str112);
    co->words = nullptr;
    co->records = nullptr;
    co->strings = nullptr;
    co->str96 = co->str104 = co->str112 = nullptr;
    // Only the record arrays go here. The first function list itself is left for the final call.
    FreeFuncRecords(co->funcs);
  }
  ciFreeCompileOutList(&list);
}

}  // namespace qdpx_ci_test
