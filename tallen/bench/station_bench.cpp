// Timings of the station: appending one result to the history (alone, and with the row built
// from a 640x480 picture file and the model record, as inspect does), and the live page's
// server answering page and state requests on loopback while rows keep arriving as from a watch.
#include "tallen/cli/history_entry.h"
#include "tallen/core/model_record.h"
#include "tallen/station/live_server.h"
#include "tallen/station/result_history.h"
#include "testing/scratch_folder.h"

#include <httplib.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace {

namespace fs = std::filesystem;

constexpr int kBatch = 100;
constexpr int kRowsBeforeServing = 1000;
const cv::Size kPictureSize(640, 480);

// A scratch working folder with a 640x480 picture and a model record; the bench runs inside it.
class BenchFolder {
 public:
  BenchFolder() {
    root_ = folder_.path();
    previous_ = fs::current_path();
    fs::current_path(root_);
    cv::Mat picture(kPictureSize, CV_8UC3);
    cv::setRNGSeed(19);
    cv::randu(picture, cv::Scalar::all(0), cv::Scalar::all(255));
    cv::imwrite("part.jpg", picture);
    tallen::ModelRecord record;
    record.templateSize = cv::Size(210, 330);
    record.samples = 8;
    record.written = "2026-03-10T14:00:00Z";
    record.sha256["templImage.jpg"] = std::string(64, 'a');
    const std::vector<uchar> bytes = tallen::encodeModelRecord(record);
    std::ofstream(tallen::kModelRecordFile, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  ~BenchFolder() { fs::current_path(previous_); }

 private:
  kit::testing::ScratchFolder folder_;
  fs::path root_;
  fs::path previous_;
};

tallen::InspectionOutcome sampleOutcome() {
  tallen::InspectionOutcome outcome;
  outcome.path = "part.jpg";
  outcome.ratio = 0.0139f;
  outcome.match.score = 0.991f;
  outcome.verdict = tallen::Verdict::kFail;
  outcome.overlayPath = "overlays/part_overlay.png";
  outcome.durationMs = 12.5;
  return outcome;
}

tallen::InspectionSettings sampleSettings() {
  tallen::InspectionSettings settings;
  settings.maxRatio = 0.005;
  settings.overlayDirectory = "overlays";
  return settings;
}

// One append, the row already built.
void BM_HistoryAppend(benchmark::State& state) {
  const BenchFolder folder;
  tallen::ResultHistory history;
  const tallen::HistoryRow row = tallen::historyRowOf(sampleOutcome(), sampleSettings());
  for (auto _ : state) history.append(row);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HistoryAppend)->Unit(benchmark::kMicrosecond)->UseRealTime();

// What inspect adds per picture of a batch of 100 at 640x480: the row built (the picture file's
// size and time, the model record's digest) and appended.
void BM_HistoryBatchOf100(benchmark::State& state) {
  const BenchFolder folder;
  tallen::ResultHistory history;
  const tallen::InspectionOutcome outcome = sampleOutcome();
  const tallen::InspectionSettings settings = sampleSettings();
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) history.append(tallen::historyRowOf(outcome, settings));
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_HistoryBatchOf100)->Unit(benchmark::kMillisecond)->UseRealTime();

// Page requests (arg 0: the page, 1: its state) on one kept-alive loopback connection, while
// another thread appends a row every 50 ms as a watch would.
void BM_ServerRequests(benchmark::State& state) {
  const BenchFolder folder;
  {
    tallen::ResultHistory history;
    for (int i = 0; i < kRowsBeforeServing; ++i) {
      history.append(tallen::historyRowOf(sampleOutcome(), sampleSettings()));
    }
  }
  tallen::LiveServerOptions options;
  options.port = 0;
  tallen::LiveServer server(options);
  const int port = server.bind();
  std::thread serving([&] { server.serve(); });
  std::atomic<bool> watching{true};
  std::thread watch([&] {
    tallen::ResultHistory history;
    while (watching) {
      history.append(tallen::historyRowOf(sampleOutcome(), sampleSettings()));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  httplib::Client client("127.0.0.1", port);
  client.set_keep_alive(true);
  const char* target = state.range(0) == 0 ? "/" : "/api/state";
  for (auto _ : state) {
    const httplib::Result result = client.Get(target);
    if (!result || result->status != 200) {
      state.SkipWithError("a request was not answered with 200");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  watching = false;
  watch.join();
  server.stop();
  serving.join();
}
BENCHMARK(BM_ServerRequests)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
