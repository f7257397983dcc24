// SPDX-License-Identifier: MIT
// lumora-fx's command line: the GNU option forms, usage errors, effect names, --help
// and its manual page.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "cli/cli_support.h"
#include "cli/options.h"

namespace lumora {
namespace {

using test::CliResult;
using test::Lines;
using test::RunFx;

// Checks how argument lists become options and how mistakes in them reach the user. The first two
// tests feed ParseCommandLine directly and flatten its result with Describe, so a table row is
// just arguments and a string. The usage-error test goes through RunFx instead, since exit status,
// the two streams and the complaints about missing files come from running the whole command. The
// last two hold the help text to its other forms: what --help prints, and the manual page, which
// is stripped of its markup and then searched for the options HelpText lists.
constexpr const char* kTryHelp = "Try 'lumora-fx --help' for more information.";

// What a parse gave, in one comparable line; "!" and the problem for a usage error.
std::string Describe(const CommandLine& c) {
    // A problem hides whatever options were read before it, so an error row needs no more than the
    // message: "-qx" gives "! unknown option '-x'" with no trace of the q.
    if (!c.problem.empty()) return "! " + c.problem;
    const Options& o = c.options;
    std::string d;
    // The separating space goes in front of a part, and only when something is already there, so
    // the result has no leading or trailing blank to spoil an exact comparison.
    auto add = [&](const std::string& part) { d += (d.empty() ? "" : " ") + part; };
    // Parts come out in the fixed order of these statements, not in command-line order: "-j2 -o
    // out a" reads "o=out j=2 [a]". Within effects and within files the given order is kept, and
    // the tests rely on that.
    for (const EffectEntry* e : o.effects) add(std::string("e=") + e->id);
    if (o.outDir) add("o=" + *o.outDir);
    if (o.jobs) add("j=" + std::to_string(*o.jobs));
    // Quality is a plain number, not an optional, so 90 stands for "left alone" here. A row that
    // passed 90 explicitly would look the same as one that did not; the rows use 0 and 100
    // instead.
    if (o.quality != 90) add("Q=" + std::to_string(o.quality));
    if (o.seed) add("seed=" + std::to_string(*o.seed));
    // The enumerator's number is printed, F=1 for jpeg and F=2 for png, so reordering ImageFormat
    // changes the strings expected below.
    if (o.format) add("F=" + std::to_string(static_cast<int>(*o.format)));
    if (o.quiet) add("q");
    if (o.verbose) add("v");
    if (o.list) add("list");
    if (o.help) add("help");
    if (o.version) add("version");
    for (const std::string& f : o.files) add("[" + f + "]");
    return d;
}

TEST(CliOptions, GnuFormsAndTheirErrors) {
    struct Case {
        std::vector<std::string> args;
        std::string expected;
    };
    // Repeating an option that holds one value keeps the last, as "--jobs=4 --jo 5" gives j=5,
    // while repeated effects add up in order. Number ranges are tried on both sides of their edge:
    // seed 4294967295 passes and 4294967296 is refused. A missing value is reported under the
    // spelling used, '-j' or '--jobs', but a value out of range is reported under the long name.
    const std::vector<Case> cases = {
        // Short, long with "=" or a separate value, bundled, abbreviated.
        {{"-e", "sepia", "a", "b"}, "e=sepia [a] [b]"},
        {{"-esepia", "a", "b"}, "e=sepia [a] [b]"},
        {{"--effect=sepia", "a", "b"}, "e=sepia [a] [b]"},
        {{"--effect", "sepia", "a", "b"}, "e=sepia [a] [b]"},
        {{"--eff=sepia", "--e", "tv", "a", "b"}, "e=sepia e=tv [a] [b]"},
        {{"-j2", "-o", "out", "a"}, "o=out j=2 [a]"},
        {{"-qj2", "--output=out", "a"}, "o=out j=2 q [a]"},
        {{"-qvj", "3", "--out", "out", "a"}, "o=out j=3 q v [a]"},
        {{"--jobs=4", "--jo", "5", "-o", "x", "a"}, "o=x j=5 [a]"},
        {{"--quality=0", "--qual", "100", "a", "b"}, "Q=100 [a] [b]"},
        {{"--quality", "0", "a", "b"}, "Q=0 [a] [b]"},
        {{"--seed=4294967295", "--format", "jpeg", "-", "-"}, "seed=4294967295 F=1 [-] [-]"},
        {{"--for=png", "--quiet", "--verbose", "-", "-"}, "F=2 q v [-] [-]"},
        {{"--list"}, "list"},
        {{"--li"}, "list"},
        // Options after files, "--" ends them, "-" alone is a file.
        {{"a", "-q", "b", "-v"}, "q v [a] [b]"},
        {{"-q", "--", "-v", "--list", "-"}, "q [-v] [--list] [-]"},
        {{"-", "--", "-"}, "[-] [-]"},
        // --help and --version win over whatever follows.
        {{"-h", "--bogus"}, "help"},
        {{"--he"}, "help"},
        {{"--version", "-x"}, "version"},
        // American spelling of an ID.
        {{"-e", "watercolor", "--effect=watercolour", "a", "b"},
         "e=watercolour e=watercolour [a] [b]"},
        // Usage errors: one line each.
        {{"--bogus", "a", "b"}, "! unknown option '--bogus'"},
        {{"--bogus=1"}, "! unknown option '--bogus'"},
        {{"--=1"}, "! unknown option '--'"},
        {{"-x"}, "! unknown option '-x'"},
        {{"-qx"}, "! unknown option '-x'"},
        {{"--ver"}, "! option '--ver' is ambiguous: '--verbose' or '--version'"},
        {{"--q", "a", "b"}, "! option '--q' is ambiguous: '--quality' or '--quiet'"},
        {{"-j"}, "! option '-j' needs a value (N)"},
        {{"-qj"}, "! option '-j' needs a value (N)"},
        {{"--jobs"}, "! option '--jobs' needs a value (N)"},
        {{"a", "b", "--quality"}, "! option '--quality' needs a value (Q)"},
        {{"-e"}, "! option '-e' needs a value (ID)"},
        {{"--quiet=1"}, "! option '--quiet' takes no value"},
        {{"--verb=yes"}, "! option '--verbose' takes no value"},
        {{"-j0", "-o", "x", "a"}, "! --jobs needs a whole number 1..256, not '0'"},
        {{"--jobs=two"}, "! --jobs needs a whole number 1..256, not 'two'"},
        {{"-j", ""}, "! --jobs needs a whole number 1..256, not ''"},
        {{"--quality=101"}, "! --quality needs a whole number 0..100, not '101'"},
        {{"--quality", "9x"}, "! --quality needs a whole number 0..100, not '9x'"},
        {{"--quality=-1"}, "! --quality needs a whole number 0..100, not '-1'"},
        {{"--seed", "-1"}, "! --seed needs a whole number 0..4294967295, not '-1'"},
        {{"--seed=4294967296"}, "! --seed needs a whole number 0..4294967295, not '4294967296'"},
        {{"--format=gif"}, "! --format needs one of " + FormatWords() + ", not 'gif'"},
        {{"-o", ""}, "! --output needs a folder name"},
        // Effects: a suggestion when one is close.
        {{"-e", "sephia"}, "! unknown effect 'sephia'; did you mean 'sepia'?"},
        {{"-e", "spia"}, "! unknown effect 'spia'; did you mean 'sepia'?"},
        {{"-e", "negaitve"}, "! unknown effect 'negaitve'; did you mean 'negative'?"},
        {{"-e", "watercolr"}, "! unknown effect 'watercolr'; did you mean 'watercolour'?"},
        {{"-e", "blur"}, "! unknown effect 'blur'; did you mean 'blur-strong' or 'blur-weak'?"},
        {{"-e", "red"}, "! unknown effect 'red'; did you mean 'red-up' or 'red-down'?"},
        {{"-e", "print"}, "! unknown effect 'print'; did you mean 'print1' or 'print2'?"},
        {{"-e", "Sepia"}, "! unknown effect 'Sepia'; did you mean 'sepia'?"},
        {{"-e", "gaussian"}, "! unknown effect 'gaussian' (see --list)"},
        {{"-e", ""}, "! unknown effect '' (see --list)"},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const std::string& a : c.args) joined += a + " ";
        // The arguments are the only thing that identifies a failing row, as the rows have no
        // names.
        SCOPED_TRACE(joined);
        EXPECT_EQ(Describe(ParseCommandLine(c.args)), c.expected);
    }
}

// The parser's state does not leak from one run into the next (the tests and the
// program's workers run it many times in one process).
TEST(CliOptions, EachRunStartsAfresh) {
    // The order of these calls matters. The first two stop with an error inside a bundle of short
    // options, where a half-read bundle could be left behind; the third must then show v alone,
    // without the q of the earlier runs.
    EXPECT_EQ(Describe(ParseCommandLine({"-qj"})), "! option '-j' needs a value (N)");
    EXPECT_EQ(Describe(ParseCommandLine({"-qvx"})), "! unknown option '-x'");
    EXPECT_EQ(Describe(ParseCommandLine({"-v", "a", "b"})), "v [a] [b]");
    // "--" ends option reading for this run, and the runs after it must begin with that switched
    // off again.
    EXPECT_EQ(Describe(ParseCommandLine({"--", "a"})), "[a]");
    EXPECT_EQ(Describe(ParseCommandLine({"a"})), "[a]");
    // No arguments at all is not a parse problem. The complaint about missing files comes later,
    // as the empty row of the next test shows.
    EXPECT_EQ(Describe(ParseCommandLine({})), "");
}

// Every usage error: exit 2, nothing on standard output, one line saying what is wrong
// and one pointing at --help; never the whole help.
TEST(CliOptions, UsageErrorIsOneLineAndAPointerToHelp) {
    struct Case {
        std::vector<std::string> args;
        std::string problem;
    };
    // The rows mix two stages: options that do not parse, and options that parse but do not fit
    // together or lack files. Both must end in the same two-line form.
    const std::vector<Case> cases = {
        {{"--bogus", "a.bmp", "b.bmp"}, "unknown option '--bogus'"},
        {{"-e", "sephia", "a.bmp", "b.bmp"}, "unknown effect 'sephia'; did you mean 'sepia'?"},
        {{}, "missing INPUT and OUTPUT"},
        {{"a.bmp"}, "missing OUTPUT after 'a.bmp'"},
        {{"a.bmp", "b.bmp", "c.bmp"},
         "too many files for INPUT OUTPUT (-o DIR takes several inputs)"},
        {{"-o", "."}, "no input files"},
        {{"--format", "gif", "a.bmp", "-"}, "--format needs one of " + FormatWords() + ", not 'gif'"},
        {{"--format", "png", "a.bmp", "b.bmp"},
         "--format is for - as OUTPUT or with -o; a named OUTPUT takes its extension's format"},
        {{"-o", ".", "-"}, "- (standard input) is for single files, not with -o"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.problem);
        const CliResult r = RunFx(c.args);
        EXPECT_EQ(r.status, 2);
        // The whole of standard error is compared, so an extra line, or the help text itself,
        // fails the row.
        EXPECT_EQ(r.err, "lumora-fx: " + c.problem + "\n" + kTryHelp + "\n");
        EXPECT_TRUE(r.out.empty());
    }
}

TEST(CliOptions, HelpFitsEightyColumnsAndNamesEveryOption) {
    const CliResult r = RunFx({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.err.empty());
    EXPECT_EQ(r.out, HelpText());
    // The length counts bytes, which equals columns as long as the help text is plain ASCII.
    for (const std::string& line : Lines(r.out)) EXPECT_LE(line.size(), 80u) << line;
    for (const char* option :
         {"-e, --effect=ID", "-o, --output=DIR", "-j, --jobs=N", "--quality=Q", "--seed=N",
          "--format=F", "-q, --quiet", "-v, --verbose", "--list", "-h, --help", "--version"}) {
        EXPECT_NE(r.out.find(option), std::string::npos) << option;
    }
}

// The manual page documents the options that --help lists, no more and no fewer, each
// headed as --help writes it ("-e, --effect=ID").
TEST(CliOptions, ManualPageMatchesHelp) {
    std::ifstream file(LUMORA_SOURCE_DIR "/docs/man/lumora-fx.1");
    ASSERT_TRUE(file) << "docs/man/lumora-fx.1";
    const std::string page{std::istreambuf_iterator<char>(file), {}};
    // Without font changes, and "\\-" read as "-".
    std::string man;
    // A font change such as "\fB" is three characters: i moves on by two here and by one in the
    // loop header. The escaped hyphen is two characters and leaves one "-". Thus "\fB\-\-list\fR"
    // becomes "--list", the form in which HelpText writes it.
    for (size_t i = 0; i < page.size(); ++i) {
        if (page.compare(i, 2, "\\f") == 0 && i + 2 < page.size()) {
            i += 2;
        } else if (page.compare(i, 2, "\\-") == 0) {
            man += '-';
            ++i;
        } else {
            man += page[i];
        }
    }

    const std::string help = HelpText();
    size_t rows = 0;
    for (const std::string& line : Lines(help)) {
        // An option row starts with two spaces and a dash, or with six spaces and two dashes when
        // there is no short form. Other lines, such as wrapped descriptions, are passed over; a
        // change to this indentation in the help must be made here too.
        if (line.rfind("  -", 0) != 0 && line.rfind("      --", 0) != 0) continue;
        const size_t start = line.find('-');
        // The heading runs from the first dash to the next double space, so the single space in
        // "-e, --effect=ID" stays inside it. With no double space the count becomes huge and
        // substr simply takes the rest of the line.
        const std::string head = line.substr(start, line.find("  ", start) - start);
        // Newlines on both sides make the heading fill its line right after a .TP, so a mention in
        // running text does not count.
        EXPECT_NE(man.find("\n.TP\n" + head + "\n"), std::string::npos) << head;
        ++rows;
    }
    // Without this, a help layout that matched neither prefix would leave the loop with nothing to
    // check and the test would pass.
    EXPECT_GT(rows, 0u);

    // The name stops at the first character that is neither a lower-case letter nor a hyphen, so
    // "--effect=ID" yields "effect". The set drops repeats.
    const std::regex longOption("--([a-z][a-z-]*)");
    auto longOptions = [&](const std::string& text) {
        std::set<std::string> found;
        for (std::sregex_iterator it(text.begin(), text.end(), longOption), end; it != end; ++it) {
            found.insert((*it)[1]);
        }
        return found;
    };
    const std::set<std::string> inHelp = longOptions(help), inMan = longOptions(man);
    // The page must hold each option's full name; an abbreviation in the page does not satisfy
    // this direction.
    for (const std::string& option : inHelp) EXPECT_TRUE(inMan.count(option)) << "--" << option;
    // The page may shorten an option as the parser allows ("--qual").
    for (const std::string& option : inMan) {
        // The prefix test runs from the help's name to the page's word: "quality" starts with
        // "qual", so "--qual" passes, while a longer or unrelated word fails.
        EXPECT_TRUE(std::any_of(inHelp.begin(), inHelp.end(),
                                [&](const std::string& h) { return h.starts_with(option); }))
            << "--" << option;
    }
}

}  // namespace
}  // namespace lumora
