// Compile-output lists through the stream: the item layout, round trips
// with and without mapping, and damaged streams.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "ci_stream.h"
#include "compile_out_serializer.h"
#include "compile_out_wire.h"
#include "gtest/gtest.h"
#include "qdpx_ci_compiler/ci_compiler.h"
#include "test_records.h"

namespace {

using Bytes = std::vector<uint8_t>;
using qdpx_ci_test::Diff;
using qdpx_ci_test::FreeAll;
using qdpx_ci_test::MakeFullList;

CompContext* const kCtx = reinterpret_cast<CompContext*>(0x5000);

Bytes Write(CompileOutList* list, uint32_t* moved = nullptr) {
  CiStream* w = ciCreateWriteStream(nullptr);
  const uint32_t n = ciSerializeCompileOutList(w, kCtx, list);
  if (moved != nullptr) *moved = n;
  uint32_t size = 0;
  auto* data = static_cast<uint8_t*>(ciFlushWriteStream(w, &size));
  ciFreeReadWriteStream(w);
  Bytes out(data, data + size);
  std::free(data);
  return out;
}

std::size_t g_largest_alloc = 0;
// The size of every block the reader reserved.
std::map<const void*, std::size_t> g_alloc_sizes;

void* RecordingCalloc(size_t n, size_t size) {
  if (n * size > g_largest_alloc) g_largest_alloc = n * size;
  void* p = std::calloc(n, size);
  g_alloc_sizes[p] = n * size;
  return p;
}

// An array the reader reserved is null with a count of 0, or exactly as
// large as the wire images its count promises (the records take their
// place, in a 32-bit build in fewer bytes).
void ExpectArray(const void* p, uint64_t bytes, const std::string& what) {
  if (p == nullptr) {
    EXPECT_EQ(bytes, 0u) << what;
    return;
  }
  auto it = g_alloc_sizes.find(p);
  ASSERT_NE(it, g_alloc_sizes.end()) << what;
  EXPECT_EQ(it->second, bytes) << what;
}

void ExpectFuncArrays(const FuncList* l, const std::string& what) {
  if (l == nullptr) return;
  ExpectArray(l->funcs, uint64_t{l->count} * sizeof(qdpx_ci::wire::FuncInfo), what + ".funcs");
  for (uint32_t i = 0; l->funcs != nullptr && i < l->count; ++i) {
    const FuncInfo& f = l->funcs[i];
    ExpectArray(f.words, uint64_t{f.wordCount} * 4, what + ".words");
    ExpectArray(f.args, uint64_t{f.argCount} * sizeof(qdpx_ci::wire::ArgInfo), what + ".args");
    ExpectArray(f.records, uint64_t{f.recordCount} * sizeof(qdpx_ci::wire::FuncRecord), what + ".records");
  }
}

void ExpectArraysMatchCounts(const CompileOutList& list) {
  ExpectArray(list.slots, uint64_t{list.count} * sizeof(qdpx_ci::wire::Pointer), "slots");
  for (uint32_t i = 0; list.slots != nullptr && i < list.count; ++i) {
    const CompileOut* co = list.slots[i];
    if (co == nullptr) continue;
    const std::string what = "slot" + std::to_string(i);
    ExpectFuncArrays(co->funcs, what + ".funcs");
    ExpectFuncArrays(co->funcs2, what + ".funcs2");
    const int64_t n = co->wordCount;
    ExpectArray(co->words, n >= 0 ? 4 * n : -n, what + ".words");
    ExpectArray(co->records, uint64_t{co->recordCount} * sizeof(qdpx_ci::wire::CompileRecord), what + ".records");
    ExpectArray(co->strings, uint64_t{co->stringCount} * sizeof(qdpx_ci::wire::Pointer), what + ".strings");
    ExpectArray(co->blob, co->blobSize, what + ".blob");
  }
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A malloc copy exactly as large as b, so that ASan sees any overread.
uint8_t* Exact(const Bytes& b) {
  auto* p = static_cast<uint8_t*>(std::malloc(b.empty() ? 1 : b.size()));
  if (!b.empty()) std::memcpy(p, b.data(), b.size());
  return p;
}

// Reads input into fresh buffers from an exact copy, so that ASan sees any
// overread; checks what was read and releases it. Whether the read failed.
bool ReadCopied(const Bytes& input) {
  uint8_t* exact = Exact(input);
  g_largest_alloc = 0;
  g_alloc_sizes.clear();
  qdpx_ci::ReadStream r(exact, static_cast<uint32_t>(input.size()), false, RecordingCalloc);
  auto* back = static_cast<CompileOutList*>(std::calloc(1, sizeof(CompileOutList)));
  EXPECT_LE(qdpx_ci::SerializeCompileOutList(r, kCtx, back), input.size());
  EXPECT_LE(g_largest_alloc, input.size());  // nothing reserved beyond what the data holds
  ExpectArraysMatchCounts(*back);
  qdpx_ci_test::Walk(*back);
  FreeAll(back);
  std::free(exact);
  return r.failed();
}

// The same, mapping an exact copy. Whether the read failed.
bool ReadMapped(const Bytes& input) {
  uint8_t* exact = Exact(input);
  qdpx_ci::ReadStream r(exact, static_cast<uint32_t>(input.size()), true);
  CompileOutList back{};
  EXPECT_LE(qdpx_ci::SerializeCompileOutList(r, kCtx, &back), input.size());
  std::free(exact);
  return r.failed();
}

uint32_t Le32(const Bytes& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

TEST(CompileOutStream, ItemLayout) {
  CompileOutList* list = ciNewCompileOutList(1);
  list->word = 0x11223344;
  list->slots[0] = static_cast<CompileOut*>(std::calloc(1, sizeof(CompileOut)));
  list->slots[0]->wordCount = -3;
  uint8_t words[3] = {7, 8, 9};
  list->slots[0]->words = words;
  uint32_t moved = 0;
  const Bytes b = Write(list, &moved);
  list->slots[0]->words = nullptr;
  EXPECT_EQ(list->slots[0]->ctx, kCtx);  // set on every transfer
  ciFreeCompileOutList(&list);

  EXPECT_EQ(moved, b.size());
  std::size_t at = 0;
  EXPECT_EQ(Le32(b, at), 0x11223344u);  // the first word, raw
  at += 4;
  EXPECT_EQ(b[at], 0);  // count: plain item
  EXPECT_EQ(Le32(b, at + 1), 4u);
  EXPECT_EQ(Le32(b, at + 5), 1u);
  at += 9;
  EXPECT_EQ(b[at], 1);  // slot array: pointer item of 8 bytes
  EXPECT_EQ(Le32(b, at + 1), 8u);
  at += 5 + 8;
  EXPECT_EQ(b[at], 1);  // the record image
  EXPECT_EQ(Le32(b, at + 1), 192u);
  at += 5 + 192;
  EXPECT_EQ(b[at++], 3);  // no first function list
  EXPECT_EQ(b[at++], 3);  // no second one
  EXPECT_EQ(b[at], 0);    // n
  EXPECT_EQ(Le32(b, at + 5), static_cast<uint32_t>(-3));
  at += 9;
  EXPECT_EQ(b[at], 1);  // -n bytes
  EXPECT_EQ(Le32(b, at + 1), 3u);
  EXPECT_EQ(Bytes(b.begin() + at + 5, b.begin() + at + 8), (Bytes{7, 8, 9}));
  at += 8;
  // record count and array, string count and array, 16 bytes, five
  // strings, blob size and blob.
  const Bytes rest = {0, 4, 0, 0, 0, 0, 0, 0, 0, 3, 0, 4, 0, 0, 0, 0, 0, 0, 0, 3, 0, 16, 0, 0, 0};
  EXPECT_EQ(Bytes(b.begin() + at, b.begin() + at + rest.size()), rest);
  at += rest.size() + 16;
  EXPECT_EQ(Bytes(b.begin() + at, b.end()), (Bytes{3, 3, 3, 3, 3, 0, 4, 0, 0, 0, 0, 0, 0, 0, 3}));
}

TEST(CompileOutStream, RoundTripWithFreshBuffers) {
  CompileOutList* list = MakeFullList();
  uint32_t written = 0;
  Bytes b = Write(list, &written);
  EXPECT_EQ(written, b.size());

  CiStream* r = ciCreateReadStream(b.data(), static_cast<uint32_t>(b.size()));
  CompileOutList back{};
  EXPECT_EQ(ciSerializeCompileOutList(r, kCtx, &back), b.size());
  ciFreeReadWriteStream(r);
  EXPECT_EQ(Diff(*list, back), "");
  ASSERT_EQ(back.count, 2u);
  CompileOut* co = back.slots[0];
  EXPECT_EQ(co->ctx, kCtx);
  EXPECT_NE(co, list->slots[0]);
  EXPECT_NE(co->blob, list->slots[0]->blob);
  EXPECT_EQ(co->funcs->funcs[0].records[0].ref, nullptr);  // the writer's pointer is not carried
  EXPECT_STREQ(co->funcs->funcs[1].args[1].typeName, "float*");
  for (const void* p : qdpx_ci_test::Pointers(back)) {
    EXPECT_TRUE(p == nullptr || p < static_cast<const void*>(b.data()) ||
                p >= static_cast<const void*>(b.data() + b.size()));
  }

  CompileOutList* heap = static_cast<CompileOutList*>(std::malloc(sizeof(CompileOutList)));
  *heap = back;
  FreeAll(heap);
  FreeAll(list);
}

// A list of a large program's size (megabytes, as the fuzzer's seed) comes
// back whole.
TEST(CompileOutStream, RoundTripAtRealSize) {
  CompileOutList* list = qdpx_ci_test::MakeLargeList(12, 150, 1000, 64 * 1024);
  uint32_t written = 0;
  Bytes b = Write(list, &written);
  EXPECT_EQ(written, b.size());
  EXPECT_GT(b.size(), 2u << 20);

  CiStream* r = ciCreateReadStream(b.data(), static_cast<uint32_t>(b.size()));
  CompileOutList* back = static_cast<CompileOutList*>(std::calloc(1, sizeof(CompileOutList)));
  EXPECT_EQ(ciSerializeCompileOutList(r, kCtx, back), b.size());
  ciFreeReadWriteStream(r);
  EXPECT_EQ(Diff(*list, *back), "");
  FreeAll(back);
  FreeAll(list);
}

TEST(CompileOutStream, MappingPointsIntoTheData) {
  CompileOutList* list = MakeFullList();
  Bytes b = Write(list);
  qdpx_ci::ReadStream r(b.data(), static_cast<uint32_t>(b.size()), true);
  CompileOutList back{};
  EXPECT_EQ(qdpx_ci::SerializeCompileOutList(r, kCtx, &back), b.size());
  EXPECT_FALSE(r.failed());
  // The records themselves lie in the data, at any alignment: compare a
  // copy of each.
  std::vector<CompileOut*> slots(back.count);
  std::memcpy(slots.data(), back.slots, back.count * sizeof(CompileOut*));
  for (CompileOut*& s : slots) {
    CompileOut* aligned = static_cast<CompileOut*>(std::malloc(sizeof(CompileOut)));
    std::memcpy(aligned, s, sizeof(CompileOut));
    EXPECT_GE(reinterpret_cast<uint8_t*>(s), b.data());
    EXPECT_LT(reinterpret_cast<uint8_t*>(s), b.data() + b.size());
    s = aligned;
  }
  EXPECT_EQ(slots[0]->ctx, kCtx);
  const uint8_t* blob = static_cast<const uint8_t*>(slots[0]->blob);
  EXPECT_TRUE(blob >= b.data() && blob < b.data() + b.size());
  const char* s96 = slots[0]->str96;
  EXPECT_TRUE(reinterpret_cast<const uint8_t*>(s96) >= b.data() && reinterpret_cast<const uint8_t*>(s96) < b.data() + b.size());
  EXPECT_STREQ(s96, "s96");
  EXPECT_EQ(std::memcmp(blob, list->slots[0]->blob, 7), 0);
  for (CompileOut* s : slots) std::free(s);
  FreeAll(list);
}

// The stored form is the 64-bit layout on every build. testdata's
// full_list.stream is MakeFullList() as a 64-bit build writes it (pointer
// slots inside the images carry 0): a 32-bit build writes the same bytes
// and reads them back into equal records, copying or mapping.
TEST(CompileOutStream, StoredFormIsTheSameOnEveryBuild) {
  const Bytes golden = ReadFile(QDPX_CI_TESTDATA_DIR "/full_list.stream");
  ASSERT_FALSE(golden.empty());
  CompileOutList* list = MakeFullList();
  const Bytes written = Write(list);
  EXPECT_EQ(written.size(), golden.size());
  const auto differs = std::mismatch(written.begin(), written.end(), golden.begin(), golden.end());
  EXPECT_TRUE(differs.first == written.end() && differs.second == golden.end())
      << "first difference at byte " << (differs.first - written.begin());

  Bytes copy = golden;
  CiStream* r = ciCreateReadStream(copy.data(), static_cast<uint32_t>(copy.size()));
  auto* back = static_cast<CompileOutList*>(std::calloc(1, sizeof(CompileOutList)));
  EXPECT_EQ(ciSerializeCompileOutList(r, kCtx, back), golden.size());
  ciFreeReadWriteStream(r);
  EXPECT_EQ(Diff(*list, *back), "");
  ASSERT_EQ(back->count, 2u);
  EXPECT_EQ(back->slots[0]->ctx, kCtx);
  EXPECT_EQ(back->slots[0]->funcs->funcs[0].args[1].typeBits, 0x842u);
  FreeAll(back);

  // Mapped, the records lie in the data at any alignment: look at them
  // through aligned copies.
  Bytes mapped = golden;
  qdpx_ci::ReadStream m(mapped.data(), static_cast<uint32_t>(mapped.size()), true);
  CompileOutList in_place{};
  EXPECT_EQ(qdpx_ci::SerializeCompileOutList(m, kCtx, &in_place), golden.size());
  EXPECT_FALSE(m.failed());
  ASSERT_EQ(in_place.count, 2u);
  CompileOut* slots[2];
  std::memcpy(slots, in_place.slots, sizeof(slots));
  CompileOut co;
  std::memcpy(&co, slots[0], sizeof(co));
  EXPECT_EQ(co.ctx, kCtx);
  EXPECT_EQ(co.wordCount, -5);
  EXPECT_EQ(co.blobSize, 7u);
  EXPECT_EQ(std::memcmp(co.blob, list->slots[0]->blob, 7), 0);
  EXPECT_EQ(std::memcmp(co.reserved180, list->slots[0]->reserved180, sizeof(co.reserved180)), 0);
  EXPECT_STREQ(co.str112, "s112");
  char* strings[3];
  std::memcpy(strings, co.strings, sizeof(strings));
  EXPECT_STREQ(strings[2], "gamma");
  FuncList funcs;
  std::memcpy(&funcs, co.funcs, sizeof(funcs));
  ASSERT_EQ(funcs.count, 2u);
  FuncInfo f;
  std::memcpy(&f, &funcs.funcs[1], sizeof(f));
  EXPECT_EQ(f.word168, list->slots[0]->funcs->funcs[1].word168);
  EXPECT_EQ(std::memcmp(f.bytes192, list->slots[0]->funcs->funcs[1].bytes192, 8), 0);
  ArgInfo a;
  std::memcpy(&a, &f.args[1], sizeof(a));
  EXPECT_STREQ(a.typeName, "float*");
  EXPECT_EQ(a.word36, 37u);
  FuncRecord rec;
  std::memcpy(&rec, &f.records[1], sizeof(rec));
  EXPECT_EQ(rec.ref, nullptr);
  EXPECT_EQ(std::memcmp(rec.reserved, list->slots[0]->funcs->funcs[1].records[1].reserved, 32), 0);
  EXPECT_NE(slots[1], nullptr);
  FreeAll(list);
}

// Every cut of a written stream, and a damaged byte at many places, reads
// without touching memory it does not own and gives records whose counts
// and pointers agree.
TEST(CompileOutStream, DamagedStreamsReadConsistently) {
  CompileOutList* list = MakeFullList();
  const Bytes good = Write(list);
  FreeAll(list);
  std::vector<Bytes> inputs;
  for (std::size_t n = 0; n < good.size(); n += 3) inputs.emplace_back(good.begin(), good.begin() + n);
  for (std::size_t at = 0; at < good.size(); at += 5) {
    for (uint8_t v : {uint8_t{0x00}, uint8_t{0x03}, uint8_t{0xff}}) {
      Bytes b = good;
      b[at] = v;
      inputs.push_back(std::move(b));
    }
  }
  for (const Bytes& input : inputs) {
    SCOPED_TRACE(input.size());
    ReadCopied(input);
    const bool failed = ReadMapped(input);
    if (input.size() < good.size()) {
      EXPECT_TRUE(failed);
    }
  }
}

// Streams found by fuzzing. Each holds a blob size of 0xffffffff, which
// once let a blob of any size through with that count.
TEST(CompileOutStream, FoundStreamsReadConsistently) {
  for (const char* name : {"blob_size_max_1.bin", "blob_size_max_2.bin"}) {
    SCOPED_TRACE(name);
    const Bytes input = ReadFile(std::string(QDPX_CI_TESTDATA_DIR "/") + name);
    ASSERT_FALSE(input.empty());
    EXPECT_TRUE(ReadCopied(input));
    EXPECT_TRUE(ReadMapped(input));
  }
}

TEST(CompileOutStream, ListSlotsAndCopies) {
  CompileOutList* list = ciNewCompileOutList(2);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(ciGetCompileOutCount(list), 2u);
  EXPECT_EQ(list->word, 0u);
  auto* co = static_cast<CompileOut*>(std::calloc(1, sizeof(CompileOut)));
  co->word120 = 42;
  ciSetCompileOut(list, 1, co);
  ciSetCompileOut(list, 2, co);
  EXPECT_EQ(ciGetCompileOut(list, 1), co);
  EXPECT_EQ(ciGetCompileOut(list, 2), nullptr);
  EXPECT_EQ(ciGetCompileOut(list, 0), nullptr);
  // The in-memory record (192 bytes in a 64-bit build, checked where the
  // record is defined; the stream's image is 192 bytes on every build).
  EXPECT_EQ(ciGetCompileOutSize(), sizeof(CompileOut));
  CompileOut copy{};
  ciCopyCompileOut(&copy, co);
  EXPECT_EQ(copy.word120, 42u);
  EXPECT_EQ(ciGetBinaryCompileOut(nullptr), nullptr);
  LinkOut empty{};
  EXPECT_EQ(ciGetBinaryCompileOut(&empty), nullptr);
  ciFreeCompileOutList(&list);
  EXPECT_EQ(list, nullptr);

  CiStream* w = ciCreateWriteStream(nullptr);
  uint32_t size = 99;
  EXPECT_EQ(ciFlushWriteStream(w, &size), nullptr);  // nothing written
  ciFreeReadWriteStream(w);
  ciFreeReadWriteStream(nullptr);
}

}  // namespace
