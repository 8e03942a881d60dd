// SPDX-License-Identifier: MIT
// What the repository says of itself agrees with the build: every tracked file
// that names a version, the description, the interval or a list of the
// architectures names the build's own, every pinned image digest is the
// recorded release's, and CI runs the README's test command word for word.

#include <gmock/gmock.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string_view>

#include "src/interval.hpp"
#include "support/architectures.hpp"
#include "support/heartbeat.hpp"
#include "support/release_record.hpp"

namespace hbtest {
namespace {

using ::testing::HasSubstr;

std::string source_file(const std::string& path) {
  return read_text(std::string(HEARTBEAT_SOURCE_DIR) + "/" + path);
}

std::string first_line_of(const std::string& text) { return text.substr(0, text.find('\n')); }

struct VersionCase {
  const char* name;
  const char* path;
  std::string expected;  // the text that names the version in that file
};
void PrintTo(const VersionCase& param, std::ostream* out) { *out << param.name; }

class VersionIsTheProjects : public ::testing::TestWithParam<VersionCase> {};

TEST_P(VersionIsTheProjects, Named) {
  EXPECT_THAT(source_file(GetParam().path), HasSubstr(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(
    Files, VersionIsTheProjects,
    ::testing::Values(
        VersionCase{"changelog", "packaging/deb/changelog", "heartbeat (" HEARTBEAT_VERSION ") "},
        VersionCase{"manual_header", "man/heartbeat.1", "\"heartbeat " HEARTBEAT_VERSION "\""},
        VersionCase{"manual_copyright", "man/heartbeat.1", "\n" HEARTBEAT_VERSION ", which is"},
        VersionCase{"pod_example", "examples/pod.yaml", "image: heartbeat:" HEARTBEAT_VERSION "\n"},
        VersionCase{"overprovisioning_example", "examples/overprovisioning.yaml",
                    "image: heartbeat:" HEARTBEAT_VERSION "\n"},
        VersionCase{"compose_example", "examples/compose.yaml",
                    "image: heartbeat:" HEARTBEAT_VERSION "\n"},
        VersionCase{"readme", "README.md", "This is heartbeat " HEARTBEAT_VERSION ","}),
    [](const auto& info) { return std::string(info.param.name); });

// The newest changelog entry is the release the build makes; an older one
// further down may name any version.
TEST(Changelog, NewestEntryIsThisVersion) {
  EXPECT_EQ(first_line_of(source_file("packaging/deb/changelog")),
            "heartbeat (" HEARTBEAT_VERSION ") unstable; urgency=medium");
}

std::string last_line_of(const std::string& text) {
  const std::string trimmed = text.substr(0, text.find_last_not_of('\n') + 1);
  return trimmed.substr(trimmed.rfind('\n') + 1);
}

// A text file of the repository, by its path from the root.
struct TrackedFile {
  std::string path;
  std::vector<std::string> lines;
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> split_at_nul(const std::string& text) {
  std::vector<std::string> parts;
  for (size_t start = 0, end; start < text.size(); start = end + 1) {
    end = text.find('\0', start);
    if (end == std::string::npos) end = text.size();
    parts.push_back(text.substr(start, end - start));
  }
  return parts;
}

// Every file of a tree without git (a release tarball), leaving out build
// folders (they hold a CMakeCache.txt), hidden folders and npm's packages.
std::vector<std::string> walked_paths() {
  namespace fs = std::filesystem;
  const fs::path root = HEARTBEAT_SOURCE_DIR;
  std::vector<std::string> paths;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::end(it); ++it) {
    const std::string name = it->path().filename().string();
    if (it->is_directory()) {
      if (name.front() == '.' || name == "node_modules" ||
          fs::exists(it->path() / "CMakeCache.txt")) {
        it.disable_recursion_pending();
      }
    } else if (it->is_regular_file()) {
      paths.push_back(fs::relative(it->path(), root).string());
    }
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

// Every text file git tracks, or of the tree where git or its history is
// missing. Binary files (any NUL byte) are left out.
const std::vector<TrackedFile>& tracked_files() {
  static const std::vector<TrackedFile> files = [] {
    std::vector<std::string> paths;
    if (*HEARTBEAT_GIT != '\0') {
      const RunResult listed =
          run_command({HEARTBEAT_GIT, "-C", HEARTBEAT_SOURCE_DIR, "ls-files", "-z"});
      if (listed.status == 0) paths = split_at_nul(listed.out);
    }
    if (paths.empty()) paths = walked_paths();
    std::vector<TrackedFile> read;
    for (const std::string& path : paths) {
      // A tracked file deleted in the working tree has nothing to check.
      if (!std::filesystem::is_regular_file(std::string(HEARTBEAT_SOURCE_DIR) + "/" + path))
        continue;
      const std::string text = source_file(path);
      if (text.find('\0') != std::string::npos) continue;
      read.push_back({path, lines_of(text)});
    }
    return read;
  }();
  return files;
}

std::string where(const TrackedFile& file, size_t index) {
  return file.path + ":" + std::to_string(index + 1);
}

std::string lowercase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Files that record the past: the changelog's older entries keep the
// version, the description and the wording of their day (its newest entry
// is checked below), and the release record its release's version and
// architectures (checked against the pins below).
bool is_history(const TrackedFile& file) {
  return file.path == "packaging/deb/changelog" || file.path == kReleaseRecordPath;
}

TEST(TrackedFiles, AreFound) {
  ASSERT_GT(tracked_files().size(), 10u);
  EXPECT_TRUE(std::any_of(tracked_files().begin(), tracked_files().end(),
                          [](const TrackedFile& file) { return file.path == "CMakeLists.txt"; }));
}

// Versions of other software that files name on purpose. Any other x.y.z in
// a tracked file is the release's own, so that a bump of the project's
// version in CMakeLists.txt fails here on every copy it does not reach.
struct OtherVersion {
  const char* version;
  const char* what;
};
constexpr OtherVersion kOtherVersions[] = {
    {"3.10.2", "the pause container the pod benchmark builds as a peer"},
    {"0.1.7", "catatonit, measured beside heartbeat"},
    {"6.18.44", "the kernel the figures were measured on"},
    {"1.6.20", "Debian 12's containerd"},
    {"1.1.5", "Debian 12's runc"},
    {"1.2.0", "the first runc that knows riscv64's seccomp name"},
};

bool is_other_version(const std::string& version) {
  return std::any_of(std::begin(kOtherVersions), std::end(kOtherVersions),
                     [&](const OtherVersion& other) { return version == other.version; });
}

// npm's own files pin the versions of the packages the checks run with.
bool is_npm_metadata(const std::string& path) {
  const std::string name = std::filesystem::path(path).filename().string();
  return name == "package.json" || name == "package-lock.json";
}

TEST(Version, EveryTrackedFileNamesTheProjects) {
  static const std::regex kVersion(R"((^|[^0-9.])(\d+\.\d+\.\d+)(?![0-9]|\.\d))");
  for (const TrackedFile& file : tracked_files()) {
    if (is_npm_metadata(file.path) || is_history(file)) continue;
    for (size_t i = 0; i < file.lines.size(); ++i) {
      const std::string& line = file.lines[i];
      for (auto it = std::sregex_iterator(line.begin(), line.end(), kVersion);
           it != std::sregex_iterator(); ++it) {
        const std::string version = (*it)[2];
        if (version == HEARTBEAT_VERSION || is_other_version(version)) continue;
        // The pinned release is the recorded one, older than a version just set.
        if (line.find("Pin heartbeat " + version) != std::string::npos &&
            version == read_release_record().version) {
          continue;
        }
        ADD_FAILURE() << where(file, i) << " names version " << version << ", not the project's "
                      << HEARTBEAT_VERSION << " (CMakeLists.txt); another program's version "
                      << "belongs in kOtherVersions:\n"
                      << line;
      }
    }
  }
}

// The description (CMakeLists.txt) is generated into the package, the image
// and the bills of materials; a document that quotes it quotes it whole. A
// line is a quote when it holds the description's first three words.
TEST(Description, EveryQuoteIsTheProjects) {
  std::string description = lowercase(HEARTBEAT_DESCRIPTION);
  for (const char* article : {"an ", "a ", "the "}) {
    if (description.rfind(article, 0) == 0) description.erase(0, std::string(article).size());
  }
  size_t three_words = 0;
  for (int words = 0; words < 3 && three_words != std::string::npos; ++words) {
    three_words = description.find(' ', three_words + 1);
  }
  const std::string opening = description.substr(0, three_words);
  for (const TrackedFile& file : tracked_files()) {
    if (is_history(file)) continue;
    for (size_t i = 0; i < file.lines.size(); ++i) {
      const std::string line = lowercase(file.lines[i]);
      if (line.find(opening) == std::string::npos) continue;
      EXPECT_THAT(line, HasSubstr(description))
          << where(file, i) << " quotes the description otherwise than CMakeLists.txt";
    }
  }
}

// The word each interval the program may have goes by in prose. A file that
// names an interval names the program's: changing the interval fails here
// on every file that still says the old one.
struct IntervalWording {
  int64_t ns;
  const char* word;  // also matched as <word>s and <word>ly
};
constexpr IntervalWording kIntervalWordings[] = {
    {3'600'000'000'000, "hour"},
};

// This file's path from the root of the sources.
std::string this_file() {
  return std::filesystem::relative(__FILE__, HEARTBEAT_SOURCE_DIR).string();
}

TEST(IntervalWording, EveryTrackedFileNamesTheProgramsInterval) {
  const auto own = std::find_if(
      std::begin(kIntervalWordings), std::end(kIntervalWordings),
      [](const IntervalWording& w) { return w.ns == heartbeat::kHeartbeatIntervalNs; });
  ASSERT_NE(own, std::end(kIntervalWordings))
      << "no wording for the interval of " << heartbeat::kHeartbeatIntervalNs
      << " ns (src/interval.hpp) in kIntervalWordings";
  for (const IntervalWording& other : kIntervalWordings) {
    if (&other == own) continue;
    const std::regex word(std::string(R"(\b)") + other.word + R"((s|ly)?\b)", std::regex::icase);
    for (const TrackedFile& file : tracked_files()) {
      // This file names every wording in the table above.
      if (is_history(file) || file.path == this_file()) continue;
      for (size_t i = 0; i < file.lines.size(); ++i) {
        if (!std::regex_search(file.lines[i], word)) continue;
        ADD_FAILURE() << where(file, i) << " says \"" << other.word << "\", but the interval is a "
                      << own->word << " (src/interval.hpp):\n"
                      << file.lines[i];
      }
    }
  }
}

// A paragraph (lines up to a blank one) with its first line's index.
struct Paragraph {
  size_t first;
  std::string text;
};

std::vector<Paragraph> paragraphs_of(const TrackedFile& file) {
  std::vector<Paragraph> paragraphs;
  for (size_t i = 0; i < file.lines.size(); ++i) {
    if (file.lines[i].find_first_not_of(" \t") == std::string::npos) continue;
    if (i == 0 || file.lines[i - 1].find_first_not_of(" \t") == std::string::npos) {
      paragraphs.push_back({i, ""});
    }
    paragraphs.back().text += file.lines[i] + "\n";
  }
  return paragraphs;
}

// An architecture by its Debian or its OCI name, as a word of its own.
std::regex name_pattern(const Architecture& architecture) {
  return std::regex(std::string("(^|[^A-Za-z0-9_])(") + architecture.name + "|" +
                    architecture.oci_architecture + ")($|[^A-Za-z0-9_])");
}

constexpr const char* kCountWords[] = {"zero",  "one",   "two",  "three", "four",   "five",  "six",
                                       "seven", "eight", "nine", "ten",   "eleven", "twelve"};

// Every number of architectures a paragraph gives ("five platforms", or "all
// five" where it speaks of architectures).
std::vector<size_t> counts_in(const std::string& paragraph) {
  static const std::regex kCounted(
      R"(\b(\w+)\s+(platforms|architectures|manifests)\b|\ball\s+(\w+)\b)", std::regex::icase);
  const bool about_architectures = lowercase(paragraph).find("architecture") != std::string::npos;
  std::vector<size_t> counts;
  for (auto it = std::sregex_iterator(paragraph.begin(), paragraph.end(), kCounted);
       it != std::sregex_iterator(); ++it) {
    const bool after_all = (*it)[3].matched;
    if (after_all && !about_architectures) continue;
    const std::string word = lowercase(after_all ? (*it)[3] : (*it)[1]);
    for (size_t n = 0; n < std::size(kCountWords); ++n) {
      if (word == kCountWords[n]) counts.push_back(n);
    }
  }
  return counts;
}

// The release preset's HEARTBEAT_PLATFORMS is the one list of architectures:
// a paragraph that lists three or more of them lists all, and one that counts
// them counts them all, so that a new architecture fails here on every list
// it is missing from.
TEST(Architectures, EveryListNamesThemAll) {
  const size_t all = std::size(kArchitectures);
  std::vector<std::regex> patterns;
  for (const Architecture& architecture : kArchitectures) {
    patterns.push_back(name_pattern(architecture));
  }
  for (const TrackedFile& file : tracked_files()) {
    // This file gives examples of counts.
    if (is_npm_metadata(file.path) || is_history(file) || file.path == this_file()) continue;
    for (const Paragraph& paragraph : paragraphs_of(file)) {
      std::string missing;
      size_t named = 0;
      for (size_t a = 0; a < all; ++a) {
        if (std::regex_search(paragraph.text, patterns[a])) {
          ++named;
        } else {
          missing += std::string(" ") + kArchitectures[a].name;
        }
      }
      if (named >= 3 && named < all) {
        ADD_FAILURE() << where(file, paragraph.first) << " lists architectures without" << missing
                      << ":\n"
                      << paragraph.text;
      }
      for (const size_t count : counts_in(paragraph.text)) {
        EXPECT_EQ(count, all) << where(file, paragraph.first)
                              << " counts the architectures otherwise than CMakePresets.json:\n"
                              << paragraph.text;
      }
    }
  }
}

// The documents that pin heartbeat's image by digest. They pin the latest
// release, as its release step recorded it (packaging/release-record.sh
// writes the record and these pins together); the release suite proves the
// record is what its commit builds.
constexpr const char* kPinningDocuments[] = {"README.md", "docs/containers.md"};

bool pins_images(const std::string& path) {
  return std::find(std::begin(kPinningDocuments), std::end(kPinningDocuments), path) !=
         std::end(kPinningDocuments);
}

// Counts the pins of `file` that `pattern` finds, failing those whose
// captured value is not `expected`, and every one outside kPinningDocuments.
size_t check_pins(const TrackedFile& file, const std::regex& pattern, const std::string& expected,
                  const std::string& what) {
  size_t pins = 0;
  for (size_t i = 0; i < file.lines.size(); ++i) {
    const std::string& line = file.lines[i];
    for (auto it = std::sregex_iterator(line.begin(), line.end(), pattern);
         it != std::sregex_iterator(); ++it) {
      ++pins;
      if (!pins_images(file.path)) {
        ADD_FAILURE() << where(file, i) << " pins " << (*it)[1] << "; only README.md and "
                      << "docs/containers.md pin heartbeat (kPinningDocuments), to the release "
                      << kReleaseRecordPath << " records:\n"
                      << line;
      } else if ((*it)[1] != expected) {
        ADD_FAILURE() << where(file, i) << " pins " << (*it)[1] << ", but " << kReleaseRecordPath
                      << " records " << what << " " << expected
                      << " (the release checklist in docs/release.md re-pins):\n"
                      << line;
      }
    }
  }
  return pins;
}

TEST(PinnedDigest, IsTheRecordedReleasesIndex) {
  const ReleaseRecord record = read_release_record();
  ASSERT_TRUE(std::regex_match(record.index, std::regex("sha256:[0-9a-f]{64}")))
      << kReleaseRecordPath << " records no index digest";
  for (const TrackedFile& file : tracked_files()) {
    if (file.path == kReleaseRecordPath) continue;
    const size_t pins =
        check_pins(file, std::regex("@(sha256:[0-9a-f]{64})"), record.index, "the index as");
    if (pins_images(file.path)) {
      EXPECT_GT(pins, 0u) << file.path << " pins no digest";
    }
  }
}

TEST(PinnedDigest, IsForTheRecordedVersion) {
  const ReleaseRecord record = read_release_record();
  ASSERT_FALSE(record.version.empty()) << kReleaseRecordPath << " records no version";
  for (const TrackedFile& file : tracked_files()) {
    const size_t pins = check_pins(file, std::regex(R"(Pin heartbeat (\d+\.\d+\.\d+))"),
                                   record.version, "the version as");
    if (pins_images(file.path)) {
      EXPECT_GT(pins, 0u) << file.path << " says of no version \"Pin heartbeat <version>\"";
    }
  }
}

TEST(Readme, TestCommandIsWhatCiRuns) {
  const std::string command = last_line_of(source_file(".ci/run"));
  EXPECT_THAT(source_file("README.md"), HasSubstr("```sh\n" + command + "\n```\n"));
}

}  // namespace
}  // namespace hbtest
