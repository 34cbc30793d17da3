/* Describing a table's fields to the host: name, xBase type, the host value
 * type and length each field is delivered in, and the field's place in the
 * driver's value layout. */
#include <string.h>

#include "context.h"
#include "xbase.h"
#include "engine.h"
#include "exports.h"

namespace {

enum : int32_t { kMaxIntegerWidth = 9, kMinNumberSize = 8 };

struct HostShape {
    uint16_t type, length, value_size;
};

/* The shape of the kinds that Visual FoxPro tables add; false for the
 * others, which the type letter alone describes. */
bool VfpShape(const DbfFieldInfo &f, uint8_t kind, HostShape *out) {
    switch (kind) {
    case kDbfKindInteger: *out = {kHostInteger, 4, 4}; return true;
    case kDbfKindDouble:
    case kDbfKindCurrency: *out = {kHostDouble, 8, 8}; return true;
    // Date-times reach the host as text: it has no date-time type.
    case kDbfKindDateTime: *out = {kHostText, kDbfDateTimeTextSize, kDbfDateTimeTextSize}; return true;
    case kDbfKindVarchar: *out = {kHostText, (uint16_t)(f.length + 1), (uint16_t)f.length}; return true;
    case kDbfKindTextMemo: *out = {kHostTextMemo, 6, 6}; return true;
    case kDbfKindBinaryMemo: *out = {kHostBinaryMemo, 6, 6}; return true;
    // A type the engine cannot read is an empty text.
    case kDbfKindUnknown: *out = {kHostText, 1, (uint16_t)f.length}; return true;
    default: return false;
    }
}

HostShape ShapeOf(const DbfFieldInfo &f, uint8_t kind) {
    HostShape vfp;
    if (VfpShape(f, kind, &vfp)) return vfp;
    char type = (char)f.type;
    if (type >= 'a' && type <= 'z') type = (char)(type - 'a' + 'A');
    switch (type) {
    case 'B': return {kHostBinaryMemo, 6, 6};
    case 'C': return {kHostText, (uint16_t)(f.length + 1), (uint16_t)f.length};
    case 'D': return {kHostDate, 4, 8};
    case 'F':
    case 'N': {
        const uint16_t size = (uint16_t)(f.length < kMinNumberSize ? kMinNumberSize : f.length);
        if (f.decimals == 0 && size <= kMaxIntegerWidth) return {kHostInteger, 4, size};
        return {kHostDouble, 8, size};
    }
    case 'L': return {kHostBoolean, 2, 1};
    case 'M': return {kHostTextMemo, 6, 6};
    default: return {kHostText, 1, (uint16_t)f.length};
    }
}

void ReleaseFileInfo(HostFileInfo *info) {
    if (!info) return;
    if (info->fields) {
        for (uint16_t i = 0; i < info->field_count; ++i) EngineFree(info->fields[i].name);
        EngineFree(info->fields);
    }
    EngineFree(info);
}

}  // namespace

extern "C" {

DriverResult WINAPI FetchDataFileInfo(DataFileContext *context, void *, HostFileInfo **out_info, char *msg) {
    if (!context || !out_info) return ReportStatus(kErrNullParameter, msg);
    HostFileInfo *info = nullptr;
    if (EngineAlloc(&info, sizeof(HostFileInfo)) != 0) {
        EngineSetStatus(0);
        *out_info = nullptr;
        return kResultMemory;
    }
    *out_info = info;
    info->one = 1;

    DbfRecordInfo record = {};
    if (DbfGetRecordInfo(context->table, &record) != 0) {
        ReleaseFileInfo(info);
        *out_info = nullptr;
        return ReportEngineFailure(msg);
    }
    const int32_t count = record.field_count;
    HostFieldInfo *fields = nullptr;
    DbfFieldInfo *engine_fields = nullptr;
    if (EngineAlloc(&fields, sizeof(HostFieldInfo) * (size_t)count) != 0) {
        EngineSetStatus(0);
        ReleaseFileInfo(info);
        *out_info = nullptr;
        return kResultMemory;
    }
    info->fields = fields;
    info->field_count = (uint16_t)count;
    if (EngineAlloc(&engine_fields, sizeof(DbfFieldInfo) * (size_t)(count + 1)) != 0) {
        EngineSetStatus(0);
        ReleaseFileInfo(info);
        *out_info = nullptr;
        return kResultMemory;
    }
    int32_t longest = 0;
    if (DbfGetFieldInfo(context->table, &longest, engine_fields) != 0) {
        EngineFree(engine_fields);
        ReleaseFileInfo(info);
        *out_info = nullptr;
        return ReportEngineFailure(msg);
    }

    uint16_t position = 0;
    for (int32_t i = 0; i < count; ++i) {
        const DbfFieldInfo &f = engine_fields[i];
        HostFieldInfo &h = fields[i];
        DbfFieldKind kind = {};
        if (DbfGetFieldKind(context->table, i, &kind) != 0) {
            EngineFree(engine_fields);
            ReleaseFileInfo(info);
            *out_info = nullptr;
            return ReportEngineFailure(msg);
        }
        const HostShape shape = ShapeOf(f, kind.kind);
        const size_t name_size = strlen(f.name) + 1;
        if (EngineAlloc(&h.name, name_size) != 0) {
            EngineSetStatus(0);
            EngineFree(engine_fields);
            ReleaseFileInfo(info);
            *out_info = nullptr;
            return kResultMemory;
        }
        memcpy(h.name, f.name, name_size);
        OemToCharA(h.name, h.name);
        h.xbase_type = (uint16_t)(uint8_t)f.type;
        h.position = position;
        h.value_size = shape.value_size;
        h.decimals = (uint16_t)f.decimals;
        h.host_type = shape.type;
        h.host_length = shape.length;
        h.zero8 = 0;
        h.zero12 = 0;
        h.one14 = 1;
        position = (uint16_t)(position + shape.value_size);
    }
    EngineFree(engine_fields);
    return kResultOk;
}

DriverResult WINAPI FreeDataFileInfo(HostFileInfo **info, char *) {
    if (info && *info) {
        ReleaseFileInfo(*info);
        *info = nullptr;
    }
    return kResultOk;
}

}  // extern "C"
