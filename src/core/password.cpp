// Password hashing: Argon2 through libargon2, PHC strings read by our own parser so that a
// missing "v=" field means version 19 (libargon2's decoder would read it as 16).
#include <argon2.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "core/api_error.hpp"
#include "core/mutex.hpp"
#include "core/pages.hpp"
#include "core/random.hpp"
#include "core/secrets.hpp"

namespace kestrune::core {

namespace {

constexpr std::uint32_t kTimeCost = 2;
constexpr std::uint32_t kMemoryKiB = 19456;
constexpr std::uint32_t kParallelism = 1;
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashBytes = 32;

// A fixed hash of the default cost that no password is expected to match.
constexpr std::string_view kDecoyHash =
    "$argon2id$v=19$m=19456,t=2,p=1$a2VzdHJ1bmUtZGVjb3khIQ$NlHs0hkRybEroGLbD/c+Yh55/yvMIdh/+6lSi6Y1aaI";

// Hashes at once: each holds its memory (19 MiB at the default cost) and a processor core
// for about 20 ms; beyond half the cores more of them only wait for a processor while holding
// their memory, and the other half keep serving every other request.
std::ptrdiff_t hash_slot_count() { return std::max(2u, std::thread::hardware_concurrency() / 2); }

std::counting_semaphore<>& hash_slots() {
  static std::counting_semaphore<> slots(hash_slot_count());
  return slots;
}

// Argon2's memory: one block per hash, mapped from the system. Once its hash is done a block
// of the default cost is kept for the next hash while the blocks kept stay within kKeptBytes,
// so that a login after another pays no mapping, faulting in and unmapping of its 19 MiB (and
// no freed block stays behind in a thread's malloc arena); the blocks of a burst of hashes
// beyond that bound, however many cores ran them, go back at once. A kept block that no hash
// has taken for a while goes back at the memory trim (release_idle_password_memory). A block
// of another size (a stored hash of another cost) is mapped for its hash alone.
class BlockPool {
 public:
  using Clock = std::chrono::steady_clock;

  // Room for every block it keeps: giving one back never allocates.
  BlockPool() { free_.reserve(kMostKept); }

  int take(std::uint8_t** memory, std::size_t bytes) KESTRUNE_EXCLUDES(mutex_) {
    if (bytes == kDefaultBytes) {
      MutexLock lock(mutex_);
      if (!free_.empty()) {
        // The block given back last: those below it are the ones left to go idle.
        *memory = free_.back().memory;
        free_.pop_back();
        return ARGON2_OK;
      }
    }
    void* p = map_pages(bytes);
    if (p == nullptr) return ARGON2_MEMORY_ALLOCATION_ERROR;
    *memory = static_cast<std::uint8_t*>(p);
    return ARGON2_OK;
  }
  void give(std::uint8_t* memory, std::size_t bytes) KESTRUNE_EXCLUDES(mutex_) {
    if (bytes == kDefaultBytes) {
      MutexLock lock(mutex_);
      if (free_.size() < kMostKept) {
        free_.push_back({memory, Clock::now()});
        return;
      }
    }
    unmap_pages(memory, bytes);
  }
  // Unmaps the kept blocks given back before `cutoff`.
  void release_given_before(Clock::time_point cutoff) noexcept KESTRUNE_EXCLUDES(mutex_) {
    std::array<std::uint8_t*, kMostKept> idle{};
    std::size_t count = 0;
    {
      MutexLock lock(mutex_);
      // Oldest first: the idle ones are a prefix.
      while (count < free_.size() && free_[count].since < cutoff) {
        idle[count] = free_[count].memory;
        ++count;
      }
      free_.erase(free_.begin(), free_.begin() + static_cast<std::ptrdiff_t>(count));
    }
    for (std::size_t i = 0; i < count; ++i) unmap_pages(idle[i], kDefaultBytes);
  }

 private:
  static constexpr std::size_t kDefaultBytes = std::size_t{kMemoryKiB} * 1024;
  // Two blocks of the default cost: two logins at a time run on warm memory.
  static constexpr std::size_t kKeptBytes = 40 * 1024 * 1024;
  static constexpr std::size_t kMostKept = kKeptBytes / kDefaultBytes;
  static_assert(kMostKept >= 1, "the pool keeps at least one block");

