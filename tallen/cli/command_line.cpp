#include "tallen/cli/command_line.h"

#include "tallen/cli/command_line_options.h"
#include "tallen/cli/model_configuration.h"
#include "tallen/cli/evaluate_command.h"
#include "tallen/cli/history_entry.h"
#include "tallen/cli/model_status.h"
#include "tallen/cli/ordered_jobs.h"
#include "tallen/cli/outcome_reporter.h"
#include "tallen/cli/picture_input.h"
#include "tallen/cli/picture_verdict.h"
#include "tallen/cli/stop_between_saves.h"
#include "tallen/cli/station_commands.h"
#include "tallen/cli/watch_loop.h"
#include "tallen/core/console.h"
#include "tallen/core/memory_stream.h"
#include "tallen/core/model_record.h"
#include "tallen/core/procedure.h"
#include "tallen/core/procedure_error.h"
#include "tallen/core/procedure_workspace.h"
#include "tallen/core/working_files.h"
#include "tallen/core/working_folder.h"
#include "kit_version.h"
#include "storage/notice.h"
#include "tallen/station/history_recorder.h"
#include "tallen/text/text_escape.h"

#include <opencv2/core.hpp>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <new>
#include <stdexcept>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace tallen {
namespace {

namespace fs = std::filesystem;
using Command = CommandLineOptions::Command;

// Runs one parsed command on the model of the current directory: template, register, inspect
// (runListedInspection for the pictures given, runWatchedInspection for --watch), status,
// configure and evaluate. Results go to `out`; the procedure's lines go with them for tsv and to
// `err` for the other formats, and progress and warnings to `err`. Failures are thrown, and
// runCommandLine turns them into a message and an exit status.
class CommandRunner {
 public:
  // `files`: the pictures of options.images as they are opened (see pictureFiles).
  CommandRunner(const CommandLineOptions& options, std::vector<std::string> files,
                std::FILE* out, std::FILE* err)
      : options_(options), files_(std::move(files)), err_(err) {
    // Only tsv shares standard output with the procedure's own lines, so the others parse.
    const bool plain = options.format == OutputFormat::kTsv;
    console_.lines = plain ? out : err;
    console_.trace = options.quiet ? nullptr : (plain ? out : err);
    out_ = out;
  }

  int run() {
    // Every picture is checked by its header before the first one is processed, so that a typing
    // error in a list neither leaves a model of half the samples nor half the defect maps; each
    // is then decoded once, in its turn. With verdicts each picture gets its own result instead,
    // "refused" for one that cannot be inspected, and the others go on.
    if (!judging()) {
      for (const std::string& file : files_) checkPicture(file);
    }
    switch (options_.command) {
      case Command::kTemplate:
        runTemplate();
        break;
      case Command::kRegister:
        runRegister();
        break;
      case Command::kInspect:
        return runInspect();
      case Command::kStatus:
        return runStatus();
      case Command::kConfigure:
        runConfigure(options_, out_);
        break;
      case Command::kEvaluate:
        return runEvaluateCommand(options_, out_, err_);
      case Command::kHelp:
      case Command::kVersion:
      case Command::kHistory:
      case Command::kReport:
      case Command::kServe:
        break;
    }
    return kExitSuccess;
  }

 private:
  // An inspection that gives every picture a verdict.
  // Verdicts are given when the command line or the model's stored settings set a rule.
  bool judging() {
    if (!judging_) judging_ = options_.command == Command::kInspect && verdictsAsked();
    return *judging_;
  }

  // Verdicts by a model that is not one would look like results: refused before any picture.
  void requireUsableModel() {
    const std::optional<std::string> unusable = unusableReason(readModelState());
    if (unusable) throw ProcedureError("no verdict can be given: " + *unusable);
  }

  // One line to standard error that --quiet silences.
  void progress(const std::string& line) {
    if (!options_.quiet) std::fprintf(err_, "tallen: %s\n", escapeControlCharacters(line).c_str());
  }

  // One line to standard error that --quiet leaves: something the caller must know.
  void warn(const std::string& line) {
    std::fprintf(err_, "tallen: warning: %s\n", escapeControlCharacters(line).c_str());
  }

