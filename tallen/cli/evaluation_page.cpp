/*
 * Builds the evaluation's HTML report in one folder. For each plotted measure it writes histogram
 * data, and ROC data when defective pictures exist, under the data folder. It then writes one
 * gnuplot script that turns those files into SVG plots and runs gnuplot. Last it assembles
 * index.html from the figures table, the sweep ranking, the plot images and the overlay sections,
 * which save their PNG files as they are built. The page reads the first entry of the figures and
 * each picture's first scores, the current setting; only the sweep table reads the others, through
 * the ranking.
 */
#include "tallen/cli/evaluation_page.h"

#include "tallen/cli/evaluation_output.h"
#include "tallen/cli/gnuplot_runner.h"
#include "tallen/cli/overlay_file.h"
#include "tallen/cli/png_file.h"
#include "tallen/core/procedure_error.h"
#include "tallen/text/text_escape.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

namespace tallen {
namespace {

namespace fs = std::filesystem;

// Paths relative to the report folder, so the page's links and the script's file names stay
// relative to it.
constexpr char kPageName[] = "index.html";
constexpr char kDataFolder[] = "plot-data";
constexpr char kOverlayFolder[] = "overlays";
// Good and defective histograms both use this bin count over one shared range, so their bars line
// up bin for bin.
constexpr int kHistogramBins = 30;

// One measure as the page plots it.
struct PlottedMeasure {
  const char* key;    // file names
  const char* title;  // axis and legend
  // Pulls this measure's score out of one picture's scores; the area is cast to double so both
  // measures share one signature.
  double (*value)(const PictureScores&);
  // Picks this measure's figures out of one setting's figures, by reference into that setting.
  const MeasureFigures& (*figures)(const SettingFigures&);
  // Formats a limit for the plot labels with the same text the figures table uses.
  std::string (*limitText)(std::optional<double>);
};

// The order here fixes the order of the ROC curves, the data files, the histograms vector and the
// distribution images; plotScript indexes histograms by position in this array.
const PlottedMeasure kMeasures[] = {
    {"ratio", "defect ratio", [](const PictureScores& s) { return s.ratio; },
     [](const SettingFigures& f) -> const MeasureFigures& { return f.ratio; }, ratioText},
    {"area", "largest region (pixels)",
     [](const PictureScores& s) { return static_cast<double>(s.largestArea); },
     [](const SettingFigures& f) -> const MeasureFigures& { return f.area; }, areaText},
};

// The stream state is checked after close, so a failed open, write or flush all end in one
// ProcedureError naming the path.
void writeTextFile(const fs::path& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
  file.close();
  if (!file) throw ProcedureError("cannot write " + path.string());
}

// Up to nine significant digits with trailing zeros dropped: 0.5 gives "0.5", 1234567890 gives
// "1.23456789e+09".
std::string number(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.9g", value);
  return text;
}

// The located scores of good (false) or defective (true) pictures under the current setting.
std::vector<double> locatedValues(const Evaluation& evaluation, const PlottedMeasure& measure,
                                  bool defective) {
  std::vector<double> values;
  for (const ScoredPicture& scored : evaluation.pictures) {
    // front() needs every scored picture to carry at least one set of scores, the current
    // setting's.
    const PictureScores& scores = scored.scores.front();
    // Pictures not located are dropped, as the page notes under the plots.
    if (scored.picture.defective == defective && scores.located) {
      values.push_back(measure.value(scores));
    }
  }
  return values;
}

// Unlike locatedValues, keeps every picture of the side with its located flag and hands that flag
// on to rocCurve.
std::vector<PictureScore> scoresOf(const Evaluation& evaluation, const PlottedMeasure& measure,
                                   bool defective) {
  std::vector<PictureScore> scores;
  for (const ScoredPicture& scored : evaluation.pictures) {
    if (scored.picture.defective != defective) continue;
    const PictureScores& s = scored.scores.front();
    scores.push_back({measure.value(s), s.located});
  }
  return scores;
}

std::string rocData(const Evaluation& evaluation, const PlottedMeasure& measure) {
  std::string data = "# false-alarm share, caught share\n";
  for (const RocPoint& point :
       rocCurve(scoresOf(evaluation, measure, false), scoresOf(evaluation, measure, true))) {
    // One line per ROC point, x then y, as the script's "using 1:2" reads them.
    data += number(point.falseAlarmShare) + " " + number(point.caughtShare) + "\n";
  }
  return data;
}

// The bins of good and defective scores over one range, which reaches the limits too.
struct HistogramData {
  // The data file's contents; low, high and binWidth are kept for the script's x range and box
  // width.
  std::string text;
  double low;
  double high;
  double binWidth;
};

HistogramData histogramData(const Evaluation& evaluation, const PlottedMeasure& measure,
                            const std::vector<double>& limits) {
  const std::vector<double> good = locatedValues(evaluation, measure, false);
  const std::vector<double> defective = locatedValues(evaluation, measure, true);
  // The range starts at zero, so 0 is always inside it; the limits are folded in so their marks
  // fall on the plot, e.g. scores 0.2 to 0.8 with a limit of 1.1 give the range 0 to 1.1.
  double low = 0.0;
  double high = 0.0;
  for (const auto* values : {&good, &defective, &limits}) {
    for (double value : *values) {
      low = std::min(low, value);
      high = std::max(high, value);
    }
  }
  // With no values, or only zeros, the range would be empty; widening it by one keeps it
  // non-empty.
  if (high <= low) high = low + 1.0;
  const Histogram goodBins = histogram(good, low, high, kHistogramBins);
  const Histogram defectiveBins = histogram(defective, low, high, kHistogramBins);
  std::string data = "# bin centre, good pictures, defective pictures\n";
  // Each row starts at its bin's centre: with low 0 and width 0.1, bin 0 sits at 0.05. The good
  // bins' width serves both columns, since both histograms share the range and the bin count.
  for (int i = 0; i < kHistogramBins; ++i) {
    data += number(low + (i + 0.5) * goodBins.width) + " " + std::to_string(goodBins.counts[i]) +
            " " + std::to_string(defectiveBins.counts[i]) + "\n";
  }
  return {data, low, high, goodBins.width};
}

// The script's data paths carry the data folder prefix and its SVG outputs carry none, so it must
// run from the report folder, as its first line says.
std::string plotScript(const Evaluation& evaluation, const std::vector<HistogramData>& histograms) {
  const SettingFigures& current = evaluation.figures.front();
  const bool withDefective = evaluation.hasDefective();
  const std::string data = std::string(kDataFolder) + "/";
  std::ostringstream script;
  script << "# Draws the plots of index.html; run from this page's folder: gnuplot " << kDataFolder
         << "/plots.gp\n"
         << "set terminal svg size 720,480 font 'sans,13' background rgb 'white'\n"
         << "set grid\nset key top right\n";
  // Without defective pictures there is no ROC, so roc.svg is neither drawn here nor linked on the
  // page.
  if (withDefective) {
    script << "set output 'roc.svg'\n"
           << "set title 'ROC: defective pictures caught against good pictures failing'\n"
           << "set xlabel 'share of good pictures failing'\n"
           << "set ylabel 'share of defective pictures caught'\n"
           << "set xrange [0:1]\nset yrange [0:1.02]\nset key bottom right\n"
           << "plot ";
    // Each curve ends with a comma and the dashed diagonal closes the plot command, so the list
    // never ends on a stray comma.
    for (const PlottedMeasure& measure : kMeasures) {
      script << "'" << data << "roc_" << measure.key << ".dat' using 1:2 with lines lw 2 title '"
             << measure.title << " (AUROC " << aurocText(measure.figures(current).auroc) << ")', ";
    }
    // Restoring the key position and autoscale keeps the ROC's fixed ranges and bottom-right key
    // out of the histograms.
    script << "x with lines dt 2 lc rgb 'gray' title 'chance'\n"
           << "set key top right\nset autoscale\n";
  }
  script << "set style fill transparent solid 0.5 noborder\n";
  for (std::size_t m = 0; m < std::size(kMeasures); ++m) {
    const PlottedMeasure& measure = kMeasures[m];
    const MeasureFigures& figures = measure.figures(current);
    // The right edge runs one bin width past high, so a limit at high and its label stay inside
    // the plot; "unset arrow" and "unset label" drop the previous measure's limit marks.
    script << "set output '" << measure.key << "_distribution.svg'\n"
           << "set title 'Scores of good and defective pictures: " << measure.title << "'\n"
           << "set xlabel '" << measure.title << "'\nset ylabel 'pictures'\n"
           << "set xrange [" << number(histograms[m].low) << ":"
           << number(histograms[m].high + histograms[m].binWidth) << "]\n"
           << "set yrange [0:*]\nset boxwidth " << number(histograms[m].binWidth) << " absolute\n"
           << "unset arrow\nunset label\n";
    // Arrow and label tags restart at 1 for each measure, which the unset lines above allow.
    int tag = 1;
    // Draws a vertical line at the limit over the full graph height and puts its label at the
    // given share of that height; 0.92 and 0.84 keep the two labels apart.
    const auto mark = [&](std::optional<double> limit, const char* what, const char* colour,
                          double height) {
      if (!limit) return;
      script << "set arrow " << tag << " from " << number(*limit) << ", graph 0 to "
             << number(*limit) << ", graph 1 nohead lw 2 lc rgb '" << colour << "'\n"
             << "set label " << tag << " '" << what << " " << measure.limitText(*limit) << "' at "
             << number(*limit) << ", graph " << height << " offset 0.5,0 textcolor rgb '" << colour
             << "'\n";
      ++tag;
    };
    // Drawn only with defective pictures, as the figures table lists this limit only then.
    if (withDefective) mark(figures.noFalseAlarm.limit, "no false alarm:", "#c00000", 0.92);
    mark(figures.suggestedLimit, "suggested:", "#0050c0", 0.84);
    script << "plot '" << data << measure.key
           << "_histogram.dat' using 1:2 with boxes lc rgb '#208020' title 'good'";
    // '' reuses the histogram file, whose third column holds the defective counts.
    if (withDefective) script << ", '' using 1:3 with boxes lc rgb '#d03030' title 'defective'";
    script << "\n";
  }
  return script.str();
}

// Overlay i is saved as overlays/<prefix>_<i+1>.png, numbered by list position even when entries
// without an image are skipped; each section needs its own prefix to keep the files apart.
std::string overlaySection(const std::string& heading, const std::string& empty,
                           const std::vector<PageOverlay>& overlays, const std::string& prefix,
                           const fs::path& directory) {
  std::string html = "<h2>" + escapeHtml(heading) + "</h2>\n";
  if (overlays.empty()) return html + "<p>" + escapeHtml(empty) + "</p>\n";
  html += "<div class=\"overlays\">\n";
  for (std::size_t i = 0; i < overlays.size(); ++i) {
    if (overlays[i].overlay.empty()) {
      // A picture refused before it was aligned has no patch to paint.
      html += "<figure><figcaption>" + escapeHtml(overlays[i].path) + "<br>" +
              escapeHtml(overlays[i].caption) + "</figcaption></figure>\n";
      continue;
    }
    const std::string name =
        std::string(kOverlayFolder) + "/" + prefix + "_" + std::to_string(i + 1) + ".png";
    // The image file is written here, while the section's HTML is built.
    writePngFile(overlays[i].overlay, (directory / name).string(), kOverlayLabel);
    html += "<figure><img src=\"" + name + "\" alt=\"" + escapeHtml(overlays[i].path) +
            "\"><figcaption>" + escapeHtml(overlays[i].path) + "<br>" +
            escapeHtml(overlays[i].caption) + "</figcaption></figure>\n";
  }
  return html + "</div>\n";
}

// Every cell is escaped, so callers pass plain text.
std::string row(const std::string& label, const std::string& ratio, const std::string& area) {
  return "<tr><th>" + escapeHtml(label) + "</th><td>" + escapeHtml(ratio) + "</td><td>" +
         escapeHtml(area) + "</td></tr>\n";
}

std::string figuresTable(const Evaluation& evaluation) {
  const SettingFigures& current = evaluation.figures.front();
  const MeasureFigures& ratio = current.ratio;
  const MeasureFigures& area = current.area;
  std::string html = "<table>\n<tr><th></th><th>ratio</th><th>largest region</th></tr>\n";
  if (evaluation.hasDefective()) {
    char rate[32];
    // The rate is a share shown as a percentage: 0.01 prints as "1 %".
    std::snprintf(rate, sizeof rate, "%g %%", evaluation.falseAlarmRate * 100.0);
    html += row("AUROC", aurocText(ratio.auroc), aurocText(area.auroc));
    html += row("limit failing no good picture", ratioText(ratio.noFalseAlarm.limit),
                areaText(area.noFalseAlarm.limit));
    html += row("defective caught there", caughtText(ratio.noFalseAlarm),
                caughtText(area.noFalseAlarm));
    html += row(std::string("limit at ") + rate + " false alarms",
                ratioText(ratio.atFalseAlarmRate.limit), areaText(area.atFalseAlarmRate.limit));
    html += row("defective caught there", caughtText(ratio.atFalseAlarmRate),
                caughtText(area.atFalseAlarmRate));
  }
  html += row("suggested limit (good pictures only)", ratioText(ratio.suggestedLimit),
              areaText(area.suggestedLimit));
  if (evaluation.hasDefective()) {
    html += row("defective caught there", caughtText(ratio.atSuggestedLimit),
                caughtText(area.atSuggestedLimit));
    // Types are walked by the ratio's list and indexed into the area's, so both measures must list
    // the same types in the same order.
    for (std::size_t i = 0; i < ratio.types.size(); ++i) {
      html += row(ratio.types[i].name + " (" + std::to_string(ratio.types[i].pictures) +
                      "), caught with no false alarm",
                  caughtText(ratio.types[i].noFalseAlarm), caughtText(area.types[i].noFalseAlarm));
    }
  }
  return html + "</table>\n";
}

std::string sweepTable(const Evaluation& evaluation) {
  // A single setting means no sweep, so the table is left out.
  if (evaluation.settings.size() < 2) return "";
  std::string html =
      "<h2>Settings tried</h2>\n<table>\n<tr><th>rank</th><th>setting</th><th>caught with no "
      "false alarm (largest region)</th><th>AUROC</th><th>limit</th></tr>\n";
  int rank = 1;
  // Ranking holds indices into figures, best first; every column reports the largest-region
  // measure.
  for (std::size_t index : evaluation.ranking) {
    const SettingFigures& figures = evaluation.figures[index];
    html += "<tr><td>" + std::to_string(rank++) + "</td><td>" +
            escapeHtml(settingText(figures.setting)) + "</td><td>" +
            escapeHtml(caughtText(figures.area.noFalseAlarm)) + "</td><td>" +
            escapeHtml(aurocText(figures.area.auroc)) + "</td><td>" +
            escapeHtml(areaText(figures.area.noFalseAlarm.limit)) + "</td></tr>\n";
  }
  return html + "</table>\n";
}

constexpr char kStyle[] =
    "body{font-family:sans-serif;margin:2em;max-width:80em;color:#222}"
    "table{border-collapse:collapse;margin:1em 0}"
    "th,td{border:1px solid #bbb;padding:0.3em 0.7em;text-align:left}"
    ".plots img{max-width:100%;margin:0.5em 0}"
    ".overlays{display:flex;flex-wrap:wrap;gap:1em}"
    "figure{margin:0;max-width:16em}figure img{max-width:16em;border:1px solid #888}"
    "figcaption{font-size:0.85em;word-break:break-all}";

}  // namespace

void writeEvaluationPage(const Evaluation& evaluation, const PageOverlays& overlays,
                         const std::string& directory, const std::string& gnuplot) {
  const fs::path root(directory);
  std::error_code error;
  // The overlay folder is made only once the data folder exists, so the one error_code reports the
  // first failure.
  fs::create_directories(root / kDataFolder, error);
  if (!error) fs::create_directories(root / kOverlayFolder, error);
  if (error) {
    throw ProcedureError("cannot make the report folder " + directory + " (" + error.message() +
                          ")");
  }
  const SettingFigures& current = evaluation.figures.front();
  std::vector<HistogramData> histograms;
  for (const PlottedMeasure& measure : kMeasures) {
    const MeasureFigures& figures = measure.figures(current);
    std::vector<double> limits;
    // Only the limits that exist widen the histogram range.
    for (std::optional<double> limit : {figures.noFalseAlarm.limit, figures.suggestedLimit}) {
      if (limit) limits.push_back(*limit);
    }
    histograms.push_back(histogramData(evaluation, measure, limits));
    writeTextFile(root / kDataFolder / (std::string(measure.key) + "_histogram.dat"),
                  histograms.back().text);
    if (evaluation.hasDefective()) {
      writeTextFile(root / kDataFolder / (std::string("roc_") + measure.key + ".dat"),
                    rocData(evaluation, measure));
    }
  }
  // The script is named relative to the report folder, which its own first line gives as the
  // folder to run it from.
  const std::string script = std::string(kDataFolder) + "/plots.gp";
  writeTextFile(root / script, plotScript(evaluation, histograms));
  // Runs only after every data file and the script are written, since the plots read them.
  runGnuplot(gnuplot, directory, script);

  // The good and defective counts come from the area measure's no-false-alarm outcome.
  const LimitOutcome& counts = current.area.noFalseAlarm;
  std::string html =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<title>Evaluation of the model</title>\n<style>" +
      std::string(kStyle) + "</style>\n</head>\n<body>\n<h1>Evaluation of the model</h1>\n<p>" +
      std::to_string(counts.good) + " good and " + std::to_string(counts.defective) +
      " defective pictures, inspected with " + escapeHtml(settingText(current.setting)) + ".";
  if (!evaluation.registered.empty()) {
    html += " " + std::to_string(evaluation.registered.size()) +
            " good pictures registered into the model were left out.";
  }
  html +=
      " A picture fails when its score is above the limit; a picture not located fails at "
      "every limit.</p>\n<h2>Figures</h2>\n" +
      figuresTable(evaluation) + sweepTable(evaluation) + "<div class=\"plots\">\n";
  if (evaluation.hasDefective()) {
    html += "<h2>ROC curves</h2>\n<img src=\"roc.svg\" alt=\"ROC curves of both scores\">\n";
  }
  html += "<h2>Score distributions</h2>\n";
  for (const PlottedMeasure& measure : kMeasures) {
    html += "<img src=\"" + std::string(measure.key) + "_distribution.svg\" alt=\"" +
            measure.title + " of good and defective pictures\">\n";
  }
  html += "<p>Pictures not located are not in the distributions.</p>\n</div>\n";
  // The prefixes "good" and "passed" keep the two sections' PNG names apart.
  html += overlaySection("Good pictures closest to failing", "There are no good pictures to show.",
                         overlays.goodsNearFailing, "good", root);
  if (evaluation.hasDefective()) {
    html += overlaySection("Defective pictures that pass at the limit failing no good picture",
                           "Every defective picture is caught at that limit.",
                           overlays.defectivesPassing, "passed", root);
  }
  html += "</body>\n</html>\n";
  // The page is written last, after the plots and overlay files it links.
  writeTextFile(root / kPageName, html);
}

}  // namespace tallen
