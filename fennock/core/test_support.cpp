/*
 * Implements the test fakes. SyntheticSource forwards reads to the SyntheticFrames that made it
 * and marks them released when destroyed. ScriptedKeys plays back keys with optional actions, and
 * RecordingViewer logs window calls. AllocationCounter installs a counting cv::Mat allocator for
 * its lifetime, with counts kept in process-wide atomics that each constructor resets.
 */
#include "fennock/core/test_support.h"

#include <gtest/gtest.h>

#include <atomic>

namespace fennock::testing {

class SyntheticSource : public FrameSource {
 public:
  explicit SyntheticSource(SyntheticFrames& frames) : frames_(frames) {}
  // Lets a test see that the run destroyed its source while the frames stay available.
  ~SyntheticSource() override { frames_.released_ = true; }
  bool read(cv::Mat& frame) override { return frames_.next(frame); }

 private:
  SyntheticFrames& frames_;
};

std::unique_ptr<FrameSource> SyntheticFrames::makeSource() {
  released_ = false;
  return std::make_unique<SyntheticSource>(*this);
}

bool SyntheticFrames::next(cv::Mat& frame) {
  // This is recorded, not fatal; the read below still runs.
  if (ended_) ADD_FAILURE() << "a frame was read after the source had run out";
  const int index = reads_;
  if (index >= limit || frames_.empty()) {
    ended_ = true;
    frame.release();
    return false;
  }
  const auto override = overrides.find(index);
  // Overrides take priority; otherwise frames cycle, so with three frames index 4 serves
  // frames_[1].
  frame = override != overrides.end() ? override->second : frames_[index % frames_.size()];
  ++reads_;
  return true;
}

int ScriptedKeys::waitKey() {
  const int index = calls_++;
  if (index >= static_cast<int>(steps_.size())) {
    ADD_FAILURE() << "the key script ran out after " << steps_.size() << " keys";
    return 'q';
  }
  if (steps_[index].before) steps_[index].before();
  return steps_[index].key;
}

void RecordingViewer::createWindow(const std::string& name) { calls.push_back("create " + name); }

void RecordingViewer::show(const std::string& name, const cv::Mat& image) {
  calls.push_back("show " + name);
  ++shows[name];
  // The clone keeps later changes to the caller's buffer out of the recorded picture.
  if (keepImages_) latest[name] = image.clone();
}

void RecordingViewer::destroyWindow(const std::string& name) { calls.push_back("destroy " + name); }

namespace {

std::atomic<long> g_allocations{0};
std::atomic<long> g_live{0};

// The standard allocator's layout, with counts.
class CountingAllocator : public cv::MatAllocator {
 public:
  cv::UMatData* allocate(int dims, const int* sizes, int type, void* data0, size_t* step,
                         cv::AccessFlag, cv::UMatUsageFlags) const override {
    // Walks the dimensions from last to first, building row-major steps: for 3x4 CV_8UC3, step[1]
    // is 3, step[0] is 12 and the total is 36.
    size_t total = CV_ELEM_SIZE(type);
    for (int i = dims - 1; i >= 0; --i) {
      if (step != nullptr) {
        // A caller's buffer with explicit steps keeps them, and the size follows from those steps.
        if (data0 != nullptr && step[i] != cv::Mat::AUTO_STEP) {
          total = step[i];
        } else {
          step[i] = total;
        }
      }
      total *= sizes[i];
    }
    auto* data =
        data0 != nullptr ? static_cast<uchar*>(data0) : static_cast<uchar*>(cv::fastMalloc(total));
    auto* u = new cv::UMatData(this);
    u->data = u->origdata = data;
    u->size = total;
    if (data0 != nullptr) {
      // Buffers supplied by the caller are neither counted nor freed.
      u->flags |= cv::UMatData::USER_ALLOCATED;
    } else {
      ++g_allocations;
      ++g_live;
    }
    return u;
  }

  bool allocate(cv::UMatData*, cv::AccessFlag, cv::UMatUsageFlags) const override { return false; }

  void deallocate(cv::UMatData* u) const override {
    if (u == nullptr) return;
    if (!(u->flags & cv::UMatData::USER_ALLOCATED)) {
      cv::fastFree(u->origdata);
      --g_live;
    }
    delete u;
  }
};

CountingAllocator g_countingAllocator;

}  // namespace

// Resets the shared counts and remembers the previous default allocator so that the destructor can
// put it back.
AllocationCounter::AllocationCounter() : previous_(cv::Mat::getDefaultAllocator()) {
  g_allocations = 0;
  g_live = 0;
  cv::Mat::setDefaultAllocator(&g_countingAllocator);
}

AllocationCounter::~AllocationCounter() { cv::Mat::setDefaultAllocator(previous_); }

long AllocationCounter::allocations() const { return g_allocations; }

long AllocationCounter::live() const { return g_live; }

cv::Mat solid(int width, int height, cv::Scalar bgr) {
  return cv::Mat(height, width, CV_8UC3, bgr);
}

}  // namespace fennock::testing
