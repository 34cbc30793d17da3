/* Whether a table's texts are OEM, from the language-driver byte of the
 * header the engine read at open, or a level 7 table's language driver
 * name. */
#include "codepage.h"

#include "dbf.h"
#include "engine.h"

bool TableTextsAreOem(const DbfTable *table) {
    if (!table) return true;
    // A level 7 table names its code page; byte 29 serves when the name
    // gives none.
    bool ansi = false;
    if (table->level7 && LanguageNameCodePage(table->language_name, sizeof table->language_name - 1, &ansi) != 0)
        return !ansi;
    return LanguageDriverTextsAreOem(table->header[29]);
}

bool TableTextsAreOem(int32_t table) {
    return TableTextsAreOem((const DbfTable *)EngineSlotRecord(table, kSlotDbf));
}
