#pragma once

#include "tallen/cli/command_line_options.h"
#include "tallen/cli/picture_verdict.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdio>
#include <string>

namespace tallen {

// Enough for a person or a script to find the worst marks; the count says how many there are.
constexpr std::size_t kListedRegions = 100;

// The regions as result lines and the history list them: the largest kListedRegions, each
// {x, y, width, height, area, polarity, excess}.
nlohmann::ordered_json regionsJson(const std::vector<DefectRegion>& regions);

// Prints inspection outcomes, one line each, in one format:
//   tsv   "<ratio>\t<path>" (the historical line), then "\t<verdict>" when verdicts are given;
//         a refused picture: "-\t<path>\trefused\t<reason>";
//   csv   a header row, then path,ratio,match_score,match_x,match_y[,verdict][,map][,overlay],
//         region_count,largest_area[,error] quoted as RFC 4180 wants (error, with the verdicts:
//         why a picture was refused);
//   json  one object a line: path, pathBytes (the path's bytes in base64), ratio, matchScore,
//         matchPoint {x, y} (null for a refused picture), verdict, map, overlay when given,
//         largestArea, regionCount, regions (largest first, at most 100), and error for a
//         refused picture.
// Paths in tsv and csv have their control characters escaped; JSON escapes them its own way.
// Every line is flushed at once, so a reader sees each picture as soon as it is done.
class OutcomeReporter {
 public:
  OutcomeReporter(OutputFormat format, const InspectionSettings& settings, std::FILE* out);

  // The csv header row; nothing for the other formats.
  void begin();
  void report(const InspectionOutcome& outcome);

  // The line report() prints, without its newline.
  std::string line(const InspectionOutcome& outcome) const;

 private:
  OutputFormat format_;
  bool verdicts_;
  bool maps_;
  bool overlays_;
  std::FILE* out_;
};

}  // namespace tallen