  void runTemplate() {
    const std::string& image = options_.images.front();
    NullViewer viewer;
    // A new template makes the stored model obsolete: a sampled one is kept, as --new keeps it.
    const WorkingFolderLock lock(WorkingFolderLock::Mode::kWrite);
    const ModelState status = readModelState();
    ProcedureOptions procedureOptions;
    if (holdsSampledModel(status)) procedureOptions.alsoSave = previousGeneration();
    processImageFile(files_.front(), kTemplateMode, viewer, console_, procedureOptions);
    progress("template cut from " + image + " into " + kTemplateFile);
    if (!procedureOptions.alsoSave.empty()) {
      const std::string samples =
          status.record ? std::to_string(status.record->samples) : "an unknown number of";
      progress("the replaced model of " + samples + " samples is kept as " +
               previousGenerationNames());
    }
  }

  // The number of the first picture when neither --start nor --new is given: the one after the
  // stored model's, so that a plain register never discards a model by accident.
  int continuedSample() {
    const ModelState status = readModelState();
    if (const std::optional<std::string> problem = recordProblem(status)) {
      throw ProcedureError(*problem + "; continue them with --start N or start afresh with --new");
    }
    if (!status.record) return 1;
    const int first = status.record->samples + 1;
    try {
      checkSampleRange(first, options_.images.size());
    } catch (const UsageError& error) {
      throw ProcedureError("the stored model holds " + std::to_string(status.record->samples) +
                            " samples: " + error.what());
    }
    if (first > 1) {
      progress("continuing the stored model of " + std::to_string(status.record->samples) +
               " samples");
    }
    return first;
  }

  void runRegister() {
    // The whole list is one read-modify-write: the count it continues from and every sample it
    // adds, so that a second writer cannot slip in between and take the same sample numbers.
    const WorkingFolderLock lock(WorkingFolderLock::Mode::kWrite);
    NullViewer viewer;
    // Kept across the samples: the work images and the decoded template.
    ProcedureWorkspace workspace;
    ProcedureOptions procedureOptions;
    procedureOptions.workspace = &workspace;
    procedureOptions.minMatchScore = options_.minScore;
    int first = options_.firstSample;
    if (options_.newModel) {
      first = 1;
      procedureOptions.alsoSave = previousGeneration();
    } else if (!options_.startGiven) {
      first = continuedSample();
    }
    int sample = first;
    const std::vector<std::string>& images = options_.images;
    // Each sample needs the model the previous one saved, but its picture does not: the next one
    // is decoded while the current one is registered.
    // The record lists the digest of each registered file, so that an evaluation can tell them.
    const auto load = [](const std::string& path) {
      cv::Mat picture = loadPicture(path);
      return std::make_pair(std::move(picture), fileSha256(path));
    };
    std::future<std::pair<cv::Mat, std::string>> nextPicture =
        std::async(std::launch::async, load, files_.front());
    for (std::size_t i = 0; i < images.size(); ++i) {
      const std::string& image = images[i];
      try {
        const auto [picture, digest] = nextPicture.get();
        if (i + 1 < images.size()) {
          nextPicture = std::async(std::launch::async, load, files_[i + 1]);
        }
        procedureOptions.sampleDigest = digest;
        processImage(picture, sample, viewer, console_, procedureOptions);
      } catch (const ProcedureError& error) {
        const std::string message = image + ": " + error.what();
        if (sample == first) throw ProcedureError(message);
        throw ProcedureError(message + " (samples " + std::to_string(first) + " to " +
                              std::to_string(sample - 1) + " are registered; go on with --start " +
                              std::to_string(sample) + ")");
      }
      procedureOptions.alsoSave.clear();
      progress("sample " + std::to_string(sample) + " registered from " + image);
      ++sample;
    }
  }

  void requireDirectoryOrNothing(const std::string& directory, const char* what) {
    std::error_code error;
    if (!directory.empty() && fs::exists(directory, error) && !fs::is_directory(directory, error)) {
      throw ProcedureError(std::string("cannot write ") + what + " into " + directory +
                            ": not a directory");
    }
  }

