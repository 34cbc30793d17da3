/* FoxPro CDX files: the list of tags in the first leaf page of the tag
 * directory, each described from its own tag header (key length, flags,
 * the beginning of the expression pool). */
#define XB_MODULE "C_ALL/OTINFOX"
#include <windows.h>

#include <string.h>

#include "cdx.h"
#include "engine.h"

int32_t CdxTagList(int32_t file_handle, int32_t *out_count, CdxTagListEntry **out_list) {
    CdxFile *f = nullptr;
    CdxTag *dir = nullptr;
    int32_t status = file_handle < 0 ? kErrInvalidHandle : CdxResolve(file_handle & 0xFFFF, &f, &dir);
    if (status != 0) return XB_FAIL(status);
    if (!out_count || !out_list) return XB_FAIL(kErrNullParameter);
    file_handle &= 0xFFFF;
    *out_count = 0;
    *out_list = nullptr;
    char key[kCdxMaxKeyLength + 1];
    int32_t record = 0;
    status = CdxKeyFirst(file_handle, key, &record);
    if (status == kWarnEmpty) return EngineSetStatus(0);
    if (status != 0) return XB_REPORT(status), EngineSetStatus(status);

    // Only the tags of the first directory leaf are listed.
    uint8_t *page = nullptr;
    if (CdxPageLoad(f, 0, dir->path[dir->path_level].node, &page) != 0)
        return XB_REPORT(EngineGetStatus()), EngineGetStatus();
    int32_t count = (int16_t)GetLE16(page + kCdxNodeKeyCount);
    // A negative key count is a damaged page, not a size for the list.
    if (count < 0) return XB_FAIL(kErrCorrupted);
    CdxTagListEntry *list = nullptr;
    if (EngineAlloc(&list, sizeof(CdxTagListEntry) * ((size_t)count + 1)) != 0)
        return XB_REPORT(EngineGetStatus()), EngineGetStatus();
    for (int32_t i = 1; i <= count; ++i) {
        CdxTagListEntry *e = &list[i];
        size_t n = dir->key_length < sizeof e->name - 1 ? dir->key_length : sizeof e->name - 1;
        memcpy(e->name, key, n);
        e->name[n] = '\0';
        n = strlen(e->name);
        while (n > 0 && e->name[n - 1] == ' ') e->name[--n] = '\0';
        e->key_type = '?';
        uint8_t head[kCdxHdrCommonSize];
        uint8_t order[kCdxHdrOrderAreaSize];
        if (FileReadAt(f->file, (uint32_t)record, head, sizeof head) != 0 ||
            FileReadAt(f->file, (uint32_t)record + kCdxHdrOrder, order, sizeof order) != 0 ||
            FileReadAt(f->file, (uint32_t)record + kCdxHdrPool, e->expression, sizeof e->expression) != 0) {
            status = EngineGetStatus();
            EngineFree(list);
            return XB_REPORT(status), EngineSetStatus(status);
        }
        uint8_t options = head[kCdxHdrOptions];
        e->key_length = GetLE16(head + kCdxHdrKeyLength);
        if (options & kCdxOptUnique) e->flags |= kCdxTagUnique;
        if (options & kCdxOptCompact) e->flags |= kCdxTagCompactFlag;
        if ((options & kCdxOptLayoutMask) && (GetLE16(order) & 1)) e->flags |= kCdxTagDescending;
        e->expression_length = (int32_t)GetLE16(order + (kCdxHdrPoolLength - kCdxHdrOrder)) - 1;
        int32_t end = e->expression_length < 99 ? e->expression_length : 99;
        e->expression[end < 0 ? 0 : end] = '\0';
        CharUpperA(e->expression);
        if (i < count) {
            status = CdxKeyNext(file_handle, key, &record);
            if (status != 0) {
                EngineFree(list);
                return XB_REPORT(status), EngineSetStatus(status);
            }
        }
    }
    *out_count = count;
    *out_list = list;
    return EngineSetStatus(0);
}
