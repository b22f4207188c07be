// The delivery library: one message to one recipient over a channel. A dispatcher holds
// backends in the order added and gives a message to the first that serves its channel; the
// one backend here is e-mail over SMTP. The library knows nothing of documents or settings
// and logs nothing: callers read the settings and decide what a failure means to them.
//
// On the wire a message is always multipart/mixed: the body as text/plain (UTF-8, base64),
// then each attachment (base64) in order. Headers: From, To, Subject, Date, Message-ID
// ("<" 32 random hexadecimal digits "@" the From address's domain ">"), MIME-Version, nothing
// else. Header text that is not ASCII is RFC 2047-encoded, and no CR or LF from a
// value ever reaches a header or the envelope.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/clock.hpp"

namespace kestrune::deliver {

enum class DeliveryChannel : std::uint8_t { Email = 0, Sms = 1, Post = 2, Outbox = 3 };

struct SmtpSettings {
  std::string host;
  std::uint16_t port = 587;
  std::string username;  // blank: no authentication
  std::string password;
  std::string from_email;
  std::string from_name;  // blank: the bare address
  bool starttls = true;
};

struct DeliveryAttachment {
  std::string filename;
  std::string content_type;
  std::string data;
};

struct DeliveryMessage {
  std::string recipient_name;
  std::optional<std::string> recipient_email;
  std::string subject;
  std::string body;
  std::vector<DeliveryAttachment> attachments;
  std::optional<std::string> reference;
  DeliveryChannel channel = DeliveryChannel::Email;
};

// Why a delivery failed. Kind 2: no backend serves the channel; kind 3: the backend failed.
class DeliveryError : public std::runtime_error {
 public:
  DeliveryError(std::string message, DeliveryChannel channel, std::uint8_t kind)
      : std::runtime_error(std::move(message)), channel_(channel), kind_(kind) {}
  DeliveryChannel channel() const noexcept { return channel_; }
  std::uint8_t kind() const noexcept { return kind_; }

 private:
  DeliveryChannel channel_;
  std::uint8_t kind_;
};

class DeliveryBackend {
 public:
  virtual ~DeliveryBackend() = default;
  virtual bool supports_channel(DeliveryChannel channel) const = 0;
  // Throws DeliveryError.
  virtual void send(const DeliveryMessage& message) = 0;
};

// What a test changes about the SMTP connection; production uses the defaults.
struct SmtpTransportOptions {
  std::chrono::milliseconds timeout{std::chrono::seconds(60)};
  std::string ca_file;  // empty: the system's trust roots
};

// E-mail over SMTP: a new connection per message, TLS 1.2 or later with the certificate
// verified against the host. With `starttls` the connection must be upgraded before
// anything else is said; without it, port 465 speaks TLS from the first byte and any other
// port none at all. A user name demands TLS and a server that offers authentication
// (PLAIN when offered, else LOGIN); the password never travels in the clear. The Date header
// is read from `clock`.
class SmtpBackend final : public DeliveryBackend {
 public:
  SmtpBackend(SmtpSettings settings, const core::Clock& clock, SmtpTransportOptions options = {})
      : settings_(std::move(settings)), clock_(clock), options_(std::move(options)) {}
  bool supports_channel(DeliveryChannel channel) const override { return channel == DeliveryChannel::Email; }
  void send(const DeliveryMessage& message) override;

 private:
  SmtpSettings settings_;
  const core::Clock& clock_;
  SmtpTransportOptions options_;
};

class DeliveryDispatcher {
 public:
  DeliveryDispatcher add_backend(std::unique_ptr<DeliveryBackend> backend) &&;
  // The outbox channel (3) succeeds at once; otherwise the first backend that serves the
  // channel sends. Throws DeliveryError (kind 2 when none serves it).
  void deliver(const DeliveryMessage& message) const;

 private:
  std::vector<std::unique_ptr<DeliveryBackend>> backends_;
};

// "Name <address>" when the trimmed name is not empty, else the address alone.
std::string format_mailbox(const std::string& name, const std::string& address);

// The SMTP port of a setting text: digits (leading zeros allowed) with one optional leading
// "+", at most 65535; anything else gives 587.
std::uint16_t parse_smtp_port(const std::string& text);

// The whole message text (headers and MIME body) as it goes on the wire, CRLF line ends.
// Throws DeliveryError (kind 3) when a mailbox does not parse. For tests and the backend.
std::string build_mime_message(const SmtpSettings& settings, const DeliveryMessage& message,
                               std::chrono::system_clock::time_point date);

}  // namespace kestrune::deliver
