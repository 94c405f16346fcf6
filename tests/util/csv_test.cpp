/*
 * Checks writing CSV lines, parsing them back with their line numbers, and the quote prefix that
 * keeps a spreadsheet from taking a cell for a formula. CsvLine and ParseCsv are tested as a pair,
 * and so are SpreadsheetSafe and FromSpreadsheetSafe: what one writes, the other must read back
 * unchanged.
 */
#include "util/csv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tollgard::util {
namespace {

using Cells = std::vector<std::string>;

TEST(Csv, LinesQuoteOnlyWhatMustBeQuoted) {
  EXPECT_EQ(CsvLine({"a", "", "b c"}), "a,,b c\r\n");
  EXPECT_EQ(CsvLine({"a,b", "say \"hi\"", "two\nlines", "cr\rhere"}),
            "\"a,b\",\"say \"\"hi\"\"\",\"two\nlines\",\"cr\rhere\"\r\n");
  EXPECT_EQ(CsvLine({"办公室"}), "办公室\r\n");
}

TEST(Csv, ParsesWhatItWritesBack) {
  // The row of empty cells is written as ",,", which is not an empty line, so it comes back as a
  // record.
  const std::vector<Cells> rows = {
      {"client_id", "name", "remark"},
      {"a,b", "say \"hi\"", "two\r\nlines"},
      {"", "", ""},
      {"办公室", "x", "\"quoted\""},
  };
  std::string text;
  for (const Cells& row : rows) text += CsvLine(row);
  auto parsed = ParseCsv(text);
  ASSERT_TRUE(parsed) << parsed.error().message();
  ASSERT_EQ(parsed->size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ((*parsed)[i].Cells, rows[i]) << i;
  // The record after the quoted line break starts two lines further on.
  EXPECT_EQ((*parsed)[1].Line, 2u);
  EXPECT_EQ((*parsed)[2].Line, 4u);
}

TEST(Csv, ByteOrderMarkLineFeedsAndEmptyLines) {
  // The byte order mark is a literal of its own because 'a' is a hex digit and would be read as
  // part of \xBF.
  auto parsed = ParseCsv(
      "\xEF\xBB\xBF"
      "a,b\n\n1,2\r\n\r\n3,\n");
  ASSERT_TRUE(parsed) << parsed.error().message();
  ASSERT_EQ(parsed->size(), 3u);
  EXPECT_EQ((*parsed)[0].Cells, (Cells{"a", "b"}));
  EXPECT_EQ((*parsed)[1].Cells, (Cells{"1", "2"}));
  EXPECT_EQ((*parsed)[1].Line, 3u);
  EXPECT_EQ((*parsed)[2].Cells, (Cells{"3", ""}));
  auto last = ParseCsv("a,b");  // no line break at the end
  ASSERT_TRUE(last);
  EXPECT_EQ((*last)[0].Cells, (Cells{"a", "b"}));
}

TEST(Csv, Refusals) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"a,b\n\"open,x\n", "CSV 第 2 行格式错误: 引号未闭合"},
      {"a,b\n\"x\"y,z\n", "CSV 第 2 行格式错误: 右引号后应为逗号或换行"},
      {"a,b\nx\"y,z\n", "CSV 第 2 行格式错误: 未加引号的单元格中有引号"},
  };
  for (const Case& c : cases) {
    auto parsed = ParseCsv(c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error().message(), c.error);
    EXPECT_EQ(parsed.error().kind(), ErrorKind::kInvalid);
  }
}

TEST(Csv, SpreadsheetPrefixRoundTrips) {
  // A quote is added when the first character after any leading quotes is =, +, -, @, a tab or a
  // carriage return, and reading takes one off by the same test. So "'=already" gains a quote and
  // loses it again, while "'quoted'" is left alone both ways.
  struct Case {
    std::string value;
    std::string cell;
  } cases[] = {
      {"=1+2", "'=1+2"},
      {"+86 10", "'+86 10"},
      {"-web", "'-web"},
      {"@sum", "'@sum"},
      {"\tx", "'\tx"},
      {"\rx", "'\rx"},
      {"'=already", "''=already"},  // a quote the value had stays
      {"''-x", "'''-x"},
      {"plain", "plain"},
      {"it's", "it's"},
      {"'quoted'", "'quoted'"},
      {"'", "'"},
      {"", ""},
      {"a=b", "a=b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SpreadsheetSafe(c.value), c.cell) << c.value;
    EXPECT_EQ(FromSpreadsheetSafe(c.cell), c.value) << c.cell;
  }
}

}  // namespace
}  // namespace tollgard::util
