/* Whether a table's texts are OEM, from the language-driver byte of the
 * header the engine read at open, or a level 7 table's language driver
 * name, and the system's code pages. */
#include "codepage.h"

#include <windows.h>

#include "dbf.h"
#include "engine.h"

bool TableTextsAreOem(const DbfTable *table) {
    // One page as both OEM and ANSI page: the texts are the host's as they
    // stand (and a character cut at a field's end stays as stored). The
    // system's pages do not change while the library is loaded.
    static const bool one_page = GetOEMCP() == GetACP();
    if (one_page) return false;
    if (!table) return true;
    // A level 7 table names its code page; byte 29 serves when the name
    // gives none.
    bool ansi = false;
    if (table->level7) {
        if (const uint16_t page = LanguageNameCodePage(table->language_name, sizeof table->language_name - 1,
                                                       &ansi))
            return !ansi && !ForeignCodePageName(page);
    }
    return LanguageDriverTextsAreOem(table->header[29]);
}

bool TableTextsAreOem(int32_t table) {
    return TableTextsAreOem((const DbfTable *)EngineSlotRecord(table, kSlotDbf));
}
