/*
 * Tests the report pieces: the region heat map painted over a template image, the page written to
 * a folder with its escaped file names, its heat map and its optional gnuplot chart, and the data
 * lines of the chart script. The page test adapts to whether gnuplot is installed. Without it, the
 * test checks the single missing-chart note and then skips the chart checks.
 */
#include "tallen/station/report_page.h"

#include "tallen/station/region_heat_map.h"
#include "tallen/station/station_test_support.h"
#include "testing/scratch_folder.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace tallen {
namespace {

namespace fs = std::filesystem;
using kit::testing::ScratchFolder;
using station_testing::sampleRow;

// Reads the file byte for byte. A file that cannot be opened gives an empty string, so the find
// checks that use it fail instead of throwing.
std::string fileText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Asks the shell whether gnuplot can be found on the search path; exit status 0 means it was
// found.
bool gnuplotInstalled() { return std::system("command -v gnuplot >/dev/null 2>&1") == 0; }

TEST(RegionHeatMap, ColoursWhereRegionsLieAndLeavesTheRestOfThePartAsItLooks) {
  const cv::Mat templateImage(40, 60, CV_8UC3, cv::Scalar(90, 90, 90));
  // Row a has two regions. One lies inside the 60x40 template. The other starts at (55,35) and is
  // 20x20, so it runs past the right and bottom edges.
  HistoryRow a = sampleRow("a", "fail", 0.1, "2026-03-10T14:00:00.000Z");
  a.regions = R"([{"x":10,"y":5,"width":10,"height":10,"area":60},
                  {"x":55,"y":35,"width":20,"height":20,"area":50}])";
  HistoryRow b = sampleRow("b", "fail", 0.1, "2026-03-10T14:00:01.000Z");
  // Row b overlaps the first region of row a at (10,5) and also carries entries that are no
  // region. The regions of row c are not JSON at all. Neither may stop the map from being drawn.
  b.regions = R"([{"x":10,"y":5,"width":5,"height":5,"area":25}, "not a region", {"x":-3}])";
  HistoryRow c = sampleRow("c", "pass", 0.0, "2026-03-10T14:00:02.000Z");
  c.regions = "not json";
  const cv::Mat heat = regionHeatMap({a, b, c}, templateImage);
  ASSERT_EQ(heat.size(), templateImage.size());
  ASSERT_EQ(heat.type(), CV_8UC3);
  EXPECT_EQ(heat.at<cv::Vec3b>(30, 30), cv::Vec3b(90, 90, 90));  // no region there
  // Pixel (row 6, column 11) lies in the first regions of both a and b. Pixel (12,18) lies only in
  // the region of a, so the two must get different colours.
  EXPECT_NE(heat.at<cv::Vec3b>(6, 11), cv::Vec3b(90, 90, 90));   // both regions: the hottest
  EXPECT_NE(heat.at<cv::Vec3b>(38, 58), cv::Vec3b(90, 90, 90));  // cut at the template's edge
  EXPECT_NE(heat.at<cv::Vec3b>(6, 11), heat.at<cv::Vec3b>(12, 18));
  EXPECT_EQ(templateImage.at<cv::Vec3b>(6, 11), cv::Vec3b(90, 90, 90));  // input untouched
  // With only row c, whose regions cannot be read, the map equals the template pixel for pixel.
  EXPECT_EQ(cv::norm(regionHeatMap({c}, templateImage), templateImage, cv::NORM_INF), 0.0);
}

TEST(ReportPage, WritesASelfContainedPageWithItsChartAndHeatMap) {
  ScratchFolder folder;
  // The picture name holds markup and a parent-folder step, so the page must escape it rather than
  // emit it.
  HistoryRow row = sampleRow("../pictures/<script>alert(1)</script>.jpg", "fail", 0.02,
                             "2026-03-10T14:05:00.000Z");
  row.durationMs = 88;
  const ShiftSummary summary = summarizeShift({row}, "2026-03-10T14:00:00.000Z", "");
  const std::string out = folder.file("report");
  const std::vector<std::string> notes =
      writeReportPage(summary, cv::Mat(20, 30, CV_8UC3, cv::Scalar::all(128)), out);

  const std::string page = fileText(out + "/" + kReportPageFile);
  EXPECT_EQ(page.find("<script>"), std::string::npos) << "a file name reached the markup";
  EXPECT_NE(page.find("&lt;script&gt;alert(1)&lt;/script&gt;.jpg"), std::string::npos);
  EXPECT_EQ(page.find("http"), std::string::npos) << "the page loads something from a network";
  EXPECT_NE(page.find(kHeatMapFile), std::string::npos);
  EXPECT_EQ(cv::imread(out + "/" + kHeatMapFile).size(), cv::Size(30, 20));
  if (!gnuplotInstalled()) {
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("gnuplot"), std::string::npos);
    GTEST_SKIP() << "gnuplot is not installed: the chart is not drawn";
  }
  EXPECT_TRUE(notes.empty()) << notes.front();
  const std::string chart = fileText(out + "/" + kPerHourChartFile);
  EXPECT_NE(chart.find("<svg"), std::string::npos);
  EXPECT_NE(page.find(std::string("src=\"") + kPerHourChartFile), std::string::npos);
}

TEST(ReportPage, ChartScriptCarriesOnlyTheHoursDigitsAndCounts) {
  // Hour 13 has counts 4 and 2, which come out as the stacks 2 and 2. The label keeps only the
  // month, day and hour digits.
  const std::string script = perHourChartScript({{"2026-03-10T13", 4, 2}, {"2026-03-10T14", 0, 0}});
  EXPECT_NE(script.find("\"03-10 13h\" 2 2\n"), std::string::npos) << script;
  EXPECT_NE(script.find("\"03-10 14h\" 0 0\n"), std::string::npos) << script;
  EXPECT_EQ(script.find("set output"), std::string::npos);  // drawn to standard output only
}

}  // namespace
}  // namespace tallen
