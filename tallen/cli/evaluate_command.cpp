/*
 * Runs the evaluate command. It first checks the report folder and finds gnuplot, so a bad
 * --report stops before any picture is scored. It then collects the good and defective pictures,
 * reads which sample digests the model record registers, and warns when the model does not match
 * its record. Every picture is scored under a read lock on the working folder, and the result is
 * printed as JSON or a table to `out`. With a report folder, the pictures the page shows are
 * scored a second time with the same scorer to paint overlays. With --apply, the best-ranked
 * setting's limit is stored last.
 */
#include "tallen/cli/evaluate_command.h"

#include "tallen/cli/model_evaluation_scorer.h"
#include "tallen/cli/command_line.h"
#include "tallen/cli/evaluation.h"
#include "tallen/cli/evaluation_apply.h"
#include "tallen/cli/evaluation_output.h"
#include "tallen/cli/evaluation_page.h"
#include "tallen/cli/gnuplot_runner.h"
#include "tallen/cli/model_status.h"
#include "tallen/cli/ordered_jobs.h"
#include "tallen/cli/picture_input.h"
#include "tallen/core/model_record.h"
#include "tallen/core/procedure_error.h"
#include "tallen/core/working_folder.h"
#include "tallen/text/text_escape.h"

#include <unistd.h>

#include <filesystem>
#include <string>

