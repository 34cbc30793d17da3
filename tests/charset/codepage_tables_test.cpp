/* The Linux stand-in's character tables against the Win32 API, byte by
 * byte. Built into the win32 tests only: there the functions are the
 * system's (Wine's), and the tables are the ones compiled into the
 * stand-in. The system's own pair is checked through every character
 * function the driver and its tools call; every pair in the tables through
 * the two steps the conversions are made of. scripts/test-all runs the
 * first suite under one locale per ANSI page. */
#include <windows.h>

#include <gtest/gtest.h>

#include <stdint.h>

#ifdef _WIN32
#include "codepage_tables.h"

namespace {

const StandInPagePair *PairOf(unsigned oem, unsigned ansi) {
    for (const StandInPagePair &p : kStandInPagePairs)
        if (p.oem == oem && p.ansi == ansi) return &p;
    return nullptr;
}

template <typename T, size_t N>
const T *PageOf(const T (&pages)[N], unsigned number) {
    for (const T &p : pages)
        if (p.number == number) return &p;
    return nullptr;
}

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
    const StandInPagePair *pair = PairOf(oem, ansi);
    const StandInAnsiPage *a = PageOf(kStandInAnsiPages, ansi);
    const StandInOemPage *o = PageOf(kStandInOemPages, oem);
    ASSERT_TRUE(pair && a && o) << "no tables for the system's pair " << oem << "," << ansi;
    for (unsigned b = 0; b < 256; ++b) {
        SCOPED_TRACE(testing::Message() << oem << "," << ansi << " byte 0x" << std::hex << b);
        char in = (char)b, out = 0;
        OemToCharBuffA(&in, &out, 1);
        EXPECT_EQ(pair->oem_to_ansi[b], (unsigned char)out) << "OemToCharBuffA";
        CharToOemBuffA(&in, &out, 1);
        EXPECT_EQ(pair->ansi_to_oem[b], (unsigned char)out) << "CharToOemBuffA";
        EXPECT_EQ(o->unicode[b], UnicodeOf(CP_OEMCP, (unsigned char)b)) << "MultiByteToWideChar OEM";
        EXPECT_EQ(a->unicode[b], UnicodeOf(CP_ACP, (unsigned char)b)) << "MultiByteToWideChar ANSI";
        EXPECT_EQ((a->flags[b] & kCharAlpha) != 0, IsCharAlphaA((CHAR)b) != 0) << "IsCharAlphaA";
        EXPECT_EQ((a->flags[b] & kCharAlphaNumeric) != 0, IsCharAlphaNumericA((CHAR)b) != 0)
            << "IsCharAlphaNumericA";
        EXPECT_EQ((a->flags[b] & kCharLeadByte) != 0, IsDBCSLeadByte((BYTE)b) != 0) << "IsDBCSLeadByte";
        if (b == 0) continue;
        // The text forms, and the one-character forms of the case functions.
        char text[2] = {(char)b, 0}, conv[2] = {1, 1};
        OemToCharA(text, conv);
        EXPECT_EQ(pair->oem_to_ansi[b], (unsigned char)conv[0]) << "OemToCharA";
        EXPECT_EQ(0, conv[1]);
        CharToOemA(text, conv);
        EXPECT_EQ(pair->ansi_to_oem[b], (unsigned char)conv[0]) << "CharToOemA";
        EXPECT_EQ(a->upper[b], (uintptr_t)CharUpperA((LPSTR)(uintptr_t)b) & 0xFF) << "CharUpperA";
        EXPECT_EQ(a->lower[b], (uintptr_t)CharLowerA((LPSTR)(uintptr_t)b) & 0xFF) << "CharLowerA";
        char up[2] = {(char)b, 0}, low[2] = {(char)b, 0};
        CharUpperA(up);
        CharLowerA(low);
        EXPECT_EQ(a->upper[b], (unsigned char)up[0]) << "CharUpperA on a text";
        EXPECT_EQ(a->lower[b], (unsigned char)low[0]) << "CharLowerA on a text";
        EXPECT_EQ(text + 1, CharNextA(text)) << "CharNextA";
    }
}

TEST(CodePageTables, EveryPairIsWhatTheSystemsTwoStepsGive) {
    for (const StandInPagePair &p : kStandInPagePairs) {
        for (unsigned b = 0; b < 256; ++b) {
            SCOPED_TRACE(testing::Message() << p.oem << "," << p.ansi << " byte 0x" << std::hex << b);
            ASSERT_EQ(p.oem_to_ansi[b], Through(p.oem, p.ansi, (unsigned char)b));
            ASSERT_EQ(p.ansi_to_oem[b], Through(p.ansi, p.oem, (unsigned char)b));
        }
    }
    for (const StandInOemPage &o : kStandInOemPages)
        for (unsigned b = 0; b < 256; ++b)
            ASSERT_EQ(o.unicode[b], UnicodeOf(o.number, (unsigned char)b)) << o.number << " byte " << b;
    for (const StandInAnsiPage &a : kStandInAnsiPages)
        for (unsigned b = 0; b < 256; ++b)
            ASSERT_EQ(a.unicode[b], UnicodeOf(a.number, (unsigned char)b)) << a.number << " byte " << b;
}

}  // namespace
#endif
