/* The index attached to a table: found by the table's name, named by the
 * host, or chosen by the host from a description of the table's indexes;
 * closed with the table. An index file is always looked for in the table's
 * directory. Until an index is attached a context has index kind 0 and is
 * read in record-number order. */
#include <string.h>

#include "keyorder.h"
#include "engine.h"
#include "families.h"
#include "steps.h"

namespace {

enum : uint32_t { kIndexAccess = 1280 };  // read-only, shared
enum : int32_t { kChosenBuffers = 4 };
enum : size_t { kIndexPathRoom = 780 };

char *CopyName(const char *text) {
    size_t n = strlen(text) + 1;
    char *copy = nullptr;
    if (EngineAlloc(&copy, n) != 0) return nullptr;
    memcpy(copy, text, n);
    return copy;
}

/* The table's directory joined with a file name; false when the path would
 * not fit. */
bool IndexPath(char *out, const char *table_path, const char *name) {
    const size_t dir = (size_t)(PathFileName(table_path) - table_path);
    const size_t n = strlen(name);
    if (dir + n + 1 > kIndexPathRoom) return false;
    memcpy(out, table_path, dir);
    memcpy(out + dir, name, n + 1);
    return true;
}

/* Stores an opened index in the context; false (index closed again, kind
 * cleared) when its name cannot be kept. */
bool Keep(DataFileContext *c, const IndexFamily *family, int32_t handle, const char *name) {
    char *copy = CopyName(name);
    if (!copy) {
        family->close(handle);
        EngineSetStatus(0);
        c->index_kind = kIndexNone;
        return false;
    }
    c->index_kind = family->kind;
    c->index_handle = handle;
    c->index_name = copy;
    c->no_index_name = 0;
    return true;
}

}  // namespace

DriverResult FindIndexByName(const char *table_path, DataFileContext *context, int32_t production_flag, char *) {
    const char *file_name = PathFileName(table_path);
    const char *dot = strchr(file_name, '.');
    if (!dot) return kResultOk;
    const size_t dir = (size_t)(file_name - table_path);
    char path[kIndexPathRoom];
    // Every name tried has room when the first has: their extensions are
    // of one length.
    if (!PathWithExtension(table_path, ".mdx", path, sizeof path)) return kResultOk;

    // Each attempt names an extension and its kind; the first may fall back
    // to another file when the table has no production index.
    struct Attempt {
        const char *extension;
        uint32_t kind;
        const char *fallback_extension;  // used when no file of the first name exists
        uint32_t fallback_kind;
    } attempts[] = {{".mdx", kIndexMdx, ".ndx", kIndexNdx},
                    {".ntx", kIndexNtx, nullptr, kIndexNone},
                    {".cdx", kIndexCdx, nullptr, kIndexNone}};
    // A Visual FoxPro database container (.DBC) keeps its compound index
    // in a .DCX.
    if (SameLetters(dot + 1, "DBC")) attempts[2].extension = ".dcx";
    for (const Attempt &a : attempts) {
        PathWithExtension(table_path, a.extension, path, sizeof path);
        uint32_t kind = a.kind;
        if (a.fallback_extension && production_flag == 0 && !FileThere(path)) {
            PathWithExtension(table_path, a.fallback_extension, path, sizeof path);
            kind = a.fallback_kind;
        }
        const IndexFamily *family = FamilyOf(kind);
        int32_t handle = -1;
        if (family->open(&handle, path, kIndexAccess) < 0) {
            EngineSetStatus(0);
            context->index_kind = kIndexNone;
            continue;
        }
        EngineSetStatus(0);  // a warning counts as success
        if (Keep(context, family, handle, path + dir)) break;
    }
    return kResultOk;
}

