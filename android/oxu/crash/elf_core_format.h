// The 64-bit ELF core file the core dump writes: file header, program
// headers, notes and the per-thread and per-process note records, all
// little-endian with fixed-width fields. The register block of a thread's
// status note is the architecture's (core_arch.h).
#ifndef OXU_ELF_CORE_FORMAT_H_
#define OXU_ELF_CORE_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

inline constexpr uint16_t kElfCoreType = 4;  // ET_CORE
inline constexpr uint32_t kPtLoad = 1;
inline constexpr uint32_t kPtNote = 4;
inline constexpr uint32_t kNtPrstatus = 1;
inline constexpr uint32_t kNtPrpsinfo = 3;
inline constexpr uint32_t kNtAuxv = 6;
inline constexpr uint32_t kPfExecute = 1, kPfWrite = 2, kPfRead = 4;
inline constexpr uint64_t kCorePage = 4096;

struct __attribute__((packed)) oxd_elf64_header {
  uint8_t ident[16];
  uint16_t type;
  uint16_t machine;
  uint32_t version;
  uint64_t entry;
  uint64_t phoff;
  uint64_t shoff;
  uint32_t flags;
  uint16_t ehsize;
  uint16_t phentsize;
  uint16_t phnum;
  uint16_t shentsize;
  uint16_t shnum;
  uint16_t shstrndx;
};
static_assert(sizeof(oxd_elf64_header) == 64, "ELF header is 64 bytes");
static_assert(offsetof(oxd_elf64_header, phoff) == 32, "program header offset");
static_assert(offsetof(oxd_elf64_header, phnum) == 56, "program header count");

struct __attribute__((packed)) oxd_elf64_phdr {
  uint32_t type;
  uint32_t flags;
  uint64_t offset;
  uint64_t vaddr;
  uint64_t paddr;
  uint64_t filesz;
  uint64_t memsz;
  uint64_t align;
};
static_assert(sizeof(oxd_elf64_phdr) == 56, "program header is 56 bytes");

// Process information note (NT_PRPSINFO), 136 bytes.
struct __attribute__((packed)) oxd_elf_prpsinfo {
  uint8_t state;
  char sname;
  uint8_t zombie;
  int8_t nice;
  uint32_t pad;
  uint64_t flag;
  uint32_t uid;
  uint32_t gid;
  int32_t pid;
  int32_t ppid;
  int32_t pgrp;
  int32_t sid;
  char fname[16];
  char psargs[80];
};
static_assert(sizeof(oxd_elf_prpsinfo) == 136, "process information is 136 bytes");
static_assert(offsetof(oxd_elf_prpsinfo, fname) == 40, "program name offset");

// The fixed head of a thread status note (NT_PRSTATUS); the registers
// follow at byte 112, then a 4-byte "floating point valid" word, padded to
// 8 bytes.
struct __attribute__((packed)) oxd_elf_prstatus_head {
  int32_t signo;
  int32_t code;
  int32_t errno_value;
  int16_t cursig;
  uint16_t pad;
  uint64_t sigpend;
  uint64_t sighold;
  int32_t pid;
  int32_t ppid;
  int32_t pgrp;
  int32_t sid;
  uint64_t times[8];  // user, system, children's user and system: seconds, microseconds
};
static_assert(sizeof(oxd_elf_prstatus_head) == 112, "thread status head is 112 bytes");
static_assert(offsetof(oxd_elf_prstatus_head, pid) == 32, "thread id offset");

// The ELF header of a core of machine with phnum program headers.
oxd_elf64_header oxd_core_elf_header(uint16_t machine, uint16_t phnum);

// One note: namesz, descsz, type, the name with its NUL and the descriptor,
// each padded with zeros to a multiple of 4.
std::string oxd_core_note(std::string_view name, uint32_t type, std::string_view desc);
// Its size without building it.
size_t oxd_core_note_size(std::string_view name, size_t desc_size);

#endif  // OXU_ELF_CORE_FORMAT_H_
