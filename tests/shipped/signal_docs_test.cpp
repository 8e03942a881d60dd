// SPDX-License-Identifier: MIT
// The signal table (src/signal_table.hpp) is the one source of the signals
// README.md and the manual name: each place that lists the signals of one
// kind (the signal tables, the report, PID 1, EXIT STATUS) is declared here
// by a phrase of its own, and must name exactly the table's signals of that
// kind, so that a signal moved in the table alone, or a place changed alone,
// fails with the file and line of each place that disagrees.
#include <string.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <set>

#include "src/signal_table.hpp"
#include "support/heartbeat.hpp"

namespace hbtest {
namespace {

using heartbeat::kSignalRules;
using heartbeat::SignalAction;
using heartbeat::SignalRule;

// Which of the table's signals a place lists.
enum class Kind {
  kEndingUnlessIgnored,
  kEndingAlways,
  kEnding,
  kEndingAndBrokenPipe,
  kReport,
  kNoEffect,
};

// SIGIO shares its number with SIGPOLL, the name the C library gives it.
std::string name_of(int signo) {
  return signo == SIGIO ? "SIGIO" : std::string("SIG") + sigabbrev_np(signo);
}

bool is_of(const SignalRule& rule, Kind kind) {
  switch (kind) {
    case Kind::kEndingUnlessIgnored:
      return rule.action == SignalAction::kEndUnlessIgnored;
    case Kind::kEndingAlways:
      return rule.action == SignalAction::kEnd;
    case Kind::kEnding:
      return heartbeat::ends_the_process(rule.action);
    case Kind::kEndingAndBrokenPipe:
      return heartbeat::ends_the_process(rule.action) || rule.signo == SIGPIPE;
    case Kind::kReport:
      return rule.action == SignalAction::kReport;
    case Kind::kNoEffect:
      return rule.action == SignalAction::kIgnore;
  }
  return false;
}

std::set<std::string> signals_of(Kind kind) {
  std::set<std::string> names;
  for (const SignalRule& rule : kSignalRules) {
    if (is_of(rule, kind)) names.insert(name_of(rule.signo));
  }
  return names;
}

// How a place is found from its phrase: the line that holds it (a table's
// row), the line before it (the tag of a manual's list item, whose text
// holds the phrase), or the sentence that holds it.
enum class Extent { kLine, kLineBefore, kSentence };

struct Place {
  const char* name;
  const char* file;
  std::vector<const char*> phrases;
  Extent extent;
  Kind kind;
};
void PrintTo(const Place& param, std::ostream* out) { *out << param.name; }

std::vector<std::string> lines_of(const std::string& file) {
  std::ifstream in(std::string(HEARTBEAT_SOURCE_DIR) + "/" + file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A line that no sentence runs across: a blank one in Markdown, a request
// that starts a paragraph, an item or a section in the manual.
bool breaks_paragraphs(const std::string& line) {
  static const std::regex kBreak(R"(^(\.(PP|TP|SH|SS|RS|RE|EX|EE|IP|TH)\b.*)?$)");
  return std::regex_match(line, kBreak);
}

// The sentence around `column` of line `index`: from the end of the sentence
// before it (a full stop and a space or the line's end) to the end of its
// own, within its paragraph.
std::string sentence_at(const std::vector<std::string>& lines, size_t index, size_t column) {
  size_t first = index;
  while (first > 0 && !breaks_paragraphs(lines[first - 1])) --first;
  size_t last = index;
  while (last + 1 < lines.size() && !breaks_paragraphs(lines[last + 1])) ++last;
  std::string text;
  size_t at = 0;
  for (size_t i = first; i <= last; ++i) {
    if (i == index) at = text.size() + column;
    text += lines[i] + "\n";
  }
  static const std::regex kEnd(R"(\.[ \n])");
  size_t begin = 0;
  size_t end = text.size();
  for (auto it = std::sregex_iterator(text.begin(), text.end(), kEnd); it != std::sregex_iterator();
       ++it) {
    const auto position = static_cast<size_t>(it->position());
    if (position < at) begin = position + 2;
    if (position >= at) {
      end = position;
      break;
    }
  }
  return text.substr(begin, end - begin);
}

std::set<std::string> signals_named_in(const std::string& text) {
  static const std::regex kSignal(R"(\bSIG[A-Z0-9]+\b)");
  std::set<std::string> names;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), kSignal);
       it != std::sregex_iterator(); ++it) {
    names.insert(it->str());
  }
  return names;
}

class SignalPlace : public ::testing::TestWithParam<Place> {};

TEST_P(SignalPlace, NamesTheTablesSignalsOfItsKind) {
  const Place& place = GetParam();
  const std::vector<std::string> lines = lines_of(place.file);
  std::set<std::string> named;
  size_t first_line = 0;
  for (const char* phrase : place.phrases) {
    size_t found = lines.size();
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].find(phrase) == std::string::npos) continue;
      ASSERT_EQ(found, lines.size()) << place.file << ":" << i + 1 << ": \"" << phrase
                                     << "\" is also on line " << found + 1 << "; it must be one";
      found = i;
    }
    ASSERT_LT(found, lines.size()) << place.file << " no longer has \"" << phrase
                                   << "\", which marks the place " << place.name;
    if (first_line == 0) first_line = found + 1;
    std::string text;
    if (place.extent == Extent::kLine) {
      text = lines[found];
    } else if (place.extent == Extent::kLineBefore) {
      ASSERT_GT(found, 0U);
      text = lines[found - 1];
    } else {
      text = sentence_at(lines, found, lines[found].find(phrase));
    }
    const std::set<std::string> here = signals_named_in(text);
    named.insert(here.begin(), here.end());
  }
  const std::set<std::string> expected = signals_of(place.kind);
  for (const std::string& signal : expected) {
    EXPECT_EQ(named.count(signal), 1U)
        << place.file << ":" << first_line << ": " << place.name << " does not name " << signal
        << ", which src/signal_table.hpp gives this place's kind";
  }
  for (const std::string& signal : named) {
    EXPECT_EQ(expected.count(signal), 1U)
        << place.file << ":" << first_line << ": " << place.name << " names " << signal
        << ", which src/signal_table.hpp does not give this place's kind";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Places, SignalPlace,
    ::testing::Values(Place{"readme_table_ending_unless_ignored",
                            "README.md",
                            {"| Ends, by the signal's default action. If the signal was ignored"},
                            Extent::kLine,
                            Kind::kEndingUnlessIgnored},
                      Place{"readme_table_ending_always",
                            "README.md",
                            {"| Ends, by its default action, even if it was ignored"},
                            Extent::kLine,
                            Kind::kEndingAlways},
                      Place{"readme_table_report",
                            "README.md",
                            {"| Writes a report to stderr, then exits", "| The same. |"},
                            Extent::kLine,
                            Kind::kReport},
                      Place{"readme_table_no_effect",
                            "README.md",
                            {"| Nothing: a pause runs on", "| Nothing, as above.", "| Nothing. |"},
                            Extent::kLine,
                            Kind::kNoEffect},
                      Place{"readme_report",
                            "README.md",
                            {"still end the process while it writes a report"},
                            Extent::kSentence,
                            Kind::kEnding},
                      Place{"readme_pid1",
                            "README.md",
                            {"As PID 1 only, heartbeat therefore catches"},
                            Extent::kSentence,
                            Kind::kEnding},
                      Place{"readme_pid1_table",
                            "README.md",
                            // One phrase a row: a row each for the ending signals and the
                            // broken pipe.
                            {"| exit status 143 |", "| exit status 130 |", "| exit status 129 |",
                             "| exit status 141 |"},
                            Extent::kLine,
                            Kind::kEndingAndBrokenPipe},
                      Place{"manual_signals_ending_unless_ignored",
                            "man/heartbeat.1",
                            {"End the process, killed by the signal (their default action"},
                            Extent::kLineBefore,
                            Kind::kEndingUnlessIgnored},
                      Place{"manual_signals_ending_always",
                            "man/heartbeat.1",
                            {"Ends the process, killed by"},
                            Extent::kLineBefore,
                            Kind::kEndingAlways},
                      Place{"manual_signals_report",
                            "man/heartbeat.1",
                            {"Write a diagnostic report to standard error and exit with status 2",
                             "The same report and exit status 2."},
                            Extent::kLineBefore,
                            Kind::kReport},
                      Place{"manual_signals_no_effect",
                            "man/heartbeat.1",
                            {"No effect: a pause runs on to its end", "Sent with"},
                            Extent::kLineBefore,
                            Kind::kNoEffect},
                      Place{"manual_pid1",
                            "man/heartbeat.1",
                            {"128 plus the signal number: 143 for"},
                            Extent::kSentence,
                            Kind::kEnding},
                      Place{"manual_pid1_ignored_at_launch",
                            "man/heartbeat.1",
                            {"that were ignored at launch stay ignored as PID 1 too"},
                            Extent::kSentence,
                            Kind::kEndingUnlessIgnored},
                      Place{"manual_notes_not_caught",
                            "man/heartbeat.1",
                            {"are not caught at all: the kernel wakes a write"},
                            Extent::kSentence,
                            Kind::kEnding},
                      Place{"manual_exit_status_report",
                            "man/heartbeat.1",
                            {"After the diagnostic report of"},
                            Extent::kSentence,
                            Kind::kReport},
                      Place{"manual_exit_status_pid1",
                            "man/heartbeat.1",
                            {"As PID 1 of a PID namespace, on"},
                            Extent::kSentence,
                            Kind::kEnding}),
    NamedAfterField{});

// The manual's list of the report's first lines is the table's.
TEST(SignalPlace, ManualListsEveryReportsFirstLine) {
  const std::vector<std::string> lines = lines_of("man/heartbeat.1");
  size_t index = 0;
  while (index < lines.size() &&
         lines[index] != "The report's first line names the signal, exactly one of:") {
    ++index;
  }
  ASSERT_LT(index, lines.size()) << "man/heartbeat.1 no longer lists the report's first lines";
  while (index < lines.size() && lines[index] != ".EX") ++index;
  std::vector<std::string> listed;
  for (++index; index < lines.size() && lines[index] != ".EE"; ++index) {
    listed.push_back(std::regex_replace(lines[index], std::regex(R"(\\-)"), "-"));
  }
  std::vector<std::string> expected;
  for (const SignalRule& rule : kSignalRules) {
    if (rule.report_line != nullptr) expected.emplace_back(rule.report_line);
  }
  std::sort(listed.begin(), listed.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listed, expected) << "man/heartbeat.1, the list of the report's first lines";
}

}  // namespace
}  // namespace hbtest
