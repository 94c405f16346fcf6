/*
 * Formats log records as key=value lines and writes them to standard output and, if one is open,
 * to a log file. Setup picks the destinations and stores them in globals guarded by g_mu; Write
 * builds the full line before taking that mutex, then sends it to both places while holding it.
 * When standard output is journald's stream, that copy is formatted a second time with a priority
 * prefix and no timestamp, while the file still gets the full line. Until Setup has run, records
 * go to standard output in the full form.
 */
#include "util/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "util/fs.h"
#include "util/go_quote.h"
#include "util/local_time.h"
#include "util/path.h"
#include "util/text.h"
#ifdef _WIN32
#include "util/windows/wide.h"
#endif

namespace tollgard::util::log {
namespace {

// Guards the two globals below and keeps the records of different threads from interleaving.
std::mutex g_mu;
// Owned by the logger; -1 means no log file.
int g_file_fd = -1;
// Standard output is journald's stream: it stamps each line itself and reads
// a leading "<N>" as the line's priority.
bool g_journal = false;

const char* LevelName(Level level) {
  switch (level) {
    case Level::kDebug:
      return "DEBUG";
    case Level::kInfo:
      return "INFO";
    case Level::kWarn:
      return "WARN";
    case Level::kError:
      return "ERROR";
  }
  return "INFO";
}

// Empty text must be quoted too, or "key=" would look like a key whose value was lost. Invalid
// UTF-8 counts as unprintable.
bool NeedsQuoting(std::string_view s) {
  if (s.empty()) return true;
  for (std::size_t i = 0; i < s.size();) {
    DecodedRune d = DecodeRune(s, i);
    if (!d.valid) return true;
    if (d.rune == ' ' || d.rune == '"' || d.rune == '=' || IsSpaceRune(d.rune) || !IsPrintRune(d.rune)) {
      return true;
    }
    i += d.size;
  }
  return false;
}

// syslog's priorities, as journald reads them from a "<N>" prefix.
const char* JournalPriority(Level level) {
  switch (level) {
    case Level::kDebug:
      return "<7>";
    case Level::kInfo:
      return "<6>";
    case Level::kWarn:
      return "<4>";
    case Level::kError:
      return "<3>";
  }
  return "<6>";
}

// level=... msg=... and the attributes, line feed included.
std::string FormatFields(Level level, std::string_view msg, std::initializer_list<Attr> attrs) {
  std::string line = std::string("level=") + LevelName(level) + " msg=" + FormatValue(msg);
  for (const Attr& a : attrs) {
    line.push_back(' ');
    line += FormatValue(a.key);
    line.push_back('=');
    line += FormatValue(a.value);
  }
  line.push_back('\n');
  return line;
}

// write may take fewer bytes than asked, so the loop goes on with the remainder. An error ends it
// without a report, as the logger has nowhere else to tell.
void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

std::string LocalRfc3339(std::chrono::system_clock::time_point when, int fraction_digits) {
  using namespace std::chrono;
  auto secs = time_point_cast<seconds>(when);
  // The cast rounds toward zero, which for times before 1970 is upward. At -0.25 s it gives 0, so
  // one second is taken off and millis becomes 750 instead of a negative number.
  if (secs > when) secs -= seconds(1);
  auto millis = duration_cast<milliseconds>(when - secs).count();
  std::time_t t = system_clock::to_time_t(secs);
  std::tm tm = LocalTime(t);
  char buf[64];
  std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out(buf, n);
  // Any value other than 3 gives whole seconds.
  if (fraction_digits == 3) {
    std::snprintf(buf, sizeof buf, ".%03lld", static_cast<long long>(millis));
    out += buf;
  }
  long off = UtcOffsetSeconds(t, tm);
  char sign = off < 0 ? '-' : '+';
  // The sign is already stored, so the division works on a positive offset: -12600 prints as
  // -03:30, with no second minus in the minutes.
  if (off < 0) off = -off;
  std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", sign, off / 3600, (off % 3600) / 60);
  out += buf;
  return out;
}

std::string FormatValue(std::string_view value) {
  return NeedsQuoting(value) ? GoQuote(value) : std::string(value);
}

std::string FormatRecord(std::chrono::system_clock::time_point when, Level level, std::string_view msg,
                         std::initializer_list<Attr> attrs) {
  return "time=" + LocalRfc3339(when, 3) + " " + FormatFields(level, msg, attrs);
}

std::string FormatJournalRecord(Level level, std::string_view msg, std::initializer_list<Attr> attrs) {
  return JournalPriority(level) + FormatFields(level, msg, attrs);
}

// Comparing device and inode, not just testing that the variable is set, matters because a child
// process inherits the variable even when its output was redirected elsewhere.
bool IsJournalStream(std::string_view journal_stream, int fd) {
  struct stat st {};
  if (journal_stream.empty() || ::fstat(fd, &st) != 0) return false;
  return journal_stream == std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

void Setup(const std::string& log_file) {
  // Stays -1 without a file name or after a failed open, and then also replaces the descriptor of
  // an earlier Setup.
  int fd = -1;
  if (!log_file.empty()) {
    // Not std::filesystem: on Windows its narrow strings are not UTF-8.
    std::string parent = DirName(log_file);
    (void)MakeDirs(parent);  // a failure shows up as a failed open below
#ifdef _WIN32
    fd = ::_wopen(Widen(log_file).c_str(), _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY | _O_NOINHERIT,
                  _S_IREAD | _S_IWRITE);
#else
    fd = ::open(log_file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
#endif
    // A file left by an older installation may still be readable by others.
    if (fd >= 0) (void)RestrictToOwner(log_file);
  }
  const char* journal_stream = std::getenv("JOURNAL_STREAM");
  const bool journal = IsJournalStream(journal_stream != nullptr ? journal_stream : "", STDOUT_FILENO);
  // The file is opened before the lock is taken, so slow disk work does not hold up Write. Closing
  // the old descriptor under the lock keeps another thread from writing to a closed one.
  std::lock_guard lock(g_mu);
  if (g_file_fd >= 0) ::close(g_file_fd);
  g_file_fd = fd;
  g_journal = journal;
}

void Write(Level level, std::string_view msg, std::initializer_list<Attr> attrs) {
  // Relies on the enumerators of Level being declared in ascending severity.
  if (level < Level::kInfo) return;
  std::string line = FormatRecord(std::chrono::system_clock::now(), level, msg, attrs);
  std::lock_guard lock(g_mu);
  // Through stdio, so records keep their place among the modes' printed lines.
  if (g_journal) {
    std::string journal_line = FormatJournalRecord(level, msg, attrs);
    std::fwrite(journal_line.data(), 1, journal_line.size(), stdout);
  } else {
    std::fwrite(line.data(), 1, line.size(), stdout);
  }
  // Flushed per record, so a line is not left in stdio's buffer if the process dies.
  std::fflush(stdout);
  if (g_file_fd >= 0) WriteAll(g_file_fd, line);
}

}  // namespace tollgard::util::log
