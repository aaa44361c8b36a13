// The on-disk header structures of the two ELF classes and their conversion
// between the file's byte order and the host's.
#ifndef QDPX_ELF_SRC_ELF_IMAGE_TYPES_H_
#define QDPX_ELF_SRC_ELF_IMAGE_TYPES_H_

#include <elf.h>

#include <cstdint>

namespace elfimage {

// Lets one template serve both ELF classes: code takes Elf32Types or Elf64Types as its parameter
// and gets the header structs that go together. Headers are filled in host order and go through
// the matching Swap function only when the file's encoding differs from kHostEncoding. The swap
// has to come last, since afterwards the fields no longer hold usable host values.
struct Elf32Types {
  static constexpr unsigned char kClass = ELFCLASS32;
  using Ehdr = Elf32_Ehdr;
  using Shdr = Elf32_Shdr;
  using Phdr = Elf32_Phdr;
  using Word = uint32_t;  // the width of addresses, offsets and sizes
};
struct Elf64Types {
  static constexpr unsigned char kClass = ELFCLASS64;
  using Ehdr = Elf64_Ehdr;
  using Shdr = Elf64_Shdr;
  using Phdr = Elf64_Phdr;
  using Word = uint64_t;
};

// The structs are copied to the file as raw bytes, so their sizes must be exactly the on-disk
// ones.
static_assert(sizeof(Elf32_Ehdr) == 52 && sizeof(Elf32_Shdr) == 40 && sizeof(Elf32_Phdr) == 32, "ELF32 layout");
static_assert(sizeof(Elf64_Ehdr) == 64 && sizeof(Elf64_Shdr) == 64 && sizeof(Elf64_Phdr) == 56, "ELF64 layout");

constexpr unsigned char kHostEncoding =
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;

template <typename T>
void SwapField(T& v) {
  // A size other than 2, 4 or 8 leaves the value as it is. A two-byte 0x0102 becomes 0x0201.
  if constexpr (sizeof(T) == 2) {
    v = static_cast<T>(__builtin_bswap16(static_cast<uint16_t>(v)));
  } else if constexpr (sizeof(T) == 4) {
    v = static_cast<T>(__builtin_bswap32(static_cast<uint32_t>(v)));
  } else if constexpr (sizeof(T) == 8) {
    v = static_cast<T>(__builtin_bswap64(static_cast<uint64_t>(v)));
  }
}

// Swapping is its own inverse: the same call converts in both directions.
template <typename Ehdr>
void SwapEhdr(Ehdr& h) {
  // e_ident is left out: it is an array of single bytes and has no byte order.
  SwapField(h.e_type), SwapField(h.e_machine), SwapField(h.e_version), SwapField(h.e_entry);
  SwapField(h.e_phoff), SwapField(h.e_shoff), SwapField(h.e_flags), SwapField(h.e_ehsize);
  SwapField(h.e_phentsize), SwapField(h.e_phnum), SwapField(h.e_shentsize), SwapField(h.e_shnum);
  SwapField(h.e_shstrndx);
}
template <typename Shdr>
void SwapShdr(Shdr& h) {
  SwapField(h.sh_name), SwapField(h.sh_type), SwapField(h.sh_flags), SwapField(h.sh_addr);
  SwapField(h.sh_offset), SwapField(h.sh_size), SwapField(h.sh_link), SwapField(h.sh_info);
  SwapField(h.sh_addralign), SwapField(h.sh_entsize);
}
template <typename Phdr>
void SwapPhdr(Phdr& h) {
  // Fields are named one by one because p_flags sits at a different place in the two classes.
  SwapField(h.p_type), SwapField(h.p_flags), SwapField(h.p_offset), SwapField(h.p_vaddr);
  SwapField(h.p_paddr), SwapField(h.p_filesz), SwapField(h.p_memsz), SwapField(h.p_align);
}

}  // namespace elfimage

#endif  // QDPX_ELF_SRC_ELF_IMAGE_TYPES_H_
