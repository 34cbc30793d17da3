/* Whether a table's texts are OEM, from the language-driver byte of the
 * header the engine read at open. */
#include "codepage.h"

#include "dbf.h"
#include "engine.h"

bool TableTextsAreOem(const DbfTable *table) {
    return !table || LanguageDriverTextsAreOem(table->header[29]);
}

bool TableTextsAreOem(int32_t table) {
    return TableTextsAreOem((const DbfTable *)EngineSlotRecord(table, kSlotDbf));
}
