/*
 * Holds a Windows body and a POSIX body for each socket function, one set chosen at compile time.
 * They share no state, and an option or limit the system refuses is passed over, so the caller
 * goes on with the former setting.
 */
#include "core/socket_calls.hpp"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <cerrno>
#endif

namespace kestrune::core {

#ifdef _WIN32

bool peer_left(NativeSocket socket) {
  // No MSG_DONTWAIT here: readable first (bytes, the end of the stream or an error), then a
  // peek that cannot wait.
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(socket, &readable);
  timeval now{0, 0};
  // Winsock ignores the first argument, and the zero timeout makes this a poll.
  const int ready = ::select(0, &readable, nullptr, nullptr, &now);
  if (ready == 0) return false;
  if (ready < 0) return ::WSAGetLastError() != WSAEINTR;
  char c;
  const int n = ::recv(socket, &c, 1, MSG_PEEK);
  // The peek leaves a waiting byte in the queue for the real read; 0 is the orderly end of the
  // stream.
  if (n != SOCKET_ERROR) return n == 0;
  const int error = ::WSAGetLastError();
  return error != WSAEWOULDBLOCK && error != WSAEINTR;
}

void bound_unsent(NativeSocket socket, int bytes) {
  ::setsockopt(socket, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&bytes), sizeof bytes);
}

void prepare_listener(NativeSocket socket) {
  const BOOL on = TRUE;
  ::setsockopt(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
}

void raise_descriptor_limit() {}

#else

bool peer_left(NativeSocket socket) {
  char c;
  const auto n = ::recv(socket, &c, 1, MSG_PEEK | MSG_DONTWAIT);
  // No data yet or an interrupted call says nothing about the peer, so both count as still
  // connected.
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

void bound_unsent(NativeSocket socket, int bytes) {
  ::setsockopt(socket, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &bytes, sizeof bytes);
}

void prepare_listener(NativeSocket socket) {
  const int on = 1;
  ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
}

void raise_descriptor_limit() {
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
}

#endif

}  // namespace kestrune::core
