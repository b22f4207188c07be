/*
 * Builds request text and exchanges it over one blocking loopback socket, one answer at a time.
 * Received bytes collect in in_, from which an answer's head and body are parsed; the body is
 * copied to body_ and the consumed bytes are erased, so the next answer starts at the front. A
 * connection that fails to open shows up as status 0 from send, not as an exception.
 */
#include "raw_http.hpp"

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace kestrune::bench {

namespace {

// The benchmarks run with the server's allocator settings (src/main.cpp), so that what they
// time is what the server does.
const bool kServerArenas = [] {
  // Caps glibc malloc at two arenas for the whole process, the benchmarks' own client threads
  // included.
  mallopt(M_ARENA_MAX, 2);
  return true;
}();

}  // namespace

RawHttp::RawHttp(int port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

RawHttp::~RawHttp() {
  if (fd_ >= 0) ::close(fd_);
}

int RawHttp::send(std::string_view request) {
  body_.clear();
  if (fd_ < 0) return 0;
  for (std::size_t sent = 0; sent < request.size();) {
    // The socket may take only part of the request, hence the loop. MSG_NOSIGNAL turns a closed
    // peer into an error return instead of a SIGPIPE that would end the process.
    const auto n = ::send(fd_, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return 0;
    sent += static_cast<std::size_t>(n);
  }
  std::size_t head_end = std::string::npos;
  std::size_t need = std::string::npos;
  char buf[64 * 1024];
  const auto more = [&] {
    const auto n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return false;
    in_.append(buf, static_cast<std::size_t>(n));
    return true;
  };
  while ((head_end = in_.find("\r\n\r\n")) == std::string::npos) {
    if (!more()) return 0;
  }
  // In "HTTP/1.1 200 OK" the code starts at offset 9.
  const int status = std::stoi(in_.substr(9, 3));
  // Keeps the CRLF of the last header, so the search below also matches when that header comes
  // last.
  const std::string_view head(in_.data(), head_end + 2);
  if (head.find("\r\nTransfer-Encoding: chunked\r\n") != std::string_view::npos) {
    // Each chunk's data is copied into the body as it arrives.
    std::size_t at = head_end + 4;
    while (true) {
      std::size_t eol;
      while ((eol = in_.find("\r\n", at)) == std::string::npos) {
        if (!more()) return 0;
      }
      // The size is hexadecimal: "1a" means 26 bytes.
      const std::size_t size = std::stoul(in_.substr(at, eol - at), nullptr, 16);
      // Waits for the size line, the data and the CRLF after it: with eol at 2 and size 26, 32
      // bytes.
      while (in_.size() < eol + 2 + size + 2) {
        if (!more()) return 0;
      }
      body_.append(in_, eol + 2, size);
      // The first pass drops the head too, so later size lines start at 0.
      in_.erase(0, eol + 2 + size + 2);
      at = 0;
      if (size == 0) return status;
    }
  }
  const auto length = head.find("Content-Length: ");
  if (length == std::string_view::npos) return 0;
  need = head_end + 4 + std::stoul(in_.substr(length + 16, 20));
  if (in_.capacity() < need) in_.reserve(need);
  while (in_.size() < need) {
    if (!more()) return 0;
  }
  body_.assign(in_, head_end + 4, need - head_end - 4);
  // Erasing keeps the capacity for the next answer.
  in_.erase(0, need);
  return status;
}

std::string get_request(std::string_view target, std::string_view headers) {
  std::string out = "GET ";
  out += target;
  out += " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  out += headers;
  out += "\r\n";
  return out;
}

std::string post_request(std::string_view target, std::string_view body, std::string_view content_type) {
  std::string out = "POST ";
  out += target;
  out += " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: ";
  out += std::to_string(body.size());
  out += "\r\n";
  if (!content_type.empty()) {
    out += "Content-Type: ";
    out += content_type;
    out += "\r\n";
  }
  out += "\r\n";
  out += body;
  return out;
}

}  // namespace kestrune::bench
