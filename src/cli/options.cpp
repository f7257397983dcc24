// SPDX-License-Identifier: MIT
#include "cli/options.h"

#include <getopt.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

#include "cli/signals.h"

namespace lumora {
namespace {

// Keys of the options without a short letter (above every character).
enum LongOnly : int {
    // HelpText, Spelling and ParseCommandLine compare keys with 256 to tell whether an option has
    // a short letter, so the first key must not go below it. The others count up from here, to 263
    // for kLossless.
    kFormat = 256,
    kQuality,
    kSeed,
    kList,
    kVersion,
    kStrict,
    kStrip,
    kLossless,
};

// Adding an option: a row here, a field in Options and a case in ParseCommandLine.
struct OptionRow {
    const char* name;  // the long name, without "--"
    int hasArg;        // no_argument or required_argument
    int key;           // the short letter, or a LongOnly key
    // A row with required_argument needs a name here, since GetoptProblem adds it to the message
    // about a missing value without a null test.
    const char* arg;   // the argument's name in the help; nullptr for none
    const char* help;  // the help text; "\n" starts a continued line
};

// The order of the rows is the order in the help and in the list of matches for an ambiguous name.
constexpr OptionRow kOptions[] = {
    {"effect", required_argument, 'e', "ID",
     "apply effect ID (repeatable, in the order given;\nsee --list)"},
    {"output", required_argument, 'o', "DIR", "batch mode: write each result into folder DIR"},
    {"format", required_argument, kFormat, "F",
     "the format of OUTPUT -, or of every result with\n-o: an extension above without its dot"},
    {"quality", required_argument, kQuality, "Q",
     "JPEG and lossy WebP quality 0..100 (0 is the\nlowest, as 1; default 90)"},
    {"lossless", no_argument, kLossless, nullptr,
     "WebP results lossless (--quality then sets how\nhard it compresses)"},
    {"strip", no_argument, kStrip, nullptr,
     "write no metadata: no colour profile, EXIF (with\nany GPS position) or XMP"},
    {"seed", required_argument, kSeed, "N",
     "use N instead of the clock wherever an effect\nreseeds its random draws"},
    {"jobs", required_argument, 'j', "N",
     "batch mode: work on N files at once (default:\nthe usable cores)"},
    {"quiet", no_argument, 'q', nullptr, "no progress display"},
    {"verbose", no_argument, 'v', nullptr, "a line for each file: [2/7] a.jpg -> out/a.jpg"},
    {"strict", no_argument, kStrict, nullptr,
     "a file with damaged data (a warning) fails:\nnothing is written for it"},
    {"list", no_argument, kList, nullptr, "print every effect as ID<TAB>caption"},
    {"help", no_argument, 'h', nullptr, "print this help"},
    {"version", no_argument, kVersion, nullptr, "print the version"},
};

// HelpText replaces the two %...% marks without checking that it found them; take one out and the
// replace throws.
constexpr const char* kHelpHead =
    "Usage: lumora-fx [OPTION]... INPUT OUTPUT\n"
    "  or:  lumora-fx [OPTION]... -o DIR INPUT...\n"
    "  or:  lumora-fx --list | --help | --version\n"
    "Apply the effects of the Lumora window to picture files, in the order given.\n"
    "\n"
    "Each INPUT is read by its content: %NAMES%.\n"
    "OUTPUT is saved in the format of its extension:\n"
    "  %EXTENSIONS%.\n"
    "INPUT - reads standard input; OUTPUT - writes standard output, in the --format\n"
    "given or else in the input's own format. With -o each result goes into DIR\n"
    "under the input's name.\n"
    "Put -- before file names that begin with '-'.\n"
    "\n";

constexpr const char* kHelpTail =
    "\n"
    "JPEG, PNG and WebP results keep the input's colour profile, EXIF (date, camera,\n"
    "any GPS position) and XMP, with orientation and size made true for the result\n"
    "and no old thumbnail; --strip writes none of it, and BMP results carry none.\n"
    "\n"
    "A per-file line appears only with --verbose; errors and warnings always print.\n"
    "The progress line shows on a terminal unless --quiet.\n"
    "LUMORA_THREADS=N caps the cores used.\n"
    "\n"
    "Exit status: 0 all files done, 1 a file failed (the others still run),\n"
    "2 usage error.\n";

// Gives nullptr for a key in no row, which is how GetoptProblem tells an unknown option from one
// used wrongly.
const OptionRow* RowOfKey(int key) {
    for (const OptionRow& row : kOptions) {
        if (row.key == key) return &row;
    }
    return nullptr;
}

// The option as the user most likely wrote it, for messages.
std::string Spelling(const OptionRow& row, bool typedLong) {
    // A key from 256 up has no letter to show, so the long name is used however the option was
    // typed.
    if (typedLong || row.key >= 256) return std::string("--") + row.name;
    return std::string("-") + char(row.key);
}

bool ParseWhole(const char* text, long long min, long long max, long long& value) {
    const char* last = text + std::strlen(text);
    auto [ptr, ec] = std::from_chars(text, last, value);
    // The whole text must be the number: "90x" stops before the end, and from_chars takes neither
    // leading spaces nor "+". A number out of range, such as 150 for 0..100, is still left in
    // `value`, so callers must heed the result.
    return ec == std::errc() && ptr == last && ptr != text && value >= min && value <= max;
}

std::string Quoted(std::string_view text) {
    std::string quoted(1, '\'');
    quoted.append(text);
    return quoted += '\'';
}

std::string OrList(const std::vector<std::string>& words) {
    std::string list;
    for (size_t i = 0; i < words.size(); ++i) {
        // Three words give 'a', 'b' or 'c'; one word stands alone in its quotes.
        if (i > 0) list += i + 1 == words.size() ? " or " : ", ";
        list += Quoted(words[i]);
    }
    return list;
}

// The line for a getopt error ('?' or ':'); `element` is the argument it stopped at.
std::string GetoptProblem(int result, int optopt, const std::string& element) {
    const bool typedLong = element.rfind("--", 0) == 0;
    const OptionRow* row = RowOfKey(optopt);
    if (result == ':' && row) {
        return "option " + Quoted(Spelling(*row, typedLong)) + " needs a value (" + row->arg + ")";
    }
    // A known long option that is not short of a value got one it does not take, as in --quiet=1.
    if (row && typedLong) return "option " + Quoted(Spelling(*row, true)) + " takes no value";
    if (optopt != 0 && !typedLong)
        return "unknown option " + Quoted(std::string("-") + char(optopt));
    // An unknown or ambiguous long option.
    const std::string name = element.substr(2, element.find('=') - 2);
    // getopt does not say which names an ambiguous prefix fits, so they are gathered again here:
    // "--s" gives '--strip', '--seed' or '--strict'.
    std::vector<std::string> matches;
    for (const OptionRow& r : kOptions) {
        if (std::string_view(r.name).starts_with(name))
            matches.push_back(std::string("--") + r.name);
    }
    // An empty name, as in "--=x", begins every row and would list the whole table.
    if (matches.size() > 1 && !name.empty())
        return "option " + Quoted("--" + name) + " is ambiguous: " + OrList(matches);
    return "unknown option " + Quoted("--" + name);
}

// Edit distance with adjacent swaps counted as one step.
size_t Distance(std::string_view a, std::string_view b) {
    // d[i][j] is the cost of turning the first i letters of a into the first j of b. The extra row
    // and column stand for the empty text.
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    // Turning i letters into nothing takes i deletions, and nothing into j letters takes j
    // insertions.
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        for (size_t j = 1; j <= b.size(); ++j) {
            // The cheapest of a deletion, an insertion and a replacement; the comparison adds 0
            // when the letters agree, else 1.
            d[i][j] = std::min(
                {d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                // Swapped neighbours cost 1 instead of two replacements: "bulr" is 1 away from
                // "blur".
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

// The American spelling of an ID ("watercolour" -> "watercolor").
std::string American(std::string_view id) {
    std::string text(id);
    // Each replacement makes the text one letter shorter, so the loop ends even with several
    // "colour" in one ID.
    for (size_t at; (at = text.find("colour")) != std::string::npos;) text.replace(at, 6, "color");
    return text;
}

std::string UnknownEffect(const std::string& name) {
    std::string line = "unknown effect " + Quoted(name);
    const std::vector<std::string> close = SuggestEffects(name);
    if (!close.empty()) return line + "; did you mean " + OrList(close) + "?";
    return line + " (see --list)";
}

}  // namespace

const EffectEntry* FindEffectByName(std::string_view name) {
    for (const EffectEntry& e : EffectTable()) {
        // The match is exact, capitals included; near misses are left to SuggestEffects.
        if (name == e.id || name == American(e.id)) return &e;
    }
    return nullptr;
}

std::vector<std::string> SuggestEffects(std::string_view name) {
    std::vector<std::string> begun;  // IDs that `name` begins ("blur" -> "blur-weak")
    std::vector<std::string> nearest;
    // Starts at the maximum so that the first ID within the allowed distance becomes the best.
    size_t best = std::numeric_limits<size_t>::max();
    // Closer than this is a slip of the keys, not another word.
    const size_t allowed = std::clamp<size_t>((name.size() + 2) / 3, 1, 3);
    for (const EffectEntry& e : EffectTable()) {
        // An empty name would begin every ID, so it is kept out.
        if (!name.empty() && std::string_view(e.id).starts_with(name)) begun.push_back(e.id);
        // The nearer of both spellings counts, so "color" costs a user nothing.
        const size_t d = std::min(Distance(name, e.id), Distance(name, American(e.id)));
        // The allowance grows with the name: 4 letters allow (4 + 2) / 3 = 2 steps, 10 letters
        // reach 4 and are held to 3. Equal distances pass on and are kept together.
        if (d > allowed || d > best) continue;
        // A strictly nearer ID drops all those found before it.
        if (d < best) nearest.clear();
        best = d;
        nearest.push_back(e.id);
    }
    // IDs that the name begins win over near spellings, however small the distance of those.
    return begun.empty() ? nearest : begun;
}

std::string HelpText() {
    // Option column as "  -e, --effect=ID" or "      --quality=Q", texts side by side.
    constexpr size_t kTextColumn = 21;
    // The formats are those of this build's codec table.
    std::string text = kHelpHead;
    std::string extensions = "." + FormatWords();
    // Puts a dot before each later word: ".bmp, jpg" becomes ".bmp, .jpg". The step of 3 passes
    // the text just put in; without it the same comma would be found forever.
    for (size_t at = 0; (at = extensions.find(", ", at)) != std::string::npos; at += 3) {
        extensions.replace(at, 2, ", .");
    }
    // 7 and 12 are the lengths of the marks, so they must change along with them.
    text.replace(text.find("%NAMES%"), 7, FormatNames());
    text.replace(text.find("%EXTENSIONS%"), 12, extensions);
    text += "Options:\n";
    for (const OptionRow& row : kOptions) {
        std::string head = row.key < 256 ? std::string("  -") + char(row.key) + ", --" : "      --";
        head += row.name;
        if (row.arg) head += std::string("=") + row.arg;
        // At least two spaces part option and text: "  -e, --effect=ID" has 17 columns and gets 4
        // to reach 21.
        head += std::string(head.size() + 2 <= kTextColumn ? kTextColumn - head.size() : 2, ' ');
        // From 20 columns on, two spaces overrun the text column, so the text starts on the next
        // line.
        if (head.size() > kTextColumn) head += "\n" + std::string(kTextColumn, ' ');
        std::string_view help = row.help;
        // One output line for each line of help, the option part only before the first. A row with
        // an empty help text would print nothing, not even its name.
        for (bool first = true; !help.empty(); first = false) {
            const size_t end = help.find('\n');
            text += (first ? head : std::string(kTextColumn, ' ')) +
                    std::string(help.substr(0, end)) + "\n";
            help = end == std::string_view::npos ? std::string_view() : help.substr(end + 1);
        }
    }
    return text + kHelpTail;
}

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
    // getopt_long permutes argv and keeps pointers into it between calls: its own
    // writable copy lives to the end of this function.
    std::vector<std::string> storage;
    storage.reserve(args.size() + 1);
    // getopt takes element 0 for the program's name and starts reading at 1.
    storage.push_back("lumora-fx");
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers are taken after the last string is added, as growing the vector could move the
    // strings.
    for (std::string& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);

    // "-": files come back in place as key 1, so options and files may mix in any order
    // whatever POSIXLY_CORRECT says; ":": a missing value is told apart from an unknown
    // option.
    std::string shorts = "-:";
    std::vector<option> longs;
    for (const OptionRow& row : kOptions) {
        if (row.key < 256) {
            // With the present table this builds "-:e:o:j:qvh"; a colon after a letter means it
            // takes a value.
            shorts += char(row.key);
            if (row.hasArg == required_argument) shorts += ':';
        }
        // The null flag pointer makes getopt_long return the key itself, so long and short forms
        // meet in the same case.
        longs.push_back({row.name, row.hasArg, nullptr, row.key});
    }
    // getopt_long finds the end of the table by this row of zeros.
    longs.push_back({nullptr, 0, nullptr, 0});

    CommandLine result;
    Options& o = result.options;
    const int argc = static_cast<int>(storage.size());
    // The parser keeps its place in globals: 0 starts it afresh (RunCli runs many times
    // in one process), and its own error texts stay off stderr.
    optind = 0;
    opterr = 0;
    for (int key;
         (key = getopt_long(argc, argv.data(), shorts.c_str(), longs.data(), nullptr)) != -1;) {
        // optarg is null for options without a value.
        const std::string value = optarg ? optarg : "";
        long long n = 0;
        switch (key) {
            case 1:
                o.files.push_back(value);
                break;
            case 'e':
                if (const EffectEntry* effect = FindEffectByName(value)) {
                    o.effects.push_back(effect);
                } else {
                    result.problem = UnknownEffect(value);
                }
                break;
            case 'o':
                // An empty value can come from "--output=".
                if (value.empty()) result.problem = "--output needs a folder name";
                o.outDir = value;
                break;
            case kFormat:
                if (!(o.format = FormatOfWord(value))) {
                    result.problem = "--format needs one of " + FormatWords() + ", not " + Quoted(value);
                }
                break;
            case kStrip: o.strip = true; break;
            case kLossless: o.lossless = true; break;
            case kQuality:
                if (!ParseWhole(value.c_str(), 0, 100, n)) {
                    result.problem = "--quality needs a whole number 0..100, not " + Quoted(value);
                }
                // After a failed parse this may store a bad number, but the check after the switch
                // returns before anything else is read.
                o.quality = static_cast<int>(n);
                break;
            case kSeed:
                // The upper bound is the largest 32-bit value, so the cast below loses nothing.
                if (!ParseWhole(value.c_str(), 0, UINT32_MAX, n)) {
                    result.problem =
                        "--seed needs a whole number 0..4294967295, not " + Quoted(value);
                }
                o.seed = static_cast<uint32_t>(n);
                break;
            case 'j':
                if (!ParseWhole(value.c_str(), 1, kMaxWorkerSlots, n)) {
                    result.problem = "--jobs needs a whole number 1.." +
                                     std::to_string(kMaxWorkerSlots) + ", not " + Quoted(value);
                }
                o.jobs = static_cast<int>(n);
                break;
            case 'q':
                o.quiet = true;
                break;
            case 'v':
                o.verbose = true;
                break;
            case kStrict:
                o.strict = true;
                break;
            case kList:
                // Unlike --help and --version this does not return, so a later mistake is still
                // reported.
                o.list = true;
                break;
            // As soon as they are met, whatever follows.
            case 'h':
                o.help = true;
                return result;
            case kVersion:
                o.version = true;
                return result;
            default:  // '?' or ':'
                result.problem = GetoptProblem(
                    key, optopt, optind > 0 && optind <= argc ? argv[optind - 1] : "");
                break;
        }
        // The first problem ends the reading; the options then hold only what came before it.
        if (!result.problem.empty()) return result;
    }
    // What follows "--" has not come through as key 1: in "a.jpg -- -b.png" the loop adds a.jpg
    // and this adds -b.png. optind fits storage as well as argv because the leading "-" in
    // `shorts` keeps getopt from reordering.
    o.files.insert(o.files.end(), storage.begin() + std::min(optind, argc), storage.end());
    return result;
}

}  // namespace lumora
