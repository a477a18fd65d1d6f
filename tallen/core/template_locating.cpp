/*
 * Finds a template in a picture by correlating their bright masks. prepareTemplateSearch masks the
 * template and takes its prepared form for the picture size from the shared store. locateTemplate
 * masks the picture, correlates it with that form and keeps the highest score, then draws the
 * result into the picture and shows it. cutMatchedPatch samples the matched window. The work
 * images live in the caller's MatchBuffers, or in a local set that lasts one call.
 */
#include "tallen/core/template_locating.h"

#include "tallen/core/bright_mask.h"
#include "tallen/core/template_fit.h"

#include <opencv2/imgproc.hpp>

namespace tallen {

cv::Point g_matchPoint(0, 0);

namespace {

constexpr char kMatchWindow[] = "テンプレートマッチング";
const cv::Scalar kRed(0, 0, 255, 0);
const cv::Scalar kWhite(255, 255, 255, 255);
constexpr int kScoreTextSize = 16;
constexpr int kScoreMargin = 10;
constexpr double kScoreFontScale = 1.0;
constexpr int kScoreThickness = 4;

}  // namespace

void prepareTemplateSearch(const cv::Mat& templ, cv::Size pictureSize, MatchBuffers& buffers) {
  brightMask(templ, buffers.templateGray, buffers.templateMask);
  buffers.preparedTemplate = buffers.templates->prepare(buffers.templateMask, pictureSize);
}

TemplateMatch locateTemplate(cv::Mat& picture, const cv::Mat& templ, ImageViewer& viewer,
                             std::FILE* trace, MatchBuffers* buffers) {
  // The check comes first, so a refused template leaves the picture, the buffers and the viewer
  // untouched.
  requireTemplateFits(templ.size(), picture.size());
  MatchBuffers local;
  MatchBuffers& work = buffers != nullptr ? *buffers : local;
  brightMask(picture, work.gray, work.pictureMask);
  prepareTemplateSearch(templ, picture.size(), work);

  // Normalised cross-correlation, as cv::matchTemplate with TM_CCORR_NORMED gives it.
  cv::Mat& scores = work.scores;
  correlateMask(work.pictureMask, *work.preparedTemplate, scores, work.correlation);
  TemplateMatch match;
  // Only the maximum is wanted; its location is the top-left corner of the best window.
  cv::minMaxLoc(scores, nullptr, &match.score, nullptr, &match.point);
  const double best = match.score;
  if (trace != nullptr) std::fprintf(trace, "正規化相互相関関数=%lf\n", best);

  cv::rectangle(picture, match.point, match.point + cv::Point(templ.cols, templ.rows), kRed, 1,
                cv::LINE_8, 0);
  char text[kScoreTextSize];
  // snprintf truncates rather than overruns the 16-byte buffer.
  std::snprintf(text, sizeof text, "%.5f", best);
  cv::putText(picture, text, cv::Point(kScoreMargin, picture.rows - kScoreMargin),
              cv::FONT_HERSHEY_SIMPLEX, kScoreFontScale, kWhite, kScoreThickness, cv::LINE_8);
  viewer.show(kMatchWindow, picture);
  return match;
}

void cutMatchedPatch(const cv::Mat& picture, cv::Point matchPoint, cv::Size size, cv::Mat& patch) {
  // The centre is the corner plus half the size: corner (30, 40) with 100x50 gives (80, 90).
  // getRectSubPix then puts the first sample at (30.5, 40.5).
  const cv::Point2f centre(static_cast<float>(matchPoint.x + 0.5 * size.width),
                           static_cast<float>(matchPoint.y + 0.5 * size.height));
  cv::getRectSubPix(picture, size, centre, patch);
}

}  // namespace tallen
