// A scripted SMTP server for tests on 127.0.0.1: it offers STARTTLS or not, the AUTH
// mechanisms it is told to, refuses RCPT on request or hangs, speaks TLS with a certificate
// of a test CA made at start, and records every command line it receives (AUTH payloads
// included) and the DATA of each message.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sodium.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kestrune::test {

// A CA and a server certificate for 127.0.0.1 and localhost, made in memory; the CA is also
// written to a PEM file for the client's trust store.
class TestTls {
 public:
  // The CA must be made before the server certificate, which takes its issuer name from ca_ and
  // its signature from ca_key_.
  TestTls() {
    ca_key_ = EVP_EC_gen("P-256");
    server_key_ = EVP_EC_gen("P-256");
    ca_ = make_cert(ca_key_, "Kestrune Test CA", nullptr, true);
    server_ = make_cert(server_key_, "127.0.0.1", ca_, false);
    // The process id and the object's address keep the files of parallel test processes, and of
    // several objects in one process, apart.
    ca_file_ =
        std::filesystem::temp_directory_path() / ("kestrune-test-ca-" + std::to_string(::getpid()) + "-" +
                                                  std::to_string(reinterpret_cast<std::uintptr_t>(this)) + ".pem");
    FILE* f = std::fopen(ca_file_.c_str(), "w");
    PEM_write_X509(f, ca_);
    std::fclose(f);
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
    // The context takes references of its own to the certificate and the key, so the destructor
    // still frees both. The CA is not loaded here: a client must get it from ca_file() to verify
    // the server.
    SSL_CTX_use_certificate(ctx_, server_);
    SSL_CTX_use_PrivateKey(ctx_, server_key_);
  }
  // Also removes the CA file, so clients must have read it by now, and any FakeSmtp using this
  // object must be gone.
  ~TestTls() {
    SSL_CTX_free(ctx_);
    X509_free(server_);
    X509_free(ca_);
    EVP_PKEY_free(server_key_);
    EVP_PKEY_free(ca_key_);
    std::filesystem::remove(ca_file_);
  }
  TestTls(const TestTls&) = delete;
  TestTls& operator=(const TestTls&) = delete;

  std::string ca_file() const { return ca_file_.string(); }
  SSL_CTX* context() const { return ctx_; }

