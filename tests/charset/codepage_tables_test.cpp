/* The Linux stand-in's character tables against the Win32 API, byte by
 * byte. Built into the win32 tests only: there the functions are the
 * system's (Wine's), and the tables are the ones compiled into the
 * stand-in, read through the stand-in's own rules (pages.h). The system's
 * own pair is checked through every character function the driver and its
 * tools call; every pair in the tables through the two steps the
 * conversions are made of. scripts/test-all runs the first suite under one
 * locale per pair of system pages. */
#include <windows.h>

#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <string>

#ifdef _WIN32
#include "pages.h"

namespace {

unsigned Through(UINT from, UINT to, unsigned char b) {
    char in = (char)b, out = 0;
    WCHAR wide = 0;
    if (MultiByteToWideChar(from, 0, &in, 1, &wide, 1) != 1) return 0x3F;
    if (WideCharToMultiByte(to, 0, &wide, 1, &out, 1, nullptr, nullptr) != 1) return 0x3F;
    return (unsigned char)out;
}

unsigned UnicodeOf(UINT page, unsigned char b) {
    char in = (char)b;
    WCHAR out = 0;
    if (MultiByteToWideChar(page, 0, &in, 1, &out, 1) != 1) return 0xFFFD;
    return out;
}

TEST(SystemCodePages, EveryCharacterFunctionMatchesTheTablesForEveryByte) {
    const unsigned oem = GetOEMCP(), ansi = GetACP();
    const StandInPage *a = StandInPageOf(ansi), *o = StandInPageOf(oem);
    ASSERT_TRUE(a && o) << "no tables for the system's pair " << oem << "," << ansi;
    unsigned char oem_to_ansi[256], ansi_to_oem[256];
    StandInPairTables(*o, *a, oem_to_ansi, ansi_to_oem);
    for (unsigned b = 0; b < 256; ++b) {
        SCOPED_TRACE(testing::Message() << oem << "," << ansi << " byte 0x" << std::hex << b);
        const bool lead = StandInLeadByte(*a, (unsigned char)b);  // no character alone
        char in = (char)b, out = 0;
        if (!lead) {
            OemToCharBuffA(&in, &out, 1);
            EXPECT_EQ(oem_to_ansi[b], (unsigned char)out) << "OemToCharBuffA";
            CharToOemBuffA(&in, &out, 1);
            EXPECT_EQ(ansi_to_oem[b], (unsigned char)out) << "CharToOemBuffA";
        }
        EXPECT_EQ(StandInCharOf(*o, (unsigned char)b), UnicodeOf(CP_OEMCP, (unsigned char)b)) << "OEM character";
        EXPECT_EQ(StandInCharOf(*a, (unsigned char)b), UnicodeOf(CP_ACP, (unsigned char)b)) << "ANSI character";
        const unsigned flags = StandInFlagsOf(*a, (unsigned char)b);
        EXPECT_EQ((flags & kCharAlpha) != 0, IsCharAlphaA((CHAR)b) != 0) << "IsCharAlphaA";
        EXPECT_EQ((flags & kCharAlphaNumeric) != 0, IsCharAlphaNumericA((CHAR)b) != 0) << "IsCharAlphaNumericA";
        EXPECT_EQ(lead, IsDBCSLeadByte((BYTE)b) != 0) << "IsDBCSLeadByte";
        if (b == 0) continue;
        const unsigned upper = StandInChangedByte(a->upper, a->upper_count, (unsigned char)b);
        const unsigned lower = StandInChangedByte(a->lower, a->lower_count, (unsigned char)b);
        EXPECT_EQ(upper, (uintptr_t)CharUpperA((LPSTR)(uintptr_t)b) & 0xFF) << "CharUpperA";
        EXPECT_EQ(lower, (uintptr_t)CharLowerA((LPSTR)(uintptr_t)b) & 0xFF) << "CharLowerA";
        if (lead) continue;
        // The text forms.
        char text[2] = {(char)b, 0}, conv[2] = {1, 1};
        OemToCharA(text, conv);
        EXPECT_EQ(oem_to_ansi[b], (unsigned char)conv[0]) << "OemToCharA";
        EXPECT_EQ(0, conv[1]);
        CharToOemA(text, conv);
        EXPECT_EQ(ansi_to_oem[b], (unsigned char)conv[0]) << "CharToOemA";
        char up[2] = {(char)b, 0}, low[2] = {(char)b, 0};
        CharUpperA(up);
        CharLowerA(low);
        EXPECT_EQ(upper, (unsigned char)up[0]) << "CharUpperA on a text";
        EXPECT_EQ(lower, (unsigned char)low[0]) << "CharLowerA on a text";
        EXPECT_EQ(text + 1, CharNextA(text)) << "CharNextA";
    }
}

/* Under a double-byte page, texts of two-byte characters convert as their
 * characters one by one (which the stand-in does, and a test compares with
 * it), CharNextA steps over a character whole, and the case functions
 * change exactly the characters the tables list. */
TEST(SystemCodePages, TwoByteTextsAreSteppedConvertedAndCasedAsTheTablesSay) {
    const StandInPage *a = StandInPageOf(GetACP());
    ASSERT_TRUE(a);
    if (a->kind != kPageDoubleByte) GTEST_SKIP() << "the system's ANSI page " << GetACP() << " is single-byte";
    // Every two-byte character of the page, one lead byte after another, in
    // texts of up to 64 characters with an ASCII letter between them.
    std::string text;
    auto check = [&]() {
        if (text.empty()) return;
        SCOPED_TRACE(testing::Message() << GetACP() << " text from 0x" << std::hex
                                        << ((unsigned char)text[0] << 8 | (unsigned char)text[1]));
        std::string to_ansi(text.size(), '\0'), to_oem(text.size(), '\0'), one_by_one[2] = {text, text};
        OemToCharBuffA(text.data(), to_ansi.data(), (DWORD)text.size());
        CharToOemBuffA(text.data(), to_oem.data(), (DWORD)text.size());
        std::string up = text, low = text, want_up = text, want_low = text;
        CharUpperA(up.data());
        CharLowerA(low.data());
        for (size_t i = 0; i + 2 < text.size(); i += 3) {
            OemToCharBuffA(text.data() + i, one_by_one[0].data() + i, 2);
            CharToOemBuffA(text.data() + i, one_by_one[1].data() + i, 2);
            const unsigned code = (unsigned char)text[i] << 8 | (unsigned char)text[i + 1];
            const unsigned u = StandInChangedCode(a->dbcs_upper, a->dbcs_upper_count, code);
            const unsigned l = StandInChangedCode(a->dbcs_lower, a->dbcs_lower_count, code);
            want_up[i] = (char)(u >> 8), want_up[i + 1] = (char)u, want_up[i + 2] = 'Q';
            want_low[i] = (char)(l >> 8), want_low[i + 1] = (char)l, want_low[i + 2] = 'q';
            EXPECT_EQ(text.c_str() + i + 2, CharNextA(text.c_str() + i)) << "CharNextA";
        }
        EXPECT_EQ(one_by_one[0], to_ansi) << "OemToCharBuffA";
        EXPECT_EQ(one_by_one[1], to_oem) << "CharToOemBuffA";
        EXPECT_EQ(want_up, up) << "CharUpperA";
        EXPECT_EQ(want_low, low) << "CharLowerA";
        text.clear();
    };
    for (unsigned lead = 0x80; lead < 256; ++lead) {
        if (!StandInLeadByte(*a, (unsigned char)lead)) continue;
        for (unsigned trail = 0x40; trail < 256; ++trail) {
            char pair[2] = {(char)lead, (char)trail};
            WCHAR w = 0;
            if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, pair, 2, &w, 1) != 1) continue;
            // A character whose changed form the page lacks is no part of
            // the tables: the system's result then loses the text's length.
            char up[3] = {pair[0], pair[1], 0}, low[3] = {pair[0], pair[1], 0};
            CharUpperA(up);
            CharLowerA(low);
            if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, up, 2, &w, 1) != 1 ||
                MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, low, 2, &w, 1) != 1)
                continue;
            text.append(pair, 2);
            text += 'q';
            if (text.size() >= 3 * 64) check();
        }
        check();
    }
}

TEST(CodePageTables, EveryPairIsWhatTheSystemsTwoStepsGive) {
    for (const StandInPage &a : kStandInPages) {
        if (a.kind != kPageAnsi) continue;
        for (const StandInPage &o : kStandInPages) {
            if (o.kind == kPageDoubleByte) continue;
            unsigned char oem_to_ansi[256], ansi_to_oem[256];
            StandInPairTables(o, a, oem_to_ansi, ansi_to_oem);
            for (unsigned b = 0; b < 256; ++b) {
                SCOPED_TRACE(testing::Message() << o.number << "," << a.number << " byte 0x" << std::hex << b);
                ASSERT_EQ(oem_to_ansi[b], Through(o.number, a.number, (unsigned char)b));
                ASSERT_EQ(ansi_to_oem[b], Through(a.number, o.number, (unsigned char)b));
            }
        }
    }
    for (const StandInPage &p : kStandInPages)
        for (unsigned b = 0; b < 256; ++b)
            ASSERT_EQ(StandInCharOf(p, (unsigned char)b), UnicodeOf(p.number, (unsigned char)b))
                << p.number << " byte " << b;
}

}  // namespace
#endif
