#pragma once

#include "tallen/core/orientation.h"
#include "tallen/core/sample_stats.h"
#include "tallen/core/side_thread.h"
#include "tallen/core/template_locating.h"
#include "tallen/core/working_file_cache.h"

#include <opencv2/core.hpp>

#include <memory>
#include <utility>

namespace tallen {

// What processImage keeps between calls of one process: the work images of every stage, reused
// while the picture and template sizes stay, the decoded working files and the prepared template.
// One workspace serves one call at a time; the workspaces of parallel calls are siblings, which
// share the files and the template.
class ProcedureWorkspace {
 public:
  ProcedureWorkspace() : cache_(std::make_shared<WorkingFileCache>()) {}

  // A workspace of its own that shares this one's working files and prepared template.
  std::unique_ptr<ProcedureWorkspace> sibling() const {
    auto other = std::make_unique<ProcedureWorkspace>();
    other->cache_ = cache_;
    other->match.templates = match.templates;
    return other;
  }

  WorkingFileCache& workingFiles() { return *cache_; }

  // Runs `search` (a template search into `match`) with the alignment's full-size gray and bright
  // images lent to `match` as its picture images, so that the workspace holds one pair of them;
  // they are handed back when `search` returns or throws. Returns what `search` returns.
  template <typename Search>
  auto searchWithAlignmentImages(Search&& search) {
    struct Lent {
      ProcedureWorkspace& work;
      explicit Lent(ProcedureWorkspace& w) : work(w) { work.swapAlignmentAndSearchImages(); }
      ~Lent() { work.swapAlignmentAndSearchImages(); }
      Lent(const Lent&) = delete;
      Lent& operator=(const Lent&) = delete;
    } lent(*this);
    return search();
  }

  cv::Mat aligned;
  AlignmentBuffers alignment;
  MatchBuffers match;
  cv::Mat patch;
  cv::Mat floatPatch;
  SampleStatsBuffers stats;
  cv::Mat defects;
  // Loads the working files while the picture is aligned: the same thread for every call.
  SideThread sideThread;

 private:
  void swapAlignmentAndSearchImages() {
    std::swap(alignment.gray, match.gray);
    std::swap(alignment.bright, match.pictureMask);
  }

  std::shared_ptr<WorkingFileCache> cache_;
};

}  // namespace tallen