  struct Kept {
    std::uint8_t* memory;
    Clock::time_point since;  // when its hash gave it back
  };
  // Guards the blocks free for the next hash, oldest first; mapping and unmapping happen
  // outside it.
  Mutex mutex_;
  std::vector<Kept> free_ KESTRUNE_GUARDED_BY(mutex_);
};

BlockPool& block_pool() {
  static BlockPool pool;
  return pool;
}
int take_blocks(std::uint8_t** memory, std::size_t bytes) { return block_pool().take(memory, bytes); }
void give_blocks(std::uint8_t* memory, std::size_t bytes) { block_pool().give(memory, bytes); }

// The raw Argon2 output of `password` and `salt` into `out`; an Argon2 error code on failure.
int argon2_raw(std::uint32_t passes, std::uint32_t memory, std::uint32_t lanes, std::string_view password,
               const std::uint8_t* salt, std::size_t salt_len, std::vector<std::uint8_t>& out, argon2_type type,
               std::uint32_t version) {
  argon2_context ctx{};
  ctx.out = out.data();
  ctx.outlen = static_cast<std::uint32_t>(out.size());
  // libargon2 only reads the password and salt (no clearing flags are set).
  ctx.pwd = reinterpret_cast<std::uint8_t*>(const_cast<char*>(password.data()));
  ctx.pwdlen = static_cast<std::uint32_t>(password.size());
  ctx.salt = const_cast<std::uint8_t*>(salt);
  ctx.saltlen = static_cast<std::uint32_t>(salt_len);
  ctx.t_cost = passes;
  ctx.m_cost = memory;
  ctx.lanes = lanes;
  ctx.threads = lanes;
  ctx.version = version;
  ctx.allocate_cbk = take_blocks;
  ctx.free_cbk = give_blocks;
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  if (password.size() > ARGON2_MAX_PWD_LENGTH) return ARGON2_PWD_TOO_LONG;
  hash_slots().acquire();
  const int rc = argon2_ctx(&ctx, type);
  hash_slots().release();
  return rc;
}

std::string b64_encode(const std::uint8_t* data, std::size_t len) {
  std::string out(sodium_base64_encoded_len(len, sodium_base64_VARIANT_ORIGINAL_NO_PADDING), '\0');
  sodium_bin2base64(out.data(), out.size(), data, len, sodium_base64_VARIANT_ORIGINAL_NO_PADDING);
  out.resize(std::char_traits<char>::length(out.c_str()));
  return out;
}

bool is_ident_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }
bool is_b64_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}
bool is_value_char(char c) { return is_b64_char(c) || c == '.' || c == '-'; }

bool all_of(std::string_view s, bool (*pred)(char)) {
  for (const char c : s)
    if (!pred(c)) return false;
  return true;
}

std::optional<std::vector<std::uint8_t>> b64_decode(std::string_view text) {
  std::vector<std::uint8_t> out(text.size() * 3 / 4 + 3);
  std::size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL_NO_PADDING) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

std::optional<std::uint32_t> decimal(std::string_view s) {
  if (s.empty() || s.size() > 10 || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + std::uint64_t(c - '0');
  }
  if (v > UINT32_MAX) return std::nullopt;
  return std::uint32_t(v);
}

// "$<id>[$v=<version>][$<name>=<value>,...][$<salt>[$<hash>]]"
struct Phc {
  std::string_view algorithm;
  std::optional<std::string_view> version;
  std::vector<std::pair<std::string_view, std::string_view>> params;
  std::optional<std::string_view> salt;
  std::optional<std::vector<std::uint8_t>> hash;
};

[[noreturn]] void parse_error(const char* reason) { throw ApiError::auth_failed(std::string("parse hash: ") + reason); }

