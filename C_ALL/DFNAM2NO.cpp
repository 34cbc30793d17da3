/* Field numbers by field name in an open DBF table: names compared whole,
 * without regard to the case of ASCII letters; the first match wins. */
#define XB_MODULE "C_ALL/DFNAM2NO"
#include "dbf.h"

int32_t DbfFieldNumber(int32_t handle, int32_t *out_field_number, const char *field_name) {
    if (!out_field_number || !field_name) return XB_FAIL(kErrNullParameter);
    if (DbfSelect(handle) != 0) return XB_PASS();
    const DbfTable *t = DbfSelected();
    for (int32_t i = 0; i < t->field_count; ++i) {
        if (SameLetters(t->fields[i].name, field_name)) {
            *out_field_number = i;
            return EngineGetStatus();
        }
    }
    *out_field_number = t->field_count;
    return XB_FAIL(kErrFieldName);
}
