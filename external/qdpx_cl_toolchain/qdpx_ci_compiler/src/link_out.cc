// A linked kernel built from a prebuilt kernel ELF image: the stack sizes
// from the .qdpx.stack.* texts, the argument list of .qdpx.kernel.info and
// copies of the code, constant and local-memory sections. The image is read
// only through the ELF library's plain functions.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "func_list.h"
#include "kernel_info.h"
#include "qdpx_ci_compiler/ci_compiler.h"

namespace qdpx_ci {

namespace {

using ElfHandle = std::unique_ptr<QDPXELF, decltype(&qdpxELFFree)>;

constexpr uint32_t kFixedWord = 8;

// The view points at the section data without copying it. A missing section reads as empty text.
std::string_view SectionText(QDPXELF* elf, const char* name) {
  const QDPXELFSectionData s = qdpxELFGetSection(elf, name);
  if (s.data == nullptr) return {};
  return {reinterpret_cast<const char*>(s.data), s.size};
}

// Adding 3 and clearing the low two bits gives 5 -> 8, 8 -> 8 and 0 -> 0.
uint64_t RoundUp4(uint64_t v) { return (v + 3) & ~uint64_t{3}; }

// The text is written by length because a view need not end in a null byte.
void Report(const char* what, std::string_view text, const char* problem) {
  std::fprintf(stderr, "[C+I Error] %s stack size : ", what);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fprintf(stderr, " is %s\n", problem);
}

// The stack size in a section's text: decimal digits, one trailing newline
// allowed, at most the largest signed 32-bit value.
bool StackSize(QDPXELF* elf, const char* section, const char* what, uint64_t* out) {
  std::string_view text = SectionText(elf, section);
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') {
      Report(what, text, "not a decimal integer");
      return false;
    }
    // Once v is past the limit it stops growing, so a long run of digits can't wrap back into
    // range. The loop still goes on, so a later non-digit is reported as such and not as out of
    // range.
    if (v <= INT32_MAX) v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  // The loop accepts empty text without complaint, so a missing or blank section is turned down
  // here.
  if (text.empty()) {
    Report(what, text, "not a decimal integer");
    return false;
  }
  if (v > INT32_MAX) {
    Report(what, text, "out of range");
    return false;
  }
  *out = v;
  return true;
}

// A malloc copy of bytes; null (and ok) when there are none.
bool Copy(const void* data, std::size_t size, void** out) {
  *out = nullptr;
  if (size == 0) return true;
  *out = std::malloc(size);
  if (*out == nullptr) return false;
  std::memcpy(*out, data, size);
  return true;
}

// A missing or empty section counts as success with a null buffer and size 0. False means the size
// doesn't fit 32 bits or memory ran out.
bool CopySection(QDPXELF* elf, const char* name, void** out, uint32_t* size) {
  const QDPXELFSectionData s = qdpxELFGetSection(elf, name);
  if (s.data == nullptr || s.size == 0) {
    *out = nullptr;
    *size = 0;
    return true;
  }
  if (s.size > UINT32_MAX) return false;
  *size = static_cast<uint32_t>(s.size);
  return Copy(s.data, s.size, out);
}

// The local-memory image: .data, .qdpx.map.data and .qdpx.map.rodata one
// after another, each starting on a multiple of 4.
bool PackLocal(QDPXELF* elf, _qdpxkernel* k) {
  const char* const parts[] = {".data", ".qdpx.map.data", ".qdpx.map.rodata"};
  QDPXELFSectionData data[3];
  uint64_t total = 0;
  for (int i = 0; i < 3; ++i) {
    data[i] = qdpxELFGetSection(elf, parts[i]);
    // With size 0 a missing section takes no room and its null pointer never reaches memcpy.
    if (data[i].data == nullptr) data[i].size = 0;
    total += RoundUp4(data[i].size);
  }
  if (total > UINT32_MAX) return false;
  k->localSize = static_cast<uint32_t>(total);
  if (total == 0) return true;
  // Sizes 5, 0 and 6 make a 16-byte image with the first part at 0 and the last at 8. calloc
  // leaves the padding between parts zero.
  auto* image = static_cast<uint8_t*>(std::calloc(total, 1));
  if (image == nullptr) return false;
  uint64_t at = 0;
  for (const QDPXELFSectionData& d : data) {
    if (d.size != 0) std::memcpy(image + at, d.data, d.size);
    at += RoundUp4(d.size);
  }
  k->local = image;
  return true;
}

// The buffers come from malloc but the record from new, so each is released in its own way.
// Buffers that were never filled are null, which free accepts.
void FreeKernel(_qdpxkernel* k) {
  if (k == nullptr) return;
  std::free(k->image);
  std::free(k->constPool);
  std::free(k->local);
  std::free(k->instr);
  delete k;
}

// The sizes as read from the image, before Package adds its margins. StackSize keeps each at or
// below INT32_MAX.
struct Stacks {
  uint64_t rv = 0;
  uint64_t vcu = 0;
  uint64_t vpu = 0;
};

// Fills the buffers and sizes of out from elf.
bool Package(QDPXELF* elf, const Stacks& st, LinkOut* out) {
  _qdpxkernel* k = out->kernel;
  const uint64_t bss = qdpxELFGetSectionSize(elf, ".bss");
  const uint64_t heap = qdpxELFGetSectionSize(elf, ".heap");
  if (!CopySection(elf, ".text", &k->instr, &k->instrSize) ||
      !CopySection(elf, ".rodata", &k->constPool, &k->constPoolSize) || !PackLocal(elf, k)) {
    return false;
  }
  // Each term is below 2^32, so none of these sums overflows 64 bits.
  const uint64_t local = RoundUp4((((RoundUp4(k->localSize) + bss + 15) & ~uint64_t{15}) + heap));
  // Checked before the sizes are narrowed to 32 bits. With localSize 20, .bss 10 and .heap 100,
  // the first two round up to 32 and the total is 132.
  if (bss > UINT32_MAX || heap > UINT32_MAX || local > UINT32_MAX) {
    std::fprintf(stderr, "[C+I Error] local memory size is out of range\n");
    return false;
  }
  out->instrSize = k->instrSize;
  // Shares the kernel's buffer. The kernel owns it, so ciFreeLinkOut doesn't free instrBuf
  // separately.
  out->instrBuf = k->instr;
  // Each stack grows by a fifth and is then aligned, to 4 bytes here and to 128 for the other two.
  // A vpu of 100 gives 124, a vcu of 1000 gives 1280, and an rv of 1000 gives 1408 + 128 + 4096 =
  // 5632. Even at INT32_MAX the results fit in 32 bits.
  out->vpuStackSize = static_cast<uint32_t>((st.vpu + st.vpu / 5 + 4) & ~uint64_t{3});
  out->vcuStackSize = static_cast<uint32_t>((st.vcu + st.vcu / 5 + 128) & ~uint64_t{127});
  out->scalarStackSize = static_cast<uint32_t>(((st.rv + st.rv / 5 + 128 + 128) & ~uint64_t{127}) + 128 + 4096);
  out->localMemSize = static_cast<uint32_t>(local);
  out->fixedWord = kFixedWord;
  return true;
}

// Needs the image already copied into out->kernel. On failure, whatever has been attached to out
// stays there for the caller to release with ciFreeLinkOut, and the ELF handle is freed on every
// return.
bool Build(LinkOut* out) {
  ElfHandle elf(qdpxELFLoad(out->kernel->image, out->kernel->imageSize), qdpxELFFree);
  if (elf == nullptr) {
    std::fprintf(stderr, "Error: fail to load ELF\n");
    return false;
  }
  Stacks st;
  if (!StackSize(elf.get(), ".qdpx.stack.rv", "SPU", &st.rv) ||
      !StackSize(elf.get(), ".qdpx.stack.vcu", "VCU", &st.vcu) ||
      !StackSize(elf.get(), ".qdpx.stack.vpu", "VPU", &st.vpu)) {
    return false;
  }
  FuncList* funcs = ParseKernelInfo(SectionText(elf.get(), ".qdpx.kernel.info"));
  if (funcs == nullptr) return false;
  out->compileOuts = ciNewCompileOutList(1);
  auto* co = static_cast<CompileOut*>(std::calloc(1, sizeof(CompileOut)));
  // Neither co nor funcs belongs to out yet, so both are released here. A list that was made is
  // already in out and is left to it.
  if (out->compileOuts == nullptr || co == nullptr) {
    std::free(co);
    FreeFuncList(funcs);
    return false;
  }
  // From here out owns the function list through slot 0, so a failing Package needs no cleanup of
  // its own.
  co->funcs = funcs;
  out->compileOuts->slots[0] = co;
  return Package(elf.get(), st, out);
}

}  // namespace

}  // namespace qdpx_ci

