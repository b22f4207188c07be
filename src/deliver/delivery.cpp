#include "deliver/delivery.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string_view>

#include "core/base64.hpp"
#include "core/percent.hpp"
#include "core/random.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "deliver/curl_handle.hpp"

namespace kestrune::deliver {

namespace {

constexpr std::uint8_t kNoBackend = 2;
constexpr std::uint8_t kBackendFailed = 3;

[[noreturn]] void fail(std::string message) {
  throw DeliveryError(std::move(message), DeliveryChannel::Email, kBackendFailed);
}

bool is_printable_line(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

bool is_ascii_printable(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

// CR and LF (and other controls) from a value never reach a header line.
std::string single_line(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) out += (c < 0x20 || c == 0x7F) ? ' ' : static_cast<char>(c);
  return out;
}

// Base64 in lines of 76 characters, each ended by CRLF.
std::string base64_lines(std::string_view data) {
  const std::string encoded = core::base64_encode(data);
  std::string out;
  out.reserve(encoded.size() + encoded.size() / 76 * 2 + 2);
  for (std::size_t i = 0; i < encoded.size(); i += 76) out.append(encoded, i, 76).append("\r\n");
  return out;
}

// RFC 2047 encoded words ("=?UTF-8?B?...?="), cut at character boundaries so that each word
// stays within 75 characters; words are separated by folding white space.
std::string encoded_words(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t end = std::min(text.size(), i + 45);
    while (end < text.size() && end > i && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    if (end == i) end = std::min(text.size(), i + 45);
    if (!out.empty()) out += "\r\n ";
    out += "=?UTF-8?B?" + core::base64_encode(text.substr(i, end - i)) + "?=";
    i = end;
  }
  return out;
}

// RFC 5322 allows 998 octets per header line and asks for 78 where it can.
constexpr std::size_t kSoftLine = 78;
constexpr std::size_t kHardLine = 998;

// `value` (one line) folded at white space so that no line, the first counting the `used`
// octets of its field name, passes 998 octets; lines are kept to 78 where a space allows it.
// A fold goes before the first space of a run, so no line is white space alone. Empty when a
// stretch without white space does not fit.
std::optional<std::string> folded_at_white_space(std::size_t used, std::string_view value) {
  const auto can_break = [&](std::size_t i) {
    return value[i] == ' ' && value[i - 1] != ' ' && value.find_first_not_of(' ', i) != std::string_view::npos;
  };
  std::string out;
  std::size_t start = 0;
  std::size_t lead = used;
  while (lead + (value.size() - start) > kSoftLine) {
    // A break at i ends this line with value[start, i); the next begins with the space.
    std::size_t at = std::string_view::npos;
    const std::size_t soft_end = std::min(value.size() - 1, start + (kSoftLine > lead ? kSoftLine - lead : 0));
    for (std::size_t i = soft_end; i > start; --i) {
      if (can_break(i)) {
        at = i;
        break;
      }
    }
    for (std::size_t i = start + 1; at == std::string_view::npos && i < value.size() && lead + (i - start) <= kHardLine;
         ++i) {
      if (can_break(i)) at = i;
    }
    if (at == std::string_view::npos) break;
    out.append(value.substr(start, at - start)).append("\r\n");
    start = at;
    lead = 0;
  }
  if (lead + (value.size() - start) > kHardLine) return std::nullopt;
  out.append(value.substr(start));
  return out;
}

// Header text: as it is when plain ASCII, folded at white space when long, else encoded words.
std::string header_text(std::size_t used, std::string_view text) {
  const std::string line = single_line(text);
  if (!is_ascii_printable(line)) return encoded_words(line);
  return folded_at_white_space(used, line).value_or(encoded_words(line));
}

bool is_special(char c) { return std::strchr("()<>[]:;@\\,.\"", c) != nullptr; }

// A display name: as it is when it is an atom sequence, quoted when it holds specials,
// encoded when it is not ASCII.
std::string display_name(std::string_view name) {
  const std::string line = single_line(name);
  if (!is_ascii_printable(line)) return encoded_words(line);
  bool plain = true;
  for (char c : line) plain = plain && !is_special(c);
  if (plain) return line;
  std::string quoted = "\"";
  for (char c : line) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

struct Mailbox {
  std::string name;
  std::string address;
};

// Room for "From: <" + address + ">" or " <" + address + ">" within one header line.
constexpr std::size_t kMaxAddress = kHardLine - 8;

// An address the envelope can carry: local part "@" domain, printable ASCII or UTF-8, no
// white space, angle brackets or other characters that would end the envelope field.
std::string address_fault(std::string_view address) {
  if (address.empty()) return "leeg adres";
  const auto at = address.rfind('@');
  if (at == std::string_view::npos || at == 0 || at + 1 == address.size()) return "adres zonder @-domein";
  // Addresses are never folded or encoded: one that cannot stand on a header line is refused.
  if (address.size() > kMaxAddress) return "adres te lang";
  for (unsigned char c : address) {
    if (c <= 0x20 || c == 0x7F || std::strchr("<>()[],;:\\\"", static_cast<char>(c)) != nullptr) {
      return "ongeldig teken in adres";
    }
  }
  return "";
}

// Reads the text of format_mailbox: "Name <address>" or a bare address.
Mailbox parse_mailbox(const std::string& text, const char* prefix) {
  Mailbox box;
  const auto open = text.rfind(" <");
  if (!text.empty() && text.back() == '>' && open != std::string::npos) {
    box.name = text.substr(0, open);
    box.address = text.substr(open + 2, text.size() - open - 3);
  } else {
    box.address = text;
  }
  if (const std::string fault = address_fault(box.address); !fault.empty()) fail(prefix + fault);
  return box;
}

// The mailbox after a field name of `used` octets: folded at white space when long, else with
// the name as encoded words and the address on a line of its own.
std::string mailbox_header(std::size_t used, const Mailbox& box) {
  if (box.name.empty()) return box.address;
  const std::string plain = display_name(box.name) + " <" + box.address + ">";
  if (plain.find('\r') != std::string::npos) return plain;  // already encoded words, short lines
  if (auto folded = folded_at_white_space(used, plain)) return *folded;
  return encoded_words(single_line(box.name)) + "\r\n <" + box.address + ">";
}

bool is_token(std::string_view text) {
  if (text.empty()) return false;
  for (unsigned char c : text) {
    if (c <= 0x20 || c >= 0x7F || std::strchr("()<>@,;:\\\"/[]?=", static_cast<char>(c)) != nullptr) return false;
  }
  return true;
}

// "type/subtype", optionally followed by parameters, without control characters.
bool valid_content_type(std::string_view type) {
  const auto semi = type.find(';');
  const std::string_view head = core::trim_white_space(type.substr(0, semi));
  if (!is_printable_line(type)) return false;
  const auto slash = head.find('/');
  return slash != std::string_view::npos && is_token(head.substr(0, slash)) && is_token(head.substr(slash + 1));
}

// RFC 2231 continuations of short lines, for a name too long for one header line (encoded
// words are not allowed in a parameter).
std::string filename_continuations(const std::string& name) {
  constexpr std::size_t kPart = 60;
  const std::string encoded = core::percent_encode(name, "-._~");
  std::string out;
  std::size_t part = 0;
  for (std::size_t i = 0; i < encoded.size(); ++part) {
    std::size_t end = std::min(encoded.size(), i + kPart);
    // A percent escape stays whole.
    if (end < encoded.size() && encoded[end - 1] == '%') end -= 1;
    if (end < encoded.size() && end >= 2 && encoded[end - 2] == '%') end -= 2;
    if (part > 0) out += ";\r\n ";
    out += "filename*" + std::to_string(part) + "*=" + (part == 0 ? "UTF-8''" : "") + encoded.substr(i, end - i);
    i = end;
  }
  return out;
}

// The filename parameter after "Content-Disposition: attachment; ".
std::string filename_parameter(std::string_view filename) {
  constexpr std::size_t kUsed = 33;
  const std::string name = single_line(filename);
  // Quoting or percent-encoding at most triples a name.
  if (kUsed + 3 * name.size() + 20 > kHardLine) return filename_continuations(name);
  if (is_ascii_printable(name)) {
    std::string quoted = "filename=\"";
    for (char c : name) {
      if (c == '"' || c == '\\') quoted += '\\';
      quoted += c;
    }
    return quoted + "\"";
  }
  // RFC 2231: percent-encoded UTF-8.
  return "filename*=UTF-8''" + core::percent_encode(name, "-._~");
}

// "<" 32 random hexadecimal digits "@" the sender's domain ">": unique without a host name,
// and in the sender's own domain as receivers expect. A domain too long for the header line
// gives way to the placeholder.
std::string message_id(std::string_view from_address) {
  constexpr std::size_t kFixed = std::string_view("Message-ID: <@>").size() + 32;
  std::array<std::uint8_t, 16> bytes{};
  core::random_bytes(bytes);
  const auto at = from_address.rfind('@');
  std::string_view domain = at == std::string_view::npos ? "" : from_address.substr(at + 1);
  if (domain.empty() || kFixed + domain.size() > kHardLine) domain = "kestrune.invalid";
  return "<" + core::hex_lower(bytes) + "@" + std::string(domain) + ">";
}

std::string random_boundary() {
  std::array<std::uint8_t, 16> bytes{};
  core::random_bytes(bytes);
  return "=_kestrune_" + core::hex_lower(bytes);
}

}  // namespace

std::string format_mailbox(const std::string& name, const std::string& address) {
  if (core::trim_white_space(name).empty()) return address;
  return name + " <" + address + ">";
}

std::uint16_t parse_smtp_port(const std::string& text) {
  // Any number of digits (leading zeros included) up to 65535.
  const auto port = core::parse_unsigned_up_to(text, 65535);
  return port ? static_cast<std::uint16_t>(*port) : 587;
}

std::string build_mime_message(const SmtpSettings& settings, const DeliveryMessage& message,
                               std::chrono::system_clock::time_point date) {
  const Mailbox from = parse_mailbox(format_mailbox(settings.from_name, settings.from_email), "afzender ongeldig: ");
  const Mailbox to = parse_mailbox(format_mailbox(message.recipient_name, message.recipient_email.value_or("")),
                                   "ontvanger ongeldig: ");
  const std::string boundary = random_boundary();

  std::string out;
  out.reserve(1024 + message.body.size() * 4 / 3 + 4 * 1024);
  out += "From: " + mailbox_header(6, from) + "\r\n";
  out += "To: " + mailbox_header(4, to) + "\r\n";
  out += "Subject: " + header_text(9, message.subject) + "\r\n";
  out += "Date: " + core::format_fixdate(std::chrono::floor<std::chrono::seconds>(date), "+0000") + "\r\n";
  out += "Message-ID: " + message_id(from.address) + "\r\n";
  out += "MIME-Version: 1.0\r\n";
  out += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n";
  out += "--" + boundary + "\r\n";
  out += "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n";
  out += base64_lines(message.body);
  for (const DeliveryAttachment& attachment : message.attachments) {
    // A type too long for its header line is none the receiver could read.
    const std::string type =
        valid_content_type(attachment.content_type) && attachment.content_type.size() <= kHardLine - 14
            ? attachment.content_type
            : "application/octet-stream";
    out += "--" + boundary + "\r\n";
    out += "Content-Type: " + type + "\r\n";
    out += "Content-Disposition: attachment; " + filename_parameter(attachment.filename) + "\r\n";
    out += "Content-Transfer-Encoding: base64\r\n\r\n";
    out += base64_lines(attachment.data);
  }
  out += "--" + boundary + "--\r\n";
  return out;
}

namespace {

struct Exchange {
  std::string_view payload;
  std::size_t sent = 0;
  bool needs_auth = false;
  bool auth_offered = false;
};

// Watches what the server says: whether its EHLO answer offers authentication.
int watch_server(CURL*, curl_infotype type, char* data, std::size_t size, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  if (type == CURLINFO_HEADER_IN) {
    const std::string_view line(data, size);
    if (line.size() > 8 && (line.substr(4, 4) == "AUTH" || line.substr(4, 4) == "auth")) exchange->auth_offered = true;
  }
  return 0;
}

// The message text. A login that the server never offered to take would send the message
// unauthenticated; it is stopped here, before a byte of it goes out.
std::size_t read_payload(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  if (exchange->needs_auth && !exchange->auth_offered) return CURL_READFUNC_ABORT;
  const std::size_t n = std::min(size * count, exchange->payload.size() - exchange->sent);
  std::memcpy(buffer, exchange->payload.data() + exchange->sent, n);
  exchange->sent += n;
  return n;
}

template <typename T>
void set(CURL* easy, CURLoption option, T value) {
  if (curl_easy_setopt(easy, option, value) != CURLE_OK) fail("SMTP-verbinding kon niet worden ingesteld");
}

}  // namespace

void SmtpBackend::send(const DeliveryMessage& message) {
  if (core::trim_white_space(settings_.host).empty()) fail("geen SMTP-host ingesteld");
  if (!message.recipient_email || core::trim_white_space(*message.recipient_email).empty()) {
    fail("ontvanger heeft geen e-mailadres");
  }
  const std::string payload = build_mime_message(settings_, message, clock_.now());
  const Mailbox from = parse_mailbox(format_mailbox(settings_.from_name, settings_.from_email), "afzender ongeldig: ");
  const Mailbox to =
      parse_mailbox(format_mailbox(message.recipient_name, *message.recipient_email), "ontvanger ongeldig: ");

  const bool implicit_tls = !settings_.starttls && settings_.port == 465;
  const bool authenticate = !core::trim_white_space(settings_.username).empty();
  if (authenticate && !settings_.starttls && !implicit_tls) {
    fail("aanmelden zonder TLS geweigerd: het wachtwoord gaat niet onversleuteld over de lijn");
  }
  if (!is_printable_line(settings_.host) || !is_printable_line(settings_.username) ||
      !is_printable_line(settings_.password)) {
    fail("ongeldig teken in de SMTP-instellingen");
  }

  if (detail::curl_ready() != CURLE_OK) fail("curl kon niet starten");
  char errbuf[CURL_ERROR_SIZE] = {0};
  Exchange exchange{payload, 0, authenticate, false};
  detail::SlistPtr recipients(curl_slist_append(nullptr, ("<" + to.address + ">").c_str()));
  detail::EasyPtr easy(curl_easy_init());
  if (!easy || !recipients) fail("SMTP-verbinding kon niet worden gemaakt");
  CURL* h = easy.get();

  // The URL's path is the name the client greets with.
  const bool ipv6 = settings_.host.find(':') != std::string::npos;
  const std::string host = ipv6 ? "[" + settings_.host + "]" : settings_.host;
  const std::string url =
      std::string(implicit_tls ? "smtps://" : "smtp://") + host + ":" + std::to_string(settings_.port) + "/[127.0.0.1]";
  set(h, CURLOPT_ERRORBUFFER, errbuf);
  set(h, CURLOPT_NOSIGNAL, 1L);
  set(h, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  set(h, CURLOPT_URL, url.c_str());
  set(h, CURLOPT_USE_SSL,
      settings_.starttls || implicit_tls ? static_cast<long>(CURLUSESSL_ALL) : static_cast<long>(CURLUSESSL_NONE));
  set(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  set(h, CURLOPT_SSL_VERIFYPEER, 1L);
  set(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options_.ca_file.empty()) set(h, CURLOPT_CAINFO, options_.ca_file.c_str());
  set(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.timeout.count()));
  set(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.timeout.count()));
  set(h, CURLOPT_FORBID_REUSE, 1L);
  set(h, CURLOPT_FRESH_CONNECT, 1L);
  if (authenticate) {
    set(h, CURLOPT_USERNAME, settings_.username.c_str());
    set(h, CURLOPT_PASSWORD, settings_.password.c_str());
    // PLAIN when offered, else LOGIN; no other mechanism is tried.
    set(h, CURLOPT_LOGIN_OPTIONS, "AUTH=PLAIN;AUTH=LOGIN");
  }
  const std::string sender = "<" + from.address + ">";
  set(h, CURLOPT_MAIL_FROM, sender.c_str());
  set(h, CURLOPT_MAIL_RCPT, recipients.get());
  set(h, CURLOPT_UPLOAD, 1L);
  set(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(payload.size()));
  set(h, CURLOPT_READFUNCTION, read_payload);
  set(h, CURLOPT_READDATA, &exchange);
  set(h, CURLOPT_DEBUGFUNCTION, watch_server);
  set(h, CURLOPT_DEBUGDATA, &exchange);
  set(h, CURLOPT_VERBOSE, 1L);

  const CURLcode code = curl_easy_perform(h);
  if (code != CURLE_OK) {
    if (exchange.needs_auth && !exchange.auth_offered) fail("de server biedt geen aanmelding aan");
    std::string detail = curl_easy_strerror(code);
    if (errbuf[0] != '\0') detail += std::string(": ") + errbuf;
    fail(detail);
  }
}

DeliveryDispatcher DeliveryDispatcher::add_backend(std::unique_ptr<DeliveryBackend> backend) && {
  backends_.push_back(std::move(backend));
  return std::move(*this);
}

void DeliveryDispatcher::deliver(const DeliveryMessage& message) const {
  if (message.channel == DeliveryChannel::Outbox) return;
  for (const auto& backend : backends_) {
    if (backend->supports_channel(message.channel)) {
      backend->send(message);
      return;
    }
  }
  throw DeliveryError("geen backend voor dit kanaal (later via de distributie-service)", message.channel, kNoBackend);
}

}  // namespace kestrune::deliver
