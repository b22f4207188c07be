/*
 * Exercises the secret handling of kestrune::core: random texts, Argon2 password hashes, texts
 * sealed with ChaCha20-Poly1305, a bounded store of verified secrets, and loading the secret key.
 * Fixed hash strings and a text sealed directly with libsodium pin the stored formats, so a change
 * that only agrees with itself still fails. How a function fails is pinned too: some return false
 * or an empty text, others throw. The key tests change the process environment and the memory test
 * measures the whole process, so they must not share a process with tests running at the same
 * time.
 */
#include "core/secrets.hpp"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "core/api_error.hpp"
#include "core/verified_secrets.hpp"

namespace fs = std::filesystem;
using namespace kestrune::core;

namespace {

// Different fills give different keys, which is how the tests below get a foreign key that must
// fail to open a sealed text.
SecretKey key_of(std::uint8_t fill) {
  SecretKey k{};
  k.fill(fill);
  return k;
}

// Reads the bytes untranslated, so a stray newline in a key file would show. A file that cannot be
// opened gives an empty string, not an error.
std::string text_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// --- random texts

TEST(Secrets, RandomTokensAreFreshLowerHex) {
  const std::string a = random_token_hex();
  const std::string b = random_token_hex();
  // The pattern below would accept a constant, so only this comparison shows that each call draws
  // anew.
  EXPECT_NE(a, b);
  EXPECT_TRUE(std::regex_match(a, std::regex("[0-9a-f]{64}"))) << a;
}

TEST(Secrets, RandomPasswordsAre22Base64Characters) {
  const std::string a = random_password();
  EXPECT_NE(a, random_password());
  // 16 bytes make 22 Base64 characters once the two padding signs are left off; the pattern allows
  // no "=".
  EXPECT_TRUE(std::regex_match(a, std::regex("[A-Za-z0-9+/]{22}"))) << a;
}

// --- passwords

TEST(Secrets, HashPasswordGivesSaltedArgon2idPhcStrings) {
  const std::string a = hash_password("correct horse");
  const std::string b = hash_password("correct horse");
  EXPECT_NE(a, b);
  // The salt of 22 characters is 16 bytes and the hash of 43 is 32 bytes, both without padding. m
  // counts KiB: 19456 / 1024 = 19 MiB, the block size the memory test below relies on.
  EXPECT_TRUE(
      std::regex_match(a, std::regex(R"(\$argon2id\$v=19\$m=19456,t=2,p=1\$[A-Za-z0-9+/]{22}\$[A-Za-z0-9+/]{43})")))
      << a;
  EXPECT_TRUE(verify_password("correct horse", a));
  // Both strings must verify although they differ, because the salt is read back from the stored
  // string.
  EXPECT_TRUE(verify_password("correct horse", b));
  EXPECT_FALSE(verify_password("correct horse!", a));
}

TEST(Secrets, DecoyVerificationCostsAsMuchAsARealOne) {
  const std::string stored = hash_password("correct horse");
  // Processor time of this thread, the least of several interleaved runs: the wall clock of a
  // busy machine would tell more about the machine than about the work.
  auto cpu_ms = [] {
    timespec t{};
    // This clock counts only the calling thread, so the comparison holds as long as both functions
    // do their hashing on the thread that calls them.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    // Milliseconds with a fraction: 2 s and 500000 ns give 2000.5.
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
  };
  // Starts far above any real run, so the first measurement always replaces it.
  double real = 1e9, decoy = 1e9;
  for (int i = 0; i < 5; ++i) {
    double t0 = cpu_ms();
    verify_password("wrong horse", stored);
    real = std::min(real, cpu_ms() - t0);
    t0 = cpu_ms();
    verify_decoy_password("wrong horse");
    decoy = std::min(decoy, cpu_ms() - t0);
  }
  // A decoy that skipped Argon2 would cost a small fraction of a millisecond.
  EXPECT_GT(decoy, real * 0.5) << decoy << " ms against " << real << " ms";
}

// The resident memory of this process, in MiB.
double resident_mib() {
  std::ifstream statm("/proc/self/statm");
  double pages = 0, resident = 0;
  // The first two fields are the total and the resident size, both counted in pages; the first is
  // read only to get past it. If the file cannot be read, the result is 0.
  statm >> pages >> resident;
  // With pages of 4096 bytes, 5120 pages come to 20 MiB.
  return resident * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024 * 1024);
}

