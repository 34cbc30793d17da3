/* The code pages of the stand-in's tables (codepage_tables.h) and what the
 * system makes of them: the character of a byte, a character as a byte of
 * a single-byte page, the conversions of a pair, the case and the flags of
 * a byte. Shared by the stand-in's character functions and by the win32
 * test that compares them with the Win32 API; include it in one source
 * file of a program (the tables are static). */
#ifndef XB_STANDIN_PAGES_H
#define XB_STANDIN_PAGES_H

#include "codepage_tables.h"

inline const StandInPage *StandInPageOf(unsigned number) {
    for (const StandInPage &p : kStandInPages)
        if (p.number == number) return &p;
    return nullptr;
}

/* The character of a byte (of a double-byte page: of the byte alone). */
inline unsigned StandInCharOf(const StandInPage &p, unsigned char b) { return b < 0x80 ? b : p.high[b - 0x80]; }

inline unsigned StandInFlagsOf(const StandInPage &p, unsigned char b) {
    return p.flags ? (unsigned)(p.flags[b] - '0') : 0;
}

inline bool StandInLeadByte(const StandInPage &p, unsigned char b) {
    return (StandInFlagsOf(p, b) & kCharLeadByte) != 0;
}

/* The entry of a list sorted by character, or null. */
inline const StandInFit *StandInFitOf(const StandInFit *list, unsigned count, unsigned u) {
    unsigned lo = 0, hi = count;
    while (lo < hi) {
        unsigned mid = (lo + hi) / 2;
        if (list[mid].unicode < u) lo = mid + 1;
        else
            hi = mid;
    }
    return lo < count && list[lo].unicode == u ? &list[lo] : nullptr;
}

/* A character as one byte of a single-byte page, as WideCharToMultiByte
 * gives it: the listed fit, else the lowest byte that stands for it, else
 * '?'. */
inline unsigned char StandInByteOf(const StandInPage &p, unsigned u) {
    if (const StandInFit *f = StandInFitOf(p.fit, p.fit_count, u)) return (unsigned char)f->bytes;
    if (u < 0x80) return (unsigned char)u;
    for (unsigned k = 0; k < 128; ++k)
        if (p.high[k] == u) return (unsigned char)(0x80 + k);
    return '?';
}

/* The two conversions of a pair as the system makes them: each byte through
 * its character into the other page. Texts of a double-byte page (which is
 * both pages of its pair) pass unchanged. */
inline void StandInPairTables(const StandInPage &oem, const StandInPage &ansi, unsigned char *oem_to_ansi,
                              unsigned char *ansi_to_oem) {
    for (unsigned b = 0; b < 256; ++b) {
        if (ansi.kind == kPageDoubleByte) {
            oem_to_ansi[b] = ansi_to_oem[b] = (unsigned char)b;
            continue;
        }
        oem_to_ansi[b] = StandInByteOf(ansi, StandInCharOf(oem, (unsigned char)b));
        ansi_to_oem[b] = StandInByteOf(oem, StandInCharOf(ansi, (unsigned char)b));
    }
}

/* The byte a case function makes of a byte (lists sorted by byte). */
inline unsigned char StandInChangedByte(const StandInBytePair *list, unsigned count, unsigned char b) {
    for (unsigned k = 0; k < count && list[k].byte <= b; ++k)
        if (list[k].byte == b) return list[k].changed;
    return b;
}

/* The code a case function makes of a two-byte code (lists sorted by code). */
inline unsigned StandInChangedCode(const StandInCodePair *list, unsigned count, unsigned code) {
    unsigned lo = 0, hi = count;
    while (lo < hi) {
        unsigned mid = (lo + hi) / 2;
        if (list[mid].code < code) lo = mid + 1;
        else
            hi = mid;
    }
    return lo < count && list[lo].code == code ? list[lo].changed : code;
}

#endif
