/* The table of index families: each entry adapts one family's engine
 * operations (dBASE NDX and MDX, Clipper NTX, FoxPro IDX and CDX) to the one
 * set of signatures the driver's index steps use. */
#include <string.h>

#include "cdx.h"
#include "engine.h"
#include "families.h"
#include "mdx.h"
#include "ntx.h"

namespace {

enum : int32_t { kDateKeySize = 8, kNumberKeySize = 8, kMdxNumberKeySize = 12 };

/* dBASE (NDX and MDX share one body; only the numeric keys differ). */
int32_t DbaseBuffers(int32_t handle, int32_t count) {
    int16_t n = (int16_t)count;
    return MdxSetBuffers(handle, &n, 0);
}
int32_t NdxBuffers(int32_t handle, int32_t count) {
    int16_t n = (int16_t)count;
    return NdxSetBuffers(handle, &n, 0);
}
int32_t DbaseDate(int32_t, char *out, const char *text, int32_t *size) {
    *size = kDateKeySize;
    return MdxKeyFromDate(out, text, kDateDbase);
}
int32_t NdxDate(int32_t, char *out, const char *text, int32_t *size) {
    *size = kDateKeySize;
    return NdxKeyFromDate(out, text, kDateDbase);
}
int32_t NdxNumber(int32_t, char *out, double value, int32_t *size) {
    *size = kNumberKeySize;
    return NdxKeyFromNumber(out, value);
}
int32_t MdxNumber(int32_t, char *out, double value, int32_t *size) {
    *size = kMdxNumberKeySize;
    return MdxKeyFromNumber(out, value);
}
int32_t NdxDescribe(int32_t handle, IndexDescription *out) {
    NdxInfoRecord info = {};
    if (NdxInfo(handle, &info) < 0) return EngineGetStatus();
    out->tag_name[0] = '\0';
    out->key_length = info.key_length;
    out->expression_length = info.expression_length;
    out->flags = (uint32_t)info.flags;
    return EngineGetStatus();
}
int32_t MdxDescribe(int32_t tag, IndexDescription *out) {
    MdxTagInfoRecord info = {};
    if (MdxTagInfo(tag, &info) < 0) return EngineGetStatus();
    memcpy(out->tag_name, info.tag_name, sizeof out->tag_name);
    out->tag_name[sizeof out->tag_name - 1] = '\0';
    out->key_length = info.key_length;
    out->expression_length = info.expression_length;
    out->flags = (uint32_t)info.flags | (info.descending ? (uint32_t)kIndexDescending : 0u);
    return EngineGetStatus();
}

/* Clipper: numeric keys are text as long as the file's keys. */
int32_t NtxBuffers(int32_t handle, int32_t count) {
    uint16_t n = (uint16_t)count;
    return NtxSetBuffers(handle, &n, 0);
}
int32_t NtxDate(int32_t, char *out, const char *text, int32_t *size) {
    *size = kDateKeySize;
    return NtxKeyFromDate(out, text, kDateDbase);
}
int32_t NtxDescribe(int32_t handle, IndexDescription *out) {
    NtxInfoRecord info = {};
    if (NtxInfo(handle, &info) < 0) return EngineGetStatus();
    out->tag_name[0] = '\0';
    out->key_length = info.key_length;
    out->expression_length = info.expression_length;
    out->flags = info.flags;
    return EngineGetStatus();
}
int32_t NtxNumber(int32_t handle, char *out, double value, int32_t *size) {
    IndexDescription d = {};
    *size = 0;
    if (NtxDescribe(handle, &d) < 0) return EngineGetStatus();
    if (d.key_length < 1 || d.key_length >= kKeyRoom) return EngineSetStatus(kErrKeyLength);
    *size = d.key_length;
    return NtxKeyFromNumber(handle, out, value);
}

/* FoxPro. */
int32_t CdxBuffers(int32_t handle, int32_t count) { return CdxSetBuffers(handle, &count, 0); }
int32_t IdxBuffers(int32_t handle, int32_t count) { return IdxSetBuffers(handle, &count, 0); }
int32_t CdxDate(int32_t, char *out, const char *text, int32_t *size) {
    *size = kDateKeySize;
    return CdxKeyFromDate((uint8_t *)out, text, kDateDbase);
}
int32_t IdxDate(int32_t, char *out, const char *text, int32_t *size) {
    *size = kDateKeySize;
    return IdxKeyFromDate((uint8_t *)out, text, kDateDbase);
}
int32_t CdxNumber(int32_t, char *out, double value, int32_t *size) {
    *size = kNumberKeySize;
    return CdxKeyFromNumber((uint8_t *)out, value);
}
int32_t IdxNumber(int32_t, char *out, double value, int32_t *size) {
    *size = kNumberKeySize;
    return IdxKeyFromNumber((uint8_t *)out, value);
}
int32_t IdxDescribe(int32_t handle, IndexDescription *out) {
    IdxInfoRecord info = {};
    if (IdxInfo(handle, &info) < 0) return EngineGetStatus();
    out->tag_name[0] = '\0';
    out->key_length = info.key_length;
    out->expression_length = info.expression_length;
    out->flags = (uint32_t)info.flags;
    return EngineGetStatus();
}
int32_t CdxDescribe(int32_t tag, IndexDescription *out) {
    CdxTagInfoRecord info = {};
    if (CdxTagInfo(tag, &info) < 0) return EngineGetStatus();
    memcpy(out->tag_name, info.tag_name, sizeof out->tag_name);
    out->tag_name[sizeof out->tag_name - 1] = '\0';
    out->key_length = info.key_length;
    out->expression_length = info.expression_length;
    out->flags = (uint32_t)info.flags;
    return EngineGetStatus();
}

const IndexFamily kFamilies[] = {
    {kIndexNdx, "NDX", false, false, false, NdxOpen, NdxBuffers, NdxKeyFirst, NdxKeyNext, NdxKeyPrev,
     NdxKeySeek, NdxDate, NdxNumber, NdxDescribe, NdxKeyExpression, nullptr, nullptr, NdxClose},
    {kIndexMdx, "MDX", true, false, false, MdxOpen, DbaseBuffers, MdxKeyFirst, MdxKeyNext, MdxKeyPrev,
     MdxKeySeek, DbaseDate, MdxNumber, MdxDescribe, MdxKeyExpression, nullptr, MdxTagClose, MdxClose},
    {kIndexNtx, "NTX", false, false, true, NtxOpen, NtxBuffers, NtxKeyFirst, NtxKeyNext, NtxKeyPrev,
     NtxKeySeek, NtxDate, NtxNumber, NtxDescribe, NtxKeyExpression, nullptr, nullptr, NtxClose},
    {kIndexIdx, "IDX", false, true, false, IdxOpen, IdxBuffers, IdxKeyFirst, IdxKeyNext, IdxKeyPrev,
     IdxKeySeek, IdxDate, IdxNumber, IdxDescribe, IdxKeyExpression, IdxSetKeyType, nullptr, IdxClose},
    {kIndexCdx, "CDX", true, true, false, CdxOpen, CdxBuffers, CdxKeyFirst, CdxKeyNext, CdxKeyPrev,
     CdxKeySeek, CdxDate, CdxNumber, CdxDescribe, CdxKeyExpression, CdxSetKeyType, CdxTagClose, CdxClose},
};

}  // namespace

const IndexFamily *FamilyOf(uint32_t kind) {
    for (const IndexFamily &f : kFamilies)
        if (f.kind == kind) return &f;
    return nullptr;
}

bool SameKey(const IndexFamily *family, const void *a, const void *b, size_t length, char key_type) {
    const uint8_t *x = (const uint8_t *)a, *y = (const uint8_t *)b;
    if (family->kind == kIndexMdx && key_type == 'N' && length == kMdxNumberKeySize) {
        return x[0] == y[0] && (x[1] & 0x80) == (y[1] & 0x80) && memcmp(x + 2, y + 2, length - 2) == 0;
    }
    return memcmp(x, y, length) == 0;
}

bool SearchHandle(const DataFileContext *context, const IndexFamily **family, int32_t *handle) {
    const IndexFamily *f = FamilyOf(context->index_kind);
    *family = f;
    if (!f) return false;
    if (f->tagged) {
        if (!context->tag_open) return false;
        *handle = context->tag_handle;
    } else {
        *handle = context->index_handle;
    }
    return true;
}
