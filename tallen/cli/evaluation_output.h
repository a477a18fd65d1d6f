#pragma once

#include "tallen/cli/evaluation.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>

namespace tallen {

// The evaluation as one JSON document (keys as --help lists them): the per-picture scores under
// the current setting, the figures of both measures, and with a sweep every setting, best first.
nlohmann::json evaluationJson(const Evaluation& evaluation);

// The evaluation as a short table for a terminal: counts, then per measure the AUROC, the limits
// and what they catch, the defect types, the pictures not located, and the sweep's best settings.
std::string evaluationText(const Evaluation& evaluation);

// A limit as the text table and the page show it: a ratio with six decimals, an area in pixels.
std::string ratioText(std::optional<double> ratio);
std::string areaText(std::optional<double> area);

// "87.5 % (35 of 40)", or "-" when there is nothing to share.
std::string caughtText(const LimitOutcome& outcome);

// "0.9731", or "-".
std::string aurocText(std::optional<double> auroc);

}  // namespace tallen
