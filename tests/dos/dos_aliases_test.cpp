// 8.3 aliases of host names that are no 8.3 name: what the pocket computer
// sees, and that a directory never runs out of them.

#include "platform/dos/dos_aliases.h"
#include "platform/dos/dos_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>

namespace {

// Programs on the pocket computer store these names: a change of any of
// them is a change that users see.
TEST(DosAliases, WhatThePocketComputerSees)
{
    struct Case {
        std::string host;
        unsigned attempt;
        std::string alias;
    };
    const Case cases[] = {
        {"letter to bob.txt", 0, "LET~C7QW.TXT"},    // four hash characters, three of prefix
        {"letter to bob.txt", 1, "LET~PZHL.TXT"},
        {"letter to bob.txt", 8, "LE~D617V.TXT"},    // five hash characters, two of prefix
        {"letter to bob.txt", 24, "~OODAR3X.TXT"},   // seven hash characters, no prefix
        {"letter to bob.txt", 1000, "~QUAMUTP.TXT"},
        {"data.tar.gz", 0, "DAT~BDH6.GZ"},           // the last extension; the dot of the base dropped
        {"README.markdown", 0, "REA~JEXP.MAR"},
        {"My Programs", 0, "MYP~3Y67"},              // no extension
        {"Prog.Bas", 0, "PRO~E6SM.BAS"},             // the case twin of PROG.BAS
        {".bashrc", 0, "BAS~TSXB"},                  // a leading dot separates no extension
        {"...profile.d", 0, "PRO~H471.D"},
        {"a+b=c;d[1].c", 0, "ABC~9MQG.C"},           // bytes DOS refuses dropped
        {"bad\xFF name.txt", 0, "BAD~VEM6.TXT"},     // a byte that is no UTF-8 dropped
        {"😀😀", 0, "~7LZV"},                        // nothing in code page 932
        {"😀.txt", 0, "~I5D3.TXT"},
        {"😀.😀", 0, "~SKFB"},                       // nothing left of the extension
        {"ab表計算", 0, "AB~U3X6"},                  // 表 would not fit whole
        {"a表計算", 0, "A\x95\x5C~ORLT"},            // 表 (trail byte 5Ch) fits
        {"x.ab表", 0, "X~FOFI.AB"},                  // nor in the extension
        {"x.a表計", 0, "X~BAT5.A\x95\x5C"},
        {"ガイド一覧.TXT", 0, "\x83K~JPNW.TXT"},
        {"カ\u3099イト\u3099一覧.TXT", 0, "\x83K~RN8Z.TXT"}, // decomposed: the same prefix, its own hash
        {"〜wave.txt", 0, "\x81`W~PBC4.TXT"},         // WAVE DASH as code page 932 has it
        {"ｶﾀｶﾅｶﾀｶﾅ.ﾃｷｽﾄ", 0, "\xB6\xC0\xB6~4MGV.\xC3\xB7\xBD"}, // one byte each
    };
    for (const Case& c : cases) {
        std::string alias = dos_alias(c.host, c.attempt);
        EXPECT_EQ(alias, c.alias) << c.host << " attempt " << c.attempt;
        EXPECT_TRUE(valid_short_name(alias)) << alias;
        EXPECT_EQ(dos_upper(alias), alias);
    }
}

TEST(DosAliases, AttemptsOfOneNameNeverRepeat)
{
    std::set<std::string> seen;
    for (unsigned attempt = 0; attempt < 1000; ++attempt) {
        std::string alias = dos_alias("letter to bob.txt", attempt);
        EXPECT_TRUE(valid_short_name(alias)) << alias;
        EXPECT_NE(alias.find('~'), std::string::npos) << alias;
        EXPECT_TRUE(seen.insert(alias).second) << "attempt " << attempt << " repeats " << alias;
    }
}

// As a listing gives them out: each name in turn takes the first of its
// attempts that no earlier name holds.
TEST(DosAliases, AHundredThousandNamesWithOnePrefixAndExtension)
{
    std::set<std::string> taken;
    unsigned most_attempts = 0;
    char name[32];
    for (int i = 0; i < 100000; ++i) {
        std::snprintf(name, sizeof name, "photo %06d.jpeg", i);
        unsigned attempt = 0;
        while (!taken.insert(dos_alias(name, attempt)).second)
            ++attempt;
        most_attempts = std::max(most_attempts, attempt);
    }
    EXPECT_EQ(taken.size(), 100000u);
    EXPECT_LT(most_attempts, 24u); // found before the longest hashes
}

} // namespace
