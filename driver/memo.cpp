/* Memo files of a table: attaching the DBT or FPT beside the table,
 * closing it with the table, delivering memo fields while records are
 * read, and the memo exports through which the host fetches memo texts and
 * binary memos and gives them back. A context without a memo file (memo
 * kind 0) cannot deliver memo fields. */
#include <string.h>

#include "codepage.h"
#include "context.h"
#include "dbf.h"
#include "engine.h"
#include "exports.h"
#include "memo.h"

namespace {

enum : uint32_t {
    kDbtAccessDbase3 = 1281,  // read-only, shared, dBASE III layout
    kDbtAccessDbase4 = 1282,  // read-only, shared, dBASE IV layout
    kFptAccess = 1280,        // read-only, shared
};

/* The most an FPT read delivers. */
enum : int32_t { kFptMaxMemo = 65535 };

/* A memo reference in the host record: value type, then block number. */
enum : size_t { kRefType = 0, kRefBlock = 2, kRefSize = 6 };

/* A binary memo as the host stores it: a marker word, the total length,
 * and the data from offset 22; the data is the total length less 14. */
enum : uint32_t {
    kBinOffsetMarker = 2,
    kBinOffsetTotal = 4,
    kBinOffsetData = 22,
    kBinTotalOverhead = 14,
    kBinMarker = 256,
};

/* The host's binary memo block: movable, zero-initialised, shareable. */
const UINT kBinaryBlockFlags = 0x2042;
/* Binary memos are copied in pieces of at most this many bytes. */
const uint32_t kCopyPiece = 65504;

enum : uint8_t { kSoftBreak1 = 0x8D, kSoftBreak2 = 0xEC, kLineFeed = 0x0A, kTab = 0x09 };

/* The values the driver handed out (memo texts delivered with records or by
 * FetchPersistentMemoField, global blocks) and the host has not given
 * back yet, so that FreePersistentMemoField releases each the way it was
 * allocated: text buffers with EngineFree, binary memo blocks with
 * GlobalFree. A value it never handed out (or one given back already) is
 * left alone. An open-addressing table keyed by the value. */
enum HandedOutKind : uint8_t {
    kSlotEmpty = 0,
    kHandedText = 1,
    kHandedGlobal = 2,
    kSlotRemoved = 3,
};

struct HandedOut {
    uintptr_t value;
    uint8_t kind;
};

HandedOut *g_handed = nullptr;
uint32_t g_handed_capacity = 0;  // a power of two, or 0
uint32_t g_handed_live = 0;
uint32_t g_handed_used = 0;      // live and removed slots

const uint32_t kHandedMinCapacity = 64;

uint32_t SlotOf(uintptr_t value, uint32_t capacity) {
    return (uint32_t)(((uint32_t)value >> 3) * 2654435761u) & (capacity - 1);
}

/* Places a value in a table that has room for it. */
void PlaceValue(HandedOut *table, uint32_t capacity, uintptr_t value, uint8_t kind) {
    uint32_t i = SlotOf(value, capacity);
    while (table[i].kind != kSlotEmpty && table[i].kind != kSlotRemoved) i = (i + 1) & (capacity - 1);
    table[i].value = value;
    table[i].kind = kind;
}

/* The slot holding a value, or capacity when it is not there. */
uint32_t FindValue(uintptr_t value) {
    if (g_handed_capacity == 0) return g_handed_capacity;
    uint32_t i = SlotOf(value, g_handed_capacity);
    for (uint32_t probes = 0; probes < g_handed_capacity; ++probes) {
        const HandedOut &h = g_handed[i];
        if (h.kind == kSlotEmpty) break;
        if (h.kind != kSlotRemoved && h.value == value) return i;
        i = (i + 1) & (g_handed_capacity - 1);
    }
    return g_handed_capacity;
}

/* Remembers a value handed to the host; false when there is no memory
 * for it. */
bool RememberValue(uintptr_t value, uint8_t kind) {
    if ((g_handed_used + 1) * 2 > g_handed_capacity) {
        uint32_t capacity = kHandedMinCapacity;
        while (capacity < (g_handed_live + 1) * 4) capacity *= 2;
        HandedOut *table = nullptr;
        if (EngineAlloc(&table, sizeof(HandedOut) * capacity) != 0) {
            EngineSetStatus(0);
            return false;
        }
        for (uint32_t i = 0; i < g_handed_capacity; ++i)
            if (g_handed[i].kind == kHandedText || g_handed[i].kind == kHandedGlobal)
                PlaceValue(table, capacity, g_handed[i].value, g_handed[i].kind);
        EngineFree(g_handed);
        g_handed = table;
        g_handed_capacity = capacity;
        g_handed_used = g_handed_live;
    }
    PlaceValue(g_handed, g_handed_capacity, value, kind);
    ++g_handed_live;
    ++g_handed_used;
    return true;
}

/* Forgets a value; what it was, or kSlotEmpty when it was not handed out. */
uint8_t ForgetValue(uintptr_t value) {
    uint32_t i = FindValue(value);
    if (i >= g_handed_capacity) return kSlotEmpty;
    uint8_t kind = g_handed[i].kind;
    g_handed[i].kind = kSlotRemoved;
    if (--g_handed_live == 0) {
        EngineFree(g_handed);
        g_handed = nullptr;
        g_handed_capacity = g_handed_used = 0;
    }
    return kind;
}

/* Reads the memo at a block of the context's memo file. Memo handle 0
 * means that no memo file can be used: it names no file of this context. */
int32_t ReadMemo(const DataFileContext *c, int32_t block, char **data, uint32_t *length) {
    *data = nullptr;
    *length = 0;
    if (c->memo_handle == 0) return EngineSetStatus(kErrInvalidHandle);
    if (c->memo_kind == kMemoFpt) return FptRead(c->memo_handle, block, data, kFptMaxMemo, length);
    return DbtRead(c->memo_handle, block, data, length);
}

/* Soft line breaks (0x8D or 0xEC before a line feed) go, tabs become
 * blanks; the new length. */
uint32_t CleanText(uint8_t *text, uint32_t length) {
    uint32_t w = 0;
    for (uint32_t r = 0; r < length; ++r) {
        const uint8_t b = text[r];
        if ((b == kSoftBreak1 || b == kSoftBreak2) && r + 1 < length && text[r + 1] == kLineFeed) {
            ++r;
            continue;
        }
        text[w++] = b == kTab ? (uint8_t)' ' : b;
    }
    text[w] = 0;
    return w;
}

/* Copies the data of a binary memo into a new global memory block. The
 * copy never reaches past the bytes the read delivered: a total length that
 * claims more gives what is there. 0 with the block (0 when the memo is not
 * in the binary form), 2 without memory, or a negative status for a header
 * that cannot be one. */
int32_t CopyBinaryMemo(const uint8_t *data, uint32_t length, HGLOBAL *out_block, DriverResult *result) {
    *out_block = nullptr;
    *result = kResultOk;
    if (length < kBinOffsetMarker + 2 || GetLE16(data + kBinOffsetMarker) != kBinMarker) return 0;
    if (length < kBinOffsetTotal + 4) return kErrCorrupted;
    const uint32_t total = GetLE32(data + kBinOffsetTotal);
    if (total < kBinTotalOverhead) return kErrCorrupted;
    uint32_t size = total - kBinTotalOverhead;
    const uint32_t held = length > kBinOffsetData ? length - kBinOffsetData : 0;
    if (size > held) size = held;

    HGLOBAL block = GlobalAlloc(kBinaryBlockFlags, size);
    if (!block) {
        *result = kResultMemory;
        return 0;
    }
    if (size > 0) {
        uint8_t *p = (uint8_t *)GlobalLock(block);
        if (!p) {
            GlobalFree(block);
            *result = kResultMemory;
            return 0;
        }
        for (uint32_t done = 0; done < size;) {
            const uint32_t piece = size - done < kCopyPiece ? size - done : kCopyPiece;
            memcpy(p + done, data + kBinOffsetData + done, piece);
            done += piece;
        }
        GlobalUnlock(block);
    }
    *out_block = block;
    return 0;
}

/* The memo file's name: the table's file name with everything from its
 * first '.' replaced by the extension, in the table's directory. Null when
 * the file name has no '.' or there is no memory. */
char *MemoFileName(const char *table_path, const char *extension) {
    const char *name = PathFileName(table_path);
    const char *dot = strchr(name, '.');
    if (!dot) return nullptr;
    const size_t stem = (size_t)(dot - table_path);
    const size_t ext = strlen(extension);
    char *path = nullptr;
    if (EngineAlloc(&path, stem + ext + 1) != 0) {
        EngineSetStatus(0);
        return nullptr;
    }
    memcpy(path, table_path, stem);
    memcpy(path + stem, extension, ext + 1);
    return path;
}

/* One open of a DBT: true when it is attached or taken as unusable (-217,
 * handle 0); false with the status of the failure otherwise. */
bool TryDbt(const char *memo_path, uint32_t access, int32_t *handle, bool *retry) {
    *retry = false;
    int32_t h = -1;
    if (DbtOpen(&h, memo_path, access) == 0) {
        *handle = h;
        return true;
    }
    if (EngineGetStatus() == kErrNotDbt) {
        EngineSetStatus(0);
        *handle = 0;
        return true;
    }
    *retry = true;
    return false;
}

bool AttachDbt(const char *table_path, uint8_t memo_flag, int32_t *handle) {
    char *memo_path = MemoFileName(table_path, ".dbt");
    if (!memo_path) return false;
    bool retry = false;
    bool attached = false;
    if (memo_flag) {
        // A dBASE IV table: its DBT may still be in the dBASE III layout.
        attached = TryDbt(memo_path, kDbtAccessDbase4, handle, &retry);
        if (!attached && retry) {
            EngineSetStatus(0);
            attached = TryDbt(memo_path, kDbtAccessDbase3, handle, &retry);
        }
    } else {
        attached = TryDbt(memo_path, kDbtAccessDbase3, handle, &retry);
    }
    EngineFree(memo_path);
    return attached;
}

bool AttachFpt(const char *table_path, int32_t *handle) {
    char *memo_path = MemoFileName(table_path, ".fpt");
    if (!memo_path) return false;
    int32_t h = -1;
    bool attached = false;
    if (FptOpen(&h, memo_path, kFptAccess) == 0) {
        *handle = h;
        attached = true;
    } else if (EngineGetStatus() == kErrNotDbt) {
        EngineSetStatus(0);
        *handle = 0;
        attached = true;
    }
    EngineFree(memo_path);
    return attached;
}

void PutValue(uint8_t *p, uintptr_t value) {
    const uint32_t v = (uint32_t)value;
    memcpy(p, &v, sizeof v);
}

}  // namespace

