#include "agent/frpc_output.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace tollgard::agent {
namespace {

constexpr char kEsc = '\x1b';
constexpr std::size_t kLongestLine = 64 * 1024;

// Where the escape sequence starting at `text[at]` (an ESC) ends: the index
// just past it, or text.size() when the text ends first.
std::size_t escapeEnd(std::string_view text, std::size_t at) {
  if (at + 1 >= text.size()) return text.size();
  const char kind = text[at + 1];
  std::size_t i = at + 2;
  if (kind == '[') {
    // Parameter bytes 0x30-0x3F and intermediate bytes 0x20-0x2F, then the final byte.
    while (i < text.size() && static_cast<unsigned char>(text[i]) >= 0x20 &&
           static_cast<unsigned char>(text[i]) <= 0x3f) {
      ++i;
    }
    const bool final = i < text.size() && text[i] >= 0x40 && text[i] <= 0x7e;
    return final ? i + 1 : i;
  }
  if (kind == ']' || kind == 'P' || kind == 'X' || kind == '^' || kind == '_') {
    // A string up to BEL or the string terminator ESC "\".
    for (; i < text.size(); ++i) {
      if (text[i] == '\a') return i + 1;
      if (text[i] == kEsc && i + 1 < text.size() && text[i + 1] == '\\') return i + 2;
    }
    return text.size();
  }
  // ESC, intermediate bytes 0x20-0x2F ("(" of a character set choice), one final byte.
  i = at + 1;
  while (i < text.size() && text[i] >= 0x20 && text[i] <= 0x2f) ++i;
  return i < text.size() ? i + 1 : text.size();
}

void writeLine(std::string_view line) {
  std::string out = StripTerminalEscapes(line);
  out.push_back('\n');
  // One stdio call: the line keeps its place among the agent's own log records.
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

void relay(int fd) {
  std::string pending;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buf, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (std::size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
      std::string_view line(pending.data() + start, nl - start);
      if (line.ends_with('\r')) line.remove_suffix(1);
      writeLine(line);
    }
    pending.erase(0, start);
    if (pending.size() > kLongestLine) {
      writeLine(pending);
      pending.clear();
    }
  }
  if (!pending.empty()) writeLine(pending);
}

}  // namespace

std::string StripTerminalEscapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == kEsc) {
      i = escapeEnd(text, i);
    } else {
      out.push_back(text[i++]);
    }
  }
  return out;
}

OutputRelay::OutputRelay(int fd) : fd_(fd), thread_([fd] { relay(fd); }) {}

OutputRelay::~OutputRelay() {
  if (thread_.joinable()) thread_.join();
  ::close(fd_);
}

}  // namespace tollgard::agent
