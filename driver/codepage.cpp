/* Whether a table's texts are OEM, from the language-driver byte of the
 * header the engine read at open. */
#include "codepage.h"

#include "dbf.h"
#include "engine.h"

bool TableTextsAreOem(int32_t table) {
    const DbfTable *t = (const DbfTable *)EngineSlotRecord(table, kSlotDbf);
    if (!t) return true;
    const LanguageDriver *d = LanguageDriverOf(t->header[29]);
    return !d || !d->ansi;
}
