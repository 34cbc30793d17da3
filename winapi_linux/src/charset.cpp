/* Characters: the OEM and ANSI code pages of the stand-in's "system", their
 * conversions, upper and lower case, classification and stepping, byte for
 * byte as the Win32 API gives them (the tables are generated from it, see
 * scripts/gen-codepages).
 *
 * The pair of pages is the environment variable XBDRV_CODEPAGES, "OEM,ANSI"
 * (for example 866,1251), read at the first call; unset, 437,1252. The OEM
 * page is any single-byte page of the tables, the ANSI page one of the ANSI
 * pages; a double-byte page is both pages of its pair (932,932). Another
 * setting leaves the default in force, with a note on stderr.
 *
 * The two-byte characters of the double-byte pages come from the system's
 * converter for the page (iconv), which gives what Windows gives for every
 * one of them except the user-defined areas and a few characters with two
 * codes, which the tables hold. */
#include <windows.h>

#include <iconv.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "pages.h"

namespace {

struct Pages {
    const StandInPage *oem;
    const StandInPage *ansi;
    unsigned char oem_to_ansi[256];
    unsigned char ansi_to_oem[256];
    unsigned char upper[256];
    unsigned char lower[256];
    unsigned char flags[256];
};

bool Usable(const StandInPage *oem, const StandInPage *ansi) {
    if (!oem || !ansi) return false;
    if (ansi->kind == kPageDoubleByte) return oem == ansi;
    return ansi->kind == kPageAnsi && oem->kind != kPageDoubleByte;
}

void Fill(Pages *p, const StandInPage *oem, const StandInPage *ansi) {
    p->oem = oem;
    p->ansi = ansi;
    StandInPairTables(*oem, *ansi, p->oem_to_ansi, p->ansi_to_oem);
    for (unsigned b = 0; b < 256; ++b) {
        p->upper[b] = StandInChangedByte(ansi->upper, ansi->upper_count, (unsigned char)b);
        p->lower[b] = StandInChangedByte(ansi->lower, ansi->lower_count, (unsigned char)b);
        p->flags[b] = (unsigned char)StandInFlagsOf(*ansi, (unsigned char)b);
    }
}

Pages Load() {
    Pages p;
    const char *setting = getenv("XBDRV_CODEPAGES");
    unsigned oem = 437, ansi = 1252;
    if (setting && *setting) {
        unsigned o = 0, a = 0;
        char tail = 0;
        if (sscanf(setting, "%u,%u%c", &o, &a, &tail) == 2 && Usable(StandInPageOf(o), StandInPageOf(a))) {
            oem = o;
            ansi = a;
        } else {
            fprintf(stderr, "XBDRV_CODEPAGES=%s: not a pair of known code pages (OEM,ANSI); using 437,1252\n",
                    setting);
        }
    }
    Fill(&p, StandInPageOf(oem), StandInPageOf(ansi));
    return p;
}

const Pages &Current() {
    static const Pages pages = Load();
    return pages;
}

bool PairChar(const StandInPage &page, unsigned char lead, unsigned char trail, WCHAR *out);
long PageBytes(const StandInPage &page, WCHAR u);

/* The conversions: byte by byte through the pair's tables. A double-byte
 * page is both pages of its pair: each two-byte character goes through its
 * character back into the page, as the system converts it (a character the
 * page has under two codes takes the code the page gives it); any other
 * byte stays as it is. */
void Map(const unsigned char *table, LPCSTR src, LPSTR dst, long length) {
    const StandInPage &ansi = *Current().ansi;
    const unsigned char *in = (const unsigned char *)src;
    long i = 0;
    if (ansi.kind != kPageDoubleByte) {
        // One byte a character: a table lookup each.
        if (length < 0) {
            for (; in[i] != '\0'; ++i) dst[i] = (char)table[in[i]];
            dst[i] = '\0';
        } else {
            for (; i < length; ++i) dst[i] = (char)table[in[i]];
        }
        return;
    }
    for (; length < 0 ? in[i] != '\0' : i < length; ++i) {
        WCHAR w;
        long bytes;
        if (ansi.kind == kPageDoubleByte && StandInLeadByte(ansi, in[i]) &&
            (length < 0 ? in[i + 1] : i + 1 < length) && PairChar(ansi, in[i], in[i + 1], &w)) {
            const unsigned char lead = in[i], trail = in[i + 1];
            bytes = PageBytes(ansi, w);
            dst[i] = (char)(bytes > 0xFF ? bytes >> 8 : lead);
            dst[i + 1] = (char)(bytes > 0xFF ? bytes : trail);
            ++i;
            continue;
        }
        dst[i] = (char)table[in[i]];
    }
    if (length < 0) dst[i] = '\0';
}

const StandInPage *PageOf(UINT page) {
    if (page == CP_ACP) return Current().ansi;
    if (page == CP_OEMCP) return Current().oem;
    return StandInPageOf(page);
}

bool Lead(const unsigned char *flags, unsigned char b) { return (flags[b] & kCharLeadByte) != 0; }

/* CharUpperA and CharLowerA: a value below 0x10000 is one character, to
 * give back changed; anything else a zero-terminated text, changed in
 * place. A two-byte character changes as the system changes it; one whose
 * changed form the page lacks stays as it is. */
LPSTR ChangeCase(const unsigned char *table, const StandInCodePair *pairs, unsigned count, LPSTR text) {
    uintptr_t v = (uintptr_t)text;
    if (v < 0x10000) return (LPSTR)(uintptr_t)table[v & 0xFF];
    const unsigned char *flags = Current().flags;
    for (unsigned char *p = (unsigned char *)text; *p; ++p) {
        if (Lead(flags, *p) && p[1]) {
            unsigned code = StandInChangedCode(pairs, count, (unsigned)p[0] << 8 | p[1]);
            p[0] = (unsigned char)(code >> 8);
            p[1] = (unsigned char)code;
            ++p;
            continue;
        }
        *p = table[*p];
    }
    return text;
}

/* --- two-byte characters ---------------------------------------------- */

/* The system's converter between the page and UTF-16, opened at first use;
 * (iconv_t)-1 when the system has none. */
iconv_t Converter(const StandInPage &page, bool to_page) {
    static const struct {
        unsigned page;
        const char *name;
    } kNames[] = {{932, "CP932"}, {936, "CP936"}, {949, "CP949"}, {950, "CP950"}};
    static iconv_t opened[2][4] = {{(iconv_t)-1, (iconv_t)-1, (iconv_t)-1, (iconv_t)-1},
                                   {(iconv_t)-1, (iconv_t)-1, (iconv_t)-1, (iconv_t)-1}};
    static bool tried[2][4];
    for (unsigned k = 0; k < 4; ++k) {
        if (kNames[k].page != page.number) continue;
        if (!tried[to_page][k]) {
            tried[to_page][k] = true;
            opened[to_page][k] = to_page ? iconv_open(kNames[k].name, "UTF-16LE")
                                         : iconv_open("UTF-16LE", kNames[k].name);
        }
        return opened[to_page][k];
    }
    return (iconv_t)-1;
}

/* The character of a two-byte code; false when the pair is none. */
bool PairChar(const StandInPage &page, unsigned char lead, unsigned char trail, WCHAR *out) {
    const unsigned code = (unsigned)lead << 8 | trail;
    for (unsigned k = 0; k < page.user_count && page.user[k].first <= code; ++k) {
        if (code <= page.user[k].last) {
            *out = (WCHAR)(page.user[k].unicode + (code - page.user[k].first));
            return true;
        }
    }
    iconv_t cd = Converter(page, false);
    if (cd == (iconv_t)-1) return false;
    char in[2] = {(char)lead, (char)trail};
    unsigned char wide[4];
    char *ip = in, *op = (char *)wide;
    size_t in_left = 2, out_left = sizeof wide;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &ip, &in_left, &op, &out_left) == (size_t)-1 || in_left != 0 || out_left != 2) return false;
    *out = (WCHAR)(wide[0] | wide[1] << 8);
    return true;
}