DriverResult AttachMemoFile(const char *table_path, DataFileContext *context, char *msg,
                            uint8_t memo_flag) {
    int32_t handle = 0;
    context->memo_kind = kMemoNone;
    context->memo_handle = 0;
    if (AttachDbt(table_path, memo_flag, &handle)) {
        context->memo_kind = kMemoDbt;
        context->memo_handle = handle;
        return kResultOk;
    }
    EngineSetStatus(0);
    if (AttachFpt(table_path, &handle)) {
        context->memo_kind = kMemoFpt;
        context->memo_handle = handle;
        return kResultOk;
    }
    EngineSetStatus(0);
    FormatDriverMessage(DriverMessageModule(), kMsgMemoNotOpened, msg, PathFileName(table_path));
    return kResultMessage;
}

int32_t CloseMemoFile(DataFileContext *context) {
    if (context->memo_handle == 0) return 0;
    int32_t status = 0;
    if (context->memo_kind == kMemoDbt) status = DbtClose(context->memo_handle);
    else if (context->memo_kind == kMemoFpt) status = FptClose(context->memo_handle);
    if (status == 0) context->memo_handle = 0;
    return status;
}

DriverResult DeliverMemoField(DataFileContext *context, const ReadListEntry *entry,
                              uint8_t *host_record, uint16_t *null_flag, char *msg) {
    if (context->memo_kind == kMemoNone) return kResultCannotServe;
    int32_t block = 0;
    const int32_t status = DbfGetField(context->table, entry->field_number, &block);
    if (status < 0) return ReportEngineFailure(msg);
    if (status == kWarnFieldEmpty && null_flag) *null_flag = 1;
    uint8_t *out = host_record + entry->host_position;
    if (entry->host_type == kHostTextMemo || entry->host_type == kHostBinaryMemo) {
        const uint16_t type = entry->host_type;
        memcpy(out + kRefType, &type, sizeof type);
        memcpy(out + kRefBlock, &block, sizeof block);
        return kResultOk;
    }
    // The text itself, read now; it belongs to the host from here on.
    PutValue(out, 0);
    if (block < 1) return kResultOk;
    char *text = nullptr;
    uint32_t length = 0;
    if (ReadMemo(context, block, &text, &length) != 0) return ReportEngineFailure(msg);
    if (!RememberValue((uintptr_t)text, kHandedText)) {
        EngineFree(text);
        return kResultMemory;
    }
    PutValue(out, (uintptr_t)text);
    return kResultOk;
}

