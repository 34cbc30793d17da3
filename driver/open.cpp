/* Opening and closing tables for the host: the three open exports, which
 * recognize a DBF table, build its context and attach its index and memo
 * file, and CloseDataFile, which takes them down again. */
#include <string.h>

#include "xbase.h"
#include "engine.h"
#include "exports.h"
#include "families.h"
#include "steps.h"

namespace {

enum : size_t { kMaxRecognizedPath = 260 };
enum : int32_t {
    kBlockBytesDefault = 32768,
    kBlockBytesIndexChoice = 2048,
};

/* Open failures that mean "not a table for this driver". */
bool NotATable(int32_t status) {
    switch (status) {
    case kErrUnknownSwitch:
    case kErrCannotOpen:
    case kErrPathNotFound:
    case kErrMdxFlag:
    case kErrFieldType:
    case kErrFieldName:
    case kErrChangeDate:
    case kErrHeaderLength:
    case kErrInvalidVersion:
    case kErrInvalidFilename:
    case kErrInvalidCommand:
    case kErrFileNotFound:
    case kErrReposition:
    case kErrFileRead: return true;
    default: return false;
    }
}

/* What the table side of an open leaves for the attach steps. */
struct OpenedTable {
    uint8_t memo_flag;
    int32_t has_memo;
    int32_t production_index;
};

/* Closes a table the open could not finish; the status ends clean. */
void Abandon(int32_t table) {
    DbfClose(table);
    EngineSetStatus(0);
}

char *CopyText(const char *text) {
    size_t n = strlen(text) + 1;
    char *copy = nullptr;
    if (EngineAlloc(&copy, n) != 0) {
        EngineSetStatus(0);
        return nullptr;
    }
    memcpy(copy, text, n);
    return copy;
}

/* Opens the table and builds its context. With recognized given (the
 * recognizing export), formats that are no table give 0 with *recognized 0;
 * *context is written only when the whole table side succeeded. */
DriverResult OpenTableSide(const char *path, uint16_t *recognized, int32_t block_bytes, DataFileContext **context,
                           OpenedTable *opened, char *msg) {
    int32_t table = -1;
    opened->memo_flag = 1;
    if (DbfOpen(&table, path, kDbfAccessDriver, &opened->memo_flag) < 0) {
        if (recognized && NotATable(EngineGetStatus())) {
            EngineSetStatus(0);
            return kResultOk;
        }
        return ReportEngineFailure(msg);
    }
    if (recognized) *recognized = 1;

    DbfTableInfo info = {};
    if (DbfGetTableInfo(table, &info) != 0) {
        DriverResult r = ReportEngineFailure(msg);
        Abandon(table);
        return r;
    }
    if (info.encryption != 0) {
        Abandon(table);
        if (recognized) *recognized = 0;
        return kResultEncrypted;
    }
    DbfRecordInfo record = {};
    if (DbfGetRecordInfo(table, &record) != 0) {
        DriverResult r = ReportEngineFailure(msg);
        Abandon(table);
        return r;
    }
    int32_t per_block = block_bytes / record.record_length;
    if (per_block > 0 && DbfResizeBuffer(table, &per_block, 0) < 0) {
        DriverResult r = ReportEngineFailure(msg);
        Abandon(table);
        return r;
    }
    EngineSetStatus(0);  // a block that could not grow keeps the old one

    const uint16_t options = (uint16_t)(uintptr_t)*context;
    DataFileContext *c = nullptr;
    if (EngineAlloc(&c, sizeof(DataFileContext)) != 0) {
        Abandon(table);
        return kResultMemory;
    }
    c->table = table;
    c->index_kind = kIndexNone;
    c->index_handle = 0;
    c->memo_kind = kMemoNone;
    c->memo_handle = 0;
    c->tag_open = 0;
    c->tag_handle = 0;
    c->tag_list = nullptr;
    c->no_index_name = 1;
    c->index_name = nullptr;
    c->tag_name = nullptr;
    c->option_text_oem = (options & kOptionTextOem) ? 1 : 0;
    c->option_memo_oem = (options & kOptionMemoOem) ? 1 : 0;
    c->path = CopyText(path);  // the open goes on without a copy
    if (!RememberContext(c)) {
        EngineFree(c->path);
        EngineFree(c);
        Abandon(table);
        return kResultMemory;
    }
    *context = c;
    opened->has_memo = info.has_memo;
    opened->production_index = info.production_index;
    return kResultOk;
}

/* The warning for a field whose type the engine cannot read (delivered
 * empty): result 1 with message 302 naming the first such field, the
 * context staying open; 0 when every field can be read. */
DriverResult WarnUnknownFields(const DataFileContext *context, char *msg) {
    DbfRecordInfo record = {};
    if (DbfGetRecordInfo(context->table, &record) != 0) {
        EngineSetStatus(0);
        return kResultOk;
    }
    int32_t unknown = -1;
    for (int32_t i = 0; i < record.field_count && unknown < 0; ++i) {
        DbfFieldKind kind = {};
        if (DbfGetFieldKind(context->table, i, &kind) == 0 && kind.kind == kDbfKindUnknown) unknown = i;
    }
    EngineSetStatus(0);
    if (unknown < 0) return kResultOk;
    DbfFieldInfo *fields = nullptr;
    if (EngineAlloc(&fields, sizeof(DbfFieldInfo) * (size_t)record.field_count) != 0) {
        EngineSetStatus(0);
        return kResultOk;
    }
    int32_t longest = 0;
    DriverResult r = kResultOk;
    if (DbfGetFieldInfo(context->table, &longest, fields) == 0) {
        const DbfFieldInfo &f = fields[unknown];
        r = MessageResult(FormatDriverMessage(DriverMessageModule(), kMsgUnknownFieldType, msg, f.name,
                                              PathFileName(context->path ? context->path : ""), (int)(char)f.type),
                          msg);
    }
    EngineSetStatus(0);
    EngineFree(fields);
    return r;
}

/* The warnings an open gives about a table it opened: a field whose type
 * cannot be read, else a file that ends before the records its header
 * counts (the host is told once, at open; those records are not read). */
static_assert(kMsgFileLength == 200 + kWarnFileLength, "an engine warning's text is 200 + the warning");

DriverResult WarnOfTable(const DataFileContext *context, char *msg) {
    const DriverResult r = WarnUnknownFields(context, msg);
    if (r != kResultOk) return r;
    int32_t cut = 0;
    if (DbfTableCutShort(context->table, &cut) < 0) cut = 0;
    EngineSetStatus(0);
    if (!cut) return kResultOk;
    return MessageResult(FormatDriverMessage(DriverMessageModule(), kMsgFileLength, msg), msg);
}

/* With *warned set, a result 1 is a warning about a context that is open. */
DriverResult OpenRecognized(const char *path, uint16_t find_index, uint16_t *recognized, DataFileContext **context,
                            char *msg, bool *warned) {
    *warned = false;
    if (!path || !recognized || !context) return ReportStatus(kErrNullParameter, msg);
    *recognized = 0;
    if (strlen(path) > kMaxRecognizedPath) return kResultOk;
    OpenedTable opened = {};
    DriverResult r = OpenTableSide(path, recognized, kBlockBytesDefault, context, &opened, msg);
    if (r != kResultOk || *recognized == 0) return r;
    // The memo file is attached on every path: a report built on an index
    // found by name shows its memos too.
    if (find_index != 0) {
        r = FindIndexByName(path, *context, opened.production_index, msg);
        if (r != kResultOk) return r;
    }
    if (opened.has_memo) {
        r = AttachMemoFile(path, *context, msg, opened.memo_flag);
        *warned = r == kResultMessage;
        if (r != kResultOk) return r;
    }
    return kResultOk;
}

}  // namespace