 private:
  // Returns a certificate the caller owns. A null issuer makes it self-issued, and the `ca` flag
  // picks the serial number, the extensions and the signing key.
  X509* make_cert(EVP_PKEY* key, const char* cn, X509* issuer, bool ca) {
    X509* cert = X509_new();
    // The version field counts from zero: 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), ca ? 1 : 2);
    // Valid from an hour ago, which leaves room for small clock differences, until a day from now.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
    X509V3_CTX v3;
    X509V3_set_ctx(&v3, issuer ? issuer : cert, cert, nullptr, nullptr, 0);
    const auto add = [&](int nid, const char* value) {
      X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
      // X509_add_ext stores a copy, so the extension made here is freed at once.
      X509_add_ext(cert, ext, -1);
      X509_EXTENSION_free(ext);
    };
    if (ca) {
      add(NID_basic_constraints, "critical,CA:TRUE");
      add(NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
      add(NID_basic_constraints, "CA:FALSE");
      // Clients match an IP address against IP entries and a host name against DNS entries, so
      // both forms are needed to connect either way.
      add(NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
      add(NID_ext_key_usage, "serverAuth");
    }
    // Signing comes last because the signature covers all the fields set above. The CA signs with
    // its own key, the server certificate is signed with ca_key_.
    X509_sign(cert, ca ? key : ca_key_, EVP_sha256());
    return cert;
  }

  EVP_PKEY* ca_key_ = nullptr;
  EVP_PKEY* server_key_ = nullptr;
  X509* ca_ = nullptr;
  X509* server_ = nullptr;
  SSL_CTX* ctx_ = nullptr;
  std::filesystem::path ca_file_;
};

struct FakeSmtpOptions {
  bool offer_starttls = true;
  std::string auth = "PLAIN LOGIN";  // the mechanisms offered; empty offers no AUTH
  bool implicit_tls = false;         // TLS from the first byte (port 465 style)
  bool reject_rcpt = false;
  bool hang = false;  // accept, then say nothing
};

// One background thread serves one connection at a time; further clients wait in the listen
// backlog. The test thread shares only the transcript and the messages with it, under mutex_, and
// the stop flag.
class FakeSmtp {
 public:
  // `tls` is borrowed and must outlive this object. It may be null only while no session reaches
  // start_tls(), through implicit TLS or a STARTTLS command.
  explicit FakeSmtp(FakeSmtpOptions options = {}, const TestTls* tls = nullptr)
      : options_(std::move(options)), tls_(tls) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The port stays zero, so the system picks a free one; getsockname() below reads it back.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 8) != 0) {
      throw std::runtime_error("fake SMTP server could not listen");
    }
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, when the socket listens and all members exist, among them mutex_, which is
    // declared after thread_.
    thread_ = std::thread([this] { run(); });
  }
  ~FakeSmtp() {
    // The thread notices the flag within one poll slice while it waits for input. The listener is
    // closed only after the join, because run() still polls it until then.
    stopping_ = true;
    thread_.join();
    ::close(listener_);
  }
  FakeSmtp(const FakeSmtp&) = delete;
  FakeSmtp& operator=(const FakeSmtp&) = delete;

  int port() const { return port_; }
  // Command lines in arrival order; "<tls>" marks where the connection became encrypted.
  std::vector<std::string> transcript() const {
    std::lock_guard lock(mutex_);
    return transcript_;
  }
  // Returns a copy, with the dot stuffing already undone.
  std::vector<std::string> messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  // Matches at the start of a line only: "MAIL" finds "MAIL FROM:...", "FROM" does not. AUTH
  // answers are searched too, message text is not.
  bool saw(const std::string& prefix) const {
    for (const auto& line : transcript()) {
      if (line.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }

 private:
  // `ssl` is null while the connection is plain; `buffer` holds bytes received but not yet taken
  // as a line. run() releases both handles.
  struct Conn {
    int fd = -1;
    SSL* ssl = nullptr;
    std::string buffer;
  };

  // Waits in slices of 50 ms so that a stop is seen; false means stopping. A hang-up also counts
  // as readable, and the read that follows reports the end.
  bool wait_readable(int fd) {
    while (!stopping_) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 50) > 0) return true;
    }
    return false;
  }

  // Takes one line without its CRLF and keeps the rest: from "QUIT\r\nNO" the line is "QUIT" and
  // "NO" stays buffered. False when the peer closed, the read failed or the server is stopping.
  bool read_line(Conn& c, std::string& line) {
    while (true) {
      const auto end = c.buffer.find("\r\n");
      if (end != std::string::npos) {
        line = c.buffer.substr(0, end);
        c.buffer.erase(0, end + 2);
        return true;
      }
      // Bytes OpenSSL has already decrypted no longer show on the socket, so polling for them
      // would wait for data that is already here.
      if (!(c.ssl && SSL_pending(c.ssl) > 0) && !wait_readable(c.fd)) return false;
      char buf[4096];
      const int n = c.ssl ? SSL_read(c.ssl, buf, sizeof buf) : static_cast<int>(::recv(c.fd, buf, sizeof buf, 0));
      if (n <= 0) return false;
      c.buffer.append(buf, static_cast<std::size_t>(n));
    }
  }

  void write(Conn& c, const std::string& text) {
    if (c.ssl) {
      SSL_write(c.ssl, text.data(), static_cast<int>(text.size()));
    } else {
      ::send(c.fd, text.data(), text.size(), MSG_NOSIGNAL);
    }
  }

  bool start_tls(Conn& c) {
    // Stored in the connection before the handshake, so run() frees it even when the handshake
    // fails.
    c.ssl = SSL_new(tls_->context());
    SSL_set_fd(c.ssl, c.fd);
    if (SSL_accept(c.ssl) != 1) return false;
    record("<tls>");
    return true;
  }

  void record(std::string line) {
    std::lock_guard lock(mutex_);
    transcript_.push_back(std::move(line));
  }

  // Runs one session until QUIT, a lost connection or a stop. Commands are answered in whatever
  // order they come; a test checks the order through the transcript.
  void serve(Conn& c) {
    if (options_.hang) {
      while (!stopping_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      return;
    }
    // With implicit TLS the handshake precedes even the greeting.
    if (options_.implicit_tls && !start_tls(c)) return;
    write(c, "220 fake ESMTP\r\n");
    std::string line;
    while (read_line(c, line)) {
      record(line);
      // Without a space, find() gives npos and the whole line is the verb. The comparison is case
      // sensitive.
      const std::string verb = line.substr(0, line.find(' '));
      if (verb == "EHLO" || verb == "HELO") {
        std::string answer = "250-fake\r\n";
        // Offered only while the connection is plain, so the EHLO repeated after the handshake no
        // longer lists it.
        if (options_.offer_starttls && !c.ssl) answer += "250-STARTTLS\r\n";
        if (!options_.auth.empty()) answer += "250-AUTH " + options_.auth + "\r\n";
        // "250-" marks a line with more to follow; the space in "250 " ends the answer, so this
        // line must stay last.
        write(c, answer + "250 8BITMIME\r\n");
      } else if (verb == "STARTTLS") {
        // Has to go out in the clear, before start_tls() makes write() encrypt.
        write(c, "220 go ahead\r\n");
        if (!start_tls(c)) return;
        // What was buffered before the handshake arrived unencrypted and must not be read as a
        // command of the encrypted session.
        c.buffer.clear();
      } else if (verb == "AUTH") {
        // Each of the two prompts takes one line, recorded as it arrived. AUTH PLAIN gets a prompt
        // only when it comes bare; with the payload on the same line it was recorded above. Any
        // credentials are accepted.
        if (line.rfind("AUTH LOGIN", 0) == 0) {
          std::string answer;
          write(c, "334 VXNlcm5hbWU6\r\n");
          if (!read_line(c, answer)) return;
          record(answer);
          write(c, "334 UGFzc3dvcmQ6\r\n");
          if (!read_line(c, answer)) return;
          record(answer);
        } else if (line == "AUTH PLAIN") {
          std::string answer;
          write(c, "334 \r\n");
          if (!read_line(c, answer)) return;
          record(answer);
        }
        write(c, "235 ok\r\n");
      } else if (verb == "MAIL") {
        write(c, "250 ok\r\n");
      } else if (verb == "RCPT") {
        write(c, options_.reject_rcpt ? "550 no such user\r\n" : "250 ok\r\n");
      } else if (verb == "DATA") {
        write(c, "354 go\r\n");
        std::string data;
        bool ended = false;
        while (read_line(c, line)) {
          if (line == ".") {
            ended = true;
            break;
          }
          // Undoes dot stuffing: "..x" becomes ".x". The lone dot is tested first, as it ends the
          // message.
          data += (line.starts_with("..") ? line.substr(1) : line) + "\r\n";
        }
        // A message counts only once its closing dot has come.
        if (!ended) return;
        {
          // Stored before the reply below, so a client that has received "250 queued" finds the
          // message in messages().
          std::lock_guard lock(mutex_);
          messages_.push_back(data);
        }
        write(c, "250 queued\r\n");
      } else if (verb == "QUIT") {
        write(c, "221 bye\r\n");
        return;
      } else {
        write(c, "250 ok\r\n");
      }
    }
  }

  void run() {
    while (!stopping_) {
      if (!wait_readable(listener_)) return;
      Conn c;
      c.fd = ::accept(listener_, nullptr, nullptr);
      if (c.fd < 0) continue;
      serve(c);
      if (c.ssl) {
        // The TLS session is ended and freed while its socket is still open.
        SSL_shutdown(c.ssl);
        SSL_free(c.ssl);
      }
      ::close(c.fd);
    }
  }

  FakeSmtpOptions options_;
  const TestTls* tls_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> transcript_;
  std::vector<std::string> messages_;
};

