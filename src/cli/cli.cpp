// SPDX-License-Identifier: MIT
#include "cli/cli.h"

#include <sys/stat.h>

#include <charconv>
#include <cstdint>
#include <new>
#include <optional>
#include <set>

#include "effects/effect_table.h"
#include "effects/random.h"
#include "image/error.h"
#include "image/imagefile.h"

namespace lumora {
namespace {

constexpr const char* kUsage =
    "usage: lumora-fx --list\n"
    "       lumora-fx [-e ID]... [--seed N] [--quality Q] INPUT OUTPUT\n"
    "       lumora-fx [-e ID]... [--seed N] [--quality Q] -o DIR INPUT...\n"
    "\n"
    "Loads each INPUT (.bmp, .jpg, .jpeg), applies the effects in the order given and\n"
    "saves by the output's extension (JPEG at quality Q, default 90).\n"
    "  --list       print every effect as ID<TAB>caption\n"
    "  -e ID        apply effect ID (repeatable; see --list)\n"
    "  --seed N     use N instead of the clock wherever an effect reseeds its random draws\n"
    "  --quality Q  JPEG quality 1..100\n"
    "  -o DIR       batch mode: write each result to DIR under the input's file name\n";

struct Options {
    std::vector<const EffectEntry*> effects;
    std::optional<uint32_t> seed;
    int quality = 90;
    std::optional<std::string> outDir;
    std::vector<std::string> files;
};

bool ParseInt(const std::string& text, long long min, long long max, long long& value) {
    const char* first = text.data();
    const char* last = first + text.size();
    auto [ptr, ec] = std::from_chars(first, last, value);
    return ec == std::errc() && ptr == last && value >= min && value <= max;
}

int Usage(std::ostream& err, const std::string& problem) {
    err << "lumora-fx: " << problem << "\n" << kUsage;
    return 2;
}

std::string BaseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The same file on disk (through links or other spellings of the path).
bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa {}, sb {};
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// One file through the whole chain; reports its own error. True on success.
bool Process(const Options& options, const std::string& input, const std::string& output,
             const std::vector<std::string>& inputs, std::ostream& err) {
    for (const std::string& in : inputs) {
        if (SameFile(in, output)) {
            err << "lumora-fx: " << output << ": will not overwrite an input file\n";
            return false;
        }
    }
    if (KindOfFile(output) == ImageFileKind::Other) {
        err << "lumora-fx: " << output << ": この形式では保存できません[ "
            << UpperExtension(output) << " ]\n";
        return false;
    }
    const std::string* stage = &input;
    try {
        TNkDIB image = LoadImageFile(input);
        for (const EffectEntry* effect : options.effects) effect->run(image);
        stage = &output;
        SaveImageFile(image, output, options.quality);
    } catch (const UnsupportedExtension& e) {
        err << "lumora-fx: " << *stage << ": " << e.what() << "\n";
        return false;
    } catch (const std::bad_alloc&) {
        err << "lumora-fx: " << *stage << ": メモリが不足しています\n";
        return false;
    } catch (const std::exception& e) {
        err << "lumora-fx: " << *stage << ": " << e.what() << "\n";
        return false;
    }
    return true;
}

}  // namespace

int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    Options options;
    bool list = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&](const char* what) -> const std::string* {
            if (i + 1 >= args.size()) return nullptr;
            (void)what;
            return &args[++i];
        };
        if (a == "--help" || a == "-h") {
            out << kUsage;
            return 0;
        } else if (a == "--list") {
            list = true;
        } else if (a == "-e") {
            const std::string* id = value("-e");
            if (!id) return Usage(err, "-e needs an effect ID");
            const EffectEntry* effect = FindEffect(*id);
            if (!effect) return Usage(err, "unknown effect '" + *id + "' (see --list)");
            options.effects.push_back(effect);
        } else if (a == "--seed") {
            const std::string* n = value("--seed");
            long long seed = 0;
            if (!n || !ParseInt(*n, 0, UINT32_MAX, seed)) {
                return Usage(err, "--seed needs a whole number 0..4294967295");
            }
            options.seed = static_cast<uint32_t>(seed);
        } else if (a == "--quality") {
            const std::string* q = value("--quality");
            long long quality = 0;
            if (!q || !ParseInt(*q, 1, 100, quality)) {
                return Usage(err, "--quality needs a whole number 1..100");
            }
            options.quality = static_cast<int>(quality);
        } else if (a == "-o") {
            const std::string* dir = value("-o");
            if (!dir) return Usage(err, "-o needs a folder");
            options.outDir = *dir;
        } else if (a == "--") {
            options.files.insert(options.files.end(), args.begin() + i + 1, args.end());
            break;
        } else if (a.size() > 1 && a[0] == '-') {
            return Usage(err, "unknown option '" + a + "'");
        } else {
            options.files.push_back(a);
        }
    }

    if (list) {
        for (const EffectEntry& e : EffectTable()) out << e.id << '\t' << e.caption << '\n';
        return 0;
    }
    SetFixedRandomizeSeed(options.seed);

    if (options.outDir) {
        if (options.files.empty()) return Usage(err, "no input files");
        struct stat st {};
        if (::stat(options.outDir->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            err << "lumora-fx: " << *options.outDir << ": not a folder\n";
            return 1;
        }
        bool failed = false;
        const size_t n = options.files.size();
        std::set<std::string> written;
        for (size_t i = 0; i < n; ++i) {
            const std::string& input = options.files[i];
            std::string output = *options.outDir;
            if (output.back() != '/') output += '/';
            output += BaseName(input);
            err << "[" << (i + 1) << "/" << n << "] " << input << " -> " << output << "\n";
            // Two inputs of the same name from different folders would overwrite each other's result.
            if (!written.insert(output).second) {
                err << "lumora-fx: " << input << ": " << output
                    << " is already the result of an earlier input\n";
                failed = true;
                continue;
            }
            if (!Process(options, input, output, options.files, err)) failed = true;
        }
        return failed ? 1 : 0;
    }

    if (options.files.size() != 2) return Usage(err, "expected INPUT and OUTPUT");
    return Process(options, options.files[0], options.files[1], {options.files[0]}, err) ? 0 : 1;
}

}  // namespace lumora