  // Inspection goes on with a model that does not match its record, but says so. Checked under
  // the folder's lock: a registration halfway through its renames is not a mismatch.
  void warnAboutTheModel() {
    try {
      const WorkingFolderLock lock(WorkingFolderLock::Mode::kRead);
      const ModelState status = readModelState();
      if (const std::optional<std::string> problem = recordProblem(status)) warn(*problem);
      if (status.record && status.record->samples == 0 && status.modelFilesPresent) {
        warn(std::string("the model files were not built with the current template ") +
             kTemplateFile + " (register the samples again)");
      }
    } catch (const ProcedureError& error) {
      warn(error.what());
    }
  }

  // Whether the stored settings, with the command line's, set a rule: the result lines then carry
  // verdicts from the first picture on.
  bool verdictsAsked() {
    const ModelSettings settings = resolvedSettings();
    return settings.maxRatio.has_value() || settings.maxArea.has_value();
  }

  // The stored settings with the command line's: what the run starts with (a watch re-reads
  // them for every picture).
  ModelSettings resolvedSettings() {
    const std::optional<ModelRecord> record = readModelRecordIfSound();
    try {
      return applyOverrides(record ? record->settings : ModelSettings(), options_.overrides);
    } catch (const std::invalid_argument& error) {
      throw ProcedureError(error.what());
    }
  }

  int runInspect() {
    requireDirectoryOrNothing(options_.mapDirectory, "defect maps");
    requireDirectoryOrNothing(options_.overlayDirectory, "overlays");
    if (judging()) {
      requireUsableModel();
    } else {
      warnAboutTheModel();
    }
    // Ctrl-C, SIGTERM or SIGHUP end a batch between two pictures' files, never inside a save.
    const StopBetweenSaves stopBetweenSaves;
    InspectionSettings settings = inspectionSettings(options_);
    settings.verdicts = judging();
    OutcomeReporter reporter(options_.format, settings, out_);
    reporter.begin();
    HistoryRecorder history(options_.keepHistory && resolvedSettings().history,
                            [&](const std::string& line) { warn(line); });
    size_t failures = 0;
    // Reports one examined picture: its console lines, its files, its line.
    const auto deliver = [&](ExaminedPicture& examined) {
      const SaveInProgress saving;
      const InspectionOutcome outcome = writePictureFiles(examined, settings);
      const std::string& image = outcome.path;
      if (!outcome.mapPath.empty()) progress("defect map of " + image + " in " + outcome.mapPath);
      if (!outcome.overlayPath.empty()) {
        progress("overlay of " + image + " in " + outcome.overlayPath);
      }
      if (!outcome.located && !outcome.verdict) {
        char score[32];
        std::snprintf(score, sizeof score, "%.6f", outcome.match.score);
        warn(image + ": template match score " + score + " is below the minimum: not located");
      }
      reporter.report(outcome);
      history.record(historyRowOf(outcome, settings));
      failures += failed(outcome) ? 1 : 0;
    };
    if (!options_.watchDirectory.empty()) {
      ProcedureWorkspace workspace;
      runWatchedInspection([&](const std::string& image) {
        // The model may be replaced while the line runs: each verdict needs a usable one.
        if (judging()) requireUsableModel();
        ExaminedPicture examined = examineOrRefuse(image, [&] {
          return examinePicture(image, loadPicture(image), settings, console_, &workspace);
        });
        deliver(examined);
      });
      return kExitSuccess;
    }
    runListedInspection(settings, deliver);
    if (failures == 0) return kExitSuccess;
    // The reason for the exit status, as every other non-zero status has one.
    std::fprintf(err_, "tallen: %zu of %zu pictures failed\n", failures, options_.images.size());
    return kExitCheckFailed;
  }

  // The examined picture, or with verdicts the refused outcome of one that cannot be inspected;
  // without verdicts the refusal propagates and ends the run.
  ExaminedPicture examineOrRefuse(const std::string& image,
                                  const std::function<ExaminedPicture()>& examine) {
    try {
      return examine();
    } catch (const RefusedPicture& refusal) {
      if (!judging()) throw;
      ExaminedPicture refused;
      refused.outcome = refusedOutcome(image, refusal.reason());
      return refused;
    }
  }

