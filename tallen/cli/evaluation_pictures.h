#pragma once

#include <set>
#include <string>
#include <vector>

namespace tallen {

// One picture of an evaluation and what it is known to show.
struct EvaluationPicture {
  std::string path;  // the folder as given, then the path below it
  bool defective = false;
  std::string type;  // defect type: the subfolder of --bad it lies in, else that folder's name
};

// True for the label masks that sit beside defective pictures ("<name>_mask.png", any case):
// they are not pictures to evaluate.
bool isDefectMaskName(const std::string& name);

// The pictures below the good and the defective folders, walked recursively (hidden folders
// skipped), by the names the watched folder takes as pictures, masks left out; good ones first,
// each folder's in path order. A picture reached twice from one side is taken once. Throws
// ProcedureError naming the folder when one is missing or not a folder or cannot be listed, holds
// no picture, or naming a picture that lies below both a good and a defective folder.
std::vector<EvaluationPicture> collectEvaluationPictures(
    const std::vector<std::string>& goodFolders, const std::vector<std::string>& badFolders);

// The SHA-256 digests (lower-case hex) of the pictures registered into the model, from the
// record's "sampleSha256" list at `recordPath`; empty when there is no record or no such list.
// Throws ProcedureError naming the record when it cannot be read or the list is malformed.
std::set<std::string> registeredSampleDigests(const std::string& recordPath);

}  // namespace tallen