/* A character as bytes of a double-byte page (one byte, or lead byte * 256
 * + trail byte); -1 when the page lacks it. */
long PageBytes(const StandInPage &page, WCHAR u) {
    if (u < 0x80) return u;
    if (const StandInFit *f = StandInFitOf(page.reverse, page.reverse_count, u)) return f->bytes;
    for (unsigned b = 0x80; b < 256; ++b)
        if (!StandInLeadByte(page, (unsigned char)b) && page.high[b - 0x80] == u) return (long)b;
    for (unsigned k = 0; k < page.user_count; ++k) {
        const StandInRun &r = page.user[k];
        if (u >= r.unicode && u <= r.unicode + (r.last - r.first)) return (long)(r.first + (u - r.unicode));
    }
    iconv_t cd = Converter(page, true);
    if (cd == (iconv_t)-1) return -1;
    unsigned char wide[2] = {(unsigned char)u, (unsigned char)(u >> 8)}, bytes[4];
    char *ip = (char *)wide, *op = (char *)bytes;
    size_t in_left = 2, out_left = sizeof bytes;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &ip, &in_left, &op, &out_left) == (size_t)-1 || in_left != 0) return -1;
    size_t n = sizeof bytes - out_left;
    if (n == 1) return bytes[0];
    if (n == 2) return (long)bytes[0] << 8 | bytes[1];
    return -1;
}

size_t TextLength(const char *src, int length) {
    if (length >= 0) return (size_t)length;
    return strlen(src) + 1;  // the terminator counts
}

}  // namespace

