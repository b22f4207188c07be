/*
 * Loads or creates the 32-byte key for stored secrets, seals and opens them with
 * ChaCha20-Poly1305, and makes random tokens and passwords. load_secret_key tries the environment,
 * then the key file, then makes and saves a new key; nothing here keeps it, so callers hand it to
 * each seal or decrypt call. A sealed value is "enc:" plus the hex of nonce, ciphertext and tag,
 * in that order. decrypt_secret throws when it cannot open a value, while reveal_secret returns an
 * empty string instead.
 */
#include "core/secrets.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <iostream>
#include <optional>
#include <span>
#include <tuple>
#include <vector>

#include "core/api_error.hpp"
#include "core/durable_dirs.hpp"
#include "core/native_file.hpp"
#include "core/random.hpp"
#include "core/system_text.hpp"
#include "core/text.hpp"

namespace kestrune::core {

namespace {

constexpr std::string_view kSealedPrefix = "enc:";
constexpr std::size_t kNonceBytes = crypto_aead_chacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t kTagBytes = crypto_aead_chacha20poly1305_ietf_ABYTES;
// These sizes are part of the stored format: with others, decrypt_secret would split existing
// values in the wrong place.
static_assert(kNonceBytes == 12 && kTagBytes == 16);
static_assert(crypto_aead_chacha20poly1305_ietf_KEYBYTES == std::tuple_size_v<SecretKey>);

// Pairs of hexadecimal digits in either case; empty optional on an odd length or another
// character.
std::optional<std::vector<std::uint8_t>> hex_decode(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> out(text.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int hi = hex_digit_value(text[2 * i]);
    const int lo = hex_digit_value(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // "3A" gives 3 * 16 + 10 = 58. Empty text decodes to an empty vector, so callers check the
    // length themselves.
    out[i] = std::uint8_t(hi * 16 + lo);
  }
  return out;
}

std::optional<SecretKey> decode_key(std::string_view text) {
  auto bytes = hex_decode(text);
  if (!bytes || bytes->size() != SecretKey{}.size()) return std::nullopt;
  SecretKey key{};
  std::copy(bytes->begin(), bytes->end(), key.begin());
  // Wipes the heap copy before it is freed; unlike a plain memset, this call is not optimised
  // away.
  sodium_memzero(bytes->data(), bytes->size());
  return key;
}

// The whole content of an open file.
std::optional<std::string> read_all(const NativeFile& file, std::error_code& ec) {
  std::string content;
  char buf[256];
  // The length read so far is also the next offset. ec is checked after the loop, so a failed read
  // never yields partial content.
  for (std::size_t n; (n = file.read_at(content.size(), buf, sizeof buf, ec)) > 0;) content.append(buf, n);
  if (ec) return std::nullopt;
  return content;
}

// Creates the key file owner-only and writes the key, or throws SecretKeyError. Made
// exclusively: a file that appeared meanwhile is never overwritten.
void write_new_key_file(const std::filesystem::path& path, const std::string& hex) {
  const auto fail = [&](const std::error_code& ec) {
    throw SecretKeyError("kon keyfile niet schrijven (" + path_text(path) + "): " + error_text(ec));
  };
  std::error_code ec;
  NativeFile file = NativeFile::create_owner_only(path, ec);
  if (ec) fail(ec);
  // Each step runs only if the one before succeeded, so ec keeps the first failure.
  if (!(ec = file.write_at(0, hex)) && !(ec = file.sync())) ec = file.close();
  if (ec) {
    (void)file.close();
    // A separate code, so the removal cannot overwrite the error being reported.
    std::error_code ignored;
    std::filesystem::remove(path, ignored);  // a half-written key would stop every later start
    fail(ec);
  }
}

}  // namespace

std::string random_token_hex() {
  std::array<std::uint8_t, 32> bytes{};
  random_bytes(bytes);
  return hex_lower(bytes);
}

std::string random_password() {
  std::array<std::uint8_t, 16> bytes{};
  random_bytes(bytes);
  constexpr int variant = sodium_base64_VARIANT_ORIGINAL_NO_PADDING;
  // The length includes the closing NUL: 16 bytes give 22 characters, so 23 are reserved and the
  // resize below drops the last.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), variant);
  out.resize(std::strlen(out.c_str()));
  return out;
}

SecretKey load_secret_key(const std::filesystem::path& path) {
  // A valid environment key wins and the file is not touched; a malformed one only warns and falls
  // through.
  if (const auto env = env_text("KESTRUNE_SECRET")) {
    if (auto key = decode_key(trim_white_space(*env))) return *key;
    std::cerr << "[kestrune-auth] KESTRUNE_SECRET is gezet maar geen 64 hex-tekens; keyfile wordt gebruikt"
              << std::endl;
  }

  std::error_code ec;
  const NativeFile file = NativeFile::open_for_reading(path, ec);
  if (!ec) {
    const auto content = read_all(file, ec);
    if (!content) throw SecretKeyError("kon keyfile niet lezen (" + path_text(path) + "): " + error_text(ec));
    std::optional<SecretKey> key;
    if (is_valid_utf8(*content)) key = decode_key(trim_white_space(*content));
    if (!key) throw SecretKeyError("keyfile (" + path_text(path) + ") bevat geen 64 hex-tekens");
    return *key;
  }
  // Only a missing file leads to a new key. Any other failure stops here, because a replacement
  // key could not open values sealed with the existing one.
  if (ec != std::errc::no_such_file_or_directory) {
    throw SecretKeyError("kon keyfile niet lezen (" + path_text(path) + "): " + error_text(ec));
  }

  SecretKey key{};
  random_bytes(key);
  // A directory that cannot be made shows up as the write's error.
  if (path.has_parent_path()) (void)create_directories_durably(path.parent_path());
  write_new_key_file(path, hex_lower(key));
  // Without its directory synced a power cut could lose the new file, and the next start
  // would silently make another key: nothing sealed with this one would open again.
  if (const auto ec = sync_directory(path.parent_path())) {
    throw SecretKeyError("kon keyfile niet schrijven (" + path_text(path) + "): " + error_text(ec));
  }
  return key;
}

std::string seal_secret(std::string_view plaintext, const SecretKey& key) {
  ensure_sodium();
  // Five characters of plaintext take 12 + 5 + 16 = 33 bytes, stored as "enc:" and 66 digits.
  std::vector<std::uint8_t> sealed(kNonceBytes + plaintext.size() + kTagBytes);
  // A fresh nonce per call: ChaCha20-Poly1305 must not repeat one under the same key.
  random_bytes(std::span(sealed.data(), kNonceBytes));
  unsigned long long written = 0;
  if (crypto_aead_chacha20poly1305_ietf_encrypt(
          sealed.data() + kNonceBytes, &written, reinterpret_cast<const unsigned char*>(plaintext.data()),
          plaintext.size(), nullptr, 0, nullptr, sealed.data(), key.data()) != 0) {
    throw ApiError::internal("encrypt");
  }
  return std::string(kSealedPrefix) + hex_lower(sealed);
}

std::string decrypt_secret(std::string_view sealed, const SecretKey& key) {
  ensure_sodium();
  if (sealed.starts_with(kSealedPrefix)) sealed.remove_prefix(kSealedPrefix.size());
  const auto bytes = hex_decode(sealed);
  if (!bytes) throw ApiError::internal("decrypt: bad hex");
  if (bytes->size() < kNonceBytes) throw ApiError::internal("decrypt: too short");
  const std::size_t body = bytes->size() - kNonceBytes;
  // Both length checks come before their subtraction, which would wrap around on unsigned sizes.
  // Exactly 28 bytes is valid and opens to an empty string.
  if (body < kTagBytes) throw ApiError::internal("decrypt");
  std::string plaintext(body - kTagBytes, '\0');
  unsigned long long length = 0;
  // Fails on a wrong key or any altered byte, since the tag is verified here.
  if (crypto_aead_chacha20poly1305_ietf_decrypt(reinterpret_cast<unsigned char*>(plaintext.data()), &length, nullptr,
                                                bytes->data() + kNonceBytes, body, nullptr, 0, bytes->data(),
                                                key.data()) != 0) {
    throw ApiError::internal("decrypt");
  }
  plaintext.resize(length);
  if (!is_valid_utf8(plaintext)) throw ApiError::internal("decrypt: utf8");
  return plaintext;
}

std::string reveal_secret(std::string_view stored, const SecretKey& key) {
  if (!stored.starts_with(kSealedPrefix)) return std::string(stored);
  try {
    return decrypt_secret(stored, key);
  } catch (const ApiError&) {
    return {};  // readers of secret settings see an unreadable value as not set
  }
}

}  // namespace kestrune::core