// Each hash works in 19 MiB. After a burst of hashes at once no more than two blocks stay,
// however many ran together; the kept ones go back once they have been idle long enough.
TEST(Secrets, HashMemoryKeptAfterABurstIsBoundedAndGoesBackWhenIdle) {
  using namespace std::chrono_literals;
  const std::string stored = hash_password("correct horse");
  // Drops blocks kept from the hash above or from earlier tests. Without this they would count in
  // the baseline, and the growth measured below would come out too small.
  release_idle_password_memory(0s);
  const double before = resident_mib();
  std::vector<std::thread> burst;
  for (int i = 0; i < 8; ++i) burst.emplace_back([&] { EXPECT_TRUE(verify_password("correct horse", stored)); });
  // The threads refer to `stored` on this stack and must end before it does. Joining here also
  // means that no hash is still running when memory is measured.
  for (auto& t : burst) t.join();
  const double kept = resident_mib() - before;
  // At least one block of 19 MiB has to remain, with 1 MiB of slack.
  EXPECT_GT(kept, 18.0);
  // Two blocks and 8 MiB of slack make 46 MiB, far below the 152 MiB that eight kept blocks would
  // take.
  EXPECT_LT(kept, 2 * 19.0 + 8);

  release_idle_password_memory(1h);
  EXPECT_GT(resident_mib() - before, 18.0) << "a block idle for less than the given time stays";
  // With a limit of zero any idle block is old enough to go, so growth falls back to the slack.
  release_idle_password_memory(0s);
  EXPECT_LT(resident_mib() - before, 8.0);
}

// One stored string and the verdict expected for it; each row becomes a test of its own.
struct Phc {
  const char* name;
  const char* stored;
  bool verifies;  // with the password "password"
};

