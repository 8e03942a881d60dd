// SPDX-License-Identifier: MIT
#pragma once

#include <linux/audit.h>
#include <stdint.h>

#include <ostream>
#include <string>
#include <string_view>

namespace hbtest {

// What the build knows of one architecture, as its toolchain file
// (cmake/toolchains/<name>.cmake) states it.
struct Architecture {
  const char* name;         // the Debian architecture, which names its build folder
  const char* elf_machine;  // as readelf names it
  unsigned long largest_page;
  const char* oci_architecture;
  const char* oci_variant;           // empty where OCI names none
  const char* seccomp_architecture;  // libseccomp's name, as the profile's archMap lists it
  bool pause_is_ppoll;               // no pause call there: the C library's pause() polls
  uint32_t audit_architecture;       // AUDIT_ARCH_*: what a seccomp filter sees its calls as
};

inline void PrintTo(const Architecture& architecture, std::ostream* out) {
  *out << architecture.name;
}

// os/architecture[/variant], as an image index names a platform.
inline std::string oci_platform(const Architecture& architecture) {
  std::string name = std::string("linux/") + architecture.oci_architecture;
  if (*architecture.oci_variant != '\0') name += std::string("/") + architecture.oci_variant;
  return name;
}

// Every architecture the release preset builds, in its order.
inline constexpr Architecture kArchitectures[] = {
#include "architectures.inc"
};

// The entry for a Debian architecture name, or nullptr for one the release
// does not build.
constexpr const Architecture* architecture_named(std::string_view name) {
  for (const Architecture& architecture : kArchitectures) {
    if (name == architecture.name) return &architecture;
  }
  return nullptr;
}

}  // namespace hbtest
