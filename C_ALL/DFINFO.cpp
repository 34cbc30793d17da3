/* The field descriptions of an open DBF table, in field order: name, type,
 * length used and the descriptor's decimal count; and how each field's value
 * is delivered. */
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

int32_t DbfGetFieldKind(int32_t handle, int32_t field_number, DbfFieldKind *out_kind) {
    if (DbfCheckFieldNumber(handle, field_number) != 0) return XB_PASS();
    if (!out_kind) return XB_FAIL(kErrNullParameter);
    const DbfTable *t = DbfSelected();
    const DbfFieldDesc &f = t->fields[field_number];
    uint8_t kind = kDbfKindOther;
    switch ((uint8_t)f.type) {
    case 'C': kind = kDbfKindText; break;
    case 'D': kind = kDbfKindDate; break;
    case 'N': case 'F': kind = kDbfKindNumber; break;
    case 'L': kind = kDbfKindLogical; break;
    case 'M': kind = kDbfKindTextMemo; break;
    case 'B': kind = t->vfp ? kDbfKindDouble : kDbfKindBinaryMemo; break;
    case 'G': case 'W': kind = t->vfp ? kDbfKindBinaryMemo : kDbfKindOther; break;
    case 'I': kind = kDbfKindInteger; break;
    case 'Y': kind = kDbfKindCurrency; break;
    case 'T': kind = kDbfKindDateTime; break;
    case 'V': kind = kDbfKindVarchar; break;
    default: break;
    }
    out_kind->kind = kind;
    out_kind->nullable = f.null_bit >= 0 ? 1 : 0;
    return EngineGetStatus();
}
