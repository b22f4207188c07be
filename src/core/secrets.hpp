// Passwords, tokens and sealed secrets: every cryptographic rule of the server.
//
// Sealed value: "enc:" followed by the lower-case hexadecimal form of
//   nonce (12 random bytes) | ChaCha20-Poly1305 IETF ciphertext (as long as the plaintext)
//   | Poly1305 tag (16 bytes),
// under the server's 32-byte key with empty associated data; 4 + 2 * (28 + n) characters,
// 60 for the empty text. A stored value without the prefix is a plain value, read as it is.
//
// Password hash: a PHC string "$argon2id$v=19$m=19456,t=2,p=1$<salt>$<hash>", salt 16 random
// bytes and hash 32 bytes, both unpadded standard base64. Only half as many hashes as there
// are cores (at least 2) run at a time, a further one waits for its turn; each works in a
// block of memory (19 MiB at the default cost). At most 40 MiB of blocks (two) are kept from
// one hash to the next, whatever the cores, so that a login after another maps and faults in
// no block anew; the blocks of more hashes at once go back as each ends, and kept ones go
// back once they stay idle (release_idle_password_memory).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kestrune::core {

using SecretKey = std::array<std::uint8_t, 32>;

// 64 lower-case hexadecimal characters from 32 random bytes (share tokens, API-key secrets).
std::string random_token_hex();

// 22 characters of the base64 alphabet (16 random bytes, unpadded): a first password.
std::string random_password();

// The PHC string of an Argon2id hash of `password`. Throws ApiError::auth_failed with
// "hash: " and the hashing error.
std::string hash_password(std::string_view password);

// True only when `password` matches `stored`. Argon2id, Argon2i and Argon2d of versions 16
// and 19 are read (a missing "v=" means 19), with the parameters written in the string and
// an output of the stored hash's length (10 to 64 bytes). Anything else that is PHC-shaped
// (wrong password, other algorithm or version, bad parameters, missing salt or hash) gives
// false. Throws ApiError::auth_failed with "parse hash: " and the reason when `stored` is no
// PHC string at all.
bool verify_password(std::string_view password, std::string_view stored);

// Runs the same Argon2 verification as a stored hash of the default cost would take, against
// a fixed hash no password matches, for a login whose user does not exist or may not log in:
// the answer time then tells nothing about which names exist.
void verify_decoy_password(std::string_view password);

// Gives back to the system the blocks kept for the next hash that no hash has used for
// `idle`.
void release_idle_password_memory(std::chrono::steady_clock::duration idle);

// Why start-up stops over the secret key: what() is "kon sleutelbestand niet gebruiken: "
// followed by the cause.
class SecretKeyError : public std::runtime_error {
 public:
  explicit SecretKeyError(const std::string& cause)
      : std::runtime_error("kon sleutelbestand niet gebruiken: " + cause), cause_(cause) {}
  const std::string& cause() const noexcept { return cause_; }

 private:
  std::string cause_;
};

// The server's key: KESTRUNE_SECRET when it holds 64 hexadecimal characters (white space
// around them allowed; otherwise one line on standard error and the key file is used), else
// the key file at `path`. A missing key file is created (parent directories too, owner-only
// permissions 0600) holding a fresh random key as 64 lower-case hexadecimal characters; the
// file, its directory and each directory made are synced before it is used.
// Throws SecretKeyError when an existing key file cannot be read or does not hold 64
// hexadecimal characters, or when a new one cannot be written: the server never runs on a key
// that would be lost, since secrets sealed under it could not be revealed later.
SecretKey load_secret_key(const std::filesystem::path& path);

// The sealed value of `plaintext` with a fresh nonce. Throws ApiError::internal("encrypt")
// when the cipher refuses.
std::string seal_secret(std::string_view plaintext, const SecretKey& key);

// A stored value read back: a value not beginning with "enc:" (exactly, lower case) is
// returned unchanged; a sealed value gives its plaintext, or the empty text when it cannot be
// opened (wrong key, damaged text). Never fails.
std::string reveal_secret(std::string_view stored, const SecretKey& key);

// Opens a sealed value, with or without the "enc:" prefix. Throws ApiError::internal with
// "decrypt: bad hex", "decrypt: too short", "decrypt" (authentication failed) or
// "decrypt: utf8".
std::string decrypt_secret(std::string_view sealed, const SecretKey& key);

}  // namespace kestrune::core