// Reading a recorded message back: its header block and its parts, each with its headers and
// its base64 content decoded.
inline std::string unbase64(const std::string& text) {
  // Base64 yields at most three bytes for four characters, so the text's own size is room enough;
  // the resize below cuts it to the decoded length.
  std::string out(text.size(), '\0');
  std::size_t len = 0;
  sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), "\r\n", &len,
                    nullptr, sodium_base64_VARIANT_ORIGINAL);
  out.resize(len);
  return out;
}

struct Part {
  std::string headers;
  std::string content;  // decoded
};

// The headers of the message and its decoded parts.
inline std::pair<std::string, std::vector<Part>> parse_mime(const std::string& data) {
  // Expects a multipart message with a quoted boundary and a closing delimiter. The head keeps its
  // last CRLF, which header_value() needs to find the end of the last field.
  const auto head_end = data.find("\r\n\r\n");
  const std::string head = data.substr(0, head_end + 2);
  // 10 is the length of `boundary="`, so b is the first character of the value.
  const auto b = head.find("boundary=\"") + 10;
  const std::string boundary = "--" + head.substr(b, head.find('"', b) - b);
  std::vector<Part> parts;
  std::size_t at = data.find(boundary, head_end);
  while (at != std::string::npos) {
    const std::size_t start = at + boundary.size();
    if (data.compare(start, 2, "--") == 0) break;
    const std::size_t next = data.find(boundary, start);
    // Skips the CRLF after the delimiter. With start 103 and next 200 the part is the 95
    // characters from 105 on; the line end before the next delimiter is ignored in decoding.
    const std::string part = data.substr(start + 2, next - start - 2);
    const auto split = part.find("\r\n\r\n");
    parts.push_back({part.substr(0, split + 2), unbase64(part.substr(split + 4))});
    at = next;
  }
  return {head, parts};
}