void ReleaseReadState(DataFileContext *context) {
    ReadState *s = context->read_state;
    if (!s) return;
    EngineFree(s->read_list);
    EngineFree(s->link_list);
    EngineFree(s->bound_list);
    EngineFree(s->lookup_key);
    EngineFree(s->found_key);
    EngineFree(s->key_filter);
    EngineFree(s->walk);
    EngineFree(s);
    context->read_state = nullptr;
}

extern "C" {

DriverResult WINAPI OpenDataFileIfRecognizedVer113(const char *path, uint16_t find_index, uint16_t *recognized,
                                                   DataFileContext **context, void *, void *, void *, void *,
                                                   void *, void *, void *, char *msg) {
    bool warned = false;
    DriverResult r = OpenRecognized(path, find_index, recognized, context, msg, &warned);
    if (r != kResultOk || *recognized == 0) return r;
    return WarnOfTable(*context, msg);
}

DriverResult WINAPI OpenDataAndIndexFileIfRecogV113(const char *path, const char *index_path, uint16_t *recognized,
                                                    DataFileContext **context, void *, void *, void *, void *,
                                                    void *, void *, char *msg) {
    if (!index_path) return ReportStatus(kErrNullParameter, msg);
    bool warned = false;
    char warning[kHostMessageSize] = "";
    DriverResult r = OpenRecognized(path, 0, recognized, context, warning, &warned);
    if (r != kResultOk && !warned) {
        if (msg) memcpy(msg, warning, sizeof warning);
        return r;
    }
    if (*recognized == 0) return r;
    // A warning about the memo file leaves the index to attach; the host
    // hears the warning when nothing else went wrong.
    r = AttachNamedIndex(index_path, path, recognized, *context, msg);
    if (*recognized == 0) {
        CloseDataFile(context, msg);
        EngineSetStatus(0);
        return kResultOk;
    }
    if (r != kResultOk) return r;
    if (warned) {
        if (msg) memcpy(msg, warning, sizeof warning);
        return kResultMessage;
    }
    return WarnOfTable(*context, msg);
}

DriverResult WINAPI OpenDataFileAndIndexChoiceVer113(const char *path, void *, const HostIndexInfo *choice,
                                                     DataFileContext **context, void *, void *, void *, void *,
                                                     void *, char *msg) {
    if (!path || !choice || !context) return ReportStatus(kErrNullParameter, msg);
    // The host's chosen entry must lie within its own description.
    if (!choice->entries || choice->chosen >= choice->count) return kResultCannotServe;
    const HostIndexEntry *entry = &choice->entries[choice->chosen];
    if (CheckIndexChoice(entry) != kResultOk) return kResultCannotServe;

    OpenedTable opened = {};
    DriverResult r = OpenTableSide(path, nullptr, kBlockBytesIndexChoice, context, &opened, msg);
    if (r != kResultOk) return r;
    const char *index_name = entry->file_name ? entry->file_name : "";
    const char *tag_name = entry->tag_name ? entry->tag_name : "";
    r = AttachChosenIndex(index_name, path, entry->index_kind, tag_name, *context, msg);
    if (r == kResultIndexNameLost) return r;
    if (r != kResultOk) {
        char ignored[kHostMessageSize];
        CloseDataFile(context, ignored);
        EngineSetStatus(0);
        const char *table_name = PathFileName(path);
        if (HoldsTags(FamilyOf(entry->index_kind)))
            return MessageResult(FormatDriverMessage(DriverMessageModule(), kMsgIndexTagNotOpened, msg, index_name,
                                                     tag_name, table_name),
                                 msg);
        return MessageResult(
            FormatDriverMessage(DriverMessageModule(), kMsgIndexNotOpened, msg, index_name, table_name), msg);
    }
    if (opened.has_memo) {
        r = AttachMemoFile(path, *context, msg, opened.memo_flag);
        // A memo file that is there but cannot be used leaves the memos
        // empty: the table is read.
        if (r != kResultOk && (*context)->memo_kind != kMemoNone) r = kResultOk;
        if (r != kResultOk) {
            char ignored[kHostMessageSize];
            CloseDataFile(context, ignored);
            EngineSetStatus(0);
            return r;
        }
    }
    return kResultOk;
}

DriverResult WINAPI CloseDataFile(DataFileContext **context, char *msg) {
    if (!context || !*context) return ReportStatus(kErrNullParameter, msg);
    DataFileContext *c = *context;
    // A context whose files the end of the last session closed holds no
    // handle any more: its memory goes back, the host hears that its
    // table is not open.
    if (ContextOrphaned(c)) {
        ReleaseContext(c);
        *context = nullptr;
        return ReportStatus(kErrInvalidHandle, msg);
    }
    if (CloseMemoFile(c) < 0) {
        DriverResult r = ReportEngineFailure(msg);
        DbfClose(c->table);
        EngineSetStatus(0);
        return r;
    }
    if (CloseIndex(c) < 0) {
        DriverResult r = ReportEngineFailure(msg);
        DbfClose(c->table);
        EngineSetStatus(0);
        return r;
    }
    if (DbfClose(c->table) != 0) return ReportEngineFailure(msg);
    ReleaseContext(c);
    *context = nullptr;
    return kResultOk;
}

}  // extern "C"
