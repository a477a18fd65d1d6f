// Writes the demo's product pictures and the template size file.
//   tallen_demo_generator PICTURE_DIR WORKING_DIR
// PICTURE_DIR receives <name>.jpg for every good sample and inspection picture; WORKING_DIR (the
// directory the inspection runs in) is created and ../param.csv is written one level above it.
//   tallen_demo_generator --evaluation DIR [...]
// writes the evaluation set instead (see --help).

#include "demo/generator/demo_set.h"
#include "demo/generator/evaluation_options.h"
#include "demo/generator/evaluation_writer.h"
#include "demo/generator/product_scene.h"

#include <opencv2/imgcodecs.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Both demo sizes below derive from this width, through drawProductPicture and templateSizeFor.
const cv::Size kPictureSize(640, 480);
constexpr int kJpegQuality = 95;

bool writePicture(const fs::path& path, const cv::Mat& picture) {
  return cv::imwrite(path.string(), picture, {cv::IMWRITE_JPEG_QUALITY, kJpegQuality});
}

// Writes the same "width,height" format as the evaluation writer's param.csv. It returns false on
// any stream failure, including one at close.
bool writeParamFile(const fs::path& path, cv::Size size) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << "width,height\n" << size.width << ',' << size.height << '\n';
  file.close();
  return static_cast<bool>(file);
}

// Returns 2 for options that fail to parse, 1 at the first product that fails, and 0 once all
// products are written.
int writeEvaluationSet(const std::vector<std::string>& arguments) {
  demo::EvaluationOptions options;
  try {
    options = demo::parseEvaluationOptions(arguments);
  } catch (const std::invalid_argument& error) {
    std::fprintf(stderr, "tallen_demo_generator: %s\n", error.what());
    return 2;
  }
  // Products are written in option order, and the loop stops at the first failure; products
  // already written stay on disk.
  for (demo::EvaluationProduct product : options.products) {
    try {
      const int count =
          demo::writeEvaluationProduct(options.dir, product, options.counts, options.seed);
      std::fprintf(stderr, "tallen_demo_generator: %d pictures in %s\n", count,
                   (options.dir / demo::productName(product)).c_str());
    } catch (const std::exception& error) {
      std::fprintf(stderr, "tallen_demo_generator: %s\n", error.what());
      return 1;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  // Help is recognised only as the first argument.
  if (!arguments.empty() && (arguments[0] == "--help" || arguments[0] == "-h")) {
    std::fputs(demo::generatorUsage().c_str(), stdout);
    return 0;
  }
  // Any first argument starting with "--" selects evaluation mode, and the whole argument list,
  // that flag included, goes to the parser.
  if (!arguments.empty() && arguments[0].rfind("--", 0) == 0) return writeEvaluationSet(arguments);
  // Three counts the program name plus the two directories.
  if (argc != 3) {
    std::fputs(demo::generatorUsage().c_str(), stderr);
    return 2;
  }
  const fs::path pictureDir = argv[1];
  const fs::path workingDir = argv[2];
  std::error_code error;
  fs::create_directories(pictureDir, error);
  // The second folder is created only if the first succeeded, so error holds at most one failure
  // to report.
  if (!error) fs::create_directories(workingDir, error);
  if (error) {
    std::fprintf(stderr, "tallen_demo_generator: %s\n", error.message().c_str());
    return 1;
  }

  std::vector<demo::NamedShot> shots = demo::goodSamples();
  for (const demo::NamedShot& shot : demo::inspectionPictures()) shots.push_back(shot);
  for (const demo::NamedShot& shot : shots) {
    const fs::path path = pictureDir / (shot.name + ".jpg");
    if (!writePicture(path, demo::drawProductPicture(kPictureSize, shot.shot))) {
      std::fprintf(stderr, "tallen_demo_generator: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  // canonical needs workingDir to exist, which the code above ensures. Resolving it first makes
  // the parent the real folder above it, even when the argument is "." or relative.
  const fs::path paramFile = fs::canonical(workingDir).parent_path() / "param.csv";
  if (!writeParamFile(paramFile, demo::templateSizeFor(kPictureSize))) {
    std::fprintf(stderr, "tallen_demo_generator: cannot write %s\n", paramFile.c_str());
    return 1;
  }
  std::fprintf(stderr, "tallen_demo_generator: %zu pictures in %s, template size in %s\n",
               shots.size(), pictureDir.c_str(), paramFile.c_str());
  return 0;
}
