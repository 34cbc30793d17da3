/* Memo files of a table: attaching the DBT or FPT beside the table,
 * closing it with the table, delivering memo fields while records are
 * read, and the memo exports through which the host fetches memo texts and
 * binary memos and gives them back. A context without a memo file (memo
 * kind 0) cannot deliver memo fields. */
#include <stdint.h>
#include <string.h>

#include "codepage.h"
#include "xbase.h"
#include "engine.h"
#include "exports.h"
#include "handout.h"
#include "steps.h"

namespace {

enum : uint32_t {
    kDbtAccessDbase3 = 1281,  // read-only, shared, dBASE III layout
    kDbtAccessDbase4 = 1282,  // read-only, shared, dBASE IV layout
    kFptAccess = 1280,        // read-only, shared
};

/* An FPT read is bounded by the memo file alone: the length in the memo's
 * block header must fit in the file. */
enum : int32_t { kFptWholeMemo = INT32_MAX };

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

/* A binary memo of a level 7 table: a 32-bit kind word, the data's length,
 * then the data (the picture or object as its program wrote it). Other
 * writers store the data alone. */
enum : uint32_t { kBin7OffsetLength = 4, kBin7OffsetData = 8, kBin7Kind = 0x01000001 };

/* The host's binary memo block: movable, zero-initialised, shareable. */
const UINT kBinaryBlockFlags = 0x2042;
/* Binary memos are copied in pieces of at most this many bytes. */
const uint32_t kCopyPiece = 65504;

enum : uint8_t { kSoftBreak1 = 0x8D, kSoftBreak2 = 0xEC, kLineFeed = 0x0A, kTab = 0x09 };

/* Reads the memo at a block of the context's memo file. Memo handle 0
 * means that no memo file can be used: it names no file of this context. */
int32_t ReadMemo(const DataFileContext *c, int32_t block, char **data, uint32_t *length) {
    *data = nullptr;
    *length = 0;
    if (c->memo_handle == 0) return EngineSetStatus(kErrInvalidHandle);
    if (c->memo_kind == kMemoFpt) return FptRead(c->memo_handle, block, data, kFptWholeMemo, length);
    return DbtRead(c->memo_handle, block, data, length);
}

/* Soft line breaks (0x8D or 0xEC before a line feed) go, tabs become
 * blanks; the new length. */
uint32_t CleanText(uint8_t *text, uint32_t length) {
    // Up to the first byte that may change, the text stays where it is.
    static const uint8_t kChanged[] = {kTab, kSoftBreak1, kSoftBreak2};
    uint32_t r = length;
    for (uint8_t b : kChanged)
        if (const void *at = memchr(text, b, r)) r = (uint32_t)((const uint8_t *)at - text);
    uint32_t w = r;
    for (; r < length; ++r) {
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
int32_t CopyBinaryMemo(const uint8_t *data, uint32_t length, bool level7, HGLOBAL *out_block,
                       DriverResult *result) {
    *out_block = nullptr;
    *result = kResultOk;
    uint32_t from, size;
    if (level7) {
        // The data behind the kind word and its length where the memo holds
        // them and the length fits; otherwise the memo is the data, whole.
        from = 0;
        size = length;
        if (length >= kBin7OffsetData && GetLE32(data) == kBin7Kind &&
            GetLE32(data + kBin7OffsetLength) <= length - kBin7OffsetData) {
            from = kBin7OffsetData;
            size = GetLE32(data + kBin7OffsetLength);
        }
    } else {
        if (length < kBinOffsetMarker + 2 || GetLE16(data + kBinOffsetMarker) != kBinMarker) return 0;
        if (length < kBinOffsetTotal + 4) return kErrCorrupted;
        const uint32_t total = GetLE32(data + kBinOffsetTotal);
        if (total < kBinTotalOverhead) return kErrCorrupted;
        from = kBinOffsetData;
        size = total - kBinTotalOverhead;
    }
    const uint32_t held = length > from ? length - from : 0;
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
            memcpy(p + done, data + from + done, piece);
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
    if (!strchr(PathFileName(table_path), '.')) return nullptr;
    const size_t room = strlen(table_path) + strlen(extension) + 1;
    char *path = nullptr;
    if (EngineAlloc(&path, room) != 0) {
        EngineSetStatus(0);
        return nullptr;
    }
    PathWithExtension(table_path, extension, path, room);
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

/* Whether the table is a Visual FoxPro database container (.DBC), whose
 * memos are in a .DCT. */
bool IsDatabaseContainer(const char *table_path) {
    const char *dot = strchr(PathFileName(table_path), '.');
    return dot && SameLetters(dot + 1, "DBC");
}

bool AttachFpt(const char *table_path, int32_t *handle) {
    char *memo_path = MemoFileName(table_path, IsDatabaseContainer(table_path) ? ".dct" : ".fpt");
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

/* Whether the table's memos are in a HiPer-SIx SMT file: its version
 * byte says so, or an SMT file lies beside it. */
bool HasSmtMemoFile(const char *table_path, const DataFileContext *context) {
    DbfTableKind kind = {};
    if (const DbfTable *t = DbfTableOf(context->table)) DbfGetTableKind(t, &kind);
    if (kind.version == kDbfVersionSmtMemo) return true;
    char *smt_path = MemoFileName(table_path, ".smt");
    if (!smt_path) return false;
    const bool found = FileThere(smt_path);
    EngineFree(smt_path);
    return found;
}

/* FollowRecord's answer when the record delivered last is no longer what
 * the file holds at its number: records left the table since the read last
 * found its place, or another record took its place. */
enum : int32_t { kRecordsLeft = 1 };

/* When block is the memo block of a memo field of the record read last
 * (as it was delivered), that record read again from the file, and block
 * set to what the field holds now. 0, kRecordsLeft, or a failure. */
int32_t FollowRecord(const DataFileContext *c, int32_t *block) {
    const ReadState *s = c->read_state;
    const DbfTable *t = DbfTableOf(c->table);
    if (!s || !t || s->record_number < 1) return 0;
    for (uint16_t i = 0; i < s->read_count; ++i) {
        const ReadListEntry &e = s->read_list[i];
        if (e.value_kind != kDbfKindTextMemo && e.value_kind != kDbfKindBinaryMemo) continue;
        int32_t held = 0;
        if (DbfGetTableField(t, e.field_number, &held) < 0 || held != *block) continue;
        EngineSetStatus(0);
        int32_t now = 0;
        uint8_t change = kDbfAgainSame;
        const int32_t status = DbfReadFieldAgain(c->table, s->record_number, e.field_number, &now, &change);
        if ((uint16_t)DbfDropCount(t) != s->table_drops) {
            EngineSetStatus(0);
            return kRecordsLeft;
        }
        if (status < 0) return status;
        EngineSetStatus(0);
        // The record's fields went to the host as it was. Its memo moved
        // (the memo rewritten, the memo file packed): the memo where it is
        // now. Other fields changed as well: the same memo when the block
        // is the same (a change in place), else the record there now may be
        // another one, whose memo this is not.
        if (change == kDbfAgainMoved || (change == kDbfAgainChanged && now != held)) return kRecordsLeft;
        *block = now;
        return 0;
    }
    EngineSetStatus(0);
    return 0;
}

}  // namespace

DriverResult AttachMemoFile(const char *table_path, DataFileContext *context, char *msg, uint8_t memo_flag) {
    int32_t handle = 0;
    context->memo_kind = kMemoNone;
    context->memo_handle = 0;
    bool attached = false;
    if (AttachDbt(table_path, memo_flag, &handle)) {
        context->memo_kind = kMemoDbt;
        attached = true;
    } else {
        EngineSetStatus(0);
        if (AttachFpt(table_path, &handle)) {
            context->memo_kind = kMemoFpt;
            attached = true;
        }
    }
    EngineSetStatus(0);
    context->memo_handle = attached ? handle : 0;
    // A memo file too short to be one (an empty file) is there but cannot
    // be used: its memos are delivered empty, and the host hears it now
    // rather than at every record.
    if (attached && handle != 0) return kResultOk;
    if (!attached && HasSmtMemoFile(table_path, context)) {
        char *smt_path = MemoFileName(table_path, ".smt");
        const char *smt_name = smt_path ? PathFileName(smt_path) : "";
        const int length = FormatDriverMessage(DriverMessageModule(), kMsgSmtMemo, msg, smt_name,
                                               PathFileName(table_path));
        EngineFree(smt_path);
        return MessageResult(length, msg);
    }
    return MessageResult(
        FormatDriverMessage(DriverMessageModule(), kMsgMemoNotOpened, msg, PathFileName(table_path)), msg);
}

int32_t CloseMemoFile(DataFileContext *context) {
    if (context->memo_handle == 0) return 0;
    int32_t status = 0;
    if (context->memo_kind == kMemoDbt) status = DbtClose(context->memo_handle);
    else if (context->memo_kind == kMemoFpt)
        status = FptClose(context->memo_handle);
    if (status == 0) context->memo_handle = 0;
    return status;
}

void PutMemoReference(uint8_t *out, uint16_t host_type, int32_t block) {
    memcpy(out + kRefType, &host_type, sizeof host_type);
    memcpy(out + kRefBlock, &block, sizeof block);
}

int32_t RefreshMemoFile(DataFileContext *context) {
    if (context->memo_handle == 0) return 0;
    if (context->memo_kind == kMemoDbt) return DbtRefresh(context->memo_handle);
    if (context->memo_kind == kMemoFpt) return FptRefresh(context->memo_handle);
    return 0;
}

DriverResult DeliverMemoField(DataFileContext *context, const DbfTable *table, const ReadListEntry *entry,
                              uint8_t *host_record, uint16_t *null_flag, char *msg) {
    if (context->memo_kind == kMemoNone) return kResultCannotServe;
    int32_t block = 0;
    // The read list's fields were checked on the table when the read was
    // prepared.
    const int32_t status = DbfGetTableField(table, entry->field_number, &block);
    if (status < 0) return ReportEngineFailure(msg);
    // A memo file that cannot be used (the open said so) holds no memos.
    if (context->memo_handle == 0) block = 0;
    if ((status == kWarnFieldEmpty || context->memo_handle == 0) && null_flag) *null_flag = 1;
    uint8_t *out = host_record + entry->host_position;
    if (entry->host_type == kHostTextMemo || entry->host_type == kHostBinaryMemo) {
        PutMemoReference(out, entry->host_type, block);
        return kResultOk;
    }
    // The text itself, read now; it belongs to the host from here on.
    PutValue(out, 0);
    if (block < 1) return kResultOk;
    char *text = nullptr;
    uint32_t length = 0;
    if (ReadMemo(context, block, &text, &length) != 0) return ReportEngineFailure(msg);
    if (!RememberHandedOut((uintptr_t)text, kHandedText)) {
        EngineFree(text);
        return kResultMemory;
    }
    PutValue(out, (uintptr_t)text);
    return kResultOk;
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
    ReleaseHandedOut(value);
    return kResultOk;
}

DriverResult WINAPI FetchPersistentMemoField(DataFileContext *context, const void *memo_ref, uintptr_t *out_value,
                                             char *msg) {
    if (!context || !memo_ref || !out_value) return ReportStatus(kErrNullParameter, msg);
    *out_value = 0;
    const uint8_t *ref = (const uint8_t *)memo_ref;
    const uint16_t type = GetLE16(ref + kRefType);
    int32_t block = (int32_t)GetLE32(ref + kRefBlock);
    // Without a usable memo file every memo is empty.
    if (block < 1 || context->memo_handle == 0) return kResultOk;
    // A reference to a memo of the record read last: the record is read
    // again from the file first, and its memo fetched by the block number
    // it holds now (another program's memo pack moves memos to other
    // blocks and rewrites the records).
    const int32_t followed = FollowRecord(context, &block);
    if (followed == kRecordsLeft) {
        return MessageResult(
            FormatDriverMessage(DriverMessageModule(), kMsgRecordsRemoved, msg, context->path ? context->path : ""),
            msg);
    }
    if (followed != 0) return ReportEngineFailure(msg);
    if (block < 1) return kResultOk;

    char *data = nullptr;
    uint32_t length = 0;
    if (ReadMemo(context, block, &data, &length) != 0) return ReportEngineFailure(msg);

    if (type != kHostBinaryMemo) {
        length = CleanText((uint8_t *)data, length);
        if (!context->option_memo_oem && TableTextsAreOem(context->table)) OemToCharBuffA(data, data, length);
        if (!RememberHandedOut((uintptr_t)data, kHandedText)) {
            EngineFree(data);
            return kResultMemory;
        }
        *out_value = (uintptr_t)data;
        return kResultOk;
    }

    HGLOBAL block_handle = nullptr;
    DriverResult result = kResultOk;
    DbfTableKind kind = {};
    if (const DbfTable *table = DbfTableOf(context->table)) DbfGetTableKind(table, &kind);
    const bool level7 = kind.level7;
    const int32_t status = CopyBinaryMemo((const uint8_t *)data, length, level7, &block_handle, &result);
    EngineFree(data);
    if (status != 0) return ReportStatus(status, msg);
    if (result != kResultOk || !block_handle) return result;
    if (!RememberHandedOut((uintptr_t)block_handle, kHandedGlobal)) {
        GlobalFree(block_handle);
        return kResultMemory;
    }
    *out_value = (uintptr_t)block_handle;
    return kResultOk;
}

DriverResult WINAPI FreePersistentMemoField(void *, uintptr_t *value, char *) {
    ReleaseHandedOut(value);
    return kResultOk;
}

}  // extern "C"
