// Drives the command-line program itself, as a script on the line would.
#include "tallen/cli/cli_test_support.h"
#include "demo/generator/demo_set.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace tallen {
namespace {

namespace fs = std::filesystem;
using cli_testing::InspectionArea;
using cli_testing::readFile;

// The exit status is -1 when the program did not exit normally, for example when a signal ended
// it.
struct ProgramRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the program in `directory` with `arguments` (already shell-quoted where needed).
ProgramRun runProgram(const InspectionArea& area, const std::string& arguments) {
  // Both streams are redirected into files at the area's root, then read and removed, so the next
  // run finds none of them.
  const std::string out = area.path("stdout.txt");
  const std::string err = area.path("stderr.txt");
  // The directory and the program path are wrapped in single quotes for the shell, so a scratch
  // path with spaces still works.
  const std::string command = "cd '" + area.work() + "' && '" TALLEN_PROGRAM "' " + arguments +
                              " >'" + out + "' 2>'" + err + "'";
  const int raw = std::system(command.c_str());
  ProgramRun run;
  // std::system returns a wait status; WEXITSTATUS extracts the program's exit code only when it
  // exited normally.
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  // A missing output file reads as empty text instead of failing the helper.
  run.out = readFile(out).value_or("");
  run.err = readFile(err).value_or("");
  fs::remove(out);
  fs::remove(err);
  return run;
}

int countLines(const std::string& text) {
  int n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

class Program : public ::testing::Test {
 protected:
  // Every test gets the first three good samples and all inspection pictures in pictures/, but
  // nothing in work/, so no template or model exists until a test makes one.
  Program() {
    const std::vector<demo::NamedShot> goods = demo::goodSamples();
    for (size_t i = 0; i < 3; ++i) area_.writePicture(goods[i].name, goods[i].shot);
    for (const demo::NamedShot& shot : demo::inspectionPictures()) {
      area_.writePicture(shot.name, shot.shot);
    }
  }
  InspectionArea area_;
};

TEST_F(Program, RunsTheWholeFlowWithParsableOutput) {
  ProgramRun run = runProgram(area_, "template ../pictures/good_1.jpg");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("template cut from ../pictures/good_1.jpg"), std::string::npos);
  EXPECT_TRUE(fs::exists(area_.path("work/templImage.jpg")));

  run = runProgram(area_,
                   "register ../pictures/good_1.jpg ../pictures/good_2.jpg ../pictures/good_3.jpg");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("正規化相互相関関数="), std::string::npos);
  // Three samples give three progress lines on standard error, one per registered sample.
  EXPECT_EQ(countLines(run.err), 3) << run.err;

  run = runProgram(area_,
                   "--quiet inspect --map ../maps ../pictures/check_good_1.jpg "
                   "../pictures/check_blob.jpg");
  ASSERT_EQ(run.status, 0) << run.err;
  // With --quiet and nothing failing, standard error stays empty.
  EXPECT_EQ(run.err, "");
  std::istringstream lines(run.out);
  std::string line;
  std::vector<double> ratios;
  for (const char* image : {"../pictures/check_good_1.jpg", "../pictures/check_blob.jpg"}) {
    ASSERT_TRUE(std::getline(lines, line));
    const size_t tab = line.find('\t');
    // The ratio is printed with four decimals before the tab, so a value such as 0.0123 puts the
    // tab at index 6; the path after it is echoed exactly as it was given.
    ASSERT_EQ(tab, 6u) << line;  // "0.0123"
    EXPECT_EQ(line.substr(tab + 1), image);
    ratios.push_back(std::stod(line.substr(0, tab)));
  }
  EXPECT_FALSE(std::getline(lines, line));
  // The blob picture must score at least 0.01 of ratio above the good one.
  EXPECT_GT(ratios[1], ratios[0] + 0.01);
  EXPECT_TRUE(fs::exists(area_.path("maps/check_good_1_defects.png")));
  EXPECT_TRUE(fs::exists(area_.path("maps/check_blob_defects.png")));
}

// Everything an inspect run leaves: its status, both streams and the bytes of every map.
struct InspectOutcome {
  ProgramRun run;
  std::map<std::string, std::string> maps;
};

InspectOutcome inspectWithJobs(const InspectionArea& area, const std::string& jobs,
                               const std::string& pictures) {
  std::error_code ignored;
  // Old maps are removed first so that each run's map set holds only what that run wrote; the
  // error is ignored because the folder may not exist yet.
  fs::remove_all(area.path("maps"), ignored);
  InspectOutcome outcome;
  outcome.run = runProgram(area, "inspect --jobs " + jobs + " --map ../maps " + pictures);
  // A run that wrote no map may leave no folder, and maps then stays empty.
  if (fs::exists(area.path("maps"))) {
    for (const fs::directory_entry& entry : fs::directory_iterator(area.path("maps"))) {
      outcome.maps[entry.path().filename().string()] = readFile(entry.path().string()).value_or("");
    }
  }
  return outcome;
}

