#include "http/listen_address.h"

#include <fmt/format.h>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/v6_only.hpp>

namespace tollgard::http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

std::string JoinHostPort(std::string_view host, int port) {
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
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  asio::ip::address literal = asio::ip::make_address(host, ec);
  if (!ec) return literal;
  tcp::resolver resolver(acceptor.get_executor());
  auto results = resolver.resolve(host, "", ec);
  if (ec || results.empty()) {
    return util::fail(fmt::format("listen tcp {}: lookup {}: {}", listen_text, host,
                                  ec ? SocketErrorText(ec) : "no such host"));
  }
  for (const auto& entry : results) {
    if (entry.endpoint().address().is_v4()) return entry.endpoint().address();
  }
  return results.begin()->endpoint().address();
}

util::Result<void> Open(tcp::acceptor& acceptor, const tcp::endpoint& endpoint,
                        const std::string& listen_text) {
  error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  if (ec) return util::fail(ListenError(listen_text, "socket", ec));
  if (endpoint.address().is_v6() && endpoint.address().is_unspecified()) {
    acceptor.set_option(asio::ip::v6_only(false), ec);
  }
#ifndef _WIN32
  // Not on Windows: there SO_REUSEADDR would let this socket share a port
  // another one listens on, and a closed listener's port is free again
  // without it.
  acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
#endif
  std::string_view op = "bind";
  acceptor.bind(endpoint, ec);
  if (!ec) {
    op = "listen";
    acceptor.listen(asio::socket_base::max_listen_connections, ec);
  }
  if (ec) {
    error_code ignored;
    acceptor.close(ignored);
    return util::fail(ListenError(listen_text, op, ec));
  }
  return {};
}

}  // namespace

util::Result<void> OpenAcceptor(tcp::acceptor& acceptor, std::string_view addr, int port,
                                const std::string& listen_text) {
  if (port < 0 || port > 65535) return util::fail(fmt::format("listen tcp {}: invalid port", listen_text));
  auto port16 = static_cast<unsigned short>(port);
  if (addr.empty()) {
    // Every interface: one dual-stack socket, or IPv4 alone on a host without IPv6.
    error_code ec;
    tcp::acceptor probe(acceptor.get_executor());
    probe.open(tcp::v6(), ec);
    return Open(acceptor, tcp::endpoint(ec ? tcp::v4() : tcp::v6(), port16), listen_text);
  }
  asio::ip::address host = TRY(ListenHost(acceptor, addr, listen_text));
  return Open(acceptor, tcp::endpoint(host, port16), listen_text);
}

}  // namespace tollgard::http
