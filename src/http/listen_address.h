#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <boost/asio/ip/tcp.hpp>

#include "util/error.h"

namespace tollgard::http {

// "host:port", with IPv6 hosts in brackets: "0.0.0.0:7001", "[::1]:7100", ":7001".
std::string JoinHostPort(std::string_view host, int port);

// "ip:port" of an endpoint, IPv6 in brackets.
std::string FormatEndpoint(const boost::asio::ip::tcp::endpoint& endpoint);

// An error's text as the system's messages show it: "address already in use".
std::string SocketErrorText(const boost::system::error_code& ec);

// Binds `acceptor` to `addr`:`port` and listens. An empty address listens on
// every interface (IPv6 and IPv4 where the host has both); a host name is
// resolved, IPv4 first. `listen_text` (JoinHostPort of the two) heads the
// errors: "listen tcp 0.0.0.0:7001: bind: address already in use".
util::Result<void> OpenAcceptor(boost::asio::ip::tcp::acceptor& acceptor, std::string_view addr, int port,
                                const std::string& listen_text);

// Takes over `native_socket`, a TCP socket someone else bound and made listen
// (systemd's socket activation), as `acceptor`, and gives the address it
// listens on. On failure the socket stays open and the caller's: "adopt
// socket 3: bad file descriptor", "adopt socket 3: not a listening socket".
util::Result<boost::asio::ip::tcp::endpoint> AdoptAcceptor(boost::asio::ip::tcp::acceptor& acceptor,
                                                           std::intptr_t native_socket);

// Whether `listening` ("0.0.0.0:7001", "[::]:7001", as FormatEndpoint writes
// it) is where OpenAcceptor(addr, port) listens: the same port and, for an IP
// literal, the same address; an empty address is the unspecified one (IPv4 or
// IPv6). A host name is not looked up: it matches on the port.
bool SameListenAddress(std::string_view listening, std::string_view addr, int port);

}  // namespace tollgard::http
