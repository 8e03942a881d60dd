// SPDX-License-Identifier: MIT
// Makes the GNU_RELRO range read-only at start.
#include "relro.hpp"

#include <elf.h>
#include <link.h>
#include <stdint.h>
#include <sys/auxv.h>
#include <sys/mman.h>

namespace heartbeat {
namespace {

struct AddressRange {
  uintptr_t begin;
  uintptr_t end;
};

// The program headers as loaded, from the auxiliary vector the kernel passed.
struct ProgramHeaders {
  const ElfW(Phdr) * first;
  size_t count;
};

ProgramHeaders loaded_program_headers() {
  // The auxiliary vector is the kernel's description of this very program;
  // the integer it gives for the headers is their address.
  // NOLINTNEXTLINE(performance-no-int-to-ptr,cppcoreguidelines-pro-type-reinterpret-cast)
  const auto* first = reinterpret_cast<const ElfW(Phdr)*>(getauxval(AT_PHDR));
  return {first, static_cast<size_t>(getauxval(AT_PHNUM))};
}

// A fixed-address program is loaded where its headers say; a position-
// independent one is shifted by where its own header table landed.
uintptr_t load_bias(const ProgramHeaders& headers) {
  for (size_t i = 0; i < headers.count; ++i) {
    const ElfW(Phdr)& header = headers.first[i];
    if (header.p_type == PT_PHDR) {
      // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast)
      return reinterpret_cast<uintptr_t>(headers.first) - header.p_vaddr;
    }
  }
  return 0;
}

// Whole pages only: the linker lays the range out to end on a page boundary,
// and a page it shares at its start holds nothing written later.
AddressRange relro_pages(const ProgramHeaders& headers, uintptr_t page_size) {
  const uintptr_t bias = load_bias(headers);
  for (size_t i = 0; i < headers.count; ++i) {
    const ElfW(Phdr)& header = headers.first[i];
    if (header.p_type == PT_GNU_RELRO) {
      const uintptr_t begin = bias + header.p_vaddr;
      const uintptr_t end = begin + header.p_memsz;
      return {begin & ~(page_size - 1), end & ~(page_size - 1)};
    }
  }
  return {0, 0};
}

}  // namespace

void make_relocations_read_only() {
  const ProgramHeaders headers = loaded_program_headers();
  const AddressRange range = relro_pages(headers, getauxval(AT_PAGESZ));
  if (headers.first == nullptr || range.end <= range.begin) {
    return;
  }
  // A failure leaves the range writable, as it was; the program works the
  // same either way, so there is nothing to do about it.
  // NOLINTNEXTLINE(performance-no-int-to-ptr,cppcoreguidelines-pro-type-reinterpret-cast)
  (void)mprotect(reinterpret_cast<void*>(range.begin), range.end - range.begin, PROT_READ);
}

}  // namespace heartbeat
