/*
 * Tests OutcomeReporter::line() in each format against exact text or parsed JSON. It covers which
 * optional columns the settings turn on, CSV quoting, the cap on listed regions, refused pictures,
 * and paths that are not UTF-8. Only line() is called, so nothing is written to stdout.
 */
#include "tallen/cli/outcome_reporter.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <string>

namespace tallen {
namespace {

// A failing outcome with ratio 0.0139, a match at (12, 34) with score 0.9876543, a written map and
// no regions. Region count and largest area therefore print as 0.
InspectionOutcome outcome(const std::string& path) {
  InspectionOutcome o;
  o.path = path;
  o.ratio = 0.0139f;
  o.match = {cv::Point(12, 34), 0.9876543};
  o.verdict = Verdict::kFail;
  o.mapPath = "maps/x_defects.png";
  return o;
}

// A ratio limit turns the verdict column on and a map directory the map column; overlays stay off.
InspectionSettings judgedWithMaps() {
  InspectionSettings settings;
  settings.maxRatio = 0.01;
  settings.mapDirectory = "maps";
  return settings;
}

TEST(OutcomeReporter, TsvIsRatioTabPathThenVerdict) {
  InspectionSettings plain;
  // Plain settings drop the verdict column even though the outcome has a verdict.
  EXPECT_EQ(OutcomeReporter(OutputFormat::kTsv, plain, stdout).line(outcome("a b.jpg")),
            "0.0139\ta b.jpg");
  EXPECT_EQ(OutcomeReporter(OutputFormat::kTsv, judgedWithMaps(), stdout).line(outcome("a.jpg")),
            "0.0139\ta.jpg\tfail");
}

TEST(OutcomeReporter, CsvQuotesOnlyWhereNeeded) {
  const OutcomeReporter reporter(OutputFormat::kCsv, judgedWithMaps(), stdout);
  // The score prints to six decimals as 0.987654. The trailing comma is the empty error column.
  EXPECT_EQ(reporter.line(outcome("a.jpg")),
            "a.jpg,0.0139,0.987654,12,34,fail,maps/x_defects.png,0,0,");
  // A field with a comma or quotes is wrapped in quotes, with its quotes doubled.
  EXPECT_EQ(reporter.line(outcome("a, \"b\".jpg")),
            "\"a, \"\"b\"\".jpg\",0.0139,0.987654,12,34,fail,maps/x_defects.png,0,0,");
  InspectionOutcome located = outcome("c.jpg");
  located.verdict = Verdict::kNotLocated;
  // A verdict containing a space needs no quoting.
  EXPECT_EQ(reporter.line(located),
            "c.jpg,0.0139,0.987654,12,34,not located,maps/x_defects.png,0,0,");
}

TEST(OutcomeReporter, RegionsInCsvAndJson) {
  InspectionOutcome spotted = outcome("d.jpg");
  // Areas run from 200 down to 81, so the JSON list keeps the first hundred in the order given.
  for (int i = 0; i < 120; ++i) {
    DefectRegion region;
    region.box = cv::Rect(i, 2, 3, 4);
    region.area = 200 - i;
    region.polarity = i == 0 ? RegionPolarity::kDark : RegionPolarity::kBright;
    region.excess = 17;
    spotted.regions.push_back(region);
  }
  spotted.largestArea = 200;
  EXPECT_EQ(OutcomeReporter(OutputFormat::kCsv, judgedWithMaps(), stdout).line(spotted),
            "d.jpg,0.0139,0.987654,12,34,fail,maps/x_defects.png,120,200,");
  const nlohmann::json json = nlohmann::json::parse(
      OutcomeReporter(OutputFormat::kJson, judgedWithMaps(), stdout).line(spotted));
  EXPECT_EQ(json["largestArea"], 200);
  EXPECT_EQ(json["regionCount"], 120);
  ASSERT_EQ(json["regions"].size(), 100u);  // the largest hundred
  EXPECT_EQ(json["regions"][0], (nlohmann::json{{"x", 0}, {"y", 2}, {"width", 3}, {"height", 4},
                                                {"area", 200}, {"polarity", "dark"},
                                                {"excess", 17}}));
}

// A picture that could not be inspected has its line in every format: no ratio, no match, its
// verdict and why.
TEST(OutcomeReporter, RefusedPictureHasAVerdictAndItsReason) {
  // The newline in the path prints as an escape in tsv and csv. The reason is quoted in csv
  // because it contains a comma.
  const InspectionOutcome refused = refusedOutcome("d\n.jpg", "cannot read the image: not, a picture");
  EXPECT_EQ(OutcomeReporter(OutputFormat::kTsv, judgedWithMaps(), stdout).line(refused),
            "-\td\\n.jpg\trefused\tcannot read the image: not, a picture");
  EXPECT_EQ(OutcomeReporter(OutputFormat::kCsv, judgedWithMaps(), stdout).line(refused),
            "d\\n.jpg,,,,,refused,,,,\"cannot read the image: not, a picture\"");
  const nlohmann::json json = nlohmann::json::parse(
      OutcomeReporter(OutputFormat::kJson, judgedWithMaps(), stdout).line(refused));
  EXPECT_EQ(json["verdict"], "refused");
  EXPECT_EQ(json["error"], "cannot read the image: not, a picture");
  EXPECT_TRUE(json["ratio"].is_null());
  EXPECT_TRUE(json["matchPoint"].is_null());
  // The map field is present because the settings ask for maps, but it is empty since a refused
  // picture writes none.
  EXPECT_EQ(json["map"], "");
}

// JSON cannot carry a name that is not UTF-8; pathBytes gives its bytes back exactly.
TEST(OutcomeReporter, JsonPathBytesAreTheExactName) {
  const nlohmann::json json = nlohmann::json::parse(
      OutcomeReporter(OutputFormat::kJson, InspectionSettings(), stdout)
          .line(outcome(std::string("in/\xff\x00.jpg", 9))));
  EXPECT_EQ(json["pathBytes"], "aW4v/wAuanBn");
  // The readable path has its invalid byte replaced, so only pathBytes keeps the exact name.
  EXPECT_NE(json["path"], std::string("in/\xff\x00.jpg", 9));
}

TEST(OutcomeReporter, JsonHasTheFieldsAskedFor) {
  const nlohmann::json judged = nlohmann::json::parse(
      OutcomeReporter(OutputFormat::kJson, judgedWithMaps(), stdout).line(outcome("a\n.jpg")));
  EXPECT_EQ(judged["path"], "a\n.jpg");
  // Exact equality holds because the ratio is rounded through its printed text.
  EXPECT_DOUBLE_EQ(judged["ratio"].get<double>(), 0.0139);
  EXPECT_DOUBLE_EQ(judged["matchScore"].get<double>(), 0.987654);
  EXPECT_EQ(judged["matchPoint"], (nlohmann::json{{"x", 12}, {"y", 34}}));
  EXPECT_EQ(judged["verdict"], "fail");
  EXPECT_EQ(judged["map"], "maps/x_defects.png");
  EXPECT_FALSE(judged.contains("overlay"));

  const nlohmann::json plain = nlohmann::json::parse(
      OutcomeReporter(OutputFormat::kJson, InspectionSettings(), stdout).line(outcome("a.jpg")));
  EXPECT_FALSE(plain.contains("verdict"));
  EXPECT_FALSE(plain.contains("map"));
  // A name that is not UTF-8 still gives one valid JSON line.
  EXPECT_NO_THROW(
      nlohmann::json::parse(OutcomeReporter(OutputFormat::kJson, InspectionSettings(), stdout)
                                .line(outcome("\xff.jpg"))));
}

}  // namespace
}  // namespace tallen
