/* cptables: prints, for the system's OEM and ANSI code pages, what every
 * character function the driver and its tools call returns for each byte.
 * Run under Windows (or Wine in a given locale); scripts/gen-codepages turns
 * its output into the Linux stand-in's tables.
 *
 * Output, one line each, 256 two-digit (four for Unicode) hex values:
 *   pair OEM ANSI
 *   oem2ansi  OemToCharBuffA of each byte
 *   ansi2oem  CharToOemBuffA of each byte
 *   upper     CharUpperA of each byte (0 for 0)
 *   lower     CharLowerA of each byte (0 for 0)
 *   alpha     IsCharAlphaA (1 or 0)
 *   alnum     IsCharAlphaNumericA (1 or 0)
 *   lead      IsDBCSLeadByte (1 or 0)
 *   oemuni    MultiByteToWideChar(CP_OEMCP) of each byte
 *   ansiuni   MultiByteToWideChar(CP_ACP) of each byte
 *
 * With two arguments OEM ANSI it prints the pair line and the two
 * conversions of that pair as the system composes them: the byte through
 * MultiByteToWideChar of one page, then WideCharToMultiByte of the other
 * with its default character (what OemToCharBuffA and CharToOemBuffA do
 * with the system's own pages), then the Unicode lines of the two pages. */
#include <windows.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

namespace {

void Line(const char *name, unsigned (*f)(unsigned char)) {
    printf("%s", name);
    for (unsigned b = 0; b < 256; ++b) printf(" %02x", f((unsigned char)b));
    printf("\n");
}

unsigned OemToAnsi(unsigned char b) {
    char in = (char)b, out = 0;
    OemToCharBuffA(&in, &out, 1);
    return (unsigned char)out;
}

unsigned AnsiToOem(unsigned char b) {
    char in = (char)b, out = 0;
    CharToOemBuffA(&in, &out, 1);
    return (unsigned char)out;
}

unsigned Upper(unsigned char b) { return b ? (unsigned)(uintptr_t)CharUpperA((LPSTR)(uintptr_t)b) & 0xFF : 0; }

unsigned Lower(unsigned char b) { return b ? (unsigned)(uintptr_t)CharLowerA((LPSTR)(uintptr_t)b) & 0xFF : 0; }

unsigned Alpha(unsigned char b) { return IsCharAlphaA((CHAR)b) ? 1 : 0; }
unsigned Alnum(unsigned char b) { return IsCharAlphaNumericA((CHAR)b) ? 1 : 0; }
unsigned Lead(unsigned char b) { return IsDBCSLeadByte(b) ? 1 : 0; }

void Unicode(const char *name, UINT page) {
    printf("%s", name);
    for (unsigned b = 0; b < 256; ++b) {
        char in = (char)b;
        WCHAR out = 0;
        if (MultiByteToWideChar(page, 0, &in, 1, &out, 1) != 1) out = 0xFFFD;
        printf(" %04x", (unsigned)out);
    }
    printf("\n");
}

UINT g_from, g_to;

unsigned Through(unsigned char b) {
    char in = (char)b, out = 0;
    WCHAR wide = 0;
    if (MultiByteToWideChar(g_from, 0, &in, 1, &wide, 1) != 1) return 0x3F;
    if (WideCharToMultiByte(g_to, 0, &wide, 1, &out, 1, nullptr, nullptr) != 1) return 0x3F;
    return (unsigned char)out;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 3) {
        UINT oem = (UINT)atoi(argv[1]), ansi = (UINT)atoi(argv[2]);
        printf("pair %u %u\n", oem, ansi);
        g_from = oem, g_to = ansi;
        Line("oem2ansi", Through);
        g_from = ansi, g_to = oem;
        Line("ansi2oem", Through);
        Unicode("oemuni", oem);
        Unicode("ansiuni", ansi);
        return 0;
    }
    printf("pair %u %u\n", GetOEMCP(), GetACP());
    Line("oem2ansi", OemToAnsi);
    Line("ansi2oem", AnsiToOem);
    Line("upper", Upper);
    Line("lower", Lower);
    Line("alpha", Alpha);
    Line("alnum", Alnum);
    Line("lead", Lead);
    Unicode("oemuni", CP_OEMCP);
    Unicode("ansiuni", CP_ACP);
    return 0;
}
