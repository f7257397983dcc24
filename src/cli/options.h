// SPDX-License-Identifier: MIT
// lumora-fx's command line: one table of options read by getopt_long, the help drawn
// from the same table, and the effect names with their suggestions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/formats.h"
#include "effects/effect_table.h"

namespace lumora {

struct Options {
    std::vector<const EffectEntry*> effects;
    std::optional<uint32_t> seed;
    int quality = 90;
    std::optional<std::string> outDir;
    std::optional<int> jobs;
    std::optional<FileFormat> format;
    bool quiet = false;    // no progress display
    bool strip = false;    // no metadata in the results
    bool lossless = false;  // WebP results lossless
    bool verbose = false;  // a line per file
    bool strict = false;   // warnings fail the file
    bool list = false;
    bool help = false;
    bool version = false;
    std::vector<std::string> files;
};

// The options, or `problem`: the one line that says what is wrong (a usage error).
struct CommandLine {
    Options options;
    std::string problem;
};

// Reads arguments (without the program name) the GNU way: short options bundled (-qj2),
// long ones as --name=value or --name value or any unambiguous prefix, -- ends the
// options, - alone is a file.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

// The text of --help, every line within 80 columns.
std::string HelpText();

// The effect named `name`: its ID, or the ID with "colour" spelled "color".
const EffectEntry* FindEffectByName(std::string_view name);
// IDs close to an unknown `name` (by edit distance, or that it begins), best first; empty
// when none is close.
std::vector<std::string> SuggestEffects(std::string_view name);

}  // namespace lumora
