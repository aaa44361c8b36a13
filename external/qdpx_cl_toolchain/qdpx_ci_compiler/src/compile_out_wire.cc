/*
 * Converts each kind of compile-output record between its in-memory struct and its fixed-width
 * wire image, one field at a time. When writing, the serializer calls ToWire twice per record:
 * first with the pointer slots cleared, for the bytes that go into the stream, then with real
 * addresses, so that it can walk on to the nested items. When reading, it fills the slots of a
 * received image first and calls ToRecord last, inner arrays before the records that point to
 * them. A field added to a record has to be added to both directions here.
 */
#include "compile_out_wire.h"

namespace qdpx_ci {
namespace wire {

namespace {

// Keeps process addresses out of the stream, so equal contents give equal bytes wherever the
// records lie in memory.
uint64_t SlotOf(const void* p, bool with_targets) { return with_targets ? Slot(p) : 0; }

// Taking both arrays by reference makes element type and length part of the match: if the two
// structs disagree on a size, the call does not compile.
template <typename T, std::size_t N>
void CopyBytes(T (&dst)[N], const T (&src)[N]) {
  std::memcpy(dst, src, sizeof(dst));
}

}  // namespace

void ArgKind::ToWire(const Record& r, Wire& w, bool with_targets) {
  w = Wire{};
  w.name = SlotOf(r.name, with_targets);
  w.typeName = SlotOf(r.typeName, with_targets);
  w.typeBits = r.typeBits;
  w.word24 = r.word24;
  w.word28 = r.word28;
  w.word32 = r.word32;
  // Unlike the words above, word36 gets no item of its own in the stream; it travels only inside
  // this image.
  w.word36 = r.word36;
}

// Runs after the strings have been read, so a slot holds either the address of a string or 0,
// which becomes a null pointer.
void ArgKind::ToRecord(const Wire& w, Record& r) {
  r.name = Target<char>(w.name);
  r.typeName = Target<char>(w.typeName);
  r.typeBits = w.typeBits;
  r.word24 = w.word24;
  r.word28 = w.word28;
  r.word32 = w.word32;
  r.word36 = w.word36;
}

void FuncRecordKind::ToWire(const Record& r, Wire& w, bool with_targets) {
  w = Wire{};
  // The serializer sends an empty item for ref, so the address never reaches a reader, which gets
  // null.
  w.ref = SlotOf(r.ref, with_targets);
  CopyBytes(w.reserved, r.reserved);
}

void FuncRecordKind::ToRecord(const Wire& w, Record& r) {
  r.ref = Target<void>(w.ref);
  CopyBytes(r.reserved, w.reserved);
}

void FuncKind::ToWire(const Record& r, Wire& w, bool with_targets) {
  // Callers pass an uninitialised image and copy it out whole; clearing it first gives gap180,
  // which is not assigned below, a defined value of 0.
  w = Wire{};
  w.word0 = r.word0;
  w.word4 = r.word4;
  w.name = SlotOf(r.name, with_targets);
  w.name2 = SlotOf(r.name2, with_targets);
  CopyBytes(w.bytes24, r.bytes24);
  w.wordCount = r.wordCount;
  w.words = SlotOf(r.words, with_targets);
  w.word48 = r.word48;
  w.argCount = r.argCount;
  w.args = SlotOf(r.args, with_targets);
  w.word64 = r.word64;
  // The reserved blocks have no items of their own, so a reader gets them from the image alone.
  CopyBytes(w.reserved68, r.reserved68);
  CopyBytes(w.word100, r.word100);
  CopyBytes(w.reserved120, r.reserved120);
  CopyBytes(w.word124, r.word124);
  CopyBytes(w.reserved156, r.reserved156);
  w.word164 = r.word164;
  w.word168 = r.word168;
  CopyBytes(w.reserved172, r.reserved172);
  w.recordCount = r.recordCount;
  w.records = SlotOf(r.records, with_targets);
  CopyBytes(w.bytes192, r.bytes192);
}

// The counts taken here are those left by the walk: a count whose array did not arrive has already
// been set to 0.
void FuncKind::ToRecord(const Wire& w, Record& r) {
  r.word0 = w.word0;
  r.word4 = w.word4;
  r.name = Target<char>(w.name);
  r.name2 = Target<char>(w.name2);
  CopyBytes(r.bytes24, w.bytes24);
  r.wordCount = w.wordCount;
  r.words = Target<uint32_t>(w.words);
  r.word48 = w.word48;
  r.argCount = w.argCount;
  // The leading :: selects the in-memory struct, as plain ArgInfo means the wire one in this
  // namespace. The array has already been converted where it lies.
  r.args = Target<::ArgInfo>(w.args);
  r.word64 = w.word64;
  CopyBytes(r.reserved68, w.reserved68);
  CopyBytes(r.word100, w.word100);
  CopyBytes(r.reserved120, w.reserved120);
  CopyBytes(r.word124, w.word124);
  CopyBytes(r.reserved156, w.reserved156);
  r.word164 = w.word164;
  r.word168 = w.word168;
  CopyBytes(r.reserved172, w.reserved172);
  r.recordCount = w.recordCount;
  r.records = Target<::FuncRecord>(w.records);
  CopyBytes(r.bytes192, w.bytes192);
}

void FuncListKind::ToWire(const Record& r, Wire& w, bool with_targets) {
  // Also clears gap4, between the count and the pointer slot.
  w = Wire{};
  w.count = r.count;
  w.funcs = SlotOf(r.funcs, with_targets);
}

void FuncListKind::ToRecord(const Wire& w, Record& r) {
  r.count = w.count;
  r.funcs = Target<::FuncInfo>(w.funcs);
}

void CompileRecordKind::ToWire(const Record& r, Wire& w, bool with_targets) {
  w = Wire{};
  w.name = SlotOf(r.name, with_targets);
  CopyBytes(w.reserved, r.reserved);
}

// With 4-byte pointers a record shrinks from 24 to 20 bytes: record 1 is read from offset 24 and
// stored at 20, over images already consumed.
void CompileRecordKind::ToRecord(const Wire& w, Record& r) {
  r.name = Target<char>(w.name);
  CopyBytes(r.reserved, w.reserved);
}

void CompileOutKind::ToWire(const Record& r, Wire& w, bool with_targets) {
  w = Wire{};
  w.ctx = SlotOf(r.ctx, with_targets);
  w.funcs = SlotOf(r.funcs, with_targets);
  w.funcs2 = SlotOf(r.funcs2, with_targets);
  CopyBytes(w.reserved24, r.reserved24);
  // The sign matters: the serializer takes 3 as 3 words, or 12 bytes, and -3 as 3 single bytes.
  w.wordCount = r.wordCount;
  w.words = SlotOf(r.words, with_targets);
  w.recordCount = r.recordCount;
  w.records = SlotOf(r.records, with_targets);
  w.stringCount = r.stringCount;
  w.strings = SlotOf(r.strings, with_targets);
  CopyBytes(w.bytes80, r.bytes80);
  w.str96 = SlotOf(r.str96, with_targets);
  w.str104 = SlotOf(r.str104, with_targets);
  w.str112 = SlotOf(r.str112, with_targets);
  // Like the reserved blocks, word120 is carried only by the image.
  w.word120 = r.word120;
  w.blob = SlotOf(r.blob, with_targets);
  CopyBytes(w.reserved136, r.reserved136);
  w.str144 = SlotOf(r.str144, with_targets);
  w.str152 = SlotOf(r.str152, with_targets);
  CopyBytes(w.reserved160, r.reserved160);
  w.blobSize = r.blobSize;
  CopyBytes(w.reserved180, r.reserved180);
}

void CompileOutKind::ToRecord(const Wire& w, Record& r) {
  // A reader finds its own context here, stored by the serializer just before the conversion, not
  // the writer's.
  r.ctx = Target<CompContext>(w.ctx);
  r.funcs = Target<::FuncList>(w.funcs);
  r.funcs2 = Target<::FuncList>(w.funcs2);
  CopyBytes(r.reserved24, w.reserved24);
  r.wordCount = w.wordCount;
  r.words = Target<void>(w.words);
  r.recordCount = w.recordCount;
  r.records = Target<::CompileRecord>(w.records);
  r.stringCount = w.stringCount;
  // The elements have been narrowed to native char pointers by now, so the array can be indexed
  // directly.
  r.strings = Target<char*>(w.strings);
  CopyBytes(r.bytes80, w.bytes80);
  r.str96 = Target<char>(w.str96);
  r.str104 = Target<char>(w.str104);
  r.str112 = Target<char>(w.str112);
  r.word120 = w.word120;
  r.blob = Target<void>(w.blob);
  CopyBytes(r.reserved136, w.reserved136);
  r.str144 = Target<char>(w.str144);
  r.str152 = Target<char>(w.str152);
  CopyBytes(r.reserved160, w.reserved160);
  // Length of blob in bytes, or 0 if the blob failed to arrive.
  r.blobSize = w.blobSize;
  CopyBytes(r.reserved180, w.reserved180);
}

}  // namespace wire
}  // namespace qdpx_ci