/* Gives back a value the driver handed out, the way it was made; a value it
 * never handed out, or one given back already, is left alone. */
void ReleaseHandedValue(uintptr_t *value) {
    if (!value || *value == 0) return;
    switch (ForgetValue(*value)) {
    case kHandedText: EngineFree((void *)*value); break;
    case kHandedGlobal: GlobalFree((HGLOBAL)*value); break;
    default: break;  // not one of ours, or given back already
    }
    *value = 0;
}

extern "C" {

DriverResult WINAPI FetchMemoField(const void *value, uintptr_t *out_value, char *msg) {
    if (!value || !out_value) return ReportStatus(kErrNullParameter, msg);
    uint32_t v;
    memcpy(&v, value, sizeof v);
    *out_value = (uintptr_t)v;
    return kResultOk;
}

DriverResult WINAPI FreeMemoField(uintptr_t *value, char *) {
    ReleaseHandedValue(value);
    return kResultOk;
}

DriverResult WINAPI FetchPersistentMemoField(DataFileContext *context, const void *memo_ref,
                                             uintptr_t *out_value, char *msg) {
    if (!context || !memo_ref || !out_value) return ReportStatus(kErrNullParameter, msg);
    *out_value = 0;
    const uint8_t *ref = (const uint8_t *)memo_ref;
    const uint16_t type = GetLE16(ref + kRefType);
    const int32_t block = (int32_t)GetLE32(ref + kRefBlock);
    if (block < 1) return kResultOk;

    char *data = nullptr;
    uint32_t length = 0;
    if (ReadMemo(context, block, &data, &length) != 0) return ReportEngineFailure(msg);

    if (type != kHostBinaryMemo) {
        length = CleanText((uint8_t *)data, length);
        if (!context->option_memo_oem && TableTextsAreOem(context->table)) OemToCharBuffA(data, data, length);
        if (!RememberValue((uintptr_t)data, kHandedText)) {
            EngineFree(data);
            return kResultMemory;
        }
        *out_value = (uintptr_t)data;
        return kResultOk;
    }

    HGLOBAL block_handle = nullptr;
    DriverResult result = kResultOk;
    const int32_t status = CopyBinaryMemo((const uint8_t *)data, length, &block_handle, &result);
    EngineFree(data);
    if (status != 0) return ReportStatus(status, msg);
    if (result != kResultOk || !block_handle) return result;
    if (!RememberValue((uintptr_t)block_handle, kHandedGlobal)) {
        GlobalFree(block_handle);
        return kResultMemory;
    }
    *out_value = (uintptr_t)block_handle;
    return kResultOk;
}

DriverResult WINAPI FreePersistentMemoField(void *, uintptr_t *value, char *) {
    ReleaseHandedValue(value);
    return kResultOk;
}

}  // extern "C"