// The octets of the longest line of `text`, line ends not counted.
inline std::size_t longest_line(const std::string& text) {
  std::size_t longest = 0;
  for (std::size_t at = 0; at < text.size();) {
    // A last line without CRLF gives npos, which min() turns into the end of the text:
    // "ab\r\nabcd" measures 2, then 4.
    const auto end = std::min(text.find("\r\n", at), text.size());
    longest = std::max(longest, end - at);
    at = end + 2;
  }
  return longest;
}

// The value of header field `name` in `head` as a reader sees it: unfolded, and UTF-8 encoded
// words decoded (white space between two of them dropped). Empty when the field is absent.
inline std::string header_value(const std::string& head, const std::string& name) {
  const std::string start = name + ": ";
  // The name must open the head or follow a CRLF, so "To" is not found inside "Reply-To".
  auto at = head.rfind(start, 0) == 0 ? 0 : head.find("\r\n" + start);
  if (at == std::string::npos) return "";
  at += at == 0 ? start.size() : start.size() + 2;
  std::string unfolded;
  for (auto end = head.find("\r\n", at);; end = head.find("\r\n", at)) {
    unfolded += head.substr(at, end - at);
    at = end + 2;
    // A line that begins with a space or tab continues the field. Only the CRLF is dropped; the
    // white space stays.
    if (at >= head.size() || (head[at] != ' ' && head[at] != '\t')) break;
  }
  std::string out;
  // True while nothing but spaces has followed an encoded word, so those spaces can be dropped if
  // another word comes: "=?UTF-8?B?YQ==?= =?UTF-8?B?Yg==?=" reads "ab".
  bool after_word = false;
  for (std::size_t i = 0; i < unfolded.size();) {
    if (unfolded.compare(i, 10, "=?UTF-8?B?") == 0) {
      const auto close = unfolded.find("?=", i + 10);
      if (after_word) {
        while (!out.empty() && out.back() == ' ') out.pop_back();
      }
      out += unbase64(unfolded.substr(i + 10, close - i - 10));
      i = close + 2;
      after_word = true;
      continue;
    }
    if (unfolded[i] != ' ') after_word = false;
    out += unfolded[i++];
  }
  return out;
}

}  // namespace kestrune::test
