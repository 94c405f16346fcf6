#pragma once

// frpc's output in the agent's log. frpc colours its log lines with terminal
// escape sequences whatever it writes to, which the journal shows as raw
// bytes ("#033[1;34m"); the agent copies each line without them.

#include <string>
#include <string_view>
#include <thread>

namespace tollgard::agent {

// `text` without terminal escape sequences: CSI sequences (ESC "[", parameter
// and intermediate bytes, one final byte in 0x40-0x7E), OSC and other string
// sequences (ESC "]", "P", "X", "^" or "_" up to BEL or ESC "\"), and the
// others (ESC, intermediate bytes 0x20-0x2F, one final byte). A sequence cut
// off by the end of the text is dropped with it.
std::string StripTerminalEscapes(std::string_view text);

// Copies what is written into the pipe `fd` (its reading end, which it owns)
// to this process's standard output, line by line, each without its escape
// sequences, on a thread of its own, until the end of the stream (every
// writer has closed it). A line longer than 64 KiB is passed on in pieces.
class OutputRelay {
 public:
  explicit OutputRelay(int fd);
  // Waits for the end of the stream, then closes the pipe.
  ~OutputRelay();
  OutputRelay(const OutputRelay&) = delete;
  OutputRelay& operator=(const OutputRelay&) = delete;

 private:
  int fd_;
  std::thread thread_;
};

}  // namespace tollgard::agent
