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
        out.name[sizeof f.name - 1] = '\0';
        out.type = (int8_t)f.type;
        out.length = f.length;
        out.decimals = f.decimals;
    }
    *out_longest = t->longest_field;
    return EngineGetStatus();
}

uint8_t DbfKindOf(const DbfFieldDesc &f) {
    uint8_t kind = kDbfKindOther;
    const bool memo_letter = f.type == 'M' || f.type == 'B' || f.type == 'G' || f.type == 'W';
    switch (f.form) {
    case kDbfFormLeInteger:
    case kDbfFormBeInteger: kind = kDbfKindInteger; break;
    case kDbfFormLeDouble:
    case kDbfFormBeDouble: kind = kDbfKindDouble; break;
    case kDbfFormCurrency: kind = kDbfKindCurrency; break;
    case kDbfFormDayAndMs:
    case kDbfFormBeTimestamp: kind = kDbfKindDateTime; break;
    case kDbfFormVarchar: kind = kDbfKindVarchar; break;
    case kDbfFormUnknown: kind = kDbfKindUnknown; break;
    case kDbfFormNothing: kind = kDbfKindOther; break;
    case kDbfFormBlock4:
    case kDbfFormTextBlock:
        kind = f.type == 'M' ? kDbfKindTextMemo : memo_letter ? kDbfKindBinaryMemo : kDbfKindOther;
        break;
    default:
        switch ((uint8_t)f.type) {
        case 'C': kind = kDbfKindText; break;
        case 'D': kind = kDbfKindDate; break;
        case 'N':
        case 'F': kind = kDbfKindNumber; break;
        case 'L': kind = kDbfKindLogical; break;
        case 'M': kind = kDbfKindTextMemo; break;
        case 'B': kind = kDbfKindBinaryMemo; break;
        default: break;
        }
        break;
    }
    return kind;
}

int32_t DbfGetFieldKind(int32_t handle, int32_t field_number, DbfFieldKind *out_kind) {
    if (DbfCheckFieldNumber(handle, field_number) != 0) return XB_PASS();
    if (!out_kind) return XB_FAIL(kErrNullParameter);
    const DbfTable *t = DbfSelected();
    const DbfFieldDesc &f = t->fields[field_number];
    const uint8_t kind = DbfKindOf(f);
    out_kind->kind = kind;
    out_kind->nullable = f.null_bit >= 0 ? 1 : 0;
    // Visual FoxPro's binary character fields hold bytes no code page
    // translates.
    out_kind->as_stored = t->vfp && (f.flags & kDbfFlagBinary) && (f.type == 'C' || f.type == 'V') ? 1 : 0;
    return EngineGetStatus();
}
