#include "tallen/core/procedure.h"

#include "tallen/core/bright_mask.h"
#include "tallen/core/defect_map.h"
#include "tallen/core/defect_ratio.h"
#include "tallen/core/memory_stream.h"
#include "tallen/core/model_record.h"
#include "tallen/core/orientation.h"
#include "tallen/core/part_masks.h"
#include "tallen/core/procedure_error.h"
#include "tallen/core/procedure_workspace.h"
#include "tallen/core/recording_viewer.h"
#include "tallen/core/sample_stats.h"
#include "tallen/core/size_text.h"
#include "tallen/core/template_fit.h"
#include "tallen/core/template_locating.h"
#include "tallen/core/template_size.h"
#include "tallen/core/working_files.h"
#include "tallen/core/working_folder.h"

#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <utility>

namespace tallen {
namespace {

constexpr int kRatioTextSize = 16;
constexpr int kRatioMargin = 5;
constexpr double kRatioFontScale = 0.5;
constexpr int kRatioThickness = 2;
const cv::Scalar kWhite(255, 255, 255, 255);
constexpr char kNoObject[] =
    "no object found in the picture: nothing is brighter than the background";

// What a save keeps from the record it replaces.
struct StoredModel {
  ModelSettings settings;
  std::vector<std::string> sampleSha256;
  std::optional<std::string> careDigest;
};

// The stored record's settings and lists; a record that cannot be read keeps none (the calls that
// must trust it check it themselves and say why).
StoredModel readStoredModel() {
  StoredModel stored;
  if (const std::optional<ModelRecord> record = readModelRecordIfSound()) {
    stored.settings = record->settings;
    stored.sampleSha256 = record->sampleSha256;
    const auto care = record->sha256.find(kCareFile);
    if (care != record->sha256.end()) stored.careDigest = care->second;
  }
  return stored;
}

// The record of a save: the template's digest, and `model` (the working files written besides
// the template, as they will be on disk).
WorkingFile recordOf(cv::Size size, int samples, const std::string& templateDigest,
                     const std::vector<WorkingFile>& model, const StoredModel& stored,
                     std::vector<std::string> sampleSha256) {
  ModelRecord record;
  record.settings = stored.settings;
  record.sampleSha256 = std::move(sampleSha256);
  // The care mask is not rewritten by a save; it stays the model's.
  if (stored.careDigest) record.sha256[kCareFile] = *stored.careDigest;
  record.templateSize = size;
  record.samples = samples;
  record.written = currentRecordTime();
  record.sha256[kTemplateFile] = templateDigest;
  for (const WorkingFile& file : model) record.sha256[file.path] = sha256Hex(file.bytes);
  return {kModelRecordFile, encodeModelRecord(record)};
}

// Saves `files` with their record and the caller's extra files as one set.
void saveWithRecord(std::vector<WorkingFile> files, const WorkingFile& record,
                    const ProcedureOptions& options) {
  files.push_back(record);
  files.insert(files.end(), options.alsoSave.begin(), options.alsoSave.end());
  saveWorkingFiles(files);
}

// Mode 0: cuts the W x H window around the centroid of the aligned picture's bright area.
void registerTemplate(const cv::Mat& source, cv::Size size, ImageViewer& viewer,
                      const Console& console, const ProcedureOptions& options,
                      const StoredModel& stored, ProcedureWorkspace& work) {
  cv::Mat& aligned = work.aligned;
  alignOrientation(source, aligned, viewer, console.trace, &work.alignment);
  brightMask(aligned, work.match.gray, work.match.pictureMask);
  const cv::Moments m = cv::moments(work.match.pictureMask, false);
  if (m.m00 == 0.0) throw PictureRefusal(kNoObject);
  requireTemplateFits(size, source.size());
  const cv::Point2f centroid(static_cast<float>(m.m10 / m.m00), static_cast<float>(m.m01 / m.m00));
  cv::Mat templ;
  cv::getRectSubPix(aligned, size, centroid, templ);
  viewer.show(kTemplateWindow, templ);
  // A new template makes any stored model obsolete: the record then lists no samples.
  const WorkingFile file{kTemplateFile, encodeWorkingImage(kTemplateFile, templ)};
  saveWithRecord({file}, recordOf(size, 0, sha256Hex(file.bytes), {}, stored, {}), options);
}

// Modes from 1: aligns the picture, finds the template and cuts the W x H patch at the match.
struct WorkingImages {
  cv::Mat templ;
  cv::Mat mean;       // empty unless asked for
  cv::Mat threshold;  // empty unless asked for
};

// In the order a sequential check reports them: template, mean, tolerance.
WorkingImages loadWorkingImages(WorkingFileCache& files, cv::Size size, bool withModel) {
  WorkingImages images;
  images.templ = files.load(kTemplateFile, size);
  if (withModel) {
    images.mean = files.load(kMeanFile, size);
    images.threshold = files.load(kThresholdFile, size);
  }
  return images;
}

// Finds the template in the workspace's aligned picture and cuts the patch (the workspace's).
const cv::Mat& matchAligned(const cv::Mat& templ, cv::Size size, ImageViewer& viewer,
                            const Console& console, TemplateMatch& match,
                            ProcedureWorkspace& work) {
  cv::Mat& aligned = work.aligned;
  bool noObject = false;
  match = work.searchWithAlignmentImages([&] {
    const TemplateMatch found = locateTemplate(aligned, templ, viewer, console.trace, &work.match);
    // As for the template: a picture without an object would match with score 0 and enter the
    // model, or pass an inspection with a ratio of 0. The search's mask of the aligned picture
    // tells it without another pass.
    noObject = cv::countNonZero(work.match.pictureMask) == 0;
    return found;
  });
  if (noObject) throw PictureRefusal(kNoObject);
  cutMatchedPatch(aligned, match.point, size, work.patch);
  return work.patch;
}

// When the aligned picture's match stays below the minimum, the part may lie upside down (a long
// edge near horizontal turns either way) or its long edge may have broken into short pieces: the
// search is repeated on the picture turned a further 180 degrees and on the turns that stand its
// minimum-area rectangle upright, and the best match wins. Returns the extra turn used (0: none).
double retryOtherTurns(const cv::Mat& source, const cv::Mat& templ, cv::Size size,
                       ImageViewer& viewer, std::FILE* trace, double minScore,
                       TemplateMatch& match, ProcedureWorkspace& work) {
  if (minScore <= 0.0 || match.score >= minScore) return 0.0;
  const double base = work.alignment.angle;
  cv::Mat sourceGray, sourceBright;
  brightMask(source, sourceGray, sourceBright);
  const cv::Point2f centre = brightCentroid(sourceBright);
  std::vector<double> turns = {base + 180.0};
  if (const std::optional<double> upright = longSideTurn(sourceBright)) {
    turns.push_back(*upright);
    turns.push_back(*upright + 180.0);
  }
  double bestTurn = 0.0;
  cv::Mat candidate, transform;
  std::optional<RecordingViewer> bestShown;
  for (const double turn : turns) {
    turnAboutCentre(source, centre, turn, candidate, transform);
    RecordingViewer shown(viewer);
    const TemplateMatch found = locateTemplate(candidate, templ, shown, trace, &work.match);
    if (found.score > match.score) {
      match = found;
      bestTurn = turn - base;
      std::swap(candidate, work.aligned);
      bestShown.emplace(std::move(shown));
    }
  }
  if (!bestShown) return 0.0;
  for (const RecordingViewer::Shown& picture : bestShown->shown()) {
    viewer.show(picture.name, picture.image);
  }
  if (trace != nullptr) {
    std::fprintf(trace, "turned a further %.2f degrees: match score %f\n", bestTurn, match.score);
  }
  cutMatchedPatch(work.aligned, match.point, size, work.patch);
  return bestTurn;
}

void registerSample(int n, const cv::Mat& cutPatch, const cv::Mat& templ, cv::Mat& mean,
                    cv::Mat& threshold, ImageViewer& viewer, const ProcedureOptions& options,
                    const StoredModel& stored, ProcedureWorkspace& work) {
  cv::Mat scaled;
  if (stored.settings.gain) scaleToTemplateBrightness(cutPatch, templ, scaled);
  const cv::Mat& patch = stored.settings.gain ? scaled : cutPatch;
  cv::Mat& floatPatch = work.floatPatch;
  patch.convertTo(floatPatch, CV_32F, 1.0, 0.0);
  if (n == 1) {
    // A stored model is ignored: the statistics start afresh.
    mean.create(patch.size(), CV_8UC3);
    threshold.create(patch.size(), CV_8UC3);
  }
  accumulateSampleStats(n, floatPatch, mean, threshold, &work.stats);
  const std::vector<WorkingFile> files = {
      {kMeanFile, encodeWorkingImage(kMeanFile, mean)},
      {kThresholdFile, encodeWorkingImage(kThresholdFile, threshold)}};
  std::vector<std::string> samples;
  if (n > 1) samples = stored.sampleSha256;
  if (!options.sampleDigest.empty()) samples.push_back(options.sampleDigest);
  saveWithRecord(files,
                 recordOf(patch.size(), n, fileSha256(kTemplateFile), files, stored, samples),
                 options);

  viewer.show(kMeanWindow, mean);
  cv::Mat lower;
  cv::subtract(mean, threshold, lower);
  viewer.show(kLowerWindow, lower);
  cv::Mat upper;
  cv::add(mean, threshold, upper);
  viewer.show(kUpperWindow, upper);
  viewer.show(kThresholdWindow, threshold);
}

// The care mask when the settings use it, checked against its digest in the record.
cv::Mat loadCareMask(const ModelSettings& settings, const StoredModel& stored, cv::Size size) {
  if (!settings.care) return cv::Mat();
  const std::optional<std::vector<uchar>> bytes = readWorkingFileBytes(kCareFile);
  if (!bytes) {
    throw ProcedureError(std::string(kCareFile) +
                          ": the care mask is missing (set it again with tallen configure --care)");
  }
  if (stored.careDigest && sha256Hex(*bytes) != *stored.careDigest) {
    throw ProcedureError(std::string(kCareFile) +
                          ": differs from the model record (set it again with tallen configure "
                          "--care)");
  }
  return decodeCareMask(*bytes, kCareFile, size);
}

// Marks the patch's pixels outside the model's tolerance into the defect map and measures them
// into `result` (ratio, regions, and the images when kept); shows the map with its ratio.
void mapDefects(const cv::Mat& cutPatch, const cv::Mat& templ, const cv::Mat& mean,
                const cv::Mat& threshold, cv::Size size, const ModelSettings& settings,
                const cv::Mat& care, ImageViewer& viewer, bool keepImages, ProcedureResult& result,
                ProcedureWorkspace& work) {
  cv::Mat scaled;
  if (settings.gain) scaleToTemplateBrightness(cutPatch, templ, scaled);
  const cv::Mat& patch = settings.gain ? scaled : cutPatch;
  cv::Mat widened;
  const bool storedTolerance = settings.sigma == kStoredSigma && settings.widen == 0;
  if (!storedTolerance) effectiveTolerance(threshold, settings.sigma, settings.widen, widened);
  const cv::Mat& tolerance = storedTolerance ? threshold : widened;

  cv::Mat& defects = work.defects;
  markDefects(patch, mean, tolerance, settings.care ? care : cv::Mat(),
              settings.outline ? partOutlineMask(templ) : cv::Mat(), settings.median, defects);
  const float ratio = defectRatio(defects, size.width, size.height);
  result.defectRatio = ratio;
  result.regions = findDefectRegions(defects, patch, mean, tolerance);
  result.largestArea = result.regions.empty() ? 0 : result.regions.front().area;
  if (keepImages) {
    defects.copyTo(result.defectMask);
    result.patch = patch.clone();
  }

  // Drawn after counting, so the text never counts as a defect.
  char text[kRatioTextSize];
  std::snprintf(text, sizeof text, "%.4f", static_cast<double>(ratio));
  cv::putText(defects, text, cv::Point(kRatioMargin, size.height - kRatioMargin),
              cv::FONT_HERSHEY_SIMPLEX, kRatioFontScale, kWhite, kRatioThickness, cv::LINE_8);
  if (keepImages) defects.copyTo(result.defectMap);
  viewer.show(kDefectMapWindow, defects);
}

// A registration refuses a match below `minScore`, so that a frame without the product cannot
// enter the model.
void requireMatchScore(const TemplateMatch& match, double minScore) {
  if (match.score < minScore) {
    char text[64];
    std::snprintf(text, sizeof text, "template match score %.6f is below the minimum %g",
                  match.score, minScore);
    throw PictureRefusal(text);
  }
}

// One call, in its steps:
//  1. the stored record's settings and sample list are read;
//  2. a template cut (mode 0) cuts the template from the aligned picture, saves it, and ends;
//  3. the working files are loaded and checked while the picture is aligned;
//  4. the template is found in the aligned picture (the other turns are tried when it scores
//     low) and the patch is cut at the match;
//  5. an inspection maps the patch's defects and judges them; a registration adds the patch to
//     the model as sample n.
ProcedureResult runFlow(const cv::Mat& source, int mode, cv::Size size, ImageViewer& viewer,
                        const Console& console, const ProcedureOptions& options,
                        ProcedureWorkspace& work) {
  // 1.
  ProcedureResult result;
  const StoredModel stored = readStoredModel();
  // 2.
  if (mode == kTemplateMode) {
    registerTemplate(source, size, viewer, console, options, stored, work);
    return result;
  }
  // 3.
  // Every working file is checked before anything is shown or written. They are decoded while the
  // picture is aligned; what the alignment traces waits until they have passed, so that a failure
  // prints what it printed before: nothing.
  const bool inspecting = mode == kInspectMode;
  const bool withModel = inspecting || mode >= 2;
  const cv::Size pictureSize = source.size();
  // The template's half of the search is made ready there too: the aligned picture keeps the
  // source's size. The search itself only reads what was prepared.
  SideResult<WorkingImages> loading =
      work.sideThread.run([&work, size, withModel, pictureSize] {
        WorkingImages images = loadWorkingImages(work.workingFiles(), size, withModel);
        if (templateFits(images.templ.size(), pictureSize)) {
          prepareTemplateSearch(images.templ, pictureSize, work.match);
        }
        return images;
      });
  if (!templateFits(size, pictureSize)) {
    loading.get();
    requireTemplateFits(size, pictureSize);
  }
  std::optional<MemoryStream> alignmentTrace;
  if (console.trace != nullptr) alignmentTrace.emplace();
  try {
    alignOrientation(source, work.aligned, viewer,
                     alignmentTrace ? alignmentTrace->file() : nullptr, &work.alignment);
  } catch (...) {
    loading.get();
    throw;
  }
  WorkingImages files = loading.get();
  if (alignmentTrace) {
    const std::string lines = alignmentTrace->text();
    std::fwrite(lines.data(), 1, lines.size(), console.trace);
  }
  const cv::Mat& templ = files.templ;
  cv::Mat& mean = files.mean;
  cv::Mat& threshold = files.threshold;
  if (!inspecting && !mean.empty()) {
    // A registration rewrites the model in place; the cached pixels must stay as decoded.
    mean = mean.clone();
    threshold = threshold.clone();
  }
  const ModelSettings settings =
      inspecting ? applyOverrides(stored.settings, options.overrides) : stored.settings;
  const cv::Mat care = inspecting ? loadCareMask(settings, stored, size) : cv::Mat();
  // 4.
  TemplateMatch match;
  matchAligned(templ, size, viewer, console, match, work);
  result.extraTurn = retryOtherTurns(source, templ, size, viewer, console.trace,
                                     inspecting ? settings.minScore : options.minMatchScore,
                                     match, work);
  const cv::Mat& patch = work.patch;
  result.match = match;
  // 5.
  if (!inspecting) requireMatchScore(match, options.minMatchScore);
  if (inspecting) {
    mapDefects(patch, templ, mean, threshold, size, settings, care, viewer, options.keepImages,
               result, work);
    result.settings = settings;
    result.located = isLocated(match.score, settings.minScore);
    result.verdict =
        judgeInspection(*result.defectRatio, result.largestArea, match.score, settings.rules());
  } else {
    registerSample(mode, patch, templ, mean, threshold, viewer, options, stored, work);
  }
  return result;
}

}  // namespace

ProcedureResult processImage(const cv::Mat& source, int mode, ImageViewer& viewer,
                             const Console& console, const ProcedureOptions& options) {
  if (mode == kExitMode) {
    // Closing the windows needs no size, so a broken settings file must not keep them open.
    try {
      readTemplateSize(kParamFile, console.lines);
    } catch (const ProcedureError&) {
    }
    viewer.closeAll();
    return {};
  }
  const TemplateSize templateSize = readTemplateSize(kParamFile, console.lines);
  if (mode < kTemplateMode) return {};
  if (source.empty()) {
    throw ProcedureError("no picture: the chosen file could not be read as an image");
  }
  if (source.type() != CV_8UC3) {
    throw ProcedureError("the picture must be an 8-bit colour image");
  }
  // Held for the whole call: writers take turns, and an inspection never reads a torn model. A
  // caller that holds it already in a sufficient mode (a batch) keeps it for the call.
  const WorkingFolderLock::Mode lockMode =
      mode == kInspectMode ? WorkingFolderLock::Mode::kRead : WorkingFolderLock::Mode::kWrite;
  std::optional<WorkingFolderLock> lock;
  if (!holdsWorkingFolderLock(lockMode)) lock.emplace(lockMode);

  const cv::Size size(templateSize.width, templateSize.height);
  // Windows are shown only once the whole flow has succeeded, so a failure shows nothing.
  RecordingViewer pending(viewer);
  ProcedureWorkspace callWorkspace;
  ProcedureWorkspace& work = options.workspace != nullptr ? *options.workspace : callWorkspace;
  ProcedureResult result;
  try {
    result = runFlow(source, mode, size, pending, console, options, work);
  } catch (const std::bad_alloc&) {
    throw ProcedureError("not enough memory for the picture and the " + sizeText(size) +
                          " template size");
  } catch (const cv::Exception& e) {
    throw ProcedureError("image operation failed: " + e.msg);
  }
  // Published only after success, so a failed call leaves the previous point.
  if (result.match) {
    // Parallel inspections publish one after the other; which one is last is not defined.
    static std::mutex publishing;
    std::lock_guard<std::mutex> lock(publishing);
    g_matchPoint = result.match->point;
  }
  for (const RecordingViewer::Shown& shown : pending.shown()) viewer.show(shown.name, shown.image);
  return result;
}

}  // namespace tallen