  // Inspects the pictures on up to --jobs threads; each one's console lines are kept aside and
  // everything is delivered in the order of the command line, as one job would give it.
  void runListedInspection(const InspectionSettings& settings,
                           const std::function<void(ExaminedPicture&)>& deliver) {
    struct Pending {
      std::string console;
      ExaminedPicture examined;
      std::exception_ptr error;
    };
    const std::vector<std::string>& images = options_.images;
    const int jobs = options_.jobs > 0 ? options_.jobs : defaultJobCount();
    // One workspace per thread; the decoded working files and the prepared template are shared.
    std::vector<std::unique_ptr<ProcedureWorkspace>> workspaces;
    workspaces.push_back(std::make_unique<ProcedureWorkspace>());
    for (int i = 1; i < jobs && i < static_cast<int>(images.size()); ++i) {
      workspaces.push_back(workspaces.front()->sibling());
    }
    std::vector<Pending> pending(images.size());
    runOrderedJobs(
        images.size(), jobs,
        [&](std::size_t i, int worker) {
          MemoryStream stream;
          Console console;
          console.lines = stream.file();
          console.trace = console_.trace != nullptr ? stream.file() : nullptr;
          try {
            pending[i].examined = examineOrRefuse(images[i], [&] {
              return examinePicture(images[i], loadPicture(files_[i]), settings, console,
                                    workspaces[worker].get());
            });
          } catch (...) {
            pending[i].error = std::current_exception();
          }
          pending[i].console = stream.text();
        },
        [&](std::size_t i) {
          Pending done = std::move(pending[i]);
          pending[i] = Pending();
          std::fwrite(done.console.data(), 1, done.console.size(), console_.lines);
          if (done.error) std::rethrow_exception(done.error);
          deliver(done.examined);
        });
  }

  // Runs until SIGINT or SIGTERM; each picture re-reads the working files, so a model registered
  // meanwhile by another process is used.
  void runWatchedInspection(const std::function<void(const std::string&)>& inspectOne) {
    for (const std::string& directory : {options_.mapDirectory, options_.overlayDirectory}) {
      std::error_code error;
      if (!directory.empty() && fs::equivalent(directory, options_.watchDirectory, error)) {
        throw ProcedureError("the files of " + directory + " would be written into the watched " +
                              "folder and taken as pictures");
      }
    }
    runWatch(
        {options_.watchDirectory, options_.newOnly},
        [&](const std::string& image) {
          inspectOne(image);
          return !std::ferror(out_);
        },
        [&](const std::string& line) { progress(line); }, err_);
  }

  int runStatus() {
    const WorkingFolderLock lock(WorkingFolderLock::Mode::kRead);
    const ModelState status = readModelState();
    printModelStatus(status, options_.format, out_);
    const std::optional<std::string> unusable = unusableReason(status);
    if (!unusable) return kExitSuccess;
    std::fprintf(err_, "tallen: %s\n", escapeControlCharacters(*unusable).c_str());
    return kExitCheckFailed;
  }

  const CommandLineOptions& options_;
  const std::vector<std::string> files_;
  std::optional<bool> judging_;
  std::FILE* out_;
  std::FILE* err_;
  Console console_;
};

// Changes the working directory for the call's duration (-C), back on destruction.
class DirectoryChange {
 public:
  explicit DirectoryChange(const std::string& directory) {
    if (directory.empty()) return;
    std::error_code error;
    previous_ = fs::current_path(error);
    if (::chdir(directory.c_str()) != 0) {
      throw ProcedureError("cannot change to the directory " + directory + ": " +
                            std::strerror(errno));
    }
    changed_ = true;
  }
  ~DirectoryChange() {
    if (changed_) (void)::chdir(previous_.c_str());
  }
  DirectoryChange(const DirectoryChange&) = delete;
  DirectoryChange& operator=(const DirectoryChange&) = delete;

 private:
  fs::path previous_;
  bool changed_ = false;
};

// A relative path named on the command line or read from standard input, as it is opened from
// the working directory of -C: relative to where tallen was started (`started`, empty without
// -C), as the user who typed it meant.
std::string fromStart(const fs::path& started, const std::string& path) {
  if (started.empty() || path.empty() || fs::path(path).is_absolute()) return path;
  return (started / path).string();
}

// The paths of "-": one a line, blank lines skipped.
std::vector<std::string> readPicturePaths(std::FILE* in) {
  std::vector<std::string> paths;
  std::string line;
  for (int c; (c = std::fgetc(in)) != EOF;) {
    if (c != '\n') {
      line += static_cast<char>(c);
      continue;
    }
    if (!line.empty()) paths.push_back(line);
    line.clear();
  }
  if (!line.empty()) paths.push_back(line);
  if (std::ferror(in)) throw ProcedureError("cannot read the picture paths from standard input");
  return paths;
}

void fail(std::FILE* err, const char* kind, const std::string& message) {
  std::fprintf(err, "tallen: %s%s\n", kind, escapeControlCharacters(message).c_str());
}

}  // namespace