extern "C" {

// Returns 1 with *out set, or 0 with *out null when out itself is given. The image is copied, so
// the caller's buffer isn't needed afterwards.
int _ciCreateKernelWithBinary(const void* image, uint32_t size, LinkOut** out) {
  if (out == nullptr) return 0;
  *out = nullptr;
  if (image == nullptr && size != 0) return 0;
  auto* link = static_cast<LinkOut*>(std::calloc(1, sizeof(LinkOut)));
  if (link == nullptr) return 0;
  bool ok = false;
  link->kernel = new (std::nothrow) _qdpxkernel{};
  if (link->kernel != nullptr && qdpx_ci::Copy(image, size, &link->kernel->image)) {
    link->kernel->imageSize = size;
    // Building uses vectors and strings, which can throw. Nothing may pass through the C
    // interface, so an exception becomes an ordinary failure.
    try {
      ok = qdpx_ci::Build(link);
    } catch (...) {
      ok = false;
    }
  }
  if (!ok) {
    ciFreeLinkOut(&link);
    return 0;
  }
  *out = link;
  return 1;
}

// Also takes a half-built output, because calloc left the unset fields null. The caller's pointer
// is cleared, so a second call does nothing.
void ciFreeLinkOut(LinkOut** out) {
  if (out == nullptr || *out == nullptr) return;
  LinkOut* l = *out;
  ciFreeCompileOutList(&l->compileOuts);
  qdpx_ci::FreeKernel(l->kernel);
  for (uint32_t i = 0; l->extraArray != nullptr && i < l->extraCount; ++i) std::free(l->extraArray[i]);
  std::free(l->extraArray);
  std::free(l->extraBuf);
  std::free(l);
  *out = nullptr;
}

// Loads a new ELF handle on each call and keeps no reference to it.
QDPXELF* ciGetLinkOutELF(LinkOut* out) {
  if (out == nullptr || out->kernel == nullptr) return nullptr;
  QDPXELF* elf = qdpxELFLoad(out->kernel->image, out->kernel->imageSize);
  if (elf == nullptr) std::fprintf(stderr, "Error: fail to load ELF\n");
  return elf;
}

uint32_t ciGetLinkOutELFSize(LinkOut* out) {
  return out == nullptr || out->kernel == nullptr ? 0 : out->kernel->imageSize;
}

// The buffer still belongs to the kernel and is valid until ciFreeLinkOut. The same holds for the
// two getters below.
CiBuffer ciGetLinkOutInstrBuf(LinkOut* out) {
  if (out == nullptr || out->kernel == nullptr) return CiBuffer{nullptr, 0};
  return CiBuffer{out->kernel->instr, out->kernel->instrSize};
}

CiBuffer ciGetLinkOutConstPool(LinkOut* out) {
  if (out == nullptr || out->kernel == nullptr) return CiBuffer{nullptr, 0};
  return CiBuffer{out->kernel->constPool, out->kernel->constPoolSize};
}

CiBuffer ciGetLinkOutLocal(LinkOut* out) {
  if (out == nullptr || out->kernel == nullptr) return CiBuffer{nullptr, 0};
  return CiBuffer{out->kernel->local, out->kernel->localSize};
}

// The numbers are copied but extraArray still points into out's memory. A null out gives all
// zeros.
LinkOutInfo ciGetLinkOutInfo(LinkOut* out) {
  LinkOutInfo info{};
  if (out == nullptr) return info;
  info.instrSize = out->instrSize;
  std::memcpy(info.reserved, out->reserved, sizeof(info.reserved));
  info.vpuStackSize = out->vpuStackSize;
  info.localMemSize = out->localMemSize;
  info.vcuStackSize = out->vcuStackSize;
  info.scalarStackSize = out->scalarStackSize;
  info.fixedWord = out->fixedWord;
  info.extraCount = out->extraCount;
  info.extraArray = out->extraArray;
  return info;
}

}  // extern "C"
