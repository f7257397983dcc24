// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "app/qt_print.h"

#include "app/app_text.h"

namespace lumora::app {
namespace {

// Checks the window's text rules as tables of input and expected result: the quality answer, the
// program title, the error box's full stop and the name offered for saving. Inputs go through
// QString::fromUtf8, so the Japanese and full-width rows reach the functions as real characters.
TEST(QualityAnswer, ReadsTheIntegerRuleAndClamps) {
    struct Case {
        const char* answer;
        int quality;
    };
    // An unreadable answer gives 90, while a readable one is clamped. So 2147483647 gives 100, but
    // 2147483648 no longer fits 32 bits and gives 90. Leading zeros do not change the base: 0050
    // is decimal 50, and $0032 is hex for the same number.
    const Case cases[] = {
        {"75", 75},           {"90", 90},         {"abc", 90},       {"", 90},
        {"   ", 90},          {"0", 1},           {" 50", 50},       {"  +7", 7},
        {"50 ", 90},          {"5 0", 90},        {"\t50", 90},      {"-5", 1},
        {"300", 100},         {"101", 100},       {"100", 100},      {"1", 1},
        {"$1F", 31},          {"x10", 16},        {"X10", 16},       {"0x0a", 10},
        {"0X64", 100},        {"$", 90},          {"0x", 90},        {"-$10", 90},
        {"+", 90},            {"1e2", 90},        {"５０", 90},      {"2147483647", 100},
        {"2147483648", 90},   {"-2147483648", 1}, {"-2147483649", 90}, {"$7FFFFFFF", 100},
        {"$80000000", 90},    {"0050", 50},       {"$0032", 50},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QualityFromAnswer(QString::fromUtf8(c.answer)), c.quality) << '"' << c.answer << '"';
    }
}

// The folder goes first, then all from the first dot, so ".hidden" leaves nothing. "LUMORA.EXE"
// shows that the later letters become small.
TEST(ApplicationTitle, FileNameCutAtFirstDotWithCapitalFirstLetter) {
    const char* cases[][2] = {
        {"/usr/bin/lumora", "Lumora"},
        {"lumora", "Lumora"},
        {"LUMORA.EXE", "Lumora"},
        {"./build/my.prog.bin", "My"},
        {"/opt/x/.hidden", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ApplicationTitleFromPath(QString::fromUtf8(c[0])), QString::fromUtf8(c[1])) << c[0];
    }
}

TEST(ErrorBoxText, AppendsAFullStopUnlessTheLastCharacterIsOneOrSortsBelow) {
    const char* cases[][2] = {
        {"JPEG エラー #42", "JPEG エラー #42."},
        {"ファイル a.bmp は開けません", "ファイル a.bmp は開けません."},
        {"already.", "already."},
        {"ends in blank ", "ends in blank "},
        {"ends in comma,", "ends in comma,"},   // ',' sorts below '.'
        {"ends in slash/", "ends in slash/."},  // '/' sorts above '.'
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ErrorBoxText(QString::fromUtf8(c[0])), QString::fromUtf8(c[1])) << c[0];
    }
}

// Only a dot in the last path part counts: the one in "/pics.d/cat" belongs to the folder and
// stays.
TEST(WithoutExtension, DropsTheLastExtensionButKeepsFolders) {
    const char* cases[][2] = {
        {"/pics/cat.jpg", "/pics/cat"},
        {"/pics/cat.tar.gz", "/pics/cat.tar"},
        {"/pics.d/cat", "/pics.d/cat"},
        {"NoName", "NoName"},
        {"", ""},
        {"/写真/猫.JPEG", "/写真/猫"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WithoutExtension(QString::fromUtf8(c[0])), QString::fromUtf8(c[1])) << c[0];
    }
}

}  // namespace
}  // namespace lumora::app
