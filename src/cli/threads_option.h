#pragma once
// --threads N, which every command takes: how many threads a scan of many records runs on (the
// engine's process-wide setting; by default the machine's cores). One thread reads the table on
// the calling thread alone; the output is the same bytes whatever the number.
#include <cstddef>
#include <string>
#include <vector>


namespace tabvue::cli {

// Takes args[i] and its value (moving i past it) when it is --threads, and sets the engine's
// thread count; false when args[i] is another argument. Throws Error, naming the command, for a
// value that is no number of threads.
bool takeThreadsOption(const std::string& command, const std::vector<std::string>& args, std::size_t& i);

} // namespace tabvue::cli