Phc parse_phc(std::string_view text) {
  if (text.empty() || text[0] != '$') parse_error("password hash string missing field");
  std::vector<std::string_view> fields;
  for (std::string_view rest = text.substr(1);;) {
    const auto d = rest.find('$');
    fields.push_back(rest.substr(0, d));
    if (d == std::string_view::npos) break;
    rest.remove_prefix(d + 1);
  }
  Phc phc;
  phc.algorithm = fields[0];
  if (phc.algorithm.empty() || phc.algorithm.size() > 32 || !all_of(phc.algorithm, is_ident_char))
    parse_error("password hash string invalid");
  std::size_t i = 1;
  if (i < fields.size() && fields[i].starts_with("v=")) {
    phc.version = fields[i].substr(2);
    if (!decimal(*phc.version)) parse_error("invalid version");
    ++i;
  }
  if (i < fields.size() && fields[i].find('=') != std::string_view::npos) {
    for (std::string_view rest = fields[i];;) {
      const auto comma = rest.find(',');
      const std::string_view pair = rest.substr(0, comma);
      const auto eq = pair.find('=');
      if (eq == std::string_view::npos) parse_error("invalid parameter");
      const std::string_view name = pair.substr(0, eq);
      const std::string_view value = pair.substr(eq + 1);
      if (name.empty() || name.size() > 32 || !all_of(name, is_ident_char) || value.empty() || value.size() > 64 ||
          !all_of(value, is_value_char))
        parse_error("invalid parameter");
      phc.params.emplace_back(name, value);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    ++i;
  }
  if (i < fields.size()) {
    phc.salt = fields[i];
    if (phc.salt->size() < 4 || phc.salt->size() > 64 || !all_of(*phc.salt, is_b64_char)) parse_error("salt invalid");
    ++i;
  }
  if (i < fields.size()) {
    phc.hash = b64_decode(fields[i]);
    if (!phc.hash) parse_error("base64 encoding invalid");
    ++i;
  }
  if (i < fields.size()) parse_error("password hash string contains trailing data");
  return phc;
}

}  // namespace

std::string hash_password(std::string_view password) {
  std::array<std::uint8_t, kSaltBytes> salt{};
  random_bytes(salt);
  std::vector<std::uint8_t> hash(kHashBytes);
  const int rc = argon2_raw(kTimeCost, kMemoryKiB, kParallelism, password, salt.data(), salt.size(), hash, Argon2_id,
                            ARGON2_VERSION_13);
  if (rc != ARGON2_OK) throw ApiError::auth_failed(std::string("hash: ") + argon2_error_message(rc));
  return "$argon2id$v=19$m=" + std::to_string(kMemoryKiB) + ",t=" + std::to_string(kTimeCost) +
         ",p=" + std::to_string(kParallelism) + "$" + b64_encode(salt.data(), salt.size()) + "$" +
         b64_encode(hash.data(), hash.size());
}

bool verify_password(std::string_view password, std::string_view stored) {
  const Phc phc = parse_phc(stored);

  argon2_type type;
  if (phc.algorithm == "argon2id") {
    type = Argon2_id;
  } else if (phc.algorithm == "argon2i") {
    type = Argon2_i;
  } else if (phc.algorithm == "argon2d") {
    type = Argon2_d;
  } else {
    return false;
  }

  std::uint32_t version = ARGON2_VERSION_13;
  if (phc.version) {
    const auto v = decimal(*phc.version);
    if (v == 0x10u) {
      version = ARGON2_VERSION_10;
    } else if (v != 0x13u) {
      return false;
    }
  }

  std::optional<std::uint32_t> m, t, p;
  for (const auto& [name, value] : phc.params) {
    std::optional<std::uint32_t>* slot = name == "m" ? &m : name == "t" ? &t : name == "p" ? &p : nullptr;
    if (slot == nullptr || slot->has_value()) return false;
    *slot = decimal(value);
    if (!*slot) return false;
  }
  const std::uint32_t memory = m.value_or(kMemoryKiB);
  const std::uint32_t passes = t.value_or(kTimeCost);
  const std::uint32_t lanes = p.value_or(kParallelism);
  if (passes < 1 || lanes < 1 || lanes > 0xFFFFFF || std::uint64_t(memory) < 8ull * lanes) return false;

  if (!phc.salt || !phc.hash) return false;
  const auto salt = b64_decode(*phc.salt);
  if (!salt) return false;
  const std::vector<std::uint8_t>& expected = *phc.hash;
  if (expected.size() < 10 || expected.size() > 64) return false;

  std::vector<std::uint8_t> actual(expected.size());
  const int rc = argon2_raw(passes, memory, lanes, password, salt->data(), salt->size(), actual, type, version);
  if (rc != ARGON2_OK) return false;
  // Every byte is compared, in time independent of where they differ.
  return sodium_memcmp(actual.data(), expected.data(), actual.size()) == 0;
}

void verify_decoy_password(std::string_view password) { (void)verify_password(password, kDecoyHash); }

void release_idle_password_memory(std::chrono::steady_clock::duration idle) {
  block_pool().release_given_before(std::chrono::steady_clock::now() - idle);
}

}  // namespace kestrune::core
