/* The field descriptions of an open DBF table, in field order: name, type,
 * length used and the descriptor's decimal count. */
#define XB_MODULE "C_ALL/DFINFO"
#include <string.h>

#include "dbf.h"

int32_t DbfGetFieldInfo(int32_t handle, int32_t *out_longest, DbfFieldInfo *out_fields) {
    if (DbfSelect(handle) != 0) return XB_PASS();
    if (!out_longest || !out_fields) return XB_FAIL(kErrNullParameter);
    const DbfTable *t = DbfSelected();
    for (int32_t i = 0; i < t->field_count; ++i) {
        const DbfFieldDesc &f = t->fields[i];
        DbfFieldInfo &out = out_fields[i];
        memcpy(out.name, f.name, sizeof f.name);
        out.name[sizeof f.name] = '\0';
        out.type = (int8_t)f.type;
        out.length = f.length;
        out.decimals = f.decimals;
    }
    *out_longest = t->longest_field;
    return EngineGetStatus();
}