DriverResult AttachNamedIndex(const char *index_path, const char *table_path, uint16_t *recognized,
                              DataFileContext *context, char *) {
    *recognized = 0;
    const char *name = PathFileName(index_path);
    char path[kIndexPathRoom];
    const IndexFamily *opened = nullptr;
    int32_t handle = -1;
    if (IndexPath(path, table_path, name)) {
        const char *dot = strrchr(name, '.');
        const char *ext = dot ? dot + 1 : "";
        struct ByExtension {
            const char *extension;
            uint32_t kind;
        } by_extension[] = {{"MDX", kIndexMdx}, {"BDX", kIndexMdx}, {"NDX", kIndexNdx}, {"IDX", kIndexIdx},
                            {"CDX", kIndexCdx}, {"DCX", kIndexCdx}, {"NTX", kIndexNtx}};
        for (const ByExtension &e : by_extension) {
            if (!SameLetters(ext, e.extension)) continue;
            const IndexFamily *f = FamilyOf(e.kind);
            if (f->open(&handle, path, kIndexAccess) >= 0) opened = f;
            EngineSetStatus(0);
            break;
        }
        const uint32_t order[] = {kIndexMdx, kIndexNdx, kIndexIdx, kIndexCdx, kIndexNtx};
        for (size_t i = 0; !opened && i < sizeof order / sizeof order[0]; ++i) {
            const IndexFamily *f = FamilyOf(order[i]);
            if (f->open(&handle, path, kIndexAccess) >= 0) opened = f;
            EngineSetStatus(0);
        }
    }
    if (!opened) {
        context->index_kind = kIndexNone;
        context->no_index_name = 1;
        EngineSetStatus(0);
        return kResultOk;
    }
    if (Keep(context, opened, handle, name)) *recognized = 1;
    return kResultOk;
}

DriverResult CheckIndexChoice(const HostIndexEntry *entry) {
    if (entry->no_file_name != 0) return kResultCannotServe;
    const IndexFamily *family = FamilyOf(entry->index_kind);
    if (!family) return kResultCannotServe;
    if (HoldsTags(family) && entry->no_tag_name != 0) return kResultCannotServe;
    return kResultOk;
}

DriverResult AttachChosenIndex(const char *index_name, const char *table_path, uint32_t kind, const char *tag_name,
                               DataFileContext *context, char *msg) {
    const IndexFamily *family = FamilyOf(kind);
    if (!family) return kResultCannotServe;
    char path[kIndexPathRoom];
    if (!IndexPath(path, table_path, index_name)) return ReportStatus(kErrInvalidFilename, msg);
    int32_t handle = -1;
    if (family->open(&handle, path, kIndexAccess) < 0) return ReportEngineFailure(msg);
    EngineSetStatus(0);

    int32_t tag = -1;
    bool failed = false;
    if (HoldsTags(family)) failed = family->open_tag(&tag, handle, tag_name) < 0;
    if (!failed) failed = family->set_buffers(handle, tag, kChosenBuffers) < 0;
    if (failed) {
        const int32_t status = EngineGetStatus();
        EngineSetStatus(0);
        if (tag != -1 && family->close_tag) family->close_tag(tag);
        EngineSetStatus(0);
        family->close(handle);
        EngineSetStatus(status);
        return ReportEngineFailure(msg);
    }
    EngineSetStatus(0);
    char *name_copy = CopyName(index_name);
    // The chosen tag's name is kept: a logical tag is matched by the field
    // of its name.
    char *tag_copy = nullptr;
    if (name_copy && HoldsTags(family)) tag_copy = CopyName(tag_name);
    if (!name_copy || (HoldsTags(family) && !tag_copy)) {
        // Without its name the index cannot be described or chosen again:
        // it is closed and the table is read without it.
        EngineFree(name_copy);
        if (tag != -1 && family->close_tag) family->close_tag(tag);
        family->close(handle);
        EngineSetStatus(0);
        context->index_kind = kIndexNone;
        return kResultIndexNameLost;
    }
    if (HoldsTags(family)) {
        context->tag_handle = tag;
        context->tag_open = 1;
    }
    context->index_kind = kind;
    context->index_handle = handle;
    context->index_name = name_copy;
    context->no_index_name = 0;
    context->tag_name = tag_copy;
    return kResultOk;
}

int32_t CloseIndex(DataFileContext *context) {
    ForgetKeyOrder(context);
    const IndexFamily *family = FamilyOf(context->index_kind);
    if (!family) return EngineGetStatus();
    if (HoldsTags(family) && context->tag_open) {
        family->close_tag(context->tag_handle);
        EngineSetStatus(0);  // the file's close gives the status
        context->tag_open = 0;
    }
    return family->close(context->index_handle);
}
