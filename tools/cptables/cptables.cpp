/* cptables: prints what every character function the driver and its tools
 * call returns, byte by byte, for the system's code pages or for pages
 * named. Run under Windows (or Wine in a given locale), scripts/gen-codepages
 * turns its output into the Linux stand-in's tables; built on Linux against
 * the stand-in it prints the same lines, and a test compares the two.
 *
 * Without arguments, for the system's OEM and ANSI pages, one line each of
 * 256 hex values (four digits for Unicode):
 *   pair OEM ANSI
 *   oem2ansi  OemToCharBuffA of each byte ("--" for a lead byte, which is
 *             no character alone)
 *   ansi2oem  CharToOemBuffA of each byte (likewise)
 *   upper     CharUpperA of each byte (0 for 0)
 *   lower     CharLowerA of each byte (0 for 0)
 *   alpha     IsCharAlphaA (1 or 0)
 *   alnum     IsCharAlphaNumericA (1 or 0)
 *   lead      IsDBCSLeadByte (1 or 0)
 *   oemuni    MultiByteToWideChar(CP_OEMCP) of each byte
 *   ansiuni   MultiByteToWideChar(CP_ACP) of each byte
 * and, where the ANSI page is a double-byte page:
 *   dbcs LL    for each lead byte LL, the character of LL with each trail
 *              byte (MultiByteToWideChar with MB_ERR_INVALID_CHARS); for a
 *              pair that is no character, "!" and the first character the
 *              call gives without that flag ("!----": none)
 *   dbcsoem2ansi  CODE:CODE for each two-byte character that OemToCharBuffA
 *              changes (a character the page has twice becomes its other code)
 *   dbcsansi2oem  the same for CharToOemBuffA
 *   dbcsupper  CODE:CODE for each two-byte character that CharUpperA changes
 *              into another two-byte character
 *   dbcslower  the same for CharLowerA
 *   dbcsrev    CODE:BYTES for each character of the page (two-byte
 *              codes, and the bytes above 0x7F that are no lead byte) that
 *              WideCharToMultiByte does not give back as its own bytes
 *
 * With "pairs OEM,ANSI ...": for each pair the pair line and the two
 * conversions as the system composes them (the byte through
 * MultiByteToWideChar of one page, then WideCharToMultiByte of the other
 * with its default character: what OemToCharBuffA and CharToOemBuffA do
 * with the system's own pages), then the Unicode lines of the two pages.
 *
 * With "fit PAGE ...": for each single-byte page named, "fit PAGE" and
 * U:BB for every character U that some byte of the named single-byte pages
 * stands for: the byte WideCharToMultiByte gives for it in PAGE (best fit
 * or the default character where PAGE lacks it). */
#include <windows.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <set>
#include <string_view>
#include <vector>

