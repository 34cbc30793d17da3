/* Opening and closing DBF tables: the 32-byte header, the field descriptors
 * that follow it up to their terminator or the header length, and the read
 * block that records are fetched through. Visual FoxPro tables are read as
 * well: their version bytes, their longer headers, their field types and
 * their hidden null flags. */
#define XB_MODULE "C_ALL/DOPEN"
#include <windows.h>

#include <string.h>

#include "dbf.h"

namespace {

DbfTable *g_selected = nullptr;

enum : int32_t {
    kBlockRecordsAtOpen = 8,
    kBlockMaxBytes = 16384,
    kBlockMinBytes = 512,
};

bool IsRawType(uint8_t type) {
    switch (type) {
    case kDbfRaw8:
    case kDbfRaw4a:
    case kDbfRaw4b:
    case kDbfRaw4c:
    case kDbfRaw2a:
    case kDbfRaw2b:
    case kDbfRawNone1:
    case kDbfRawNone2: return true;
    default: return false;
    }
}

void FreeBuffers(DbfTable *t) {
    DbfKeepCurrentRecord(t);
    DbfFreeJumpBlocks(t);
    EngineRelease(&t->fields);
    EngineRelease(&t->record);
    EngineRelease(&t->block);
    EngineRelease(&t->record_offsets);
    EngineRelease(&t->again);
    t->current = nullptr;
}

bool IsVfpVersion(uint8_t version) {
    return version == kDbfVersionVfp || version == kDbfVersionVfpAutoincrement || version == kDbfVersionVfpVarchar;
}

bool IsLevel7Version(uint8_t version) { return (version & kDbfVersionLevelMask) == kDbfVersionLevel7; }

/* The form of a field's value, from the table's kind, its letter and its
 * length; false for a type byte that no table holds (a control byte other
 * than the raw types). Letters the engine does not know are read as
 * unknown fields, never a reason to refuse the table. */
bool FormOf(const DbfTable *t, uint8_t type, int32_t length, uint8_t *form) {
    *form = kDbfFormLetter;
    switch (type) {
    case 'C':
    case 'N':
    case 'F':
    case 'D':
    case 'L': return true;
    case 'M':
    case 'B':
    case 'G':
    case 'W':
        if (t->vfp && type == 'B') *form = kDbfFormLeDouble;
        else if (t->vfp && length == 4)
            *form = kDbfFormBlock4;
        else if (type == 'B' && !t->level7 && length == 8)
            *form = kDbfFormLeDouble;
        else if (t->level7)
            *form = type == 'W' ? kDbfFormUnknown : kDbfFormTextBlock;
        else if (type == 'W')
            *form = kDbfFormUnknown;
        return true;
    case 'I':
    case '+':
        // Visual FoxPro's own types keep their form at any length (what the
        // field holds is read, the rest is zero).
        if (t->vfp && type == 'I') *form = kDbfFormLeInteger;
        else if (length != 4)
            *form = kDbfFormUnknown;
        else
            *form = t->level7 ? kDbfFormBeInteger : kDbfFormLeInteger;
        return true;
    case 'O': *form = length == 8 ? kDbfFormBeDouble : kDbfFormUnknown; return true;
    case '@':
        *form = length != 8 ? kDbfFormUnknown : t->level7 ? kDbfFormBeTimestamp : kDbfFormDayAndMs;
        return true;
    case 'T': *form = length == 8 || t->vfp ? kDbfFormDayAndMs : kDbfFormUnknown; return true;
    case 'Y': *form = length == 8 || t->vfp ? kDbfFormCurrency : kDbfFormUnknown; return true;
    case 'V': *form = kDbfFormVarchar; return true;
    case 'Q': *form = kDbfFormNothing; return true;
    default:
        if (IsRawType(type)) return true;
        if (type > ' ' && type < 0x7F) {
            *form = kDbfFormUnknown;
            return true;
        }
        return false;
    }
}

/* One field descriptor as the table's kind lays it out. */
struct RawDescriptor {
    const uint8_t *name;
    int32_t name_size;
    uint8_t type, length, decimals, flags;
};

RawDescriptor DescriptorAt(const DbfTable *t, const uint8_t *raw, int32_t i) {
    RawDescriptor r;
    if (t->level7) {
        const uint8_t *d = raw + i * kDbf7DescSize;
        r = {d + kDbf7DescName, kDbf7DescNameSize, d[kDbf7DescType], d[kDbf7DescLength], d[kDbf7DescDecimals], 0};
    } else {
        const uint8_t *d = raw + i * kDbfDescSize;
        r = {d + kDbfDescName,  kDbfDescNameSize,    d[kDbfDescType],
             d[kDbfDescLength], d[kDbfDescDecimals], (uint8_t)(t->vfp ? d[kDbfDescFlags] : 0)};
    }
    if (r.type >= 'a' && r.type <= 'z') r.type = (uint8_t)(r.type - 'a' + 'A');
    return r;
}

/* Gives each nullable field its null bit and each variable-length field
 * its length bit in the hidden _NullFlags field, in descriptor order: a
 * variable-length field's length bit comes first, its null bit after it.
 * Bits the field does not hold are none. */
void AssignNullBits(DbfTable *t) {
    const int32_t room = t->null_flags_length * 8;
    int32_t next = 0;
    for (int32_t i = 0; i < t->field_count; ++i) {
        DbfFieldDesc &f = t->fields[i];
        f.null_bit = -1;
        f.varlen_bit = -1;
        if (room == 0) continue;
        if (f.type == 'V' || f.type == 'Q') {
            if (next < room) f.varlen_bit = (int16_t)next;
            ++next;
        }
        if (f.flags & kDbfFlagNullable) {
            if (next < room) f.null_bit = (int16_t)next;
            ++next;
        }
    }
}

/* Checks and decodes the descriptors read from the file into t->fields;
 * the status of the first descriptor that fails. With terminator_slot the
 * last counted descriptor is the terminator's own slot. A Visual FoxPro
 * table's hidden system field takes its room in the record but is no field
 * of the table. */
int32_t CheckDescriptors(DbfTable *t, uint8_t *raw, int32_t count, bool terminator_slot) {
    if (terminator_slot) {
        --count;
        t->dialect = kDbfDialectTerminatorSlot;
    }
    t->field_count = 0;
    t->has_memo = 0;
    t->longest_field = 0;
    t->null_flags_offset = 0;
    t->null_flags_length = 0;
    // A character field's decimals byte is the high byte of its length,
    // unless only the one-byte lengths make the fields fill the record: a
    // writer that put a decimal count there.
    int32_t two_byte = 1, one_byte = 1;
    for (int32_t i = 0; i < count; ++i) {
        const RawDescriptor r = DescriptorAt(t, raw, i);
        one_byte += r.length;
        two_byte += r.type == 'C' ? (int16_t)(uint16_t)(r.length + 256 * r.decimals) : r.length;
    }
    const bool c_one_byte = two_byte != t->record_length && one_byte == t->record_length;
    int32_t running = 1;
    const uint8_t version = t->header[kDbfHdrVersion];
    for (int32_t i = 0; i < count; ++i) {
        const RawDescriptor r = DescriptorAt(t, raw, i);
        DbfFieldDesc &f = t->fields[t->field_count];
        memset(&f, 0, sizeof f);
        // Names fill their bytes when they are as long as those allow.
        memcpy(f.name, r.name, (size_t)r.name_size);
        f.name[r.name_size] = '\0';
        CharUpperA(f.name);
        const uint8_t type = r.type;
        f.type = (char)type;
        f.decimals = r.decimals;
        f.flags = r.flags;
        int32_t length = r.length;
        if (type == 'C' && !c_one_byte) {
            length = (int16_t)(uint16_t)(length + 256 * r.decimals);
            // A high byte of 128 or more would make the length negative.
            if (length < 0) return XB_FAIL(kErrFieldLength);
        }
        bool hidden = false;
        if (t->vfp && type == kDbfTypeNullFlags && (f.flags & kDbfFlagSystem)) {
            // The first such field holds the null flags; it is never shown.
            hidden = true;
            if (t->null_flags_length == 0) {
                t->null_flags_offset = (int16_t)running;
                t->null_flags_length = (int16_t)length;
            }
        } else {
            if (!FormOf(t, type, length, &f.form)) return XB_FAIL(kErrFieldType);
            if (type == 'M' && f.form == kDbfFormLetter && (t->dialect == 4 || t->dialect == 8) &&
                version != kDbfVersionDbase4Memo)
                return XB_FAIL(kErrInvalidVersion);
            const bool memo = type == 'M' || type == 'G' || type == 'W' || type == 'B';
            if (memo && f.form != kDbfFormLeDouble && f.form != kDbfFormUnknown) t->has_memo = 1;
        }
        if (!hidden) {
            f.length = (int16_t)length;
            f.offset = (int16_t)running;
            if (length > t->longest_field) t->longest_field = (int16_t)length;
            ++t->field_count;
        }
        running += length;
    }
    // The lengths are added up without wrapping: a sum beyond what the
    // 16-bit record length holds can never match it.
    if (running != t->record_length) return XB_FAIL(kErrRecordLength);
    AssignNullBits(t);
    return 0;
}

/* Sizes and allocates the read block, its record offsets and the
 * current-record image for a checked record length. */
int32_t AllocateBuffers(DbfTable *t) {
    const int32_t length = t->record_length;
    int32_t per_block = kBlockRecordsAtOpen;
    if (per_block * length > kBlockMaxBytes) per_block = kBlockMaxBytes / length;
    else if (per_block * length < kBlockMinBytes)
        per_block = kBlockMinBytes / length;
    // A record longer than the largest block still gets a block of its own.
    if (per_block < 1) per_block = 1;
    t->records_per_block = per_block;
    t->block_size = per_block * length;
    t->records_in_block = 0;
    t->block_first_record = 0;
    if (EngineAlloc(&t->block, (size_t)t->block_size) != 0) return EngineGetStatus();
    if (EngineAlloc(&t->record_offsets, sizeof(int32_t) * (size_t)per_block) != 0) return EngineGetStatus();
    for (int32_t i = 0; i < per_block; ++i) t->record_offsets[i] = i * length;
    if (EngineAlloc(&t->record, (size_t)length) != 0) return EngineGetStatus();
    memset(t->record, ' ', (size_t)length);
    t->current = t->record;
    return 0;
}

/* Whether the open file is a dBASE II table: version byte 2, the record
 * length at bytes 6-7, and 16-byte field descriptors from byte 8 (name of
 * up to 10 characters, type C, N or L, length, address, decimals), at most
 * 32 of them, ended by 0x0D, whose lengths fill the record. Only the file's
 * own bytes decide: a table of the later layout with the same version byte
 * does not fit it. */
bool IsDbase2Table(const DbfTable *t) {
    enum { kDesc = 16, kFirst = 8, kMaxFields = 32, kRoom = kFirst + kMaxFields * kDesc + 1 };
    if (t->file == XB_INVALID_FILE || t->header[kDbfHdrVersion] != 0x02) return false;
    uint8_t bytes[kRoom] = {};
    int64_t size = 0;
    EngineSetStatus(0);  // the file calls answer by the status word
    if (FileSize(t->file, &size) != 0 || size < kFirst + 1) {
        EngineSetStatus(0);
        return false;
    }
    const uint32_t n = size < kRoom ? (uint32_t)size : (uint32_t)kRoom;
    const bool read = FileReadAt(t->file, 0, bytes, n) == 0;
    EngineSetStatus(0);
    if (!read) return false;
    const int32_t record_length = GetLE16(bytes + 6);
    int32_t sum = 1;
    for (int32_t i = 0; i < kMaxFields; ++i) {
        const uint32_t at = kFirst + (uint32_t)i * kDesc;
        if (at >= n) return false;
        if (bytes[at] == kDbfTerminator) return i > 0 && sum == record_length;
        if (at + kDesc > n || !memchr(bytes + at, 0, 11)) return false;
        const uint8_t type = bytes[at + 11];
        if (type != 'C' && type != 'N' && type != 'L') return false;
        if (bytes[at] < 'A' || bytes[at] > 'Z') return false;
        sum += bytes[at + 12];
    }
    return n > kFirst + kMaxFields * kDesc && bytes[kFirst + kMaxFields * kDesc] == kDbfTerminator &&
           sum == record_length;
}

/* Everything of an open that can fail and must then be undone. A failure
 * found here is reported where it is found; DbfOpen reports it again. */
int32_t OpenTable(DbfTable *t, const char *file_name, uint32_t access, uint8_t *out_memo_flag) {
    if (FileOpen(&t->file, file_name, access, &t->state_flags) != 0) {
        t->file = XB_INVALID_FILE;
        return EngineGetStatus();
    }
    if (t->state_flags & kStateShared) t->state_flags |= kStateStale;
    if (FileReadAt(t->file, 0, t->header, kDbfHeaderSize) != 0) return XB_FAIL(EngineGetStatus());
    *out_memo_flag = (uint8_t)(t->header[kDbfHdrVersion] & kDbfVersionMemoBit);

    if (t->dialect == 0) t->dialect = kDbfDialectDefault;
    if (t->dialect > kDbfDialectTerminatorSlot) return EngineSetStatus(kErrInvalidCommand);
    const uint8_t version = t->header[kDbfHdrVersion];
    t->vfp = IsVfpVersion(version) ? 1 : 0;
    t->level7 = !t->vfp && IsLevel7Version(version) ? 1 : 0;
    if (!t->vfp && !t->level7 && (version & kDbfVersionLevelBits) == 0) return EngineSetStatus(kErrInvalidVersion);

    t->record_count = (int32_t)GetLE32(t->header + kDbfHdrRecordCount);
    t->header_length = (int16_t)GetLE16(t->header + kDbfHdrHeaderLength);
    t->record_length = (int16_t)GetLE16(t->header + kDbfHdrRecordLength);
    // Below the fixed header and one descriptor there is no room for a field.
    const int32_t header_length = t->header_length;
    const int32_t fixed = t->level7 ? (int32_t)kDbf7HeaderSize : (int32_t)kDbfHeaderSize;
    const int32_t slot_size = t->level7 ? (int32_t)kDbf7DescSize : (int32_t)kDbfDescSize;
    if (header_length < fixed + slot_size) {
        return XB_FAIL(kErrHeaderLength);
    }
    const int8_t month = (int8_t)t->header[kDbfHdrMonth], day = (int8_t)t->header[kDbfHdrDay];

    // The whole descriptor area is read: the fields are the descriptors
    // before the terminator.
    const int32_t area = header_length - fixed;
    uint8_t *raw = nullptr;
    // A level 7 header names its language driver in the bytes before the
    // descriptors: they are read with them.
    const int32_t read_from = t->level7 ? (int32_t)kDbf7HdrLanguageName : (int32_t)kDbfHeaderSize;
    const int32_t prefix = fixed - read_from;
    if (EngineAlloc(&raw, (size_t)(area + prefix)) != 0) return EngineGetStatus();
    uint8_t *descriptors = raw + prefix;
    int32_t status = FileReadAt(t->file, (uint32_t)read_from, raw, (uint32_t)(area + prefix));
    if (status != 0) {
        XB_REPORT(status);
        EngineFree(raw);
        return status;
    }
    if (t->level7) {
        memcpy(t->language_name, raw, kDbf7LanguageNameSize);
        t->language_name[kDbf7LanguageNameSize] = '\0';
    }
    int32_t terminator = -1;  // the slot that begins with the terminator
    for (int32_t slot = 0; slot * slot_size < area; ++slot) {
        if (descriptors[slot * slot_size] == kDbfTerminator) {
            terminator = slot;
            break;
        }
    }
    // Headers of the classic lengths (the descriptors, then a terminator
    // byte, up to two bytes or a terminator slot) keep their classic
    // reading; a longer header (Visual FoxPro's 263-byte area after the
    // terminator, level 7's field properties, or padding) is read up to its
    // terminator; without a terminator only the classic lengths are
    // accepted, and level 7 headers always have one.
    int32_t count = area / slot_size;
    bool terminator_slot = false;
    if (!t->level7 && area % slot_size <= 2 && (terminator < 0 || terminator >= count - 1)) {
        terminator_slot = count > 0 && terminator == count - 1;
    } else if (terminator > 0) {
        count = terminator;
    } else {
        EngineFree(raw);
        return XB_FAIL(kErrHeaderLength);
    }
    if (month < 1 || month > 12 || day < 1 || day > 31) {
        EngineFree(raw);
        return XB_FAIL(kErrChangeDate);
    }
    if (EngineAlloc(&t->fields, sizeof(DbfFieldDesc) * (size_t)(count > 0 ? count : 1)) != 0) {
        EngineFree(raw);
        return EngineGetStatus();
    }
    // The descriptors are checked before the record length sizes anything:
    // a record length that does not match its fields is never used.
    status = CheckDescriptors(t, descriptors, count, terminator_slot);
    EngineFree(raw);
    if (status != 0) return status;
    if (AllocateBuffers(t) != 0) return EngineGetStatus();

    size_t n = strlen(file_name);
    if (n > sizeof t->file_name - 1) n = sizeof t->file_name - 1;
    memcpy(t->file_name, file_name, n);
    t->file_name[n] = '\0';
    return 0;
}

}  // namespace

