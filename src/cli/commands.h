#pragma once
#include <string>
#include <vector>

namespace tabvue::cli {

// Each command takes the arguments after its name and returns the exit status.
// Errors are printed to stderr by the command itself.
int runInfo(const std::vector<std::string>& args);
int runStructure(const std::vector<std::string>& args);
int runDump(const std::vector<std::string>& args);
int runCount(const std::vector<std::string>& args);
int runExport(const std::vector<std::string>& args);
int runReplace(const std::vector<std::string>& args);
int runAppend(const std::vector<std::string>& args);
int runDelete(const std::vector<std::string>& args);
int runRecall(const std::vector<std::string>& args);
int runPack(const std::vector<std::string>& args);
int runCheckIndex(const std::vector<std::string>& args);
int runReindex(const std::vector<std::string>& args);

} // namespace tabvue::cli
