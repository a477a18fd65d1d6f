/*
 * Gathers the pictures an evaluation scores and reads which samples the model already holds. Each
 * given folder is walked recursively into a sorted list of picture files.
 * collectEvaluationPictures walks the good folders before the bad ones, takes each file once by
 * its resolved path, and gives defective pictures a type taken from their folder.
 * registeredSampleDigests reads the model record's digest list into a set of lower-case hex
 * strings, checking every entry.
 */
#include "tallen/cli/evaluation_pictures.h"

#include "tallen/cli/folder_watch.h"
#include "tallen/core/procedure_error.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <system_error>

namespace tallen {
namespace {

namespace fs = std::filesystem;

constexpr char kMaskSuffix[] = "_mask.png";
constexpr char kSampleDigestsKey[] = "sampleSha256";

std::string lowerCase(std::string text) {
  // Each byte goes through unsigned char, so std::tolower never receives a negative value.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The pictures below `folder`, in path order.
std::vector<fs::path> picturesBelow(const std::string& folder) {
  std::error_code error;
  // The is_directory error is not reported; existence alone picks between the two messages.
  if (!fs::is_directory(folder, error)) {
    throw ProcedureError("cannot evaluate the pictures in " + folder + ": " +
                          (fs::exists(folder, error) ? "not a folder" : "no such folder"));
  }
  std::vector<fs::path> pictures;
  fs::recursive_directory_iterator it(folder, error);
  // Listing stops at the first error, which is reported once the loop ends.
  for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    const std::string name = it->path().filename().string();
    std::error_code typeError;
    if (it->is_directory(typeError)) {
      // Folders whose name starts with a dot are listed but not descended into.
      if (name.front() == '.') it.disable_recursion_pending();
      continue;
    }
    if (isWatchedPictureName(name) && !isDefectMaskName(name)) pictures.push_back(it->path());
  }
  if (error) {
    throw ProcedureError("cannot list the pictures in " + folder + ": " + error.message());
  }
  if (pictures.empty()) throw ProcedureError("no pictures in " + folder);
  // Sorting makes the order independent of how the file system lists entries.
  std::sort(pictures.begin(), pictures.end());
  return pictures;
}

// What identifies a file whatever path reaches it.
std::string identity(const fs::path& path) {
  std::error_code error;
  const fs::path canonical = fs::weakly_canonical(path, error);
  // When the path cannot be resolved, its lexical form stands in, e.g. "a/./b/../c.png" becomes
  // "a/c.png".
  return error ? path.lexically_normal().string() : canonical.string();
}

// The defect type of a picture below a --bad folder.
std::string defectType(const std::string& folder, const fs::path& picture) {
  const fs::path relative = picture.lexically_relative(folder);
  // A picture in a subfolder takes that subfolder's name: folder "bad", picture
  // "bad/scratch/x.png" gives "scratch".
  if (std::distance(relative.begin(), relative.end()) > 1) return relative.begin()->string();
  const fs::path own = fs::path(folder).lexically_normal();
  // A trailing separator leaves no filename, so "bad/" falls back to its parent and still gives
  // "bad"; a folder such as "." has no usable name and is named by its identity.
  const std::string name = (own.has_filename() ? own : own.parent_path()).filename().string();
  return name.empty() || name == "." || name == ".." ? identity(folder) : name;
}

}  // namespace

bool isDefectMaskName(const std::string& name) {
  const std::string lower = lowerCase(name);
  const size_t suffix = sizeof kMaskSuffix - 1;
  // The name must be longer than the suffix: "Part_MASK.PNG" matches, "_mask.png" alone does not.
  return lower.size() > suffix && lower.compare(lower.size() - suffix, suffix, kMaskSuffix) == 0;
}

std::vector<EvaluationPicture> collectEvaluationPictures(
    const std::vector<std::string>& goodFolders, const std::vector<std::string>& badFolders) {
  std::vector<EvaluationPicture> pictures;
  // Identity -> the path it was first reached by, and on which side.
  std::map<std::string, std::pair<std::string, bool>> seen;
  // Good folders come first, so a clash is reported at the path reached from the bad side.
  for (const bool defective : {false, true}) {
    for (const std::string& folder : defective ? badFolders : goodFolders) {
      for (const fs::path& path : picturesBelow(folder)) {
        const auto [it, inserted] =
            seen.emplace(identity(path), std::pair{path.string(), defective});
        if (!inserted) {
          // A file reached twice from the same side is skipped without error.
          if (it->second.second == defective) continue;
          throw ProcedureError(path.string() + " lies below a --good and a --bad folder (as " +
                                it->second.first + "): give folders that do not overlap");
        }
        pictures.push_back({path.string(), defective, defective ? defectType(folder, path) : ""});
      }
    }
  }
  return pictures;
}

std::set<std::string> registeredSampleDigests(const std::string& recordPath) {
  std::ifstream file(recordPath, std::ios::binary);
  if (!file) {
    std::error_code error;
    // A missing record means nothing is registered; one that exists but cannot be opened is an
    // error.
    if (!fs::exists(recordPath, error)) return {};
    throw ProcedureError("cannot read the model record " + recordPath);
  }
  std::stringstream text;
  text << file.rdbuf();
  // Parsing without exceptions turns bad JSON into a discarded value, checked next.
  const nlohmann::json record = nlohmann::json::parse(text.str(), nullptr, false);
  if (record.is_discarded() || !record.is_object()) {
    throw ProcedureError("the model record " + recordPath + " is not a JSON object");
  }
  std::set<std::string> digests;
  const auto list = record.find(kSampleDigestsKey);
  // A record without the list registers nothing.
  if (list == record.end()) return digests;
  const auto malformed = [&] {
    return ProcedureError("the model record " + recordPath + " has a malformed \"" +
                           kSampleDigestsKey + "\" list (64 hex digits each expected)");
  };
  if (!list->is_array()) throw malformed();
  for (const nlohmann::json& digest : *list) {
    if (!digest.is_string()) throw malformed();
    // Lower-casing before the check accepts upper-case hex and stores every digest in one form.
    const std::string hex = lowerCase(digest.get<std::string>());
    if (hex.size() != 64 || hex.find_first_not_of("0123456789abcdef") != std::string::npos) {
      throw malformed();
    }
    digests.insert(hex);
  }
  return digests;
}

}  // namespace tallen
