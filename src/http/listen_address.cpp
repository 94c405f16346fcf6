/*
 * Turns a listen address into a listening socket, and compares such addresses in text form.
 * OpenAcceptor checks the port, settles on an IP address and hands it to Open, which takes the
 * socket through open, options, bind and listen; AdoptAcceptor instead wraps a socket that already
 * listens. The acceptor belongs to the caller throughout, and nothing is kept between calls.
 * SameListenAddress parses the form that FormatEndpoint writes, so a change to brackets or to
 * mapped addresses in one has to be made in the other.
 */
#include "http/listen_address.h"

#ifndef _WIN32
#include <sys/socket.h>
#endif

#include <charconv>

#include <fmt/format.h>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/v6_only.hpp>

namespace tollgard::http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

std::string JoinHostPort(std::string_view host, int port) {
  // A colon marks an IPv6 literal, so ::1 and 7100 give "[::1]:7100". Pass the host without
  // brackets, or they are doubled.
  if (host.find(':') != std::string_view::npos) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

std::string FormatEndpoint(const tcp::endpoint& endpoint) {
  asio::ip::address addr = endpoint.address();
  // IPv4 peers of a dual-stack listener arrive as ::ffff:a.b.c.d.
  if (addr.is_v6() && addr.to_v6().is_v4_mapped())
    addr = asio::ip::make_address_v4(asio::ip::v4_mapped, addr.to_v6());
  return JoinHostPort(addr.to_string(), endpoint.port());
}

std::string SocketErrorText(const error_code& ec) {
#ifdef _WIN32
  // Winsock's own messages come in the system's language (under wine: none);
  // those a listener meets read as they do on POSIX.
  if (ec.category() == boost::system::system_category()) {
    switch (ec.value()) {
      case WSAEADDRINUSE:
        return "address already in use";
      case WSAEADDRNOTAVAIL:
        return "cannot assign requested address";
      case WSAEACCES:
        return "permission denied";
      case WSAEAFNOSUPPORT:
        return "address family not supported by protocol";
      case WSAHOST_NOT_FOUND:
        return "no such host";
      case WSATRY_AGAIN:
        return "temporary failure in name resolution";
      case WSAEMFILE:
        return "too many open files";
      case WSAENOBUFS:
        return "no buffer space available";
      default:
        break;
    }
  }
#endif
  std::string text = ec.message();
  // System messages may start with a capital; lowering it lets the text follow a prefix such as
  // "bind: ".
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

namespace {

util::Error ListenError(const std::string& listen_text, std::string_view op, const error_code& ec) {
  return util::Error(fmt::format("listen tcp {}: {}: {}", listen_text, op, SocketErrorText(ec)));
}

// The address to bind: a literal as given, or the first address of a host
// name, IPv4 preferred.
util::Result<asio::ip::address> ListenHost(tcp::acceptor& acceptor, std::string_view addr,
                                           const std::string& listen_text) {
  error_code ec;
  std::string host(addr);
  // The resolver and the address parser are given the bare form: "[::1]" becomes "::1".
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  asio::ip::address literal = asio::ip::make_address(host, ec);
  if (!ec) return literal;
  tcp::resolver resolver(acceptor.get_executor());
  // This lookup blocks the calling thread. The service is left empty because only the addresses
  // are used; OpenAcceptor adds the port.
  auto results = resolver.resolve(host, "", ec);
  if (ec || results.empty()) {
    return util::fail(fmt::format("listen tcp {}: lookup {}: {}", listen_text, host,
                                  ec ? SocketErrorText(ec) : "no such host"));
  }
  for (const auto& entry : results) {
    if (entry.endpoint().address().is_v4()) return entry.endpoint().address();
  }
  // No IPv4 entry was found. The check above ensures there is a first entry to take.
  return results.begin()->endpoint().address();
}

util::Result<void> Open(tcp::acceptor& acceptor, const tcp::endpoint& endpoint,
                        const std::string& listen_text) {
  error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  if (ec) return util::fail(ListenError(listen_text, "socket", ec));
  // Must come before bind to have effect: with the option off, the one socket on :: takes IPv4
  // connections too. A failure here does not end the call, since bind overwrites ec.
  if (endpoint.address().is_v6() && endpoint.address().is_unspecified()) {
    acceptor.set_option(asio::ip::v6_only(false), ec);
  }
#ifndef _WIN32
  // Not on Windows: there SO_REUSEADDR would let this socket share a port
  // another one listens on, and a closed listener's port is free again
  // without it.
  acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
#endif
  // Names the step that ec belongs to, so the error says "bind" or "listen" correctly.
  std::string_view op = "bind";
  acceptor.bind(endpoint, ec);
  if (!ec) {
    op = "listen";
    acceptor.listen(asio::socket_base::max_listen_connections, ec);
  }
  if (ec) {
    // A separate code keeps the close from overwriting the error about to be reported. Closing
    // leaves the acceptor unopened, so it can be opened again.
    error_code ignored;
    acceptor.close(ignored);
    return util::fail(ListenError(listen_text, op, ec));
  }
  return {};
}

}  // namespace

util::Result<void> OpenAcceptor(tcp::acceptor& acceptor, std::string_view addr, int port,
                                const std::string& listen_text) {
  // Checked before the narrowing cast, which would turn 65537 into port 1.
  if (port < 0 || port > 65535) return util::fail(fmt::format("listen tcp {}: invalid port", listen_text));
  auto port16 = static_cast<unsigned short>(port);
  if (addr.empty()) {
    // Every interface: one dual-stack socket, or IPv4 alone on a host without IPv6.
    error_code ec;
    // The probe is never bound; it only shows whether an IPv6 socket can be created, and closes
    // itself on return.
    tcp::acceptor probe(acceptor.get_executor());
    probe.open(tcp::v6(), ec);
    return Open(acceptor, tcp::endpoint(ec ? tcp::v4() : tcp::v6(), port16), listen_text);
  }
  asio::ip::address host = TRY(ListenHost(acceptor, addr, listen_text));
  return Open(acceptor, tcp::endpoint(host, port16), listen_text);
}

util::Result<tcp::endpoint> AdoptAcceptor(tcp::acceptor& acceptor, std::intptr_t native_socket) {
  auto handle = static_cast<tcp::acceptor::native_handle_type>(native_socket);
  // Releases the socket rather than closing it: the acceptor would otherwise close it on
  // destruction, although after a failure it still belongs to the caller.
  auto failed = [&](std::string_view text) {
    error_code ignored;
    if (acceptor.is_open()) (void)acceptor.release(ignored);
    return util::fail(fmt::format("adopt socket {}: {}", native_socket, text));
  };
  error_code ec;
  // Assigned as IPv4 first: the address it is bound to tells the family.
  acceptor.assign(tcp::v4(), handle, ec);
  if (ec) return failed(SocketErrorText(ec));
  tcp::endpoint local = acceptor.local_endpoint(ec);
  if (ec) return failed(SocketErrorText(ec));
#ifndef _WIN32
  // The kernel reports 1 here only for a socket in the listening state, so one that is merely
  // bound is turned down.
  int accepting = 0;
  socklen_t size = sizeof accepting;
  if (::getsockopt(handle, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &size) != 0 || accepting == 0)
    return failed("not a listening socket");
#endif
  // An IPv6 socket was assigned under the wrong family. An open acceptor refuses a second assign,
  // so it lets go of the handle first, which leaves the socket itself open.
  if (local.protocol() != tcp::v4()) {
    (void)acceptor.release(ec);
    acceptor.assign(local.protocol(), handle, ec);
    if (ec) return failed(SocketErrorText(ec));
  }
  return local;
}

bool SameListenAddress(std::string_view listening, std::string_view addr, int port) {
  // The last colon is the one before the port, since an IPv6 host has its own: "[::]:7001" splits
  // into "[::]" and "7001".
  std::size_t colon = listening.rfind(':');
  if (colon == std::string_view::npos) return false;
  int listening_port = -1;
  std::string_view port_text = listening.substr(colon + 1);
  auto [end, parsed] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), listening_port);
  // The whole text must be the number: "7001x" parses as 7001 but stops short of the end, so it
  // does not match.
  if (parsed != std::errc() || end != port_text.data() + port_text.size() || listening_port != port)
    return false;
  std::string_view host = listening.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  error_code ec;
  asio::ip::address bound = asio::ip::make_address(std::string(host), ec);
  if (ec) return false;
  if (bound.is_v6() && bound.to_v6().is_v4_mapped())
    bound = asio::ip::make_address_v4(asio::ip::v4_mapped, bound.to_v6());
  if (addr.empty()) return bound.is_unspecified();
  std::string wanted_text(addr);
  if (wanted_text.size() > 2 && wanted_text.front() == '[' && wanted_text.back() == ']')
    wanted_text = wanted_text.substr(1, wanted_text.size() - 2);
  asio::ip::address wanted = asio::ip::make_address(wanted_text, ec);
  if (ec) return true;  // a host name: the port decides
  if (wanted.is_v6() && wanted.to_v6().is_v4_mapped())
    wanted = asio::ip::make_address_v4(asio::ip::v4_mapped, wanted.to_v6());
  return bound == wanted;
}

}  // namespace tollgard::http
