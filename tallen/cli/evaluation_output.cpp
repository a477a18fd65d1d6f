/*
 * Renders an Evaluation as one JSON document or as a plain-text table. Both read the current
 * setting through figures.front() and scores.front(), which runEvaluation fills with the model's
 * own setting first. Both add a sweep section only when more than one setting was tried, walking
 * ranking best first. The public text helpers print an absent figure as "-", so a missing AUROC,
 * limit or share never shows as a number.
 */
#include "tallen/cli/evaluation_output.h"

#include "tallen/text/text_escape.h"

#include <cstdio>

namespace tallen {
namespace {

using nlohmann::json;

// How many of the sweep's settings the text table lists.
constexpr std::size_t kSweepLinesShown = 5;

// An absent value becomes JSON null instead of a number.
json optionalNumber(std::optional<double> value) { return value ? json(*value) : json(nullptr); }

json settingJson(const SweepSetting& setting) {
  return {{"sigma", setting.sigma},
          {"widen", setting.widen},
          {"median", setting.median},
          {"outline", setting.outline}};
}

json limitJson(const LimitOutcome& outcome) {
  return {{"limit", optionalNumber(outcome.limit)},
          {"falseAlarms", outcome.falseAlarms},
          {"caught", outcome.defective > 0 ? json(outcome.caught) : json(nullptr)},
          {"caughtShare", optionalNumber(outcome.caughtShare())}};
}

json measureJson(const MeasureFigures& figures) {
  json types = json::array();
  for (const MeasureFigures::Type& type : figures.types) {
    types.push_back(
        {{"type", type.name},
         {"pictures", type.pictures},
         {"auroc", optionalNumber(type.auroc)},
         {"caughtNoFalseAlarm", optionalNumber(type.noFalseAlarm.caughtShare())},
         {"caughtAtFalseAlarmRate", optionalNumber(type.atFalseAlarmRate.caughtShare())}});
  }
  // "suggested" is the outcome at the limit derived from good pictures only (atSuggestedLimit).
  return {{"auroc", optionalNumber(figures.auroc)},
          {"noFalseAlarm", limitJson(figures.noFalseAlarm)},
          {"atFalseAlarmRate", limitJson(figures.atFalseAlarmRate)},
          {"suggested", limitJson(figures.atSuggestedLimit)},
          {"types", types}};
}

// The pattern must take exactly one double. snprintf cuts any text longer than 63 characters.
std::string format(const char* pattern, double value) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

std::string percentText(std::optional<double> share) {
  // A share of 0.125 prints as "12.5 %".
  return share ? format("%.1f %%", *share * 100.0) : "-";
}

// One row of the table: a label and the ratio's and the area's column.
std::string row(const std::string& label, const std::string& ratio, const std::string& area) {
  char text[256];
  // The label is padded to 38 characters and the ratio to 22. A longer text pushes later columns
  // right instead of being cut, up to the 255-character buffer.
  std::snprintf(text, sizeof text, "  %-38s %-22s %s\n", label.c_str(), ratio.c_str(),
                area.c_str());
  return text;
}

std::string listText(const std::vector<std::string>& paths) {
  std::string text;
  // Control characters in a path are escaped, so a path cannot break the one-path-per-line
  // listing.
  for (const std::string& path : paths) text += "    " + escapeControlCharacters(path) + "\n";
  return text;
}

}  // namespace

std::string ratioText(std::optional<double> ratio) { return ratio ? format("%.6f", *ratio) : "-"; }

// %.0f rounds to whole pixels: 812.6 prints as "813 px".
std::string areaText(std::optional<double> area) { return area ? format("%.0f px", *area) : "-"; }

std::string caughtText(const LimitOutcome& outcome) {
  // Without a caught share the text is "-"; otherwise 45 caught of 50 prints as "90.0 % (45 of
  // 50)".
  if (!outcome.caughtShare()) return "-";
  return percentText(outcome.caughtShare()) + " (" + std::to_string(outcome.caught) + " of " +
         std::to_string(outcome.defective) + ")";
}

std::string aurocText(std::optional<double> auroc) { return auroc ? format("%.4f", *auroc) : "-"; }

json evaluationJson(const Evaluation& evaluation) {
  json pictures = json::array();
  json notLocatedGood = json::array();
  json notLocatedDefective = json::array();
  int good = 0;
  int defective = 0;
  for (const ScoredPicture& scored : evaluation.pictures) {
    // Each picture is reported with its scores under the current setting only; other sweep
    // settings appear only as figures.
    const PictureScores& scores = scored.scores.front();
    json picture = {{"path", scored.picture.path},
                    {"class", scored.picture.defective ? "defective" : "good"}};
    if (scored.picture.defective) picture["type"] = scored.picture.type;
    picture["located"] = scores.located;
    picture["matchScore"] = scores.matchScore;
    picture["ratio"] = scores.ratio;
    picture["largestArea"] = scores.largestArea;
    if (!scores.refusal.empty()) picture["refusal"] = scores.refusal;
    pictures.push_back(std::move(picture));
    (scored.picture.defective ? defective : good) += 1;
    if (!scores.located) {
      (scored.picture.defective ? notLocatedDefective : notLocatedGood)
          .push_back(scored.picture.path);
    }
  }
  // front() needs at least one setting, and runEvaluation always pushes the current one.
  const SettingFigures& current = evaluation.figures.front();
  json document = {
      {"falseAlarmRate", evaluation.falseAlarmRate},
      {"setting", settingJson(current.setting)},
      {"counts",
       {{"good", good}, {"defective", defective}, {"registered", evaluation.registered.size()}}},
      {"registered", evaluation.registered},
      {"notLocated", {{"good", notLocatedGood}, {"defective", notLocatedDefective}}},
      {"pictures", pictures},
      {"scores",
       {{"ratio", measureJson(current.ratio)}, {"largestArea", measureJson(current.area)}}},
  };
  if (evaluation.settings.size() > 1) {
    json sweep = json::array();
    int rank = 1;
    // rank numbers follow ranking, so rank 1 is the best setting, not settings[0].
    for (std::size_t index : evaluation.ranking) {
      const SettingFigures& figures = evaluation.figures[index];
      sweep.push_back({{"rank", rank++},
                       {"setting", settingJson(figures.setting)},
                       {"ratio", measureJson(figures.ratio)},
                       {"largestArea", measureJson(figures.area)}});
    }
    document["sweep"] = sweep;
  }
  return document;
}

std::string evaluationText(const Evaluation& evaluation) {
  const SettingFigures& current = evaluation.figures.front();
  // The headline totals are read from the area's no-false-alarm outcome.
  const LimitOutcome& counts = current.area.noFalseAlarm;
  std::string text = "evaluated " + std::to_string(counts.good) + " good and " +
                     std::to_string(counts.defective) + " defective pictures with " +
                     settingText(current.setting) + "\n";
  if (!evaluation.registered.empty()) {
    text += std::to_string(evaluation.registered.size()) +
            " good pictures are registered into the model and were left out:\n" +
            listText(evaluation.registered);
  }
  text += "\n" + row("", "ratio", "largest region");
  const MeasureFigures& ratio = current.ratio;
  const MeasureFigures& area = current.area;
  // %g drops trailing zeros: a rate of 0.01 prints as "1 %".
  const std::string rateText = format("%g %%", evaluation.falseAlarmRate * 100.0);
  // Rows that need defective pictures are skipped without them. The suggested limit below is
  // always shown, because it comes from good pictures only.
  if (evaluation.hasDefective()) {
    text += row("AUROC", aurocText(ratio.auroc), aurocText(area.auroc));
    text += row("limit failing no good picture", ratioText(ratio.noFalseAlarm.limit),
                areaText(area.noFalseAlarm.limit));
    text +=
        row("  defective caught", caughtText(ratio.noFalseAlarm), caughtText(area.noFalseAlarm));
    text += row("limit at " + rateText + " false alarms", ratioText(ratio.atFalseAlarmRate.limit),
                areaText(area.atFalseAlarmRate.limit));
    text += row("  good failing",
                std::to_string(ratio.atFalseAlarmRate.falseAlarms) + " of " +
                    std::to_string(ratio.atFalseAlarmRate.good),
                std::to_string(area.atFalseAlarmRate.falseAlarms) + " of " +
                    std::to_string(area.atFalseAlarmRate.good));
    text += row("  defective caught", caughtText(ratio.atFalseAlarmRate),
                caughtText(area.atFalseAlarmRate));
  }
  text += row("suggested limit (good pictures only)", ratioText(ratio.suggestedLimit),
              areaText(area.suggestedLimit));
  if (evaluation.hasDefective()) {
    text += row("  defective caught", caughtText(ratio.atSuggestedLimit),
                caughtText(area.atSuggestedLimit));
    text += "\ncaught per defect type at the limit failing no good picture:\n";
    // area.types[i] is read at the same index as ratio.types[i]. Both come from split over the
    // same pictures in first-appearance order, so the types line up.
    for (std::size_t i = 0; i < ratio.types.size(); ++i) {
      text += row(escapeControlCharacters(ratio.types[i].name) + " (" +
                      std::to_string(ratio.types[i].pictures) + ")",
                  percentText(ratio.types[i].noFalseAlarm.caughtShare()),
                  percentText(area.types[i].noFalseAlarm.caughtShare()));
    }
  }
  // Index 0 holds good pictures and index 1 defective ones, matching the two headings below.
  std::vector<std::string> notLocated[2];
  for (const ScoredPicture& scored : evaluation.pictures) {
    const PictureScores& scores = scored.scores.front();
    if (scores.located) continue;
    char match[48];
    std::snprintf(match, sizeof match, " (match score %.4f)", scores.matchScore);
    notLocated[scored.picture.defective ? 1 : 0].push_back(
        scored.picture.path + (scores.refusal.empty() ? match : ": " + scores.refusal));
  }
  if (!notLocated[0].empty()) {
    text += "\nnot located, counted as false alarms:\n" + listText(notLocated[0]);
  }
  if (!notLocated[1].empty()) {
    text += "\nnot located, counted as caught:\n" + listText(notLocated[1]);
  }
  if (evaluation.settings.size() > 1) {
    text += "\nbest settings (caught with no false alarm by the largest region, AUROC):\n";
    // At most kSweepLinesShown (five) settings are listed, best first; the JSON sweep lists all of
    // them.
    for (std::size_t i = 0; i < evaluation.ranking.size() && i < kSweepLinesShown; ++i) {
      const SettingFigures& figures = evaluation.figures[evaluation.ranking[i]];
      text += "  " + std::to_string(i + 1) + ". " + settingText(figures.setting) + ": " +
              caughtText(figures.area.noFalseAlarm) + ", AUROC " + aurocText(figures.area.auroc) +
              ", limit " + areaText(figures.area.noFalseAlarm.limit) + "\n";
    }
  }
  return text;
}

}  // namespace tallen
