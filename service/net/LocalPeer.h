#pragma once
// Who may use the desktop program's link. The service takes every
// connection from 127.0.0.1 as the desktop program's, so a connection from
// that address is accepted only when the socket at its other end belongs
// to the service's own user or to root; any other local user's connection
// is logged once and closed before anything it sent is read. Connections
// from other addresses (devices) are not looked at here.
#include <netinet/in.h>
#include <sys/types.h>

#include <optional>

// The socket at the other end of a loopback connection, as the kernel
// lists it.
struct LocalPeerSocket {
  uid_t uid = 0;
  // False when no process holds the socket any more (it was closed, or is
  // in its closing states): its owner can no longer be told, whatever uid
  // the kernel shows.
  bool held = false;
};

// Where the owner of a socket is looked up: the kernel's socket
// diagnostics (one exact query), or the tables /proc/net/tcp and
// /proc/net/tcp6.
enum class LocalPeerSource { kSocketDiag, kProcNet };

// The socket whose own address is peer and whose remote address is local
// (the other end of the connection accepted at local from peer); nothing
// when the kernel does not list it or cannot be asked.
std::optional<LocalPeerSocket> FindLocalPeerSocket(const sockaddr_in& peer, const sockaddr_in& local,
                                                   LocalPeerSource source);

// Decides on a connection just accepted on socket from peer: true when it
// may be served. A connection from 127.0.0.1 whose other end is not held by
// the service's own user or root is refused (one log line: who, which
// port); the caller then closes the socket.
bool AcceptLocalPeer(int socket, const sockaddr_in& peer);
