// SPDX-License-Identifier: MIT
// What the repository says of itself agrees with the build: every tracked file
// that names a version, the description, the interval, a figure the program
// promises or a list of the architectures names the build's own, every place
// that names only one or two of the architectures is one that
// docs/release.md's Adding an architecture lists, every pinned image digest
// is the recorded release's, and CI runs the README's test command word for
// word.

#include <gmock/gmock.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string_view>

#include "src/interval.hpp"
#include "src/output.hpp"
#include "src/pause_fallback.hpp"
#include "src/report.hpp"
#include "src/report_stack.h"
#include "src/timed_wait.hpp"
#include "support/architectures.hpp"
#include "support/heartbeat.hpp"
#include "support/release_record.hpp"
#include "support/size_limit.hpp"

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

// A file's text as one run of prose, so that a figure and the words around it
// are found across the lines of a paragraph or a comment: each line without
// its indent and comment marks, joined by a space, a blank line kept as a
// line break; every character remembers its line.
struct Prose {
  std::string text;
  std::vector<size_t> line_of;
};

Prose prose_of(const TrackedFile& file) {
  static const std::regex kLeadingMarks(R"(^\s*(//+|/?\*+|#+|\.\\")?\s*)");
  Prose prose;
  for (size_t i = 0; i < file.lines.size(); ++i) {
    const std::string line = std::regex_replace(file.lines[i], kLeadingMarks, "",
                                                std::regex_constants::format_first_only);
    const std::string joined = (line.empty() ? "\n" : line) + " ";
    prose.text += joined;
    prose.line_of.insert(prose.line_of.end(), joined.size(), i);
  }
  return prose;
}

// The words around [begin, end) of `text`: its sentence, up to a full stop
// before a space, a table's cell border or a blank line on either side, and
// no further than kNearby characters, as code has no full stops.
constexpr size_t kNearby = 80;

std::string words_around(const std::string& text, size_t begin, size_t end) {
  static const std::regex kBorder(R"(\. |\||\n)");
  size_t first = begin > kNearby ? begin - kNearby : 0;
  const auto before = text.begin() + static_cast<long>(first);
  for (auto it = std::sregex_iterator(before, text.begin() + static_cast<long>(begin), kBorder);
       it != std::sregex_iterator(); ++it) {
    first = static_cast<size_t>(before - text.begin() + it->position() + it->length());
  }
  const size_t limit = std::min(text.size(), end + kNearby);
  std::smatch after;
  const bool bordered = std::regex_search(text.begin() + static_cast<long>(end),
                                          text.begin() + static_cast<long>(limit), after, kBorder);
  const size_t last = bordered ? end + static_cast<size_t>(after.position()) : limit;
  return text.substr(first, last - first);
}

// A quantity as prose writes it: a number (in digits, or "a"/"one" to "ten"),
// then its unit, as in "2 s", the manual's "2\~s", "2 seconds", "a second",
// "two-second". Its two groups are the number and the unit.
constexpr const char* kQuantity =
    R"((\d+(?:\.\d+)?|an?|one|two|three|four|five|six|seven|eight|nine|ten)(?:\s|\\?-|\\~|\\ )*)"
    R"((ms|milliseconds?|s|secs?|seconds?|KiB)\b)";

constexpr const char* kNumberWords[] = {"zero", "one",   "two",   "three", "four", "five",
                                        "six",  "seven", "eight", "nine",  "ten"};

double number_of(std::string word) {
  word = lowercase(word);
  if (word == "a" || word == "an") return 1;
  for (size_t n = 0; n < std::size(kNumberWords); ++n) {
    if (word == kNumberWords[n]) return static_cast<double>(n);
  }
  return std::stod(word);
}

constexpr int64_t kNsPerSecond = 1'000'000'000;
constexpr int64_t kNsPerMillisecond = 1'000'000;
constexpr int64_t kBytesPerKib = 1024;

// Nanoseconds for a time, bytes for a size.
double value_of(const std::string& number, const std::string& unit) {
  const std::string u = lowercase(unit);
  const int64_t scale = u == "kib"                              ? kBytesPerKib
                        : u == "ms" || u.rfind("milli", 0) == 0 ? kNsPerMillisecond
                                                                : kNsPerSecond;
  return number_of(number) * static_cast<double>(scale);
}

