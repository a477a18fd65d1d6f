// Timing of `tallen evaluate` on 100 demo pictures of 640x480 (good ones at new poses and three
// kinds of drawn defects), beside `inspect` of the same pictures: x_inspect is the evaluation's
// time over that of inspecting them, the work it cannot avoid; with --sweep, x_evaluation is the
// sweep's time over one evaluation.
#include "tallen/cli/command_line.h"
#include "tallen/cli/evaluation_scorer.h"
#include "demo/generator/demo_set.h"
#include "demo/generator/product_scene.h"
#include "testing/scratch_folder.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const cv::Size kPictureSize(640, 480);
constexpr int kSamples = 3;
constexpr int kPictures = 100;
constexpr int kJpegQuality = 95;
constexpr std::uint64_t kPoseSeed = 100;

std::FILE* discard() {
  static std::FILE* sink = std::fopen("/dev/null", "w");
  return sink;
}

void runOrThrow(const std::vector<std::string>& arguments) {
  const int status = tallen::runCommandLine(arguments, discard(), discard());
  // inspect says 3 when a picture fails its verdict; there is none without --max-ratio.
  if (status != tallen::kExitSuccess) {
    throw std::runtime_error("tallen " + arguments.at(1) + " failed in the benchmark area");
  }
}

// root/param.csv, a model of kSamples demo samples in root/work, and kPictures pictures below
// root/set/good and root/set/bad/<defect>.
class EvaluationArea {
 public:
  EvaluationArea() {
    root_ = folder_.path();
    fs::create_directories(root_ / "work");
    const cv::Size templateSize = demo::templateSizeFor(kPictureSize);
    std::ofstream(root_ / "param.csv") << "width,height\n"
                                       << templateSize.width << ',' << templateSize.height << '\n';
    std::vector<std::string> registration{"--quiet", "register"};
    const std::vector<demo::NamedShot> goods = demo::goodSamples();
    for (int i = 0; i < kSamples; ++i) {
      registration.push_back(write("samples/" + goods[i].name + ".jpg", goods[i].shot));
    }
    const demo::Defect kinds[] = {demo::Defect::kNone, demo::Defect::kNone, demo::Defect::kScratch,
                                  demo::Defect::kMissingFeature, demo::Defect::kBlob};
    const char* folders[] = {"good", "good", "bad/scratch", "bad/missing", "bad/blob"};
    cv::RNG rng(kPoseSeed);
    for (int i = 0; i < kPictures; ++i) {
      demo::ProductShot shot;
      shot.angleDegrees = rng.uniform(-10.0, 10.0);
      shot.shift = {rng.uniform(-40.0, 40.0), rng.uniform(-40.0, 40.0)};
      shot.defect = kinds[i % 5];
      shot.seed = rng.next();
      pictures_.push_back(
          write(std::string("set/") + folders[i % 5] + "/" + std::to_string(i) + ".jpg", shot));
    }
    fs::current_path(root_ / "work");
    runOrThrow({"--quiet", "template", registration[2]});
    runOrThrow(registration);
  }

  const std::vector<std::string>& pictures() const { return pictures_; }

 private:
  std::string write(const std::string& relative, const demo::ProductShot& shot) const {
    const fs::path file = root_ / relative;
    fs::create_directories(file.parent_path());
    if (!cv::imwrite(file.string(), demo::drawProductPicture(kPictureSize, shot),
                     {cv::IMWRITE_JPEG_QUALITY, kJpegQuality})) {
      throw std::runtime_error("cannot write " + file.string());
    }
    return file.string();
  }

  kit::testing::ScratchFolder folder_;
  fs::path root_;
  std::vector<std::string> pictures_;
};

EvaluationArea& area() {
  static EvaluationArea built;
  return built;
}

double msPerRun(benchmark::State& state, const std::vector<std::string>& arguments) {
  runOrThrow(arguments);  // untimed first, so that every run finds its memory in place
  const Clock::time_point start = Clock::now();
  for (auto _ : state) runOrThrow(arguments);
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count() /
         static_cast<double>(state.iterations());
}

double g_inspectMs = 0.0;

// inspect of the same pictures, with the same number of jobs.
void BM_InspectPictures(benchmark::State& state) {
  std::vector<std::string> arguments{"--quiet", "inspect", "--jobs",
                                     std::to_string(state.range(0))};
  arguments.insert(arguments.end(), area().pictures().begin(), area().pictures().end());
  g_inspectMs = msPerRun(state, arguments);
  state.counters["ms_per_picture"] = g_inspectMs / kPictures;
}

double g_evaluationMs = 0.0;

std::vector<std::string> evaluation(const benchmark::State& state) {
  return {"--quiet", "evaluate",   "--good", "../set/good",
          "--bad",   "../set/bad", "--jobs", std::to_string(state.range(0))};
}

void BM_Evaluation(benchmark::State& state) {
  area();
  const double ms = msPerRun(state, evaluation(state));
  g_evaluationMs = ms;
  state.counters["ms_per_picture"] = ms / kPictures;
  if (g_inspectMs > 0.0) state.counters["x_inspect"] = ms / g_inspectMs;
}

// Every setting of the sweep on the same pictures: each is decoded and aligned once, so
// x_evaluation, the time over one evaluation, is far below the number of settings.
void BM_EvaluationSweep(benchmark::State& state) {
  area();
  std::vector<std::string> arguments = evaluation(state);
  arguments.push_back("--sweep");
  const double ms = msPerRun(state, arguments);
  state.counters["ms_per_picture"] = ms / kPictures;
  state.counters["settings"] = static_cast<double>(tallen::sweepSettings().size());
  if (g_evaluationMs > 0.0) state.counters["x_evaluation"] = ms / g_evaluationMs;
}

BENCHMARK(BM_InspectPictures)
    ->Arg(1)
    ->ArgName("jobs")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Evaluation)->Arg(1)->ArgName("jobs")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EvaluationSweep)
    ->Arg(1)
    ->ArgName("jobs")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
