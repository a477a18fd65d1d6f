/*
 * Checks readableText and each output format against a row built to be hard to print: its path
 * holds a comma, quotes, a newline and a byte that is not UTF-8. The CSV record is parsed back by
 * a strict reader and compared field by field through the header's names. The JSON line is parsed
 * and its nested objects read. The text line is compared whole and its columns checked against the
 * header.
 */
#include "tallen/station/history_format.h"

#include "tallen/station/station_test_support.h"
#include "testing/csv_record.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace tallen {
namespace {

using station_testing::sampleRow;

// The fields of one record, read strictly: a record that is not one fails the test.
std::vector<std::string> parseCsvRecord(const std::string& line) {
  // EXPECT rather than ASSERT so that the helper can return; the empty vector it then gives fails
  // the caller's size check.
  const std::optional<std::vector<std::string>> fields = kit::testing::parseCsvRecord(line);
  EXPECT_TRUE(fields.has_value()) << "not a CSV record: " << line;
  return fields.value_or(std::vector<std::string>());
}

HistoryRow awkwardRow() {
  HistoryRow row = sampleRow("", "not located", 0.25, "2026-03-10T14:05:09.120Z");
  row.id = 7;
  // The comma, quotes and newline test CSV quoting and escaping; the last byte tests replacement.
  row.pathBytes = "../pictures/a, \"b\"\n\xff.jpg";
  // pathText is derived with readableText, so the expected outputs below follow from it.
  row.pathText = readableText(row.pathBytes);
  row.regions = R"([{"x":1,"y":2,"width":3,"height":4,"area":10,"polarity":"dark","excess":7.5}])";
  row.largestArea = 10;
  row.regionCount = 1;
  row.overlayPath = "../overlays/a_overlay.png";
  return row;
}

TEST(HistoryFormat, ReadableTextReplacesOnlyBytesThatAreNotUtf8) {
  // Valid multibyte text comes back byte for byte, while a lone invalid byte becomes the three
  // bytes of U+FFFD.
  EXPECT_EQ(readableText("caf\xC3\xA9/\xE5\x93\x81.jpg"), "caf\xC3\xA9/\xE5\x93\x81.jpg");
  EXPECT_EQ(readableText("a\xff"
                         "b"),
            "a\xEF\xBF\xBD"
            "b");
  // A control character is valid UTF-8 and is kept here; escaping it is left to the formats.
  EXPECT_EQ(readableText(std::string("a\nb", 3)), "a\nb");
}

TEST(HistoryFormat, CsvParsesBackFieldForField) {
  const HistoryRow row = awkwardRow();
  const std::vector<std::string> header = parseCsvRecord(historyHeader(HistoryFormat::kCsv));
  const std::string line = historyLine(row, HistoryFormat::kCsv);
  // The newline in the path must be escaped, or one row would span two lines.
  EXPECT_EQ(line.find('\n'), std::string::npos);
  const std::vector<std::string> fields = parseCsvRecord(line);
  ASSERT_EQ(fields.size(), header.size());
  std::map<std::string, std::string> byName;
  // Fields are found by header name, so the test does not depend on the column order.
  for (std::size_t i = 0; i < header.size(); ++i) byName[header[i]] = fields[i];
  EXPECT_EQ(byName["id"], "7");
  EXPECT_EQ(byName["path"], "../pictures/a, \"b\"\\n\xEF\xBF\xBD.jpg");
  EXPECT_EQ(byName["verdict"], "not located");
  // The ratio is written with six decimals, "0.250000", which stod reads back as exactly 0.25.
  EXPECT_EQ(std::stod(byName["ratio"]), 0.25);
  EXPECT_EQ(byName["largest_area"], "10");
  EXPECT_EQ(byName["overlay"], "../overlays/a_overlay.png");
  EXPECT_EQ(byName["map"], "");
  EXPECT_EQ(nlohmann::json::parse(byName["regions"])[0]["polarity"], "dark");
  EXPECT_EQ(nlohmann::json::parse(byName["settings"])["maxRatio"], 0.005);
}

TEST(HistoryFormat, JsonIsOneObjectWithNestedSettingsAndRegions) {
  const HistoryRow row = awkwardRow();
  const std::string line = historyLine(row, HistoryFormat::kJson);
  EXPECT_EQ(line.find('\n'), std::string::npos);
  const nlohmann::json object = nlohmann::json::parse(line);
  EXPECT_EQ(object["id"], 7);
  EXPECT_EQ(object["path"], row.pathText);
  EXPECT_EQ(object["verdict"], "not located");
  EXPECT_EQ(object["ratio"], 0.25);
  // matchScore, modelSamples, minScore and durationMs are not set in awkwardRow; they are the
  // values sampleRow gives.
  EXPECT_EQ(object["matchScore"], 0.995);
  EXPECT_EQ(object["modelSamples"], 8);
  EXPECT_EQ(object["settings"]["minScore"], 0.9);
  EXPECT_EQ(object["regions"][0]["excess"], 7.5);
  EXPECT_EQ(object["overlay"], "../overlays/a_overlay.png");
  EXPECT_EQ(object["durationMs"], 42.5);
}

TEST(HistoryFormat, TextIsOneAlignedLineWithTheVerdictOrADash) {
  HistoryRow row = awkwardRow();
  EXPECT_EQ(historyLine(row, HistoryFormat::kText),
            "2026-03-10T14:05:09.120Z  not located  0.2500  0.9950  "
            "../pictures/a, \"b\"\\n\xEF\xBF\xBD.jpg");
  row.verdict = "";
  row.pathText = "p.jpg";
  EXPECT_EQ(historyLine(row, HistoryFormat::kText),
            "2026-03-10T14:05:09.120Z  -            0.2500  0.9950  p.jpg");
  const std::string header = historyHeader(HistoryFormat::kText);
  // The dash stands where the header's verdict begins, one past the space before it.
  EXPECT_EQ(header.find("verdict"), historyLine(row, HistoryFormat::kText).find(" - ") + 1);
  EXPECT_EQ(header.find("ratio"), historyLine(row, HistoryFormat::kText).find("0.25"));
  EXPECT_EQ(header.find("path"), historyLine(row, HistoryFormat::kText).find("p.jpg"));
}

}  // namespace
}  // namespace tallen
