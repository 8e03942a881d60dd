// SPDX-License-Identifier: MIT
// The Kubernetes manifests in examples/, checked offline against the schemas
// of the Kubernetes API as a server with strict field validation takes them.
// The faults show that the check rejects what such a server rejects.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/heartbeat.hpp"
#include "support/scratch.hpp"

namespace hbtest {
namespace {

// Runs the manifest check as a separate process, once per case, and judges it by exit status and
// output alone. One set of cases is gathered from the examples folder and must pass in silence.
// The other is a fixed table: each case damages a copy of an example in a scratch folder, and the
// check must then fail and name the damaged place.
const std::filesystem::path kExamples = std::filesystem::path(HEARTBEAT_SOURCE_DIR) / "examples";
constexpr Duration kCheckDeadline{30000};

RunResult check_manifest(const std::string& path) {
  return run_command({HEARTBEAT_NODE, HEARTBEAT_MANIFEST_CHECK, path}, kCheckDeadline);
}

struct Example {
  std::string name;
  std::string path;
};

// Every Kubernetes manifest in examples/: the YAML files with an apiVersion
// (compose.yaml is Compose's).
std::vector<Example> examples() {
  std::vector<Example> found;
  for (const auto& entry : std::filesystem::directory_iterator(kExamples)) {
    // The leading newline ties the match to the start of a line, so an indented or commented
    // apiVersion does not count.
    if (entry.path().extension() == ".yaml" &&
        read_text(entry.path()).find("\napiVersion: ") != std::string::npos) {
      found.push_back({entry.path().stem().string(), entry.path().string()});
    }
  }
  // Directory iteration has no specified order; sorting keeps the order of the cases the same from
  // run to run.
  std::sort(found.begin(), found.end(),
            [](const Example& a, const Example& b) { return a.name < b.name; });
  return found;
}

void PrintTo(const Example& example, std::ostream* out) { *out << example.path; }

class ExampleManifest : public ::testing::TestWithParam<Example> {};

TEST_P(ExampleManifest, IsValidForTheKubernetesApi) {
  const RunResult result = check_manifest(GetParam().path);
  // Stops here when there is no status, since the next line dereferences the optional.
  ASSERT_TRUE(result.status.has_value()) << "the check did not end";
  EXPECT_EQ(describe_wait_status(*result.status), "exited with 0");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, "");
}

INSTANTIATE_TEST_SUITE_P(Examples, ExampleManifest, ::testing::ValuesIn(examples()),
                         NamedAfterField());

// One example with one text replaced, and a line the check must print.
struct Fault {
  const char* name;
  const char* example;
  const char* original;
  const char* replacement;
  // Follows the path and a colon in the output. The closing newline makes the match reach the end
  // of the line, so a longer field name would not pass.
  const char* reported;
};

// Documents count from 1 and list items from 0: the bad cpu is in the second document of its file,
// in containers/0.
constexpr Fault kFaults[] = {
    {"MisspeltField", "pod.yaml", "readOnlyRootFilesystem:", "readOnlyRootFileSystem:",
     "document 1: /spec/containers/0/securityContext must NOT have additional properties: "
     "readOnlyRootFileSystem\n"},
    {"UnknownTopLevelField", "overprovisioning.yaml", "preemptionPolicy:", "preemption:",
     "document 1: / must NOT have additional properties: preemption\n"},
    {"UnknownFieldInTemplate", "overprovisioning.yaml", "priorityClassName:", "priorityClass:",
     "document 2: /spec/template/spec must NOT have additional properties: priorityClass\n"},
    {"WrongType", "pod.yaml", "runAsNonRoot: true", "runAsNonRoot: \"yes\"",
     "document 1: /spec/securityContext/runAsNonRoot must be boolean\n"},
    {"BadQuantity", "overprovisioning.yaml", "cpu: 500m", "cpu: half",
     "document 2: /spec/template/spec/containers/0/resources/requests/cpu must match format "
     "\"quantity\"\n"},
    {"UnknownKind", "pod.yaml", "kind: Pod", "kind: Pods",
     "document 1: kind Pods is not part of v1\n"},
};

void PrintTo(const Fault& fault, std::ostream* out) { *out << fault.name; }

class FaultyManifest : public ::testing::TestWithParam<Fault> {};

TEST_P(FaultyManifest, IsRejectedWithThePlaceNamed) {
  const Fault& fault = GetParam();
  std::stringstream text;
  // A file that cannot be opened leaves the text empty, so the search below finds nothing and the
  // assertion ends the test.
  text << std::ifstream(kExamples / fault.example).rdbuf();
  std::string manifest = text.str();
  const auto at = manifest.find(fault.original);
  ASSERT_NE(at, std::string::npos) << fault.example << " no longer holds " << fault.original;
  // Changes the first occurrence only; the lengths may differ, as when true (4 characters) becomes
  // "yes" with its quotes (5).
  manifest.replace(at, std::string(fault.original).size(), fault.replacement);
  ScratchDir dir;
  const std::string path = dir / fault.example;
  // The temporary stream is closed at the end of this statement, so the whole text is written
  // before the check reads it.
  std::ofstream(path) << manifest;

  const RunResult result = check_manifest(path);
  ASSERT_TRUE(result.status.has_value()) << "the check did not end";
  EXPECT_EQ(describe_wait_status(*result.status), "exited with 1");
  EXPECT_THAT(result.err, HasSubstr(path + ": " + fault.reported));
  EXPECT_EQ(result.out, "");
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultyManifest, ::testing::ValuesIn(kFaults), NamedAfterField());

}  // namespace
}  // namespace hbtest