void DbfSetCountFromSize(DbfTable *t, int64_t size) {
    int64_t count = (size - t->header_length) / t->record_length;
    if (count > INT32_MAX) count = INT32_MAX;
    if (count < INT32_MIN) count = INT32_MIN;
    t->record_count = (int32_t)count;
    uint32_t raw = (uint32_t)t->record_count;
    for (int i = 0; i < 4; ++i) t->header[kDbfHdrRecordCount + i] = (uint8_t)(raw >> (8 * i));
}

int32_t DbfSelect(int32_t handle) {
    DbfTable *t = (DbfTable *)EngineSlotRecord(handle, kSlotDbf);
    if (!t) return XB_FAIL(kErrInvalidHandle);
    g_selected = t;
    return EngineSetStatus(0);
}

DbfTable *DbfSelected(void) { return g_selected; }

int32_t DbfOpen(int32_t *out_handle, const char *file_name, uint32_t access, uint8_t *out_memo_flag) {
    EngineRegisterClose(kSlotDbf, DbfClose);
    if (!out_handle || !file_name || !out_memo_flag) return XB_FAIL(kErrNullParameter);
    EngineSetStatus(0);
    void *record = nullptr;
    if (EngineAllocHandle(out_handle, kSlotDbf, &record, sizeof(DbfTable)) != 0) return EngineGetStatus();
    DbfTable *t = (DbfTable *)record;
    t->dialect = (uint8_t)(access & kAccessDialectMask);
    t->file = XB_INVALID_FILE;

    int32_t status = OpenTable(t, file_name, access, out_memo_flag);
    // A dBASE II table fails the checks of the later layout somewhere; the
    // status then says what it is.
    if (status < 0 && IsDbase2Table(t)) status = XB_FAIL(kErrDbase2Table);
    int64_t size = 0;
    if (status == 0) status = FileSize(t->file, &size);
    if (status != 0) {
        // Nothing stays open after a failed open, the size failure included.
        if (status != kErrInvalidCommand && status != kErrInvalidVersion) XB_REPORT(status);
        if (t->file != XB_INVALID_FILE) FileClose(t->file);
        FreeBuffers(t);
        if (g_selected == t) g_selected = nullptr;
        EngineFreeHandle(*out_handle);
        *out_handle = -1;
        return EngineSetStatus(status);
    }
    const int64_t expected = (int64_t)t->header_length + (int64_t)t->record_count * t->record_length;
    const bool length_fits = size == expected || size == expected + 1 || size == expected + t->record_length;
    // From here on the count is the one a re-read gives, so that records
    // within it are read without one (C_ALL/DRGET): the header's, just read,
    // or, in the dialects that count from the file size, the size's.
    if ((t->state_flags & kStateStale) && DbfCountsFromSize(t)) DbfSetCountFromSize(t, size);
    return EngineSetStatus(length_fits ? 0 : kWarnFileLength);
}

int32_t DbfClose(int32_t handle) {
    if (DbfSelect(handle) != 0) return XB_PASS();
    DbfTable *t = g_selected;
    if (t->file != XB_INVALID_FILE) {
        if (FileClose(t->file) != 0) return XB_PASS();
        t->file = XB_INVALID_FILE;
    }
    FreeBuffers(t);
    g_selected = nullptr;
    EngineFreeHandle(handle);
    return EngineSetStatus(0);
}
