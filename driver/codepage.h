/* The code page a table was written in, as its header names it: the
 * language-driver byte at offset 29 (dBASE, FoxPro, Visual FoxPro). The
 * DOS pages (and 0, no page named) mean OEM texts, which the driver
 * converts to ANSI for the host; the Windows pages mean texts already in
 * ANSI, which the driver delivers as stored. Pages that no Windows system
 * has as its OEM or ANSI page (the Macintosh pages, Mazovia, Kamenicky)
 * cannot be converted by the system: their texts are delivered as stored
 * too. Header-only: xbdump shows the same page in its descriptions. */
#ifndef XB_CODEPAGE_H
#define XB_CODEPAGE_H

#include <stddef.h>
#include <stdint.h>

struct LanguageDriver {
    uint8_t id;          // header byte 29
    uint16_t code_page;  // 0: the system's ANSI page
    bool ansi;           // a Windows (ANSI) page
};

/* The language driver a header byte names, or null for 0 and unknown ones
 * (texts then count as OEM). */
inline const LanguageDriver *LanguageDriverOf(uint8_t id) {
    static const LanguageDriver kDrivers[] = {
        {0x01, 437, false},   {0x02, 850, false},   {0x03, 1252, true}, {0x04, 10000, false}, {0x08, 865, false},
        {0x09, 437, false},   {0x0A, 850, false},   {0x0B, 437, false}, {0x0D, 437, false},   {0x0E, 850, false},
        {0x0F, 437, false},   {0x10, 850, false},   {0x11, 437, false}, {0x12, 850, false},   {0x13, 932, false},
        {0x14, 850, false},   {0x15, 437, false},   {0x16, 850, false}, {0x17, 865, false},   {0x18, 437, false},
        {0x19, 437, false},   {0x1A, 850, false},   {0x1B, 437, false}, {0x1C, 863, false},   {0x1D, 850, false},
        {0x1F, 852, false},   {0x22, 852, false},   {0x23, 852, false}, {0x24, 860, false},   {0x25, 850, false},
        {0x26, 866, false},   {0x37, 850, false},   {0x40, 852, false}, {0x4D, 936, false},   {0x4E, 949, false},
        {0x4F, 950, false},   {0x50, 874, false},   {0x57, 0, true},    {0x58, 1252, true},   {0x59, 1252, true},
        {0x64, 852, false},   {0x65, 866, false},   {0x66, 865, false}, {0x67, 861, false},   {0x68, 895, false},
        {0x69, 620, false},   {0x6A, 737, false},   {0x6B, 857, false}, {0x6C, 863, false},   {0x78, 950, true},
        {0x79, 949, true},    {0x7A, 936, true},    {0x7B, 932, true},  {0x7C, 874, true},    {0x7D, 1255, true},
        {0x7E, 1256, true},   {0x86, 737, false},   {0x87, 852, false}, {0x88, 857, false},   {0x96, 10007, false},
        {0x97, 10029, false}, {0x98, 10006, false}, {0xC8, 1250, true}, {0xC9, 1251, true},   {0xCA, 1254, true},
        {0xCB, 1253, true},   {0xCC, 1257, true},
    };
    for (const LanguageDriver &d : kDrivers)
        if (d.id == id) return &d;
    return nullptr;
}

/* The name of a page that the language drivers name and no Windows system
 * has as its OEM or ANSI page, or null for the pages Windows has. */
inline const char *ForeignCodePageName(unsigned page) {
    switch (page) {
    case 620: return "Mazovia";
    case 895: return "Kamenick\xC3\xBD";  // UTF-8
    case 10000: return "Macintosh Roman";
    case 10006: return "Macintosh Greek";
    case 10007: return "Macintosh Cyrillic";
    case 10029: return "Macintosh Central European";
    default: return nullptr;
    }
}

/* Whether texts of a table whose header byte 29 is id are OEM: 0, unknown
 * bytes and the DOS pages; not the Windows pages, nor the pages Windows
 * does not have. */
inline bool LanguageDriverTextsAreOem(uint8_t id) {
    const LanguageDriver *d = LanguageDriverOf(id);
    return !d || (!d->ansi && !ForeignCodePageName(d->code_page));
}

/* The code page a dBASE level 7 table's language driver name gives: "DB"
 * and the number of a DOS page (DB437US0, DB850DE0, DB866RU0: OEM texts),
 * "DBWIN" (DBWINUS0, DBWINWE0: the Windows page 1252, ANSI texts), "DB"
 * and the number of a Windows page (1250 to 1258: ANSI). 0 for a name that
 * gives none (the header's byte 29 then decides). */
inline uint16_t LanguageNameCodePage(const char *name, size_t size, bool *ansi) {
    *ansi = false;
    if (size < 5 || name[0] != 'D' || name[1] != 'B') return 0;
    if (name[2] == 'W' && name[3] == 'I' && name[4] == 'N') {
        *ansi = true;
        return 1252;
    }
    unsigned page = 0;
    size_t i = 2;
    for (; i < size && i < 6 && name[i] >= '0' && name[i] <= '9'; ++i) page = page * 10 + (unsigned)(name[i] - '0');
    if (i < 5 || page < 100) return 0;
    *ansi = page >= 1250 && page <= 1258;
    return (uint16_t)page;
}

struct DbfTable;

/* Whether the texts, memos and index keys of the open table (engine handle)
 * are stored in the OEM character set, to be converted between it and the
 * host's ANSI set; false for a table written in a Windows page or in a page
 * Windows does not have, and false where the system's OEM and ANSI pages
 * are one page (the double-byte pages, 874, 1258), whose texts are the
 * host's already. */
bool TableTextsAreOem(int32_t table);
/* The same for the table's record, where the caller holds it already. */
bool TableTextsAreOem(const DbfTable *table);

#endif