struct JobsCase {
  const char* label;
  bool failsMidway;  // a picture smaller than the template sits in the middle of the batch
};

// Parameterised failure messages show the case's label instead of the raw struct.
void PrintTo(const JobsCase& c, std::ostream* os) { *os << c.label; }

class ProgramJobs : public Program, public ::testing::WithParamInterface<JobsCase> {};

TEST_P(ProgramJobs, ParallelInspectionsPrintAndWriteWhatOneJobDoes) {
  ProgramRun run = runProgram(area_, "--quiet template ../pictures/good_1.jpg");
  ASSERT_EQ(run.status, 0) << run.err;
  run = runProgram(area_,
                   "--quiet register ../pictures/good_1.jpg ../pictures/good_2.jpg "
                   "../pictures/good_3.jpg");
  ASSERT_EQ(run.status, 0) << run.err;

  // Names follow command-line order: the inspection pictures first, then whichever good samples
  // the fixture wrote.
  std::vector<std::string> names;
  for (const demo::NamedShot& shot : demo::inspectionPictures()) names.push_back(shot.name);
  for (const demo::NamedShot& shot : demo::goodSamples()) {
    if (fs::exists(area_.path("pictures/" + shot.name + ".jpg"))) names.push_back(shot.name);
  }
  if (GetParam().failsMidway) {
    area_.writePicture("tiny", demo::goodSamples()[0].shot, cv::Size(40, 30));
    names.insert(names.begin() + static_cast<long>(names.size() / 2), "tiny");
  }
  std::string pictures;
  for (const std::string& name : names) pictures += " ../pictures/" + name + ".jpg";

  const InspectOutcome one = inspectWithJobs(area_, "1", pictures);
  EXPECT_EQ(one.run.status, GetParam().failsMidway ? 1 : 0) << one.run.err;
  // The tiny picture is inserted at index size/2; with 10 names it lands at index 5 of 11, one job
  // stops there with status 1, and 11/2 = 5 maps come from the pictures before it.
  const size_t inspected = GetParam().failsMidway ? names.size() / 2 : names.size();
  EXPECT_EQ(one.maps.size(), inspected);
  EXPECT_NE(one.run.out.find("正規化相互相関関数="), std::string::npos);
  // Two and three jobs must give the same status, the same output and errors byte for byte, and
  // the same maps as one job, including the same stopping point when the tiny picture fails.
  for (const char* jobs : {"2", "3"}) {
    SCOPED_TRACE(jobs);
    const InspectOutcome parallel = inspectWithJobs(area_, jobs, pictures);
    EXPECT_EQ(parallel.run.status, one.run.status);
    EXPECT_EQ(parallel.run.out, one.run.out);
    EXPECT_EQ(parallel.run.err, one.run.err);
    EXPECT_EQ(parallel.maps, one.maps);
  }
}

INSTANTIATE_TEST_SUITE_P(Program, ProgramJobs,
                         ::testing::ValuesIn(std::vector<JobsCase>{{"whole_batch", false},
                                                                   {"fails_midway", true}}),
                         [](const auto& info) { return std::string(info.param.label); });

struct StatusCase {
  const char* label;
  const char* arguments;
  int status;
  bool outputEmpty;  // standard output must stay empty
};

void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.label; }

class ProgramStatus : public Program, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(ProgramStatus, ExitsWithTheDocumentedStatus) {
  const ProgramRun run = runProgram(area_, GetParam().arguments);
  EXPECT_EQ(run.status, GetParam().status) << run.err;
  if (GetParam().outputEmpty) EXPECT_EQ(run.out, "");
  // Every non-zero status must come with a message on standard error.
  if (GetParam().status != 0) EXPECT_NE(run.err, "");
}

// 0 is success, 1 a failed operation such as a missing picture, model or directory, 2 a usage
// error, and 3 from status without a usable record; "-C .." points at the area's root, which holds
// no record, and help and version are expected to print.
const StatusCase kStatusCases[] = {
    {"help", "--help", 0, false},
    {"template", "--quiet template ../pictures/good_1.jpg", 0, true},
    {"no_model_yet", "inspect ../pictures/check_good_1.jpg", 1, true},
    {"missing_picture", "template ../pictures/none.jpg", 1, true},
    {"no_command", "--quiet", 2, true},
    {"unknown_option", "inspect --fast ../pictures/check_good_1.jpg", 2, true},
    {"no_jobs", "inspect --jobs 0 ../pictures/check_good_1.jpg", 2, true},
    {"version", "--version", 0, false},
    {"status_without_record", "status", 3, false},
    {"status_elsewhere", "-C .. status --format json", 3, false},
    {"no_such_directory", "-C ../none status", 1, true},
};

// Each test is named after its case's label.
INSTANTIATE_TEST_SUITE_P(Program, ProgramStatus, ::testing::ValuesIn(kStatusCases),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace tallen
