/*
 * Writes and reads CSV text, and marks cells that a spreadsheet would take for formulas. ParseCsv
 * walks the text once with a single index and counts lines on the way, so that records and errors
 * can name theirs. The formula mark is a separate step: for a round trip, SpreadsheetSafe goes
 * before CsvLine and FromSpreadsheetSafe after ParseCsv.
 */
#include "util/csv.h"

#include <fmt/format.h>

namespace tollgard::util {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool mustQuote(std::string_view cell) {
  return cell.find_first_of(",\"\r\n") != std::string_view::npos;
}

// Whether `value` starts like a formula, after any number of "'": the cells
// that SpreadsheetSafe marks and FromSpreadsheetSafe unmarks.
bool formulaLike(std::string_view value) {
  // Looking past the quotes keeps the mark reversible: "'=1" is marked as "''=1", and unmarking
  // gives "'=1" back. An empty value or one of quotes only is never marked.
  std::size_t i = value.find_first_not_of('\'');
  if (i == std::string_view::npos) return false;
  return std::string_view("=+-@\t\r").find(value[i]) != std::string_view::npos;
}

}  // namespace

std::string CsvLine(const std::vector<std::string>& cells) {
  std::string out;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) out.push_back(',');
    const std::string& cell = cells[i];
    if (!mustQuote(cell)) {
      out.append(cell);
      continue;
    }
    out.push_back('"');
    for (char c : cell) {
      if (c == '"') out.push_back('"');
      out.push_back(c);
    }
    out.push_back('"');
  }
  out.append("\r\n");
  return out;
}

Result<std::vector<CsvRecord>> ParseCsv(std::string_view text) {
  // Left in place, the mark would become part of the first cell, and a quoted first cell would be
  // refused.
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  std::vector<CsvRecord> records;
  std::size_t line = 1;
  std::size_t i = 0;
  auto refused = [&](std::size_t at, std::string_view what) {
    return fail(Error(fmt::format("CSV 第 {} 行格式错误: {}", at, what), ErrorKind::kInvalid));
  };
  while (i < text.size()) {
    CsvRecord record{.Line = line, .Cells = {}};
    // One cell per turn; the record ends at a line break outside quotes.
    while (true) {
      std::string cell;
      if (i < text.size() && text[i] == '"') {
        // `line` moves on with breaks inside the cell, so the error for an unclosed quote names
        // the line where it opened.
        const std::size_t opened = line;
        ++i;
        while (true) {
          if (i >= text.size()) return refused(opened, "引号未闭合");
          if (text[i] == '"') {
            if (i + 1 < text.size() && text[i + 1] == '"') {
              cell.push_back('"');
              i += 2;
              continue;
            }
            ++i;
            break;
          }
          if (text[i] == '\n') ++line;
          cell.push_back(text[i++]);
        }
        // A CR without LF is refused here, but inside an unquoted cell it is kept as data.
        if (i < text.size() && text[i] != ',' && text[i] != '\n' && !text.substr(i).starts_with("\r\n")) {
          return refused(line, "右引号后应为逗号或换行");
        }
      } else {
        while (i < text.size() && text[i] != ',' && text[i] != '\n' && !text.substr(i).starts_with("\r\n")) {
          if (text[i] == '"') return refused(line, "未加引号的单元格中有引号");
          cell.push_back(text[i++]);
        }
      }
      record.Cells.push_back(std::move(cell));
      if (i < text.size() && text[i] == ',') {
        ++i;
        // A comma always promises another cell, even at the end of the text: "a," gives "a" and an
        // empty cell.
        continue;
      }
      break;
    }
    if (text.substr(i).starts_with("\r\n")) {
      i += 2;
    } else if (i < text.size()) {
      ++i;  // "\n"
    }
    // Counts the break that ended the record; those inside quoted cells were counted above.
    ++line;
    const bool empty = record.Cells.size() == 1 && record.Cells[0].empty();
    if (!empty) records.push_back(std::move(record));
  }
  return records;
}

std::string SpreadsheetSafe(std::string_view value) {
  std::string out;
  if (formulaLike(value)) out.push_back('\'');
  out.append(value);
  return out;
}

std::string_view FromSpreadsheetSafe(std::string_view cell) {
  // Both tests are needed: "=1" has no mark to remove, and "'note" keeps its quote because no
  // formula follows. The result is a view into `cell`'s text.
  if (cell.starts_with('\'') && formulaLike(cell)) cell.remove_prefix(1);
  return cell;
}

}  // namespace tollgard::util
