#pragma once

#include <string>

namespace tallen {

// The working files of a model, relative to the working directory.
inline constexpr char kTemplateFile[] = "templImage.jpg";
inline constexpr char kMeanFile[] = "gdaccnumI.jpg";
inline constexpr char kThresholdFile[] = "gdThresholdImageI.jpg";
// Written beside the working files by every save, so that a later call knows what they hold.
inline constexpr char kModelRecordFile[] = "tallen-model.json";
// The care mask of a model: white where pictures are inspected, black where marks are ignored (a
// printed date code, a label).
inline constexpr char kCareFile[] = "care.png";

// What a working file is to the model.
enum class WorkingFileRole { kTemplate, kMean, kTolerance, kRecord, kCareMask };

struct WorkingFileEntry {
  WorkingFileRole role;
  const char* name;
  // Its name when a template cut or `register --new` keeps the replaced model as the previous
  // generation; null for a file that generation does not keep.
  const char* previousName;
};

// Every working file, in the order a record lists them and `status` shows them. The template is
// not kept: `register --new` leaves it in place. Nor is the care mask: it stays with the settings,
// which the next model takes over.
inline constexpr WorkingFileEntry kWorkingFileTable[] = {
    {WorkingFileRole::kTemplate, kTemplateFile, nullptr},
    {WorkingFileRole::kMean, kMeanFile, "gdaccnumI.prev.jpg"},
    {WorkingFileRole::kTolerance, kThresholdFile, "gdThresholdImageI.prev.jpg"},
    {WorkingFileRole::kRecord, kModelRecordFile, "tallen-model.prev.json"},
    {WorkingFileRole::kCareMask, kCareFile, nullptr},
};

// The template, mean and tolerance: the W x H images the record vouches for by digest and by its
// template size.
constexpr bool isModelImage(WorkingFileRole role) {
  return role == WorkingFileRole::kTemplate || role == WorkingFileRole::kMean ||
         role == WorkingFileRole::kTolerance;
}

// The mean and tolerance: the images built from the samples.
constexpr bool isSampleStatistic(WorkingFileRole role) {
  return role == WorkingFileRole::kMean || role == WorkingFileRole::kTolerance;
}

// The previous generation's names for messages: "gdaccnumI.prev.jpg, gdThresholdImageI.prev.jpg
// and tallen-model.prev.json".
std::string previousGenerationNames();

}  // namespace tallen
