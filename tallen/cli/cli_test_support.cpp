/*
 * Helpers behind the command-line tests: InspectionArea lays out a scratch line folder with
 * param.csv and writes pictures, images and files into it, and runTallen calls runCommandLine in
 * this process with temporary files as its three streams. snapshot maps every file and directory
 * below the area's root, so a test can compare an area before and after a run.
 * WorkingDirectoryGuard sets the process's working directory and restores it on destruction,
 * because the command runner works on the model of the current directory. The smaller functions
 * split text into lines, look up demo shots by name and read files.
 */
#include "tallen/cli/cli_test_support.h"

#include "tallen/cli/command_line.h"
#include "demo/generator/demo_set.h"
#include "testing/captured_stream.h"

#include <opencv2/imgcodecs.hpp>

#include <cstdio>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace tallen::cli_testing {
namespace {

namespace fs = std::filesystem;

constexpr int kJpegQuality = 95;

}  // namespace

// root_ is set from folder_ in the initialiser list, which needs folder_ to be declared before
// root_ and work_, as it is.
InspectionArea::InspectionArea(cv::Size templateSize)
    : root_(folder_.path()), work_(root_ + "/work") {
  fs::create_directories(work_);
  fs::create_directories(root_ + "/pictures");
  std::ostringstream param;
  param << "width,height\n" << templateSize.width << ',' << templateSize.height << '\n';
  // param.csv sits at the root beside work/ and holds a header and one row; a 100x80 template
  // gives "width,height" and then "100,80".
  writeFile("param.csv", param.str());
}

std::string InspectionArea::writePicture(const std::string& name, const demo::ProductShot& shot,
                                         cv::Size size) const {
  const std::string file = path("pictures/" + name + ".jpg");
  // Pictures are saved at JPEG quality 95, so the decoded pixels differ slightly from the drawn
  // ones.
  if (!cv::imwrite(file, demo::drawProductPicture(size, shot),
                   {cv::IMWRITE_JPEG_QUALITY, kJpegQuality})) {
    throw std::runtime_error("cannot write " + file);
  }
  return file;
}

std::string InspectionArea::writeImage(const std::string& file, const cv::Mat& image) const {
  const std::string target = path("pictures/" + file);
  if (!cv::imwrite(target, image, {cv::IMWRITE_JPEG_QUALITY, kJpegQuality})) {
    throw std::runtime_error("cannot write " + target);
  }
  return target;
}

std::string InspectionArea::writeFile(const std::string& name, const std::string& content) const {
  const std::string file = path(name);
  // trunc replaces an existing file instead of appending; a failed open or write leaves the stream
  // bad, and the function then throws.
  std::ofstream stream(file, std::ios::binary | std::ios::trunc);
  stream << content;
  if (!stream) throw std::runtime_error("cannot write " + file);
  return file;
}

std::map<std::string, std::string> InspectionArea::snapshot() const {
  std::map<std::string, std::string> files;
  // Subdirectories are walked too; a directory's key ends in '/' so that an empty one still shows,
  // and an unreadable file is marked instead of failing the walk.
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root_)) {
    const std::string name = fs::relative(entry.path(), root_).string();
    if (entry.is_directory()) {
      files[name + "/"] = "";
    } else {
      files[name] = readFile(entry.path().string()).value_or("<unreadable>");
    }
  }
  return files;
}

RunResult runTallen(const std::vector<std::string>& arguments, const std::string& input) {
  // The standard input is a temporary file too, read from its start.
  const kit::testing::CapturedStream in;
  const kit::testing::CapturedStream out;
  const kit::testing::CapturedStream err;
  std::fwrite(input.data(), 1, input.size(), in.file());
  // The read position goes back to the start, or runCommandLine would meet end of file at once.
  std::rewind(in.file());
  RunResult result;
  // The command runs in this process, so it shares the test's working directory and the rest of
  // its process state.
  result.status = runCommandLine(arguments, in.file(), out.file(), err.file());
  result.out = out.text();
  result.err = err.text();
  return result;
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream stream(text);
  // getline drops each newline; a trailing newline adds no empty last line, while blank lines in
  // the middle stay as empty strings.
  for (std::string line; std::getline(stream, line);) result.push_back(line);
  return result;
}

demo::ProductShot demoShot(const std::string& name) {
  std::vector<demo::NamedShot> all = demo::goodSamples();
  for (const demo::NamedShot& shot : demo::inspectionPictures()) all.push_back(shot);
  for (const demo::NamedShot& shot : all) {
    // Good samples are searched first, so a name present in both lists gives the good sample's
    // shot.
    if (shot.name == name) return shot.shot;
  }
  throw std::runtime_error("no demo shot " + name);
}

std::optional<std::string> readFile(const std::string& path) {
  std::ifstream stream(path, std::ios::binary);
  if (!stream) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

WorkingDirectoryGuard::WorkingDirectoryGuard(const std::string& directory)
    : previous_(fs::current_path().string()) {
  fs::current_path(directory);
}

WorkingDirectoryGuard::~WorkingDirectoryGuard() {
  // The error-code overload keeps the destructor from throwing, even when the old directory is
  // gone.
  std::error_code ignored;
  fs::current_path(previous_, ignored);
}

}  // namespace tallen::cli_testing
