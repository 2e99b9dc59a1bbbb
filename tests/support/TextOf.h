#pragma once

#include <filesystem>
#include <string>
#include <vector>

// A file's bytes as they are (empty when there is no such file), and a text's lines without
// their line ends: what tests read of a program's output and logs.
std::string textOf(const std::filesystem::path& file);
std::vector<std::string> linesOf(const std::string& text);