bool isCommandLineInvocation(int argc, char** /*argv*/) { return argc > 1; }

int runCommandLine(const std::vector<std::string>& arguments, std::FILE* in, std::FILE* out,
                   std::FILE* err) {
  CommandLineOptions options;
  std::optional<StationOptions> station;
  try {
    options = parseCommandLine(arguments);
    if (isStationCommand(options.command)) station = parseStationOptions(options);
    if (station && station->help) options.command = Command::kHelp;
  } catch (const UsageError& error) {
    std::fprintf(err, "tallen: %s\nTry 'tallen --help' for more information.\n",
                 escapeControlCharacters(error.what()).c_str());
    return kExitUsage;
  }
  if (options.command == Command::kHelp || options.command == Command::kVersion) {
    if (options.command == Command::kHelp) {
      std::fputs(usageText().c_str(), out);
    } else {
      std::fprintf(out, "tallen %s\n", kKitVersion);
    }
    return std::fflush(out) == 0 ? kExitSuccess : kExitError;
  }
  int status = kExitSuccess;
  // What the storage leaves alone (another user's files in a shared folder) is a warning.
  const storage::NoticeScope notices([err](const std::string& line) {
    std::fprintf(err, "tallen: warning: %s\n", escapeControlCharacters(line).c_str());
  });
  try {
    fs::path started;
    if (!options.workingDirectory.empty()) started = fs::current_path();
    for (std::string* directory :
         {&options.mapDirectory, &options.overlayDirectory, &options.watchDirectory,
          &options.evaluate.reportDirectory}) {
      *directory = fromStart(started, *directory);
    }
    for (std::vector<std::string>* folders :
         {&options.evaluate.goodFolders, &options.evaluate.badFolders}) {
      for (std::string& folder : *folders) folder = fromStart(started, folder);
    }
    if (options.careFile) options.careFile = fromStart(started, *options.careFile);
    const DirectoryChange directory(options.workingDirectory);
    if (readsPicturesFromInput(options)) {
      options.images = readPicturePaths(in);
      try {
        if (options.images.empty()) throw UsageError("no picture paths on standard input");
        checkPictureList(options);
      } catch (const UsageError& error) {
        std::fprintf(err, "tallen: %s\nTry 'tallen --help' for more information.\n",
                     escapeControlCharacters(error.what()).c_str());
        return kExitUsage;
      }
    }
    std::vector<std::string> files;
    for (const std::string& image : options.images) files.push_back(fromStart(started, image));
    status = station ? runStationCommand(*station, out, err)
                     : CommandRunner(options, std::move(files), out, err).run();
  } catch (const ProcedureError& error) {
    fail(err, "error: ", error.what());
    status = kExitError;
  } catch (const cv::Exception& error) {
    fail(err, "error in the image library: ", error.what());
    status = kExitError;
  } catch (const std::bad_alloc&) {
    fail(err, "error: ", "out of memory");
    status = kExitError;
  } catch (const std::exception& error) {
    fail(err, "error: ", error.what());
    status = kExitError;
  }
  // A result that did not reach its reader is a failure too (a full disk, a closed pipe).
  if (std::fflush(out) != 0 || std::ferror(out)) {
    std::fprintf(err, "tallen: error: cannot write the standard output\n");
    status = kExitError;
  }
  return status;
}

int runCommandLine(const std::vector<std::string>& arguments, std::FILE* out, std::FILE* err) {
  return runCommandLine(arguments, stdin, out, err);
}

int runCommandLine(int argc, char** argv, std::FILE* out, std::FILE* err) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  return runCommandLine(arguments, out, err);
}

int runCommandLine(int argc, char** argv) { return runCommandLine(argc, argv, stdout, stderr); }

}  // namespace tallen
