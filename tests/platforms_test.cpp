// SPDX-License-Identifier: MIT
// What a release build made for each architecture: a static binary for that
// machine, small, and loadable whatever page size the architecture's kernels
// use.
#include <algorithm>
#include <filesystem>
#include <sstream>

#include "support/heartbeat.hpp"
#include "support/scratch.hpp"

namespace hbtest {
namespace {

constexpr uintmax_t kSizeLimit = 24 * 1024;

struct Platform {
  const char* name;         // the Debian architecture, which names its build folder
  const char* elf_machine;  // as readelf names it
  unsigned long largest_page;
};

// A kernel maps segments in whole pages of its own size, so each loadable
// segment must be aligned to the largest page the architecture allows: 64 KiB
// on arm64 and ppc64le, whose kernels come with 4, 16 or 64 KiB pages.
constexpr Platform kPlatforms[] = {
    {"amd64", "Advanced Micro Devices X86-64", 4096},
    {"arm64", "AArch64", 65536},
    {"armhf", "ARM", 4096},
    {"ppc64el", "PowerPC64", 65536},
    {"s390x", "IBM S/390", 4096},
};

void PrintTo(const Platform& platform, std::ostream* out) { *out << platform.name; }

// The platforms this release build was configured for.
std::vector<Platform> built_platforms() {
  std::vector<Platform> built;
  std::istringstream names(HEARTBEAT_PLATFORMS);
  for (std::string name; std::getline(names, name, ',');) {
    for (const Platform& platform : kPlatforms) {
      if (name == platform.name) built.push_back(platform);
    }
  }
  return built;
}

std::string binary_of(const Platform& platform) {
  return std::string(HEARTBEAT_BUILD_DIR) + "/" + platform.name + "/heartbeat";
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

std::string readelf(const std::string& option, const std::string& file) {
  const RunResult result = run_command({HEARTBEAT_READELF, "-W", option, file});
  return result.status == 0 ? result.out : "(readelf failed: " + result.err + ")";
}

class PlatformBinary : public ::testing::TestWithParam<Platform> {};

TEST_P(PlatformBinary, IsBuiltForItsMachine) {
  const std::string header = readelf("-h", binary_of(GetParam()));
  EXPECT_NE(header.find(std::string("Machine:                           ") +
                        GetParam().elf_machine + "\n"),
            std::string::npos)
      << header;
}

TEST_P(PlatformBinary, IsStaticStrippedAndWithinTheSizeLimit) {
  const std::string binary = binary_of(GetParam());
  const std::string segments = readelf("-l", binary);
  EXPECT_EQ(segments.find("INTERP"), std::string::npos) << segments;
  EXPECT_EQ(segments.find("DYNAMIC"), std::string::npos) << segments;
  EXPECT_EQ(readelf("-S", binary).find(".symtab"), std::string::npos) << "not stripped";
  EXPECT_LE(std::filesystem::file_size(binary), kSizeLimit);
}

TEST_P(PlatformBinary, AlignsEverySegmentToTheLargestPage) {
  const std::string segments = readelf("-l", binary_of(GetParam()));
  int loads = 0;
  for (const std::string& line : lines_of(segments)) {
    std::istringstream fields(line);
    std::string type;
    unsigned long offset = 0;
    unsigned long address = 0;
    fields >> type;
    if (type != "LOAD") continue;
    ++loads;
    fields >> std::hex >> offset >> address;
    // The alignment is the last field, after the flags.
    const unsigned long align = std::stoul(line.substr(line.rfind(' ') + 1), nullptr, 16);
    EXPECT_GE(align, GetParam().largest_page) << line;
    EXPECT_EQ(offset % GetParam().largest_page, address % GetParam().largest_page) << line;
  }
  EXPECT_GT(loads, 0) << segments;
}

INSTANTIATE_TEST_SUITE_P(Release, PlatformBinary, ::testing::ValuesIn(built_platforms()),
                         NamedAfterField());

// The amd64 release is the very binary the native suite tests.
TEST(Release, Amd64BinaryIsTheNativeBuild) {
  const auto platforms = built_platforms();
  if (std::none_of(platforms.begin(), platforms.end(),
                   [](const Platform& p) { return std::string(p.name) == "amd64"; })) {
    GTEST_SKIP() << "amd64 is not among this build's platforms";
  }
  const std::string released = read_text(binary_of(kPlatforms[0]));
  EXPECT_FALSE(released.empty());
  EXPECT_EQ(released, read_text(HEARTBEAT_BINARY));
}

}  // namespace
}  // namespace hbtest