// Salt "somesalt"; made with libargon2 at m=256, t=2, p=1 (the argon2i version 16 string is
// the reference implementation's own test vector).
const Phc kPhc[] = {
    {"argon2id_v19", "$argon2id$v=19$m=256,t=2,p=1$c29tZXNhbHQ$nf65EOgLrQMR/uIPnA4rEsF5h7TKyQwu9U1bMCHGi/4", true},
    {"argon2id_v16", "$argon2id$v=16$m=256,t=2,p=1$c29tZXNhbHQ$2gcOV25Q8vOKPIl8vdxsf7QCjocJcf+erntOGHkpXm4", true},
    {"argon2i_v19", "$argon2i$v=19$m=256,t=2,p=1$c29tZXNhbHQ$iekCn0Y3spW+sCcFanM2xBT63UP2sghkUoHLIUpWRS8", true},
    {"argon2i_v16", "$argon2i$v=16$m=256,t=2,p=1$c29tZXNhbHQ$/U3YPXYsSb3q9XxHvc0MLxur+GP960kN9j7emXX8zwY", true},
    {"argon2d_v19", "$argon2d$v=19$m=256,t=2,p=1$c29tZXNhbHQ$JcTui6RIBUtJ78gE5Hi52CO+H5vS6Z9R1uxAB6OhUB8", true},
    {"argon2d_v16", "$argon2d$v=16$m=256,t=2,p=1$c29tZXNhbHQ$vUBIaP8AxS51Q8gzLmp3KlckiS1+Mo1c8lO7yOcms3E", true},
    {"shortest_output", "$argon2id$v=19$m=64,t=1,p=1$c29tZXNhbHQ$hEVUVAfJRwY6Dg", true},
    {"longest_output",
     "$argon2id$v=19$m=64,t=1,p=2$c29tZXNhbHQ$"
     "C9We8WT1euw2yhVoivYgSnDzgME8JnHaHrTkS/6GJqmdOIB8e84licAx5VIuY+7GVjjInBIkjrYSZgaNioGPBA",
     true},

    // a missing version means 19, not 16
    {"no_version_is_19", "$argon2i$m=256,t=2,p=1$c29tZXNhbHQ$iekCn0Y3spW+sCcFanM2xBT63UP2sghkUoHLIUpWRS8", true},
    {"no_version_is_not_16", "$argon2i$m=256,t=2,p=1$c29tZXNhbHQ$/U3YPXYsSb3q9XxHvc0MLxur+GP960kN9j7emXX8zwY", false},

    // PHC-shaped but not acceptable: false, not an error
    {"wrong_variant", "$argon2d$v=19$m=256,t=2,p=1$c29tZXNhbHQ$iekCn0Y3spW+sCcFanM2xBT63UP2sghkUoHLIUpWRS8", false},
    {"wrong_version", "$argon2i$v=16$m=256,t=2,p=1$c29tZXNhbHQ$iekCn0Y3spW+sCcFanM2xBT63UP2sghkUoHLIUpWRS8", false},
    {"other_parameters", "$argon2i$v=19$m=256,t=3,p=1$c29tZXNhbHQ$iekCn0Y3spW+sCcFanM2xBT63UP2sghkUoHLIUpWRS8", false},
    {"unknown_algorithm", "$scrypt$v=19$m=256,t=2,p=1$c29tZXNhbHQ$iekCn0Y3spW+sCcFanM2xBT63UP2sghkUoHLIUpWRS8", false},
    {"unknown_version", "$argon2i$v=20$m=256,t=2,p=1$c29tZXNhbHQ$iekCn0Y3spW+sCcFanM2xBT63UP2sghkUoHLIUpWRS8", false},
    {"unknown_parameter", "$argon2i$v=19$m=256,t=2,x=1$c29tZXNhbHQ$iekCn0Y3spW+sCcFanM2xBT63UP2sghkUoHLIUpWRS8", false},
    {"parameter_not_a_number", "$argon2i$v=19$m=lots,t=2,p=1$c29tZXNhbHQ$iekCn0Y3spW+sCcFanM2xBT63UP2sghkUoHLIUpWRS8",
     false},
    {"memory_below_minimum", "$argon2i$v=19$m=4,t=2,p=1$c29tZXNhbHQ$iekCn0Y3spW+sCcFanM2xBT63UP2sghkUoHLIUpWRS8",
     false},
    {"salt_too_short", "$argon2i$v=19$m=256,t=2,p=1$c29tZQ$iekCn0Y3spW+sCcFanM2xBT63UP2sghkUoHLIUpWRS8", false},
    {"no_hash", "$argon2i$v=19$m=256,t=2,p=1$c29tZXNhbHQ", false},
    {"no_salt", "$argon2i$v=19$m=256,t=2,p=1", false},
    {"hash_of_9_bytes", "$argon2id$v=19$m=64,t=1,p=1$c29tZXNhbHQ$hEVUVAfJRwY6", false},

    // the right string but for one bit in the second half of the hash: every byte counts
    {"last_byte_differs", "$argon2id$v=19$m=256,t=2,p=1$c29tZXNhbHQ$nf65EOgLrQMR/uIPnA4rEsF5h7TKyQwu9U1bMCHGi/8",
     false},
    {"byte_17_differs", "$argon2id$v=19$m=256,t=2,p=1$c29tZXNhbHQ$nf65EOgLrQMR/uIPnA4rEsB5h7TKyQwu9U1bMCHGi/4", false},
    {"longest_last_byte_differs",
     "$argon2id$v=19$m=64,t=1,p=2$c29tZXNhbHQ$"
     "C9We8WT1euw2yhVoivYgSnDzgME8JnHaHrTkS/6GJqmdOIB8e84licAx5VIuY+7GVjjInBIkjrYSZgaNioGPBQ",
     false},
};

