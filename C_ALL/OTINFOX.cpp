/* FoxPro CDX files: the list of tags in the tag directory, every leaf of it
 * in directory order, each tag described from its own tag header (key
 * length, flags, the beginning of the expression pool). */
#define XB_MODULE "C_ALL/OTINFOX"
#include <windows.h>

#include <string.h>

#include "cdx.h"
#include "engine.h"

namespace {

/* Describes the tag whose directory key and header offset are given. */
int32_t Describe(CdxFile *f, const CdxTag *dir, const char *key, uint32_t header, CdxTagListEntry *e) {
    size_t n = dir->key_length < sizeof e->name - 1 ? dir->key_length : sizeof e->name - 1;
    memcpy(e->name, key, n);
    e->name[n] = '\0';
    n = strlen(e->name);
    while (n > 0 && e->name[n - 1] == ' ') e->name[--n] = '\0';
    e->key_type = '?';
    uint8_t head[kCdxHdrCommonSize];
    uint8_t order[kCdxHdrOrderAreaSize];
    if (FileReadAt(f->file, header, head, sizeof head) != 0 ||
        FileReadAt(f->file, header + kCdxHdrOrder, order, sizeof order) != 0 ||
        FileReadAt(f->file, header + kCdxHdrPool, e->expression, sizeof e->expression) != 0)
        return XB_PASS();
    uint8_t options = head[kCdxHdrOptions];
    e->key_length = GetLE16(head + kCdxHdrKeyLength);
    if (options & kCdxOptUnique) e->flags |= kCdxTagUnique;
    if (options & kCdxOptCompact) e->flags |= kCdxTagCompactFlag;
    if ((options & kCdxOptLayoutMask) && (GetLE16(order) & 1)) e->flags |= kCdxTagDescending;
    e->expression_length = (int32_t)GetLE16(order + (kCdxHdrPoolLength - kCdxHdrOrder)) - 1;
    int32_t end = e->expression_length < 99 ? e->expression_length : 99;
    e->expression[end < 0 ? 0 : end] = '\0';
    CharUpperA(e->expression);
    return 0;
}

}  // namespace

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
    if (status != 0) return XB_PASS_STATUS(EngineSetStatus(status));

    // Every directory key in order, over as many leaves as the directory
    // has; the walk through it is bounded by what the file holds.
    CdxTagListEntry *list = nullptr;
    int32_t count = 0, room = 0;
    while (status == 0) {
        if (count + 1 >= room) {
            int32_t more = room ? room * 2 : 16;
            if (EngineRealloc(&list, sizeof(CdxTagListEntry) * (size_t)more) != 0) break;
            room = more;
        }
        ++count;
        if (Describe(f, dir, key, (uint32_t)record, &list[count]) < 0) break;
        status = CdxKeyNext(file_handle, key, &record);
    }
    if (status != kWarnNoMoreKeys) {
        status = EngineGetStatus();
        EngineFree(list);
        return XB_PASS_STATUS(EngineSetStatus(status));
    }
    *out_count = count;
    *out_list = list;
    return EngineSetStatus(0);
}