namespace tallen {
namespace {

namespace fs = std::filesystem;

// How many pictures of each kind the report shows painted.
constexpr std::size_t kGoodOverlays = 6;
// Both counts are passed as the most pictures that goodsClosestToFailing and defectivesPassing may
// return.
constexpr std::size_t kPassingOverlays = 12;

// Messages can carry picture paths, so control characters are escaped rather than written raw to
// the terminal.
void warn(std::FILE* err, const std::string& line) {
  std::fprintf(err, "tallen: warning: %s\n", escapeControlCharacters(line).c_str());
}

// An evaluation of a model that does not match its record goes on, but says so.
void warnAboutTheModel(std::FILE* err) {
  // Only a ProcedureError from reading the model state is turned into a warning; any other
  // exception still stops the command.
  try {
    const ModelState status = readModelState();
    // recordProblem returns a message only when the model and its record disagree; nullopt prints
    // nothing.
    if (const std::optional<std::string> problem = recordProblem(status)) warn(err, *problem);
  } catch (const ProcedureError& error) {
    warn(err, error.what());
  }
}

// The report would put its files among the working files.
void refuseReportInWorkingFolder(const std::string& directory) {
  // The error_code overloads do not throw. A failed check reads as false, so the folder is not
  // refused here.
  std::error_code error;
  // A folder that does not exist yet passes. equivalent also catches the working folder under
  // another spelling, such as "../work" when run inside work.
  if (fs::exists(directory, error) && fs::equivalent(directory, ".", error)) {
    throw ProcedureError("the report would be written into the working folder " +
                          fs::current_path(error).string() + ": name another folder");
  }
  // An existing regular file at the report path is refused now rather than when the page is
  // written.
  if (fs::exists(directory, error) && !fs::is_directory(directory, error)) {
    throw ProcedureError("cannot write the report into " + directory + ": not a directory");
  }
}

// A refusal text wins over everything else. Otherwise a picture that was not located shows its
// match score to 4 places, and a located one shows its area and ratio. For example, area 37 with
// ratio 0.0012 gives "largest region 37 px, ratio 0.001200".
std::string scoresCaption(const PictureScores& scores) {
  // snprintf cuts a longer caption at 127 characters plus the terminator, instead of overrunning.
  char text[128];
  if (!scores.refusal.empty()) return "not located: " + scores.refusal;
  if (!scores.located) {
    std::snprintf(text, sizeof text, "not located (match %.4f)", scores.matchScore);
  } else {
    std::snprintf(text, sizeof text, "largest region %d px, ratio %.6f", scores.largestArea,
                  scores.ratio);
  }
  return text;
}

// The pictures the page shows, inspected once more under the current setting with their overlays.
PageOverlays pageOverlays(const Evaluation& evaluation, EvaluationScorer& scorer) {
  // Each picture is loaded and scored again with only the first setting and the last argument
  // true. The first entry of the result gives both the caption and the overlay painted on the
  // page.
  const auto paint = [&](const std::vector<std::size_t>& indices) {
    std::vector<PageOverlay> overlays;
    for (std::size_t i : indices) {
      const ScoredPicture& scored = evaluation.pictures[i];
      std::vector<PictureScores> scores =
          scorer.score(scored.picture.path, loadPicture(scored.picture.path),
                       {evaluation.settings.front()}, true);
      overlays.push_back(
          {scored.picture.path, scoresCaption(scores.front()), scores.front().overlay});
    }
    return overlays;
  };
  PageOverlays overlays;
  // The pictures are picked by index into evaluation.pictures, which paint then reads back.
  overlays.goodsNearFailing = paint(goodsClosestToFailing(evaluation.pictures, 0, kGoodOverlays));
  // The defective pictures chosen are those at or under the first figures' no-false-alarm limit,
  // the ones that limit would let through.
  overlays.defectivesPassing = paint(
      defectivesPassing(evaluation.pictures, 0, evaluation.figures.front().area.noFalseAlarm.limit,
                        kPassingOverlays));
  return overlays;
}

// The limit and setting --apply stores: those of the best setting.
EvaluationChoice chosenSettings(const Evaluation& evaluation) {
  // ranking.front() is an index into figures, naming the best-ranked setting.
  const SettingFigures& best = evaluation.figures[evaluation.ranking.front()];
  // When defective pictures were given, the no-false-alarm limit is stored; with good pictures
  // only, the suggested limit is stored. Both are empty when no good picture was located.
  const std::optional<double> limit =
      evaluation.hasDefective() ? best.area.noFalseAlarm.limit : best.area.suggestedLimit;
  if (!limit) {
    throw ProcedureError("--apply has no limit to store: no good picture was located");
  }
  EvaluationChoice choice;
  choice.maxArea = *limit;
  // The setting is only set when several settings were evaluated, as in a sweep; with one, only
  // maxArea is filled in.
  if (evaluation.settings.size() > 1) choice.setting = best.setting;
  return choice;
}

}  // namespace

int runEvaluateCommand(const CommandLineOptions& options, std::FILE* out, std::FILE* err,
                       std::unique_ptr<EvaluationScorer> scorer) {
  const EvaluateOptions& evaluate = options.evaluate;
  // gnuplot stays empty without --report, and that empty value is also what skips writing the page
  // further down.
  std::optional<std::string> gnuplot;
  if (!evaluate.reportDirectory.empty()) {
    refuseReportInWorkingFolder(evaluate.reportDirectory);
    gnuplot = findGnuplot();
    if (!gnuplot) {
      throw ProcedureError(
          "--report draws its plots with gnuplot, which is not on the PATH "
          "(install the Debian package gnuplot-nox)");
    }
  }
  const std::vector<EvaluationPicture> pictures =
      collectEvaluationPictures(evaluate.goodFolders, evaluate.badFolders);
  // Registered digests are read before scoring so that runEvaluation can leave the model's own
  // samples out.
  const std::set<std::string> registered = registeredSampleDigests(kModelRecordFile);
  warnAboutTheModel(err);
  // An injected scorer, as tests use, replaces the one built from the stored model.
  if (!scorer) scorer = makeModelEvaluationScorer();

  EvaluationRequest request;
  request.falseAlarmRate = evaluate.falseAlarmRate;
  request.sweep = evaluate.sweep;
  // A jobs count of zero or less falls back to defaultJobCount.
  request.jobs = options.jobs > 0 ? options.jobs : defaultJobCount();
  // isatty returns 1 only for a terminal, so piped or redirected standard error gets no progress
  // line.
  const bool showProgress = !options.quiet && ::isatty(::fileno(err)) == 1;
  Evaluation evaluation;
  {
    // The model stays as it is while its pictures are inspected.
    const WorkingFolderLock lock(WorkingFolderLock::Mode::kRead);
    // The read lock lasts only for this block. Printing, the report's second scoring pass and
    // --apply all happen after it is released.
    evaluation = runEvaluation(
        pictures, registered, *scorer, request, [&](std::size_t done, std::size_t total) {
          // The leading \r overwrites the same line each time. The newline comes once, when done
          // reaches total, for example after "evaluated 19 of 19 pictures".
          if (!showProgress) return;
          std::fprintf(err, "\rtallen: evaluated %zu of %zu pictures", done, total);
          if (done == total) std::fputc('\n', err);
          std::fflush(err);
        });
  }
  // Reached when every good picture was a registered sample and no --bad folder was given.
  if (evaluation.pictures.empty()) {
    throw ProcedureError(
        "every good picture is registered into the model and no defective "
        "picture was given: nothing is left to evaluate");
  }

  if (options.format == OutputFormat::kJson) {
    // An indent of -1 writes one compact line. The replace handler puts U+FFFD in place of invalid
    // UTF-8 in paths instead of throwing.
    const std::string document =
        evaluationJson(evaluation).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::fprintf(out, "%s\n", document.c_str());
  } else {
    std::fputs(evaluationText(evaluation).c_str(), out);
  }
  // The flush means the figures are already out before the report or --apply can throw.
  std::fflush(out);

  if (gnuplot) {
    writeEvaluationPage(evaluation, pageOverlays(evaluation, *scorer), evaluate.reportDirectory,
                        *gnuplot);
    if (!options.quiet) {
      std::fprintf(
          err, "tallen: report in %s\n",
          escapeControlCharacters((fs::path(evaluate.reportDirectory) / "index.html").string())
              .c_str());
    }
  }
  if (evaluate.apply) {
    // chosenSettings can still throw here, after the output was printed, when no limit exists.
    const std::string written = applyEvaluation(chosenSettings(evaluation));
    std::fprintf(err, "tallen: %s\n", escapeControlCharacters(written).c_str());
  }
  return kExitSuccess;
}

}  // namespace tallen
