#pragma once

#include "tallen/core/model_settings.h"

#include <nlohmann/json.hpp>

#include <string>

namespace tallen {

// The settings as `status` and `configure` print them: one "name: value" line each, in the
// order of `tallen configure --help`.
std::string settingsText(const ModelSettings& settings);

// The settings as one JSON object of `status --format json`: the preset's name and each value
// (null for a limit that is not set).
nlohmann::ordered_json settingsObject(const ModelSettings& settings);

}  // namespace tallen