// Carries one row of the table into each run, so one failing string does not hide the others.
class PhcVerify : public testing::TestWithParam<Phc> {};

// A throw would fail the test, so rows marked false must really return false. That separates them
// from the strings in NoPhcStringIsAnAuthError, which must throw.
TEST_P(PhcVerify, MatchesOnlyWhenAcceptable) {
  EXPECT_EQ(verify_password("password", GetParam().stored), GetParam().verifies);
  // The last letter differs from "password" in a single bit ('d' is 0x64, 'e' is 0x65), and no row
  // may accept it.
  EXPECT_FALSE(verify_password("passwore", GetParam().stored));
}

// The row's name becomes the end of the test name, as in
// Table/PhcVerify.MatchesOnlyWhenAcceptable/argon2id_v19. GoogleTest therefore needs names that
// are unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, PhcVerify, testing::ValuesIn(kPhc),
                         [](const testing::TestParamInfo<Phc>& info) { return std::string(info.param.name); });

// Text that does not parse as a PHC string throws, while a well-formed one with unsupported values
// returns false. So "v=20" in the table above is merely false, but "v=x" here is an error;
// likewise "m=lots" is false, but a "t" without "=" is an error.
TEST(Secrets, NoPhcStringIsAnAuthError) {
  const char* refused[] = {
      "plain words",
      "",
      "$",
      "argon2id$v=19$m=256,t=2,p=1$c29tZXNhbHQ$iekCn0Y3spW+sCcFanM2xBT63UP2sghkUoHLIUpWRS8",
      "$Argon2id$v=19$m=256,t=2,p=1$c29tZXNhbHQ$iekCn0Y3spW+sCcFanM2xBT63UP2sghkUoHLIUpWRS8",
      "$argon2id$v=x$m=256,t=2,p=1$c29tZXNhbHQ$iekCn0Y3spW+sCcFanM2xBT63UP2sghkUoHLIUpWRS8",
      "$argon2id$v=19$m=256,t$c29tZXNhbHQ$iekCn0Y3spW+sCcFanM2xBT63UP2sghkUoHLIUpWRS8",
      "$argon2id$v=19$m=256,t=2,p=1$so!me$iekCn0Y3spW+sCcFanM2xBT63UP2sghkUoHLIUpWRS8",
      "$argon2id$v=19$m=256,t=2,p=1$c29tZXNhbHQ$not*base64",
      "$argon2id$v=19$m=256,t=2,p=1$c29tZXNhbHQ$iekCn0Y3spW+sCcFanM2xBT63UP2sghkUoHLIUpWRS8$more",
  };
  for (const char* stored : refused) {
    SCOPED_TRACE(stored);
    try {
      verify_password("password", stored);
      // Reached when nothing was thrown, whatever the call returned: a plain false counts as a
      // failure here too.
      ADD_FAILURE() << "accepted";
    } catch (const ApiError& e) {
      EXPECT_EQ(e.kind(), ApiError::Kind::AuthFailed);
      EXPECT_EQ(e.status(), 401);
      EXPECT_TRUE(e.text().starts_with("parse hash: ")) << e.text();
    }
  }
}

// --- sealed secrets