namespace {

bool g_dbcs = false;  // the ANSI page in force is a double-byte page

void Line(const char *name, unsigned (*f)(unsigned char)) {
    printf("%s", name);
    for (unsigned b = 0; b < 256; ++b) printf(" %02x", f((unsigned char)b));
    printf("\n");
}

/* A conversion of one byte alone; a lead byte alone is no character. */
void ConversionLine(const char *name, BOOL(WINAPI *convert)(LPCSTR, LPSTR, DWORD)) {
    printf("%s", name);
    for (unsigned b = 0; b < 256; ++b) {
        if (g_dbcs && IsDBCSLeadByte((BYTE)b)) {
            printf(" --");
            continue;
        }
        char in = (char)b, out = 0;
        convert(&in, &out, 1);
        printf(" %02x", (unsigned char)out);
    }
    printf("\n");
}

unsigned Upper(unsigned char b) { return b ? (unsigned)(uintptr_t)CharUpperA((LPSTR)(uintptr_t)b) & 0xFF : 0; }

unsigned Lower(unsigned char b) { return b ? (unsigned)(uintptr_t)CharLowerA((LPSTR)(uintptr_t)b) & 0xFF : 0; }

unsigned Alpha(unsigned char b) { return IsCharAlphaA((CHAR)b) ? 1 : 0; }
unsigned Alnum(unsigned char b) { return IsCharAlphaNumericA((CHAR)b) ? 1 : 0; }
unsigned Lead(unsigned char b) { return IsDBCSLeadByte(b) ? 1 : 0; }

/* The character of one byte of a page; 0xFFFD when the page gives none. */
unsigned UnicodeOf(UINT page, unsigned char b) {
    char in = (char)b;
    WCHAR out = 0;
    if (MultiByteToWideChar(page, 0, &in, 1, &out, 1) != 1) out = 0xFFFD;
    return out;
}

void Unicode(const char *name, UINT page) {
    printf("%s", name);
    for (unsigned b = 0; b < 256; ++b) printf(" %04x", UnicodeOf(page, (unsigned char)b));
    printf("\n");
}

UINT g_from, g_to;

/* A character as one byte of a page: what WideCharToMultiByte gives, '?'
 * when it gives no single byte. */
unsigned ByteOf(UINT page, WCHAR wide) {
    char out[2] = {0, 0};
    if (WideCharToMultiByte(page, 0, &wide, 1, out, 1, nullptr, nullptr) != 1) return 0x3F;
    return (unsigned char)out[0];
}

unsigned Through(unsigned char b) {
    char in = (char)b;
    WCHAR wide = 0;
    if (MultiByteToWideChar(g_from, 0, &in, 1, &wide, 1) != 1) return 0x3F;
    return ByteOf(g_to, wide);
}

/* The two-byte characters of the ANSI page: their lines. */
void DoubleByteLines() {
    std::vector<unsigned> codes;
    std::vector<WCHAR> chars;
    for (unsigned lead = 0; lead < 256; ++lead) {
        if (!IsDBCSLeadByte((BYTE)lead)) continue;
        printf("dbcs %02x", lead);
        for (unsigned trail = 0; trail < 256; ++trail) {
            char in[2] = {(char)lead, (char)trail};
            WCHAR out[2] = {0, 0};
            if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, in, 2, out, 2) == 1) {
                printf(" %04x", (unsigned)out[0]);
                codes.push_back(lead << 8 | trail);
                chars.push_back(out[0]);
                continue;
            }
            if (MultiByteToWideChar(CP_ACP, 0, in, 2, out, 2) >= 1) printf(" !%04x", (unsigned)out[0]);
            else
                printf(" !----");
        }
        printf("\n");
    }
    for (int upper = 1; upper >= 0; --upper) {
        printf(upper ? "dbcsupper" : "dbcslower");
        for (unsigned code : codes) {
            char text[3] = {(char)(code >> 8), (char)code, 0};
            if (upper) CharUpperA(text);
            else
                CharLowerA(text);
            unsigned changed = (unsigned char)text[0] << 8 | (unsigned char)text[1];
            // A change into no two-byte character of the page (the system's
            // conversion back gives one byte, and the text loses its length
            // from there) is no change a table can hold: left out.
            WCHAR w = 0;
            if (changed != code && MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text, 2, &w, 1) == 1)
                printf(" %04x:%04x", code, changed);
        }
        printf("\n");
    }
    const char *conversions[2] = {"dbcsoem2ansi", "dbcsansi2oem"};
    for (int k = 0; k < 2; ++k) {
        printf("%s", conversions[k]);
        for (unsigned code : codes) {
            char text[2] = {(char)(code >> 8), (char)code}, out[2] = {0, 0};
            if (k == 0) OemToCharBuffA(text, out, 2);
            else
                CharToOemBuffA(text, out, 2);
            unsigned changed = (unsigned char)out[0] << 8 | (unsigned char)out[1];
            if (changed != code) printf(" %04x:%04x", code, changed);
        }
        printf("\n");
    }
    // The bytes above 0x7F that are no lead byte are characters too.
    for (unsigned b = 0x80; b < 256; ++b) {
        if (IsDBCSLeadByte((BYTE)b)) continue;
        codes.push_back(b);
        chars.push_back((WCHAR)UnicodeOf(CP_ACP, (unsigned char)b));
    }
    printf("dbcsrev");
    for (size_t i = 0; i < codes.size(); ++i) {
        unsigned char out[4] = {0, 0, 0, 0};
        int n = WideCharToMultiByte(CP_ACP, 0, &chars[i], 1, (char *)out, 4, nullptr, nullptr);
        unsigned got = n == 2 ? (unsigned)(out[0] << 8 | out[1]) : n == 1 ? out[0] : 0x10000;
        if (got == codes[i]) continue;
        printf(" %04x:", codes[i]);
        for (int k = 0; k < n; ++k) printf("%02x", out[k]);
    }
    printf("\n");
}

bool SingleBytePage(UINT page) {
    for (unsigned b = 0; b < 256; ++b)
        if (IsDBCSLeadByteEx(page, (BYTE)b)) return false;
    return true;
}

int Fit(int count, char **pages) {
    std::set<unsigned> chars;
    for (int i = 0; i < count; ++i) {
        UINT page = (UINT)atoi(pages[i]);
        if (!SingleBytePage(page)) continue;
        for (unsigned b = 0; b < 256; ++b)
            if (unsigned u = UnicodeOf(page, (unsigned char)b); u != 0xFFFD) chars.insert(u);
    }
    for (int i = 0; i < count; ++i) {
        UINT page = (UINT)atoi(pages[i]);
        if (!SingleBytePage(page)) continue;
        printf("fit %u", page);
        for (unsigned u : chars) printf(" %04x:%02x", u, ByteOf(page, (WCHAR)u));
        printf("\n");
    }
    return 0;
}

int Pairs(int count, char **pairs) {
    for (int i = 0; i < count; ++i) {
        UINT oem = 0, ansi = 0;
        if (sscanf(pairs[i], "%u,%u", &oem, &ansi) != 2) return fprintf(stderr, "cptables: %s?\n", pairs[i]), 2;
        printf("pair %u %u\n", oem, ansi);
        g_from = oem, g_to = ansi;
        Line("oem2ansi", Through);
        g_from = ansi, g_to = oem;
        Line("ansi2oem", Through);
        Unicode("oemuni", oem);
        Unicode("ansiuni", ansi);
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc >= 2 && std::string_view(argv[1]) == "pairs") return Pairs(argc - 2, argv + 2);
    if (argc >= 2 && std::string_view(argv[1]) == "fit") return Fit(argc - 2, argv + 2);
    if (argc != 1) return fprintf(stderr, "usage: cptables [pairs OEM,ANSI... | fit PAGE...]\n"), 2;
    for (unsigned b = 0; b < 256; ++b) g_dbcs = g_dbcs || IsDBCSLeadByte((BYTE)b);
    printf("pair %u %u\n", GetOEMCP(), GetACP());
    ConversionLine("oem2ansi", OemToCharBuffA);
    ConversionLine("ansi2oem", CharToOemBuffA);
    Line("upper", Upper);
    Line("lower", Lower);
    Line("alpha", Alpha);
    Line("alnum", Alnum);
    Line("lead", Lead);
    Unicode("oemuni", CP_OEMCP);
    Unicode("ansiuni", CP_ACP);
    if (g_dbcs) DoubleByteLines();
    return 0;
}
