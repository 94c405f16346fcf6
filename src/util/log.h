#pragma once

#include <chrono>
#include <initializer_list>
#include <string>
#include <string_view>

namespace tollgard::util::log {

enum class Level { kDebug, kInfo, kWarn, kError };

// One key=value attribute of a record, written in the order given.
struct Attr {
  std::string_view key;
  std::string value;
};

// Makes the process-wide logger write to standard output and, when `log_file`
// is non-empty and can be opened for appending (0600, parents 0755), to that
// file as well; an existing file loses the permissions of group and others. A
// file that cannot be opened is silently left out. When $JOURNAL_STREAM names
// standard output (systemd connected it to journald), the records written
// there carry a "<N>" priority prefix and no time of their own (see
// FormatJournalRecord); the file keeps the full form.
void Setup(const std::string& log_file);

// Records below INFO are dropped. Safe from any thread; each record is written whole.
void Write(Level level, std::string_view msg, std::initializer_list<Attr> attrs = {});
inline void Debug(std::string_view msg, std::initializer_list<Attr> attrs = {}) {
  Write(Level::kDebug, msg, attrs);
}
inline void Info(std::string_view msg, std::initializer_list<Attr> attrs = {}) {
  Write(Level::kInfo, msg, attrs);
}
inline void Warn(std::string_view msg, std::initializer_list<Attr> attrs = {}) {
  Write(Level::kWarn, msg, attrs);
}
inline void Error(std::string_view msg, std::initializer_list<Attr> attrs = {}) {
  Write(Level::kError, msg, attrs);
}

// The text of one record, line feed included:
// time=<local RFC 3339, ms, numeric offset> level=INFO msg=... key=value ...
std::string FormatRecord(std::chrono::system_clock::time_point when, Level level, std::string_view msg,
                         std::initializer_list<Attr> attrs);

// A record for journald: "<N>" (syslog priority: 3 error, 4 warning, 6 info,
// 7 debug), then the record without its time, line feed included.
std::string FormatJournalRecord(Level level, std::string_view msg, std::initializer_list<Attr> attrs);

// Whether `journal_stream` ("DEVICE:INODE", as systemd sets $JOURNAL_STREAM)
// names the file open as `fd`.
bool IsJournalStream(std::string_view journal_stream, int fd);

// A value as it appears after "key=": bare, or quoted when empty or when it
// holds a space, '"', '=', or a control or other non-printing character.
std::string FormatValue(std::string_view value);

// Local time as RFC 3339 with the given fractional digits (0 or 3) and a numeric offset.
std::string LocalRfc3339(std::chrono::system_clock::time_point when, int fraction_digits);

}  // namespace tollgard::util::log
