/*
 * Pins the binary format byte by byte, then checks the containers and streams it relies on.
 * Encoding cases compare a value's bytes with a literal list, and decoding cases run a small
 * checker over literal input and also compare how many bytes the reader has left. The file tests
 * push the same coders through a stdio stream, where a lying length, a full device or a pipe can
 * fail in ways memory cannot. Result and FixedVector are tested alone for wrong access, ownership
 * and failed allocation.
 */
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "gtest/gtest.h"
#include "prime_lib/fixed_vector.h"
#include "prime_lib/io/file.h"
#include "prime_lib/io/mem_reader.h"
#include "prime_lib/io/mem_writer.h"
#include "prime_lib/result.h"
#include "prime_lib/serialize/binary_decoder.h"
#include "prime_lib/serialize/binary_encoder.h"

namespace {

using prime_lib::io::File;
using prime_lib::io::MemReader;
using prime_lib::io::MemWriter;
using MemEncoder = prime_lib::serialize::binary::Encoder<MemWriter>;
using MemDecoder = prime_lib::serialize::binary::Decoder<MemReader>;
using Bytes = std::vector<uint8_t>;

// The uint8_t base makes sizeof(Kind) 1, which selects the enum trait; kA therefore travels as the
// single byte 7.
enum class Kind : uint8_t { kA = 7 };
using StrMap = std::unordered_map<std::string, uint32_t>;
using ListMap = std::unordered_map<std::string, std::vector<std::string>>;

// Uses EXPECT rather than ASSERT because a fatal assertion needs a void function. After a failed
// encode the bytes written so far are still returned and compared.
template <typename T>
Bytes Encode(const T& v) {
  Bytes out;
  MemWriter w(out);
  MemEncoder enc(w);
  EXPECT_TRUE(enc.encode(v).isOk());
  return out;
}

TEST(PrimeLibEncoding, Vectors) {
  struct Case {
    const char* what;
    Bytes got;
    Bytes want;
  };
  // The map entry {"k", 5} shows how the rules nest: 8 bytes of entry count, 8 bytes of key
  // length, 'k', then 4 bytes of value, 21 in all. The two-entry map lists "b" first, yet "a" must
  // come out first because emitMap sorts by key. The pair takes 1 + 2 = 3 bytes, with no padding
  // between its fields.
  const Case cases[] = {
      {"uint8", Encode(uint8_t{0xAB}), {0xAB}},
      {"uint16 little-endian", Encode(uint16_t{0x1234}), {0x34, 0x12}},
      {"uint32 little-endian", Encode(uint32_t{0x01020304}), {4, 3, 2, 1}},
      {"uint64 little-endian", Encode(uint64_t{0x0102030405060708}), {8, 7, 6, 5, 4, 3, 2, 1}},
      {"8-bit enum", Encode(Kind::kA), {7}},
      {"empty string is eight zero bytes", Encode(std::string()), Bytes(8, 0)},
      {"string", Encode(std::string("ab")), {2, 0, 0, 0, 0, 0, 0, 0, 'a', 'b'}},
      {"byte vector", Encode(Bytes{9, 8}), {2, 0, 0, 0, 0, 0, 0, 0, 9, 8}},
      {"sequence of uint16", Encode(std::vector<uint16_t>{1, 2}), {2, 0, 0, 0, 0, 0, 0, 0, 1, 0, 2, 0}},
      {"empty sequence", Encode(std::vector<uint32_t>{}), Bytes(8, 0)},
      {"empty map", Encode(StrMap{}), Bytes(8, 0)},
      {"map entry: key then value", Encode(StrMap{{"k", 5}}),
       {1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 'k', 5, 0, 0, 0}},
      {"map entries sorted by key", Encode(StrMap{{"b", 2}, {"a", 1}}),
       {2, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 'a', 1, 0, 0, 0,
        1, 0, 0, 0, 0, 0, 0, 0, 'b', 2, 0, 0, 0}},
      {"pair as record", Encode(std::make_pair(uint8_t{1}, uint16_t{2})), {1, 2, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

// Each case decodes a value from bytes and states what must come out.
TEST(PrimeLibDecoding, Table) {
  // wantOk is false for a read error and would be for a wrong value too, since the checkers fold
  // both into one bool. wantLeft is checked after failures as well, so it fixes how much input a
  // failed read consumes.
  struct Case {
    const char* what;
    Bytes in;
    std::function<bool(MemDecoder&)> ok;  // decodes and checks the value
    bool wantOk;
    std::size_t wantLeft;
  };
  // The inner lambda captures want by value because it runs from the table, long after this call
  // has returned.
  auto u16Is = [](uint16_t want) {
    return [want](MemDecoder& d) {
      auto r = d.readArith<uint16_t>();
      return r.isOk() && r.getOk() == want;
    };
  };
  auto strIs = [](std::string want) {
    return [want](MemDecoder& d) {
      auto r = d.readStr();
      return r.isOk() && r.getOk() == want;
    };
  };
  auto toEndU32 = [](std::size_t n) {
    return [n](MemDecoder& d) {
      auto r = d.readToEnd<uint32_t>();
      return r.isOk() && r.getOk().size() == n;
    };
  };
  // Bytes left over show where a read gave up. A string of 5 with 3 bytes behind it has consumed
  // its 8-byte length and leaves 3. The sequence count with 0x40 in its top byte is 2^62, refused
  // with its 3 bytes untouched. In the failing-element case the first uint16 takes 2 bytes and the
  // second consumes the lone last byte, leaving 0.
  const Case cases[] = {
      {"uint16 from 01 00", {1, 0}, u16Is(1), true, 0},
      {"uint16 leaves a trailing byte", {1, 0, 0}, u16Is(1), true, 1},
      {"uint16 from one byte fails and consumes it", {1}, u16Is(1), false, 0},
      {"uint64 from 8 bytes", Bytes{8, 7, 6, 5, 4, 3, 2, 1},
       [](MemDecoder& d) { auto r = d.readArith<uint64_t>(); return r.isOk() && r.getOk() == 0x0102030405060708u; },
       true, 0},
      {"string of 5 with 3 bytes left fails", {5, 0, 0, 0, 0, 0, 0, 0, 'a', 'b', 'c'}, strIs("abc"), false, 3},
      {"string of 5 with 5 bytes left", {5, 0, 0, 0, 0, 0, 0, 0, 'a', 'b', 'c', 'd', 'e'}, strIs("abcde"), true, 0},
      {"string length beyond any address space", Bytes(8, 0xFF), strIs(""), false, 0},
      {"empty string", Bytes(8, 0), strIs(""), true, 0},
      {"read-to-end uint32 over 8 bytes", Bytes(8, 1), toEndU32(2), true, 0},
      {"read-to-end uint32 over 10 bytes fails", Bytes(10, 1), toEndU32(0), false, 0},
      {"read-to-end over nothing is empty", {}, toEndU32(0), true, 0},
      {"read-to-end uint16 over 3 bytes fails", {1, 0, 0},
       [](MemDecoder& d) { return d.readToEnd<uint16_t>().isOk(); }, false, 0},
      {"map keeps the first value of a repeated key",
       {2, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 'k', 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 'k', 2, 0, 0, 0},
       [](MemDecoder& d) {
         // The second entry for "k" is still read in full, so the value stays 1 and no input is
         // left.
         auto r = d.decode<StrMap>();
         return r.isOk() && r.getOk() == StrMap{{"k", 1}};
       },
       true, 0},
      {"map of lists",
       {1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 'f', 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 'x'},
       [](MemDecoder& d) {
         auto r = d.decode<ListMap>();
         return r.isOk() && r.getOk() == ListMap{{"f", {"x"}}};
       },
       true, 0},
      {"sequence count beyond the input fails before reserving",
       {0, 0, 0, 0, 0, 0, 0, 0x40, 1, 2, 3},
       [](MemDecoder& d) { return d.decode<std::vector<std::string>>().isOk(); }, false, 3},
      {"map count beyond the input fails", {3, 0, 0, 0, 0, 0, 0, 0, 1, 2},
       [](MemDecoder& d) { return d.decode<StrMap>().isOk(); }, false, 2},
      {"a failing element fails the sequence", {2, 0, 0, 0, 0, 0, 0, 0, 1, 0, 2},
       [](MemDecoder& d) { return d.decode<std::vector<uint16_t>>().isOk(); }, false, 0},
      {"byte vector", {2, 0, 0, 0, 0, 0, 0, 0, 9, 8},
       [](MemDecoder& d) { auto r = d.decode<Bytes>(); return r.isOk() && r.getOk() == Bytes{9, 8}; }, true, 0},
      {"8-bit enum", {7},
       [](MemDecoder& d) { auto r = d.decode<Kind>(); return r.isOk() && r.getOk() == Kind::kA; }, true, 0},
  };
  for (const Case& c : cases) {
    // A fresh reader per case keeps one failure from shifting the next. The decoder reads through
    // r, so remaining() has to be asked after the checker has run.
    MemReader r(c.in);
    MemDecoder d(r);
    EXPECT_EQ(c.ok(d), c.wantOk) << c.what;
    EXPECT_EQ(r.remaining(), c.wantLeft) << c.what;
  }
}

// EXPECT_DEATH runs its statement in a child process and matches the text against that child's
// stderr, so the message wording is part of what is tested.
TEST(PrimeLibResult, WrongAlternativeEndsTheProcess) {
  using R = prime_lib::Result<int, std::string>;
  R err = prime_lib::Err(std::string("bad"));
  R ok = prime_lib::Ok(3);
  EXPECT_EQ(ok.getOk(), 3);
  EXPECT_EQ(err.getErr(), "bad");
  EXPECT_DEATH((void)err.getOk(), "getOk on a result holding an error");
  EXPECT_DEATH((void)ok.getErr(), "getErr on a result holding a value");
}

// Reports failure by returning null instead of throwing, so the bad_alloc expected below has to
// come from FixedVector itself.
struct FailingAllocator {
  void* allocate(std::size_t) { return nullptr; }
  void deallocate(void*) noexcept {}
};

TEST(PrimeLibFixedVector, CopiesAndOwns) {
  const uint32_t src[] = {1, 2, 3};
  prime_lib::FixedVector<uint32_t> v(src, 3);
  ASSERT_EQ(v.size(), 3u);
  EXPECT_NE(v.data(), src);
  EXPECT_EQ(v[2], 3u);

  // A count of 0 gives a null data pointer even though the source pointer is valid.
  prime_lib::FixedVector<uint32_t> empty(src, 0);
  EXPECT_EQ(empty.data(), nullptr);
  EXPECT_EQ(empty.size(), 0u);

  prime_lib::FixedVector<uint32_t> moved(std::move(v));
  EXPECT_EQ(moved.size(), 3u);
  // release() passes ownership to the caller: the vector's pointer becomes null, and the block
  // would leak without the free below.
  uint32_t* raw = moved.release();
  EXPECT_EQ(moved.data(), nullptr);
  EXPECT_EQ(raw[0], 1u);
  std::free(raw);  // what a plain-C receiver does

  using Failing = prime_lib::FixedVector<uint32_t, FailingAllocator>;
  EXPECT_THROW(Failing(src, 3), std::bad_alloc);
  // With a 64-bit size_t this asks for 2^62 - 1 elements of 8 bytes, or 2^65 - 8 bytes, more than
  // size_t can express. The throw must come before anything is copied from the null source.
  EXPECT_THROW((prime_lib::FixedVector<uint64_t>(nullptr, SIZE_MAX / 4)), std::bad_alloc);
}

TEST(PrimeLibFile, RoundTripAndShortStreams) {
  using FileEncoder = prime_lib::serialize::binary::Encoder<File>;
  using FileDecoder = prime_lib::serialize::binary::Decoder<File>;
  const ListMap value{{"a", {"x", "yz"}}, {"b", {}}};

  File f(std::tmpfile());
  ASSERT_TRUE(f.isOpen());
  FileEncoder enc(f);
  ASSERT_TRUE(enc.encode(value).isOk());
  // A value right after the map shows that decoding the map stops exactly at its end.
  ASSERT_TRUE(enc.encode(uint16_t{9}).isOk());
  // Both coders share one stream position, and C requires a reposition between writing and reading
  // the same stream.
  std::rewind(f.get());
  FileDecoder dec(f);
  auto back = dec.decode<ListMap>();
  ASSERT_TRUE(back.isOk());
  EXPECT_EQ(back.getOk(), value);
  EXPECT_TRUE(dec.readArith<uint16_t>().isOk());
  EXPECT_TRUE(dec.readArith<uint8_t>().isErr()) << "read past the end of the file";

  // A file claiming a longer string than it holds fails before reserving.
  File g(std::tmpfile());
  // The top length byte 0x10 announces 2^60 bytes, while one follows.
  const uint8_t forged[] = {0, 0, 0, 0, 0, 0, 0, 0x10, 'a'};
  ASSERT_TRUE(g.write(forged).isOk());
  std::rewind(g.get());
  FileDecoder gd(g);
  EXPECT_TRUE(gd.readStr().isErr());

  // Writes that do not land are the encoder's error.
  auto full = File::open("/dev/full", "wb");
  ASSERT_TRUE(full.isOk());
  File& ff = full.getOk();
  // Without a buffer the write reaches the device inside emitStr. With one, the three letters
  // could sit in memory and the error would appear only at a later flush.
  std::setvbuf(ff.get(), nullptr, _IONBF, 0);
  FileEncoder fenc(ff);
  EXPECT_TRUE(fenc.emitStr("abc").isErr());

  EXPECT_TRUE(File::open("/nonexistent/dir/file", "rb").isErr());
}

TEST(PrimeLibFile, PipeWithForgedLengthFailsWithoutHugeReservation) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // 2^40 bytes announced, 3 delivered: the reader must stop at end of input.
  const uint8_t msg[] = {0, 0, 0, 0, 0, 1, 0, 0, 'a', 'b', 'c'};
  ASSERT_EQ(write(fds[1], msg, sizeof(msg)), static_cast<ssize_t>(sizeof(msg)));
  // The write end must be closed before reading; otherwise the reader would wait for more data
  // instead of seeing end of input.
  close(fds[1]);
  File f(fdopen(fds[0], "rb"));
  prime_lib::serialize::binary::Decoder<File> dec(f);
  // A pipe has no size to ask for, so the announced length cannot be compared with what is left,
  // as it can for a regular file.
  EXPECT_FALSE(f.remaining().has_value());
  EXPECT_TRUE(dec.readStr().isErr());
}

}  // namespace
