/*
 * Table-driven tests for the three escapers. Each case is named by its label, which gtest uses
 * both as the test name and, through PrintTo, when it prints a failing parameter.
 */
#include "tallen/text/text_escape.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace tallen {
namespace {

struct EscapeCase {
  const char* label;
  std::string text;
  std::string escaped;
};

void PrintTo(const EscapeCase& c, std::ostream* os) { *os << c.label; }

class EscapeControlCharacters : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeControlCharacters, WritesCEscapes) {
  EXPECT_EQ(escapeControlCharacters(GetParam().text), GetParam().escaped);
}

// The controls literal is split after \x01 because a hex escape would otherwise swallow the
// following b. The nul case passes an explicit length because a char pointer would end at its NUL.
const EscapeCase kEscapeCases[] = {
    {"plain_path", "../pictures/good_1.jpg", "../pictures/good_1.jpg"},
    {"newline_and_tab", "a\nb\tc", "a\\nb\\tc"},
    {"carriage_return", "a\r", "a\\r"},
    {"backslash", "a\\n", "a\\\\n"},
    {"other_controls",
     std::string("a\x01"
                 "b\x1b\x7f",
                 5),
     "a\\x01b\\x1b\\x7f"},
    {"nul", std::string("a\0b", 3), "a\\x00b"},
    {"utf8_kept", "検査/部品.jpg", "検査/部品.jpg"},
    {"high_bytes_kept", "\xff\xfe", "\xff\xfe"},
};

// The labels become test names, so they use letters and underscores only.
INSTANTIATE_TEST_SUITE_P(TextEscape, EscapeControlCharacters, ::testing::ValuesIn(kEscapeCases),
                         [](const auto& info) { return std::string(info.param.label); });

struct QuotingCase {
  const char* label;
  std::string text;
  std::string csv;
  std::string html;
};

void PrintTo(const QuotingCase& c, std::ostream* os) { *os << c.label; }

class Quoting : public ::testing::TestWithParam<QuotingCase> {};

TEST_P(Quoting, CsvFieldQuotesOnlyWhatWouldSplitTheField) {
  EXPECT_EQ(csvField(GetParam().text), GetParam().csv);
}

TEST_P(Quoting, EscapeHtmlReplacesTheFiveMarkupCharacters) {
  EXPECT_EQ(escapeHtml(GetParam().text), GetParam().html);
}

// Each input is checked against both quoting rules. Line breaks and quotes matter only to CSV,
// markup only to HTML, and an existing reference such as &amp; is escaped again rather than
// recognised.
const QuotingCase kQuotingCases[] = {
    {"plain", "good_1.jpg", "good_1.jpg", "good_1.jpg"},
    {"empty", "", "", ""},
    {"comma", "a,b.jpg", "\"a,b.jpg\"", "a,b.jpg"},
    {"quotes_doubled", "say \"hi\"", "\"say \"\"hi\"\"\"", "say &quot;hi&quot;"},
    {"line_breaks", "a\r\nb", "\"a\r\nb\"", "a\r\nb"},
    {"markup", "<b>&'x'</b>", "<b>&'x'</b>", "&lt;b&gt;&amp;&#39;x&#39;&lt;/b&gt;"},
    {"reference_escaped_again", "&amp;", "&amp;", "&amp;amp;"},
    {"utf8_kept", "検査,部品", "\"検査,部品\"", "検査,部品"},
};

INSTANTIATE_TEST_SUITE_P(TextEscape, Quoting, ::testing::ValuesIn(kQuotingCases),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace tallen
