#pragma once

// CSV text as RFC 4180 has it (comma-separated cells, quoted when they hold a
// comma, a quote or a line break, quotes doubled inside), and the prefix that
// keeps a spreadsheet from reading a cell as a formula.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace tollgard::util {

// One line of CSV: the cells joined by commas, each quoted only when it must
// be, ended by CR LF.
std::string CsvLine(const std::vector<std::string>& cells);

// One record of a CSV text and the line it starts on (1 for the first).
struct CsvRecord {
  std::size_t Line = 0;
  std::vector<std::string> Cells;
};

// The records of `text`, which may start with a UTF-8 byte order mark and end
// its lines in CR LF or LF; empty lines are skipped. Refuses a quote inside an
// unquoted cell, text right after a closing quote, and a quote never closed:
// "CSV 第 %d 行格式错误: <what>".
Result<std::vector<CsvRecord>> ParseCsv(std::string_view text);

// A cell a spreadsheet shows as text: a value that starts with "=", "+", "-",
// "@", a tab or a CR, possibly after some "'", gets one more "'" in front.
std::string SpreadsheetSafe(std::string_view value);
// The value SpreadsheetSafe was given: the one "'" it added, removed; every
// other cell unchanged.
std::string_view FromSpreadsheetSafe(std::string_view cell);

}  // namespace tollgard::util
