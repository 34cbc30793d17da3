/* Characters: OEM (code page 437) and ANSI (code page 1252) conversions,
 * upper-casing and classification in code page 1252, single-byte stepping. */
#include <windows.h>

#include "codepages.inc"

namespace {

unsigned char UpperAnsi(unsigned char c) {
    if (c >= 'a' && c <= 'z') return (unsigned char)(c - 32);
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return (unsigned char)(c - 32);
    switch (c) {
    case 0x9A: return 0x8A;
    case 0x9C: return 0x8C;
    case 0x9E: return 0x8E;
    case 0xFF: return 0x9F;
    default: return c;
    }
}

bool AlphaAnsi(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
    switch (c) {
    case 0x83: case 0x8A: case 0x8C: case 0x8E: case 0x9A: case 0x9C: case 0x9E: case 0x9F:
    case 0xAA: case 0xB5: case 0xBA:
        return true;
    default:
        return c >= 0xC0 && c != 0xD7 && c != 0xF7;
    }
}

void Map(const unsigned char *table, LPCSTR src, LPSTR dst, long length) {
    for (long i = 0; length < 0 ? src[i] != '\0' : i < length; ++i)
        dst[i] = (char)table[(unsigned char)src[i]];
    if (length < 0) {
        long n = 0;
        while (src[n]) ++n;
        dst[n] = '\0';
    }
}

}  // namespace

extern "C" {

BOOL WINAPI OemToCharA(LPCSTR src, LPSTR dst) {
    if (!src || !dst) return FALSE;
    Map(kOemToAnsi, src, dst, -1);
    return TRUE;
}

BOOL WINAPI CharToOemA(LPCSTR src, LPSTR dst) {
    if (!src || !dst) return FALSE;
    Map(kAnsiToOem, src, dst, -1);
    return TRUE;
}

BOOL WINAPI OemToCharBuffA(LPCSTR src, LPSTR dst, DWORD length) {
    if (!src || !dst) return FALSE;
    Map(kOemToAnsi, src, dst, (long)length);
    return TRUE;
}

BOOL WINAPI CharToOemBuffA(LPCSTR src, LPSTR dst, DWORD length) {
    if (!src || !dst) return FALSE;
    Map(kAnsiToOem, src, dst, (long)length);
    return TRUE;
}

LPSTR WINAPI CharUpperA(LPSTR text) {
    uintptr_t v = (uintptr_t)text;
    if (v < 0x10000) return (LPSTR)(uintptr_t)UpperAnsi((unsigned char)v);  // one character
    for (char *p = text; *p; ++p) *p = (char)UpperAnsi((unsigned char)*p);
    return text;
}

LPSTR WINAPI CharNextA(LPCSTR text) {
    if (!text) return nullptr;
    return (LPSTR)(*text ? text + 1 : text);
}

BOOL WINAPI IsCharAlphaA(CHAR c) { return AlphaAnsi((unsigned char)c); }

BOOL WINAPI IsCharAlphaNumericA(CHAR c) {
    return AlphaAnsi((unsigned char)c) || (c >= '0' && c <= '9');
}

BOOL WINAPI IsDBCSLeadByte(BYTE c) {
    (void)c;
    return FALSE;  // code page 1252 has no double-byte characters
}

}  // extern "C"
