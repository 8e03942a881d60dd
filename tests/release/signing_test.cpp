// SPDX-License-Identifier: MIT
// The signed release, checked as a user checks a download: the release suite
// builds the whole release a second time with HEARTBEAT_SIGNING_KEY naming a
// throwaway key (tests/release/signing_key.sh), and gpgv, given only that key's
// public keyring, accepts each artifact's detached signature and the
// clear-signed SHA256SUMS, and refuses them once anything in them has been
// changed. The first, unsigned build has no signatures; platforms_test shows
// that the signed build's artifacts are its bytes.
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

#include "support/heartbeat.hpp"
#include "support/scratch.hpp"

namespace hbtest {
namespace {

namespace fs = std::filesystem;

// A bound on each run of gpg or gpgv: making a key and signing go through a
// gpg-agent that starts on demand, which a loaded machine may make slow.
constexpr Duration kGpgDeadline{30000};

std::string signed_release(const std::string& path) {
  return std::string(HEARTBEAT_REBUILD_DIR) + "/" + path;
}

// The files a release's SHA256SUMS names, in its order.
std::vector<std::string> named_in_sums(const std::string& sums) {
  std::vector<std::string> names;
  std::istringstream lines(read_text(sums));
  for (std::string sum, name; lines >> sum >> name;) names.push_back(name);
  return names;
}

// A copy that could not be changed would pass for a change that was refused.
void write_text(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!(file << text).flush()) throw std::runtime_error("cannot write " + path);
}

// gpgv with the release key's public keyring and nothing else: its home is
// an empty scratch folder, so that no keyring of the machine's takes part.
RunResult gpgv(const std::vector<std::string>& files) {
  const ScratchDir home;
  std::vector<std::string> argv = {HEARTBEAT_GPGV, "--homedir", home.path().string(), "--keyring",
                                   HEARTBEAT_SIGNING_KEYRING};
  argv.insert(argv.end(), files.begin(), files.end());
  return run_command(argv, kGpgDeadline);
}

const std::string kGoodSignature =
    std::string("Good signature from \"") + HEARTBEAT_SIGNING_USER_ID + "\"";

::testing::AssertionResult accepted(const RunResult& verified) {
  if (verified.status == 0 && verified.err.find(kGoodSignature) != std::string::npos) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "gpgv refused it: " << verified.err;
}

TEST(SignedRelease, EveryFileSha256SumsNamesHasASignatureThatHolds) {
  const auto names = named_in_sums(signed_release("SHA256SUMS"));
  ASSERT_FALSE(names.empty());
  for (const std::string& name : names) {
    EXPECT_TRUE(accepted(gpgv({signed_release(name + ".asc"), signed_release(name)}))) << name;
  }
}

// Nothing but those files and SHA256SUMS is signed, and every signature is
// ASCII-armoured, detached but for the sums.
TEST(SignedRelease, SignsTheNamedFilesAndTheSumsAndNothingElse) {
  std::set<std::string> expected = {"SHA256SUMS.asc"};
  for (const std::string& name : named_in_sums(signed_release("SHA256SUMS"))) {
    expected.insert(name + ".asc");
  }
  std::set<std::string> found;
  for (const std::string& file : files_below(HEARTBEAT_REBUILD_DIR)) {
    if (fs::path(file).extension() == ".asc") found.insert(file);
  }
  EXPECT_EQ(found, expected);
  for (const std::string& signature : found) {
    const std::string kind = signature == "SHA256SUMS.asc" ? "-----BEGIN PGP SIGNED MESSAGE-----\n"
                                                           : "-----BEGIN PGP SIGNATURE-----\n";
    EXPECT_EQ(read_text(signed_release(signature)).rfind(kind, 0), 0U) << signature;
  }
}

// What the clear-signed sums say, as gpgv gives it out once it holds, is
// SHA256SUMS byte for byte, and checks the signed release's files.
TEST(SignedRelease, ClearSignedSumsAreTheSumsAndCheckTheFiles) {
  const ScratchDir home;
  const RunResult verified =
      run_command({HEARTBEAT_GPGV, "--homedir", home.path().string(), "--keyring",
                   HEARTBEAT_SIGNING_KEYRING, "--output", "-", signed_release("SHA256SUMS.asc")},
                  kGpgDeadline);
  ASSERT_TRUE(accepted(verified));
  EXPECT_EQ(verified.out, read_text(signed_release("SHA256SUMS")));
  const std::string sums = home / "verified";
  write_text(sums, verified.out);
  const RunResult check = run_command(
      {"/usr/bin/env", "-C", HEARTBEAT_REBUILD_DIR, "sha256sum", "--check", "--strict", sums});
  EXPECT_EQ(check.status, 0) << check.out << check.err;
}

// Without a key, the release is what it was before signing existed: no
// signature anywhere beside it.
TEST(UnsignedRelease, HasNoSignatures) {
  if (*HEARTBEAT_RELEASE_SIGNING_KEY != '\0') {
    GTEST_SKIP() << "this build is signed, with " << HEARTBEAT_RELEASE_SIGNING_KEY;
  }
  const std::string build = std::string(HEARTBEAT_BUILD_DIR) + "/";
  std::vector<std::string> signed_files = named_in_sums(build + "SHA256SUMS");
  ASSERT_FALSE(signed_files.empty());
  signed_files.push_back("SHA256SUMS");
  for (const std::string& name : signed_files) {
    EXPECT_FALSE(fs::exists(build + name + ".asc")) << name;
  }
}

// A GnuPG home of the test's own with a key of its own, not the release's;
// its gpg-agent is stopped and the home removed with it, also on failure.
class OtherKey {
 public:
  OtherKey() {
    const RunResult made =
        gpg({"--passphrase", "", "--quick-gen-key", kUserId, "ed25519", "sign", "never"});
    if (made.status != 0) ADD_FAILURE() << "no key made: " << made.err;
  }
  OtherKey(const OtherKey&) = delete;
  OtherKey& operator=(const OtherKey&) = delete;
  ~OtherKey() {
    // An agent that is not running is no error; one that will not stop is.
    const RunResult stopped =
        run_command({HEARTBEAT_GPGCONF, "--homedir", home_.path().string(), "--kill", "all"});
    if (stopped.status != 0) ADD_FAILURE() << "gpg-agent not stopped: " << stopped.err;
  }

