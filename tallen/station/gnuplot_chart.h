#pragma once

#include <optional>
#include <string>

namespace tallen {

// Runs gnuplot (found on PATH) on `script`, which draws to standard output, and returns what it
// drew; nullopt when gnuplot is missing or fails, with the reason in `problem`. The script is
// given on standard input, so nothing of it passes through a shell.
std::optional<std::string> runGnuplot(const std::string& script, std::string& problem);

}  // namespace tallen
