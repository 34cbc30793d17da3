/* Whether a table's texts are OEM, from the language-driver byte of the
 * header the engine read at open, or a level 7 table's language driver
 * name, and the system's code pages. */
#include "codepage.h"

#include <windows.h>

#include <string.h>

#include "engine.h"
#include "xbase.h"

bool TableTextsAreOem(const DbfTable *table) {
    // One page as both OEM and ANSI page: the texts are the host's as they
    // stand (and a character cut at a field's end stays as stored). The
    // system's pages do not change while the library is loaded.
    static const bool one_page = GetOEMCP() == GetACP();
    if (one_page) return false;
    if (!table) return true;
    // A level 7 table names its code page; byte 29 serves when the name
    // gives none.
    DbfTableKind kind;
    DbfGetTableKind(table, &kind);
    bool ansi = false;
    if (kind.level7) {
        if (const uint16_t page = LanguageNameCodePage(kind.language_name, strlen(kind.language_name), &ansi))
            return !ansi && !ForeignCodePageName(page);
    }
    return LanguageDriverTextsAreOem(kind.language_driver);
}

bool TableTextsAreOem(int32_t table) { return TableTextsAreOem(DbfTableOf(table)); }