// A figure as the manual would say it, in the largest unit it is a whole
// number of.
std::string spoken(int64_t value, bool is_size) {
  if (is_size) return std::to_string(value / kBytesPerKib) + " KiB";
  if (value % kNsPerSecond == 0) return std::to_string(value / kNsPerSecond) + " s";
  return std::to_string(value / kNsPerMillisecond) + " ms";
}

// A figure's name in a sentence: "report deadline" for report_deadline.
std::string in_words(std::string name) {
  std::replace(name.begin(), name.end(), '_', ' ');
  return name;
}

// A figure the program promises, defined once, and how prose mentions it:
// `mention` is a pattern in which {Q} stands for the quantity (each of its
// alternatives holds one), and `topic` one that the words around the mention
// must also hold, which tells this figure from other quantities said the same
// way. A tracked file that mentions it says the build's own, so that changing
// the constant fails here on every place that still says the old one.
struct PromisedFigure {
  const char* name;
  int64_t value;  // nanoseconds, or bytes for a size
  bool is_size;
  const char* defined_in;
  const char* mention;
  const char* topic;
};

constexpr PromisedFigure kPromisedFigures[] = {
    {"report_deadline", heartbeat::kReportDeadlineSeconds* kNsPerSecond, false, "src/report.hpp",
     R"({Q} deadline|deadline of {Q}|not taken after {Q})", R"(report)"},
    {"first_back_off", heartbeat::kFirstBackOffNs, false, "src/output.hpp", R"(doubles? from {Q})",
     R"(sleep|retr|back.?off)"},
    {"longest_back_off", heartbeat::kLongestBackOffNs, false, "src/output.hpp",
     R"(doubles? from .{1,20}? up to {Q}|at most {Q} after there is room)",
     R"(sleep|retr|back.?off|room)"},
    // The stripped binary's size, told from the other sizes of the same
    // tables and paragraphs by the words of its sentence or its cell.
    {"size_limit", hbtest::kSizeLimitKib* kBytesPerKib, true, "tests/support/size_limit.hpp",
     R"((?:at most|≤|<=|no more than) {Q})", R"(static|stripped|binary)"},
    // A reading of the uptime's whole seconds may be up to one unit ahead of
    // the time that has passed, and one unit more is waited for.
    {"uptime_lateness", 2 * heartbeat::kUptimeUnitNs, false, "src/timed_wait.hpp",
     R"(up to {Q} (?:late|long))", R"(uptime|sysinfo|whole seconds)"},
    {"shortest_real_wait", heartbeat::kShortestRealWaitNs, false, "src/pause_fallback.hpp",
     R"(within {Q} of starting)", R"(wait|sleep)"},
    {"report_stack", HEARTBEAT_REPORT_STACK_BYTES, true, "src/report_stack.h",
     R"(signal stack of its own \({Q}|{Q} signal stack)", R"(report)"},
};
void PrintTo(const PromisedFigure& param, std::ostream* out) { *out << param.name; }

std::regex mention_pattern(const PromisedFigure& figure) {
  static const std::regex kPlaceholder(R"(\{Q\})");
  return std::regex(std::regex_replace(figure.mention, kPlaceholder, kQuantity), std::regex::icase);
}

class PromisedFigureIsTheBuilds : public ::testing::TestWithParam<PromisedFigure> {};

TEST_P(PromisedFigureIsTheBuilds, InEveryTrackedFile) {
  const PromisedFigure& figure = GetParam();
  const std::regex mention = mention_pattern(figure);
  const std::regex topic(figure.topic, std::regex::icase);
  const std::string own = spoken(figure.value, figure.is_size);
  size_t found = 0;
  for (const TrackedFile& file : tracked_files()) {
    if (is_history(file)) continue;
    const Prose prose = prose_of(file);
    for (auto it = std::sregex_iterator(prose.text.begin(), prose.text.end(), mention);
         it != std::sregex_iterator(); ++it) {
      const std::smatch& match = *it;
      const auto begin = static_cast<size_t>(match.position());
      if (!std::regex_search(words_around(prose.text, begin, begin + match.length()), topic)) {
        continue;
      }
      ++found;
      // The quantity of the alternative that matched: the first pair of groups.
      size_t group = 1;
      while (!match[group].matched) group += 2;
      const double said = value_of(match[group], match[group + 1]);
      if (said == static_cast<double>(figure.value)) continue;
      const size_t line = prose.line_of[begin];
      ADD_FAILURE() << where(file, line) << " says \"" << match.str() << "\" for the "
                    << in_words(figure.name) << ", but it is " << own << " (" << figure.defined_in
                    << "):\n"
                    << file.lines[line];
    }
  }
  EXPECT_GT(found, 0U) << "no tracked file mentions the " << in_words(figure.name) << " (" << own
                       << "): its pattern has gone stale";
}