extern "C" {

BOOL WINAPI OemToCharA(LPCSTR src, LPSTR dst) {
    if (!src || !dst) return FALSE;
    Map(Current().oem_to_ansi, src, dst, -1);
    return TRUE;
}

BOOL WINAPI CharToOemA(LPCSTR src, LPSTR dst) {
    if (!src || !dst) return FALSE;
    Map(Current().ansi_to_oem, src, dst, -1);
    return TRUE;
}

BOOL WINAPI OemToCharBuffA(LPCSTR src, LPSTR dst, DWORD length) {
    if (!src || !dst) return FALSE;
    Map(Current().oem_to_ansi, src, dst, (long)length);
    return TRUE;
}

BOOL WINAPI CharToOemBuffA(LPCSTR src, LPSTR dst, DWORD length) {
    if (!src || !dst) return FALSE;
    Map(Current().ansi_to_oem, src, dst, (long)length);
    return TRUE;
}

LPSTR WINAPI CharUpperA(LPSTR text) {
    const StandInPage &a = *Current().ansi;
    return ChangeCase(Current().upper, a.dbcs_upper, a.dbcs_upper_count, text);
}

LPSTR WINAPI CharLowerA(LPSTR text) {
    const StandInPage &a = *Current().ansi;
    return ChangeCase(Current().lower, a.dbcs_lower, a.dbcs_lower_count, text);
}

LPSTR WINAPI CharNextA(LPCSTR text) {
    if (!text) return nullptr;
    if (!*text) return (LPSTR)text;
    if (Lead(Current().flags, (unsigned char)*text) && text[1]) return (LPSTR)(text + 2);
    return (LPSTR)(text + 1);
}

BOOL WINAPI IsCharAlphaA(CHAR c) { return (Current().flags[(unsigned char)c] & kCharAlpha) != 0; }

BOOL WINAPI IsCharAlphaNumericA(CHAR c) { return (Current().flags[(unsigned char)c] & kCharAlphaNumeric) != 0; }

BOOL WINAPI IsDBCSLeadByte(BYTE c) { return Lead(Current().flags, c); }

BOOL WINAPI IsDBCSLeadByteEx(UINT page, BYTE c) {
    const StandInPage *p = PageOf(page);
    return p && StandInLeadByte(*p, c);
}

UINT WINAPI GetACP(void) { return Current().ansi->number; }

UINT WINAPI GetOEMCP(void) { return Current().oem->number; }

/* A lead byte takes the next byte with it: a pair that is no character
 * gives the page's character for that (MB_ERR_INVALID_CHARS: failure,
 * ERROR_NO_UNICODE_TRANSLATION), as does a lead byte that ends the text. */
int WINAPI MultiByteToWideChar(UINT page, DWORD flags, LPCSTR src, int length, LPWSTR dst, int room) {
    const StandInPage *p = PageOf(page);
    if (!p || !src || room < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const unsigned char *in = (const unsigned char *)src;
    const size_t n = TextLength(src, length);
    int count = 0;
    for (size_t i = 0; i < n; ++count) {
        WCHAR w = (WCHAR)StandInCharOf(*p, in[i]);
        if (StandInLeadByte(*p, in[i])) {
            if (i + 1 < n && PairChar(*p, in[i], in[i + 1], &w)) {
                i += 2;
            } else {
                if (flags & MB_ERR_INVALID_CHARS) {
                    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
                    return 0;
                }
                w = i + 1 < n ? p->invalid : w;
                i += i + 1 < n ? 2 : 1;
            }
        } else {
            ++i;
        }
        if (room == 0) continue;
        if (!dst || count >= room) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return 0;
        }
        dst[count] = w;
    }
    return count;
}

/* Characters of a single-byte page map to their byte, characters of the
 * other single-byte pages as Windows fits them; any other becomes the
 * default character ('?'). Double-byte pages give their characters' one or
 * two bytes. */
int WINAPI WideCharToMultiByte(UINT page, DWORD flags, LPCWSTR src, int length, LPSTR dst, int room,
                               LPCSTR default_char, BOOL *used_default) {
    (void)flags;
    const StandInPage *p = PageOf(page);
    if (!p || !src || room < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    size_t n = 0;
    if (length >= 0) n = (size_t)length;
    else
        while (src[n++]) {
        }
    if (used_default) *used_default = FALSE;
    int count = 0;
    for (size_t i = 0; i < n; ++i) {
        long bytes = -1;
        if (p->kind == kPageDoubleByte) {
            bytes = PageBytes(*p, src[i]);
        } else {
            bytes = StandInByteOf(*p, src[i]);
            if (bytes == '?' && src[i] != '?') bytes = -1;
        }
        if (bytes < 0) {
            bytes = (unsigned char)(default_char ? *default_char : '?');
            if (used_default) *used_default = TRUE;
        }
        const int size = bytes > 0xFF ? 2 : 1;
        if (room != 0) {
            if (!dst || count + size > room) {
                SetLastError(ERROR_INSUFFICIENT_BUFFER);
                return 0;
            }
            if (size == 2) dst[count] = (char)(bytes >> 8);
            dst[count + size - 1] = (char)bytes;
        }
        count += size;
    }
    return count;
}

}  // extern "C"
