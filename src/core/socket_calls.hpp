// The socket calls the transport makes beyond Asio, on the native handle of a socket: a
// POSIX descriptor, or a Windows SOCKET.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrune::core {

#ifdef _WIN32
using NativeSocket = std::uintptr_t;
#else
using NativeSocket = int;
#endif
inline constexpr NativeSocket kNoSocket = static_cast<NativeSocket>(-1);

// The most one write to a socket should offer, so that each completion shows the client's
// progress: all there is on POSIX, where a write completes with what the system took; on
// Windows an overlapped send completes only once the system took all of it.
#ifdef _WIN32
inline constexpr std::size_t kLargestWrite = 64 * 1024;
#else
inline constexpr std::size_t kLargestWrite = SIZE_MAX;
#endif

// Whether the peer of a connected socket has closed or reset its connection, asked without
// waiting; bytes of a next request say it has not.
bool peer_left(NativeSocket socket);

// Keeps at most about `bytes` of what was written to the socket and not sent yet, so that
// a write goes on as the client takes a few kilobytes (TCP_NOTSENT_LOWAT; on Windows a send
// buffer of that size, which also ends the system's growing of it).
void bound_unsent(NativeSocket socket, int bytes);

// Readies a listening socket before its bind: SO_REUSEADDR, so that a restarted server binds
// past the last run's connections in TIME_WAIT; on Windows SO_EXCLUSIVEADDRUSE, since
// SO_REUSEADDR there would let another process bind the same port.
void prepare_listener(NativeSocket socket);

// Raises the soft limit of open descriptors to the hard one: each connection holds one, and
// the customary soft limit of 1024 is below the connection limit. Nothing on Windows.
void raise_descriptor_limit();

}  // namespace kestrune::core