TEST(Secrets, VerifiedSecretsHoldOnlyTheSameSecretAgainstTheSameHash) {
  // Room for two ids, which the eviction check at the end depends on.
  VerifiedSecrets verified(2);
  verified.remember("k1", "$hash-1", "secret");
  EXPECT_TRUE(verified.holds("k1", "$hash-1", "secret"));
  EXPECT_FALSE(verified.holds("k1", "$hash-1", "secreT"));
  // A match is tied to the stored hash, so once that hash is replaced the remembered secret no
  // longer counts, even though the id is still known.
  EXPECT_FALSE(verified.holds("k1", "$hash-2", "secret"));
  EXPECT_FALSE(verified.holds("k1", "$hash-1s", "ecret"));  // the same bytes split elsewhere
  EXPECT_FALSE(verified.holds("k2", "$hash-1", "secret"));
  EXPECT_TRUE(verified.knows("k1"));
  EXPECT_FALSE(verified.knows("k2"));
  // Also empties the store again, so that a, b and c below start from no entries.
  verified.forget("k1");
  EXPECT_FALSE(verified.holds("k1", "$hash-1", "secret"));
  EXPECT_FALSE(verified.knows("k1"));

  // Bounded: a third id pushes out one of the first two.
  verified.remember("a", "$h", "s");
  verified.remember("b", "$h", "s");
  verified.remember("c", "$h", "s");
  EXPECT_TRUE(verified.holds("c", "$h", "s"));
  // Exactly one of the two older ids must survive; which one is left open, so the test does not
  // fix an eviction order.
  EXPECT_EQ(int(verified.holds("a", "$h", "s")) + int(verified.holds("b", "$h", "s")), 1);
}

TEST(Secrets, SealingRoundTripsWithFreshNonces) {
  const SecretKey key = key_of(7);
  for (const std::string plain : {"", "sk_live_123", "wachtwoord met €"}) {
    SCOPED_TRACE(plain);
    const std::string a = seal_secret(plain, key);
    const std::string b = seal_secret(plain, key);
    // A fresh nonce for each call makes equal texts seal differently, so stored values do not
    // reveal that two secrets are the same.
    EXPECT_NE(a, b);
    // Four characters of "enc:", then two hex digits for each byte of nonce (12), tag (16) and
    // text. "sk_live_123" has 11 bytes: 4 + 2 * 39 = 82. The size counts bytes, so the euro sign
    // adds three.
    EXPECT_EQ(a.size(), 4 + 2 * (28 + plain.size()));
    EXPECT_TRUE(std::regex_match(a, std::regex("enc:[0-9a-f]+")));
    EXPECT_EQ(reveal_secret(a, key), plain);
    EXPECT_EQ(reveal_secret(b, key), plain);
    EXPECT_EQ(decrypt_secret(a.substr(4), key), plain);  // the prefix is optional here
  }
  // Even an empty text carries nonce and tag: 4 + 2 * 28 = 60.
  EXPECT_EQ(seal_secret("", key).size(), 60u);
}

TEST(Secrets, SealedLayoutIsNonceCiphertextTag) {
  // Built by hand with the cipher, so the layout is pinned independently of seal_secret.
  const SecretKey key = key_of(0x42);
  const std::string plain = "geheim";
  unsigned char nonce[12];
  for (int i = 0; i < 12; ++i) nonce[i] = static_cast<unsigned char>(i);
  // The ciphertext is as long as the six-byte text, and libsodium appends the 16-byte tag to it.
  unsigned char out[6 + 16];
  unsigned long long len = 0;
  // No additional data is bound in (nullptr, 0). If reveal_secret expected some, the tag would not
  // match and the check at the end would fail.
  ASSERT_EQ(crypto_aead_chacha20poly1305_ietf_encrypt(out, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                                                      plain.size(), nullptr, 0, nullptr, nonce, key.data()),
            0);
  auto hex = [](const unsigned char* bytes, std::size_t n, const char* digits) {
    std::string s;
    // High half first: the byte 0x4b becomes "4b".
    for (std::size_t i = 0; i < n; ++i) s += {digits[bytes[i] >> 4], digits[bytes[i] & 15]};
    return s;
  };
  // Upper-case digits read as well as lower-case ones.
  const std::string sealed = "enc:" + hex(nonce, sizeof nonce, "0123456789ABCDEF") + hex(out, len, "0123456789abcdef");
  EXPECT_EQ(reveal_secret(sealed, key), plain);
}