  void sign(const std::string& file) const {
    const RunResult signed_it = gpg({"--yes", "--local-user", kUserId, "--armor", "--output",
                                     file + ".asc", "--detach-sign", file});
    if (signed_it.status != 0) ADD_FAILURE() << "not signed: " << signed_it.err;
  }

 private:
  static constexpr char kUserId[] = "someone else <someone-else@heartbeat.invalid>";
  RunResult gpg(std::vector<std::string> args) const {
    args.insert(args.begin(), {HEARTBEAT_GPG, "--homedir", home_.path().string(), "--batch"});
    return run_command(args, kGpgDeadline);
  }
  ScratchDir home_;
};

// The index, its signature and the clear-signed sums, copied from the signed
// release into a scratch folder where a case may change them.
class Copy {
 public:
  Copy() {
    for (const char* file : {kFile, kSignature, kSums}) {
      fs::copy_file(signed_release(file), dir_ / file);
    }
  }
  std::string operator/(const std::string& name) const { return dir_ / name; }

  static constexpr char kFile[] = "heartbeat-oci.tar";
  static constexpr char kSignature[] = "heartbeat-oci.tar.asc";
  static constexpr char kSums[] = "SHA256SUMS.asc";

 private:
  ScratchDir dir_;
};

// Flips the lowest bit of the byte at `offset` (from the end where negative).
void flip_bit(const std::string& path, long offset) {
  std::string bytes = read_text(path);
  const size_t at = offset < 0 ? bytes.size() + offset : static_cast<size_t>(offset);
  bytes.at(at) ^= 1;
  write_text(path, bytes);
}

// One hex digit of the first sum, the way a typo or a forger would change it.
void change_a_sum_digit(const Copy& copy) {
  const std::string path = copy / Copy::kSums;
  std::string text = read_text(path);
  const size_t first_sum = text.find("\n\n") + 2;
  text.at(first_sum) = text.at(first_sum) == '0' ? '1' : '0';
  write_text(path, text);
}

// A byte in the middle of the armoured signature's first line of base64.
void change_the_signature(const Copy& copy) {
  const std::string path = copy / Copy::kSignature;
  const size_t body = read_text(path).find("\n\n") + 2;
  flip_bit(path, static_cast<long>(body) + 20);
}

struct Verification {
  const char* name;
  void (*change)(const Copy&);
  // What gpgv is given: a detached signature and its file, or the clear-signed sums alone.
  bool of_the_sums;
  bool accepted;
};

constexpr Verification kVerifications[] = {
    {"artifact_as_signed", [](const Copy&) {}, false, true},
    {"artifact_with_one_bit_changed", [](const Copy& copy) { flip_bit(copy / Copy::kFile, -1); },
     false, false},
    {"signature_changed", change_the_signature, false, false},
    {"signature_of_another_artifact",
     [](const Copy& copy) {
       fs::copy_file(signed_release("heartbeat-seccomp.json.asc"), copy / Copy::kSignature,
                     fs::copy_options::overwrite_existing);
     },
     false, false},
    {"signed_by_another_key", [](const Copy& copy) { OtherKey().sign(copy / Copy::kFile); }, false,
     false},
    {"sums_as_signed", [](const Copy&) {}, true, true},
    {"sums_with_one_digit_changed", change_a_sum_digit, true, false},
};

void PrintTo(const Verification& verification, std::ostream* out) { *out << verification.name; }

class Verifying : public ::testing::TestWithParam<Verification> {};

TEST_P(Verifying, AcceptsTheReleaseAsSignedAndRefusesAnyChange) {
  const Copy copy;
  GetParam().change(copy);
  const RunResult verified = GetParam().of_the_sums
                                 ? gpgv({copy / Copy::kSums})
                                 : gpgv({copy / Copy::kSignature, copy / Copy::kFile});
  if (GetParam().accepted) {
    EXPECT_TRUE(accepted(verified));
  } else {
    EXPECT_NE(verified.status, 0) << verified.err;
    EXPECT_THAT(verified.err, ::testing::Not(::testing::HasSubstr("Good signature")))
        << verified.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Release, Verifying, ::testing::ValuesIn(kVerifications),
                         NamedAfterField());

}  // namespace
}  // namespace hbtest