INSTANTIATE_TEST_SUITE_P(Figures, PromisedFigureIsTheBuilds, ::testing::ValuesIn(kPromisedFigures),
                         NamedAfterField{});

// A paragraph (lines up to a blank one) with its first line's index.
struct Paragraph {
  size_t first;
  std::string text;
};

// A comment line of a source file, by its leading marker: the marker, then
// its text.
const std::regex kCommentLine(R"(^\s*(//|#|/\*|\*)\s?(.*)$)");

bool is_comment_line(const std::string& line) { return std::regex_match(line, kCommentLine); }

bool is_document(const TrackedFile& file) {
  return file.path.ends_with(".md") || file.path.starts_with("man/");
}

// Lines up to a blank one; in a source file a comment and the code after it
// are paragraphs of their own, as a reader takes them.
std::vector<Paragraph> paragraphs_of(const TrackedFile& file) {
  const bool document = is_document(file);
  std::vector<Paragraph> paragraphs;
  for (size_t i = 0; i < file.lines.size(); ++i) {
    if (file.lines[i].find_first_not_of(" \t") == std::string::npos) continue;
    if (i == 0 || file.lines[i - 1].find_first_not_of(" \t") == std::string::npos ||
        (!document && is_comment_line(file.lines[i]) != is_comment_line(file.lines[i - 1]))) {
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

// Places that state a fact of one or two architectures only (which
// toolchain, which musl, which runtime): a list of all is checked above, but
// such a place may need a new architecture named too. Each is listed under
// Adding an architecture, by its file and words of its own, and the sentence
// after that list names the architectures the places are written for; a new
// one in the release preset fails here on every place, until that sentence
// names it.
constexpr char kAddingDocument[] = "docs/release.md";
constexpr char kAddingHeading[] = "### Adding an architecture";

// The lines a reader takes for prose: a document's outside its code blocks,
// a source file's comments without their markers. Every other line is left
// blank, so that it ends a paragraph.
TrackedFile prose_lines_of(const TrackedFile& file) {
  const bool document = is_document(file);
  TrackedFile prose{file.path, {}};
  bool in_code = false;
  for (const std::string& line : file.lines) {
    std::smatch comment;
    if (document && line.starts_with("```")) {
      in_code = !in_code;
      prose.lines.emplace_back();
    } else if (document) {
      prose.lines.push_back(in_code ? "" : line);
    } else if (std::regex_match(line, comment, kCommentLine)) {
      prose.lines.push_back(comment[2]);
    } else {
      prose.lines.emplace_back();
    }
  }
  return prose;
}

// The text with each run of white space made one space, as a reader sees it.
std::string collapsed(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (std::isspace(static_cast<unsigned char>(c)) == 0) {
      out += c;
    } else if (!out.empty() && out.back() != ' ') {
      out += ' ';
    }
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::vector<const Architecture*> architectures_named_in(const std::string& text) {
  std::vector<const Architecture*> named;
  for (const Architecture& architecture : kArchitectures) {
    if (std::regex_search(text, name_pattern(architecture))) named.push_back(&architecture);
  }
  return named;
}

std::string names_of(const std::vector<const Architecture*>& architectures) {
  std::string names;
  for (const Architecture* architecture : architectures) {
    names += std::string(names.empty() ? "" : " ") + architecture->name;
  }
  return names;
}

// A place the section lists: `path`, "words of the paragraph": why.
struct Place {
  std::string path;
  std::string words;
  size_t line;  // of the section's document
  bool found = false;
};

struct AddingAnArchitecture {
  size_t line = 0;
  std::string text;
  std::vector<Place> places;
};

Place place_of(const std::string& item, size_t line) {
  Place place{"", "", line};
  const size_t path_start = item.find('`');
  const size_t path_end = item.find('`', path_start + 1);
  if (path_end == std::string::npos) return place;
  place.path = item.substr(path_start + 1, path_end - path_start - 1);
  const size_t words_start = item.find('"', path_end);
  const size_t words_end = item.find('"', words_start + 1);
  if (words_end != std::string::npos) {
    place.words = item.substr(words_start + 1, words_end - words_start - 1);
  }
  return place;
}

AddingAnArchitecture adding_an_architecture() {
  AddingAnArchitecture section;
  for (const TrackedFile& file : tracked_files()) {
    if (file.path != kAddingDocument) continue;
    const auto heading = std::find(file.lines.begin(), file.lines.end(), kAddingHeading);
    if (heading == file.lines.end()) return section;
    section.line = static_cast<size_t>(heading - file.lines.begin());
    std::string item;
    size_t item_line = 0;
    const auto end_item = [&] {
      if (!item.empty()) section.places.push_back(place_of(collapsed(item), item_line));
      item.clear();
    };
    for (size_t i = section.line + 1; i < file.lines.size() && !file.lines[i].starts_with("#");
         ++i) {
      const std::string& line = file.lines[i];
      section.text += line + "\n";
      if (line.starts_with("- `")) {
        end_item();
        item = line;
        item_line = i;
      } else if (!item.empty() && line.starts_with("  ")) {
        item += " " + line;
      } else {
        end_item();
      }
    }
    end_item();
  }
  return section;
}

// A paragraph that names one or two architectures, and the place listed for
// it, if any.
struct FactOfSome {
  std::string where;
  std::vector<const Architecture*> named;
  const Place* place;
};

// Naming the build's own architecture alone speaks of the native build, and
// a toolchain file names the architecture it is for.
bool speaks_of_its_own(const TrackedFile& file, const std::vector<const Architecture*>& named) {
  if (named.size() != 1) return false;
  return std::string_view(named.front()->name) == HEARTBEAT_ARCHITECTURE ||
         file.path == std::string("cmake/toolchains/") + named.front()->name + ".cmake";
}

std::vector<FactOfSome> facts_of_some(AddingAnArchitecture& section) {
  std::vector<FactOfSome> facts;
  for (const TrackedFile& file : tracked_files()) {
    // This file names architectures in its examples.
    if (is_npm_metadata(file.path) || file.path == this_file()) continue;
    const TrackedFile prose = prose_lines_of(file);
    for (const Paragraph& paragraph : paragraphs_of(prose)) {
      const std::vector<const Architecture*> named = architectures_named_in(paragraph.text);
      if (named.empty() || named.size() >= 3 || named.size() == std::size(kArchitectures) ||
          speaks_of_its_own(file, named)) {
        continue;
      }
      const std::string text = collapsed(paragraph.text);
      Place* listed = nullptr;
      for (Place& place : section.places) {
        if (place.path == file.path && !place.words.empty() &&
            text.find(collapsed(place.words)) != std::string::npos) {
          listed = &place;
        }
      }
      if (listed != nullptr) listed->found = true;
      facts.push_back({where(file, paragraph.first), named, listed});
    }
  }
  return facts;
}

TEST(Architectures, EveryFactOfSomeIsAPlaceToUpdate) {
  AddingAnArchitecture section = adding_an_architecture();
  ASSERT_FALSE(section.text.empty()) << kAddingDocument << " has no \"" << kAddingHeading << "\"";
  const std::string listing = std::string(kAddingDocument) + ":" + std::to_string(section.line + 1);
  std::vector<const Architecture*> unnamed;
  for (const Architecture& architecture : kArchitectures) {
    if (!std::regex_search(section.text, name_pattern(architecture))) {
      unnamed.push_back(&architecture);
    }
  }
  for (const FactOfSome& fact : facts_of_some(section)) {
    if (fact.place == nullptr) {
      ADD_FAILURE() << fact.where << " states a fact of " << names_of(fact.named)
                    << " only: name every architecture there, or list it as a place to update "
                    << "under Adding an architecture (" << listing << ")";
    } else if (!unnamed.empty()) {
      ADD_FAILURE() << fact.where << " states a fact of " << names_of(fact.named)
                    << " only, written before " << names_of(unnamed) << ": name "
                    << names_of(unnamed) << " there where it holds, then in the sentence after "
                    << "the places under Adding an architecture (" << listing << ")";
    }
  }
  for (const Place& place : section.places) {
    if (place.found) continue;
    ADD_FAILURE() << kAddingDocument << ":" << place.line + 1 << " lists a place in " << place.path
                  << " that names one or two architectures and holds \"" << place.words
                  << "\"; there is none";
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
