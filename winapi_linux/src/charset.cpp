/* Characters: the OEM and ANSI code pages of the stand-in's "system", their
 * conversions, upper and lower case, classification and stepping, byte for
 * byte as the Win32 API gives them (the tables are generated from it, see
 * scripts/gen-codepages).
 *
 * The pair of pages is the environment variable XBDRV_CODEPAGES, "OEM,ANSI"
 * (for example 866,1251), read at the first call; unset, 437,1252. A page
 * without tables leaves the default in force, with a note on stderr. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

#include "codepage_tables.h"

namespace {

struct Pages {
    const StandInOemPage *oem;
    const StandInAnsiPage *ansi;
    const StandInPagePair *pair;
};

template <typename T, size_t N>
const T *Find(const T (&pages)[N], unsigned number) {
    for (const T &p : pages)
        if (p.number == number) return &p;
    return nullptr;
}

const StandInPagePair *FindPair(unsigned oem, unsigned ansi) {
    for (const StandInPagePair &p : kStandInPagePairs)
        if (p.oem == oem && p.ansi == ansi) return &p;
    return nullptr;
}

Pages Load() {
    Pages p = {Find(kStandInOemPages, 437), Find(kStandInAnsiPages, 1252), FindPair(437, 1252)};
    const char *setting = getenv("XBDRV_CODEPAGES");
    if (!setting || !*setting) return p;
    unsigned oem = 0, ansi = 0;
    char tail = 0;
    if (sscanf(setting, "%u,%u%c", &oem, &ansi, &tail) == 2 && FindPair(oem, ansi))
        return {Find(kStandInOemPages, oem), Find(kStandInAnsiPages, ansi), FindPair(oem, ansi)};
    fprintf(stderr, "XBDRV_CODEPAGES=%s: not a pair of known code pages (OEM,ANSI); using 437,1252\n", setting);
    return p;
}

const Pages &Current() {
    static const Pages pages = Load();
    return pages;
}

void Map(const unsigned char *table, LPCSTR src, LPSTR dst, long length) {
    long i = 0;
    for (; length < 0 ? src[i] != '\0' : i < length; ++i) dst[i] = (char)table[(unsigned char)src[i]];
    if (length < 0) dst[i] = '\0';
}

const StandInOemPage *OemPageOf(UINT page) {
    if (page == CP_OEMCP) return Current().oem;
    return Find(kStandInOemPages, page);
}

const StandInAnsiPage *AnsiPageOf(UINT page) {
    if (page == CP_ACP) return Current().ansi;
    return Find(kStandInAnsiPages, page);
}

/* The Unicode table of a page by number or CP_ACP / CP_OEMCP. */
const unsigned short *UnicodeOf(UINT page) {
    if (page == CP_ACP) return Current().ansi->unicode;
    if (page == CP_OEMCP) return Current().oem->unicode;
    if (const StandInAnsiPage *a = AnsiPageOf(page)) return a->unicode;
    if (const StandInOemPage *o = OemPageOf(page)) return o->unicode;
    return nullptr;
}

/* CharUpperA and CharLowerA: a value below 0x10000 is one character, to
 * give back changed; anything else a zero-terminated text, changed in
 * place. */
LPSTR ChangeCase(const unsigned char *table, LPSTR text) {
    uintptr_t v = (uintptr_t)text;
    if (v < 0x10000) return (LPSTR)(uintptr_t)table[v & 0xFF];
    for (char *p = text; *p; ++p) *p = (char)table[(unsigned char)*p];
    return text;
}

}  // namespace

extern "C" {

BOOL WINAPI OemToCharA(LPCSTR src, LPSTR dst) {
    if (!src || !dst) return FALSE;
    Map(Current().pair->oem_to_ansi, src, dst, -1);
    return TRUE;
}

BOOL WINAPI CharToOemA(LPCSTR src, LPSTR dst) {
    if (!src || !dst) return FALSE;
    Map(Current().pair->ansi_to_oem, src, dst, -1);
    return TRUE;
}

BOOL WINAPI OemToCharBuffA(LPCSTR src, LPSTR dst, DWORD length) {
    if (!src || !dst) return FALSE;
    Map(Current().pair->oem_to_ansi, src, dst, (long)length);
    return TRUE;
}

BOOL WINAPI CharToOemBuffA(LPCSTR src, LPSTR dst, DWORD length) {
    if (!src || !dst) return FALSE;
    Map(Current().pair->ansi_to_oem, src, dst, (long)length);
    return TRUE;
}

LPSTR WINAPI CharUpperA(LPSTR text) { return ChangeCase(Current().ansi->upper, text); }

LPSTR WINAPI CharLowerA(LPSTR text) { return ChangeCase(Current().ansi->lower, text); }

LPSTR WINAPI CharNextA(LPCSTR text) {
    if (!text) return nullptr;
    return (LPSTR)(*text ? text + 1 : text);  // every supported page is single-byte
}

BOOL WINAPI IsCharAlphaA(CHAR c) { return (Current().ansi->flags[(unsigned char)c] & kCharAlpha) != 0; }

BOOL WINAPI IsCharAlphaNumericA(CHAR c) {
    return (Current().ansi->flags[(unsigned char)c] & kCharAlphaNumeric) != 0;
}

BOOL WINAPI IsDBCSLeadByte(BYTE c) { return (Current().ansi->flags[c] & kCharLeadByte) != 0; }

UINT WINAPI GetACP(void) { return Current().ansi->number; }

UINT WINAPI GetOEMCP(void) { return Current().oem->number; }

int WINAPI MultiByteToWideChar(UINT page, DWORD flags, LPCSTR src, int length, LPWSTR dst, int room) {
    (void)flags;
    const unsigned short *unicode = UnicodeOf(page);
    if (!unicode || !src) return 0;
    int n = length;
    if (n < 0) {
        n = 0;
        while (src[n]) ++n;
        ++n;  // the terminator counts
    }
    if (room == 0) return n;
    if (!dst || room < n) return 0;
    for (int i = 0; i < n; ++i) dst[i] = unicode[(unsigned char)src[i]];
    return n;
}

/* Characters the page has map to their byte; any other becomes '?' (Windows
 * may fit some of them to a similar letter). */
int WINAPI WideCharToMultiByte(UINT page, DWORD flags, LPCWSTR src, int length, LPSTR dst, int room,
                               LPCSTR default_char, BOOL *used_default) {
    (void)flags;
    const unsigned short *unicode = UnicodeOf(page);
    if (!unicode || !src) return 0;
    int n = length;
    if (n < 0) {
        n = 0;
        while (src[n]) ++n;
        ++n;
    }
    if (room == 0) return n;
    if (!dst || room < n) return 0;
    if (used_default) *used_default = FALSE;
    for (int i = 0; i < n; ++i) {
        int b = -1;
        if (src[i] < 0x80) b = src[i];
        for (int k = 0x80; k < 256 && b < 0; ++k)
            if (unicode[k] == src[i]) b = k;
        if (b < 0) {
            b = (unsigned char)(default_char ? *default_char : '?');
            if (used_default) *used_default = TRUE;
        }
        dst[i] = (char)b;
    }
    return n;
}

}  // extern "C"