TEST(Secrets, RevealReadsPlainValuesAndHidesUnreadableOnes) {
  const SecretKey key = key_of(1);
  const std::string sealed = seal_secret("token", key);
  std::string damaged = sealed;
  // Changes one digit to another valid digit, so the hex still parses and only the authentication
  // can refuse it. For "token" the nonce fills positions 4 to 27, the ciphertext 28 to 37 and the
  // tag 38 to 69, so position 40 lies in the tag.
  damaged[40] = damaged[40] == '0' ? '1' : '0';
  struct Case {
    const char* name;
    std::string stored;
    std::string want;
  } cases[] = {
      {"plain", "plain-value", "plain-value"},
      {"empty", "", ""},
      {"upper_case_prefix_is_plain", "ENC:00ff", "ENC:00ff"},
      {"prefix_alone", "enc:", ""},
      {"not_hex", "enc:xyz!", ""},
      {"non_ascii", "enc:ü0", ""},
      {"foreign_key", seal_secret("token", key_of(2)), ""},
      {"damaged", damaged, ""},
      {"sealed", sealed, "token"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // reveal_secret does not throw for any of these. Text without the exact prefix "enc:" comes
    // back unchanged, and sealed text that cannot be opened gives an empty string, so a caller
    // cannot tell it from an empty secret.
    EXPECT_EQ(reveal_secret(c.stored, key), c.want);
  }
}

// The strict counterpart of reveal_secret: the same kinds of damage throw here, with a message
// that tells the stages apart.
TEST(Secrets, DecryptNamesWhatIsWrong) {
  const SecretKey key = key_of(1);
  // 24 digits are a complete 12-byte nonce. The row that uses it adds 15 bytes, one less than a
  // tag, and gets the same bare message as a wrong key; 11 bytes in all do not even fill the nonce
  // and count as too short.
  const std::string nonce_hex(24, 'a');
  struct Case {
    const char* name;
    std::string sealed;
    const char* error;
  } cases[] = {
      {"odd_length", "enc:abc", "decrypt: bad hex"},
      {"not_hex", "enc:zz", "decrypt: bad hex"},
      {"short_of_nonce", "enc:" + std::string(22, 'a'), "decrypt: too short"},
      {"short_of_tag", "enc:" + nonce_hex + std::string(30, 'b'), "decrypt"},
      {"foreign_key", seal_secret("x", key_of(9)), "decrypt"},
      {"not_utf8", seal_secret("\xff\xfe", key), "decrypt: utf8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      decrypt_secret(c.sealed, key);
      ADD_FAILURE() << "opened";
    } catch (const ApiError& e) {
      EXPECT_EQ(e.kind(), ApiError::Kind::Internal);
      EXPECT_EQ(e.display(), c.error);
    }
  }
}

// --- the secret key

class SecretKeyFile : public testing::Test {
 protected:
  // Gives each test a directory of its own and an environment without KESTRUNE_SECRET. Otherwise a
  // value set in the developer's shell would win over the key files under test.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kestrune-key-" + random_token_hex().substr(0, 12));
    fs::create_directories(dir_);
    // Copied before unsetenv, after which the pointer from getenv may no longer be valid.
    if (const char* v = std::getenv("KESTRUNE_SECRET")) saved_ = v;
    unsetenv("KESTRUNE_SECRET");
  }
  // Puts the variable back as it was found. One that was set but empty is set to empty again, not
  // removed.
  void TearDown() override {
    if (saved_) {
      setenv("KESTRUNE_SECRET", saved_->c_str(), 1);
    } else {
      unsetenv("KESTRUNE_SECRET");
    }
    fs::remove_all(dir_);
  }
  // The temporary stream closes at the end of the statement, so the content is on disk before the
  // next call reads it. The parent directory must exist, and a failed write goes unnoticed.
  void write(const fs::path& p, const std::string& content) { std::ofstream(p, std::ios::binary) << content; }

  fs::path dir_;
  // Empty means that the variable was not set before the test.
  std::optional<std::string> saved_;
};

