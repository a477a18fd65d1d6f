#pragma once

#include <optional>
#include <string>

namespace tallen {

// The path of the gnuplot program on PATH (Debian's gnuplot-nox), or nullopt.
std::optional<std::string> findGnuplot();

// Runs `program` on the script `scriptName` with `directory` as its working folder, so that the
// script names its data and output files relative to it; nothing of it reaches the standard
// streams. Throws ProcedureError with gnuplot's own messages when it fails.
void runGnuplot(const std::string& program, const std::string& directory,
                const std::string& scriptName);

}  // namespace tallen
