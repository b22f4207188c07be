// A bare HTTP/1.1 client over one keep-alive loopback connection, for timing answers: the
// answer is read into a buffer kept from one request to the next, so the figures hold the
// server's work and the socket's, not a client library's.
#pragma once

#include <string>
#include <string_view>

namespace kestrune::bench {

class RawHttp {
 public:
  explicit RawHttp(int port);
  ~RawHttp();
  RawHttp(const RawHttp&) = delete;
  RawHttp& operator=(const RawHttp&) = delete;

  // Sends the whole request (head and body as given) and reads one answer with a
  // Content-Length or in chunks; its status, or 0 when the connection failed. The body (chunks
  // joined) is in body().
  int send(std::string_view request);
  const std::string& body() const { return body_; }

 private:
  int fd_ = -1;
  std::string in_;
  std::string body_;
};

// "GET <target> HTTP/1.1" with Host and the given extra header lines (each ending in CRLF).
std::string get_request(std::string_view target, std::string_view headers = {});

// "POST <target> HTTP/1.1" with Host, Content-Length and, for a body, its Content-Type.
std::string post_request(std::string_view target, std::string_view body = {}, std::string_view content_type = {});

}  // namespace kestrune::bench