// Byte i has the value i, from 00 to 1f, so swapped, shifted or dropped bytes show in a comparison
// with counting_key().
const std::string kHex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

SecretKey counting_key() {
  SecretKey k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(i);
  return k;
}

TEST_F(SecretKeyFile, VariableWinsTrimmedAndInEitherCase) {
  std::string upper = kHex;
  // The cast to unsigned char is needed because std::toupper is undefined for negative values
  // other than EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  setenv("KESTRUNE_SECRET", ("  " + upper + "\t\n").c_str(), 1);
  EXPECT_EQ(load_secret_key(dir_ / "secret.key"), counting_key());
  // A usable variable must also leave the disk alone: no key file is created beside it.
  EXPECT_FALSE(fs::exists(dir_ / "secret.key"));
}

TEST_F(SecretKeyFile, UnusableVariableIsReportedAndTheFileIsUsed) {
  // 62 digits are 31 bytes, one short of a key.
  setenv("KESTRUNE_SECRET", kHex.substr(0, 62).c_str(), 1);
  // The trailing newline, as an editor would leave it, must not make the file unusable.
  write(dir_ / "secret.key", kHex + "\n");
  testing::internal::CaptureStderr();
  const SecretKey key = load_secret_key(dir_ / "secret.key");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(key, counting_key());
  // Compares all captured output, so a second line on stderr during loading would fail here as
  // well.
  EXPECT_EQ(err, "[kestrune-auth] KESTRUNE_SECRET is gezet maar geen 64 hex-tekens; keyfile wordt gebruikt\n");
}

TEST_F(SecretKeyFile, MissingFileIsCreatedOwnerOnlyAndReadNextTime) {
  const fs::path path = dir_ / "nested" / "secret.key";
  // The directory "nested" does not exist yet, so loading has to create it along with the file.
  const SecretKey key = load_secret_key(path);
  const std::string content = text_of(path);
  EXPECT_TRUE(std::regex_match(content, std::regex("[0-9a-f]{64}"))) << content;
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permissions: read and write for the owner,
  // nothing for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(load_secret_key(path), key);
  // A second missing file gets a key of its own, which rules out a built-in default.
  EXPECT_NE(key, load_secret_key(dir_ / "other.key"));
}

// A damaged key file must stop loading instead of being replaced. With a new key, whatever was
// sealed under the old one could no longer be opened.
TEST_F(SecretKeyFile, UnusableFileStopsStartUp) {
  write(dir_ / "short.key", kHex.substr(2));
  write(dir_ / "words.key", "geen sleutel");
  fs::create_directories(dir_ / "dir.key");  // exists, cannot be read as a file
  // A regular file standing where a directory is needed makes creation fail even for root, which a
  // permission bit would not.
  write(dir_ / "plainfile", "x");
  const fs::path cases[] = {
      dir_ / "short.key", dir_ / "words.key", dir_ / "dir.key",
      dir_ / "plainfile" / "secret.key",  // a new file that cannot be written
  };
  for (const auto& path : cases) {
    SCOPED_TRACE(path.string());
    try {
      load_secret_key(path);
      ADD_FAILURE() << "loaded";
    } catch (const SecretKeyError& e) {
      EXPECT_TRUE(std::string(e.what()).starts_with("kon sleutelbestand niet gebruiken: ")) << e.what();
      EXPECT_FALSE(e.cause().empty());
    }
  }
  EXPECT_EQ(text_of(dir_ / "short.key"), kHex.substr(2));  // never overwritten
}

}  // namespace
