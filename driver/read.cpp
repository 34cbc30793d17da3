/* Reading a table for the host: preparing a read (the fields to deliver,
 * the link fields, the record limit), handing over one record per call in
 * record-number or index order with every field converted into the host's
 * value format, and ending the read. */
#include <float.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "codepage.h"
#include "xbase.h"
#include "engine.h"
#include "exports.h"
#include "families.h"
#include "steps.h"

namespace {

const char kProfileFile[] = "qorvel.ini";
const char kProfileSection[] = "Tessivant";
const char kProfileLimit[] = "MaxNumOfRecordsToRead";

enum : uint16_t { kHostNotNull = 0, kHostNull = 1 };

/* How a read-list field is delivered, chosen once at prepare: the common
 * fields of tables other than Visual FoxPro and level 7 ones straight from
 * the record's bytes, every other by its type through the engine's field
 * values. Both give the same bytes. */
enum Delivery : uint8_t {
    kDeliverByType = 0,
    kDeliverText,           // 'C'
    kDeliverNumber,         // 'N', 'F'
    kDeliverDate,           // 'D'
    kDeliverLogical,        // 'L'
    kDeliverMemoReference,  // 'M', 'B' as a memo reference (host types 13, 14)
};

/* Entry i of a read list as Deliver takes it, resolved at prepare: where
 * the field lies in the record, where its value goes and how it is
 * delivered. The plans follow the read list's entries in its allocation
 * (PlanOf). */
struct FieldPlan {
    uint16_t offset;  // of the field in the record
    uint16_t length;  // of the field
    uint16_t out;     // the host position
    uint16_t host_type;
    uint8_t delivery;
    uint8_t integer;  // numbers: the host's 32-bit integer
    uint8_t reserved[2];
};

FieldPlan *PlanOf(const ReadState *s) { return (FieldPlan *)(void *)(s->read_list + s->read_count); }

/* The delivery of entry e of a read list on table t. */
uint8_t DeliveryOf(const DbfTable *t, const ReadListEntry &e) {
    // Visual FoxPro and level 7 fields (null flags, fields of binary zeros)
    // and the extended forms go by their type.
    if (!t) return kDeliverByType;
    DbfTableKind kind;
    DbfGetTableKind(t, &kind);
    int32_t field_count = 0;
    const DbfFieldDesc *fields = DbfFields(t, &field_count);
    if (kind.vfp || kind.level7 || e.field_number < 0 || e.field_number >= field_count) return kDeliverByType;
    const DbfFieldDesc &f = fields[e.field_number];
    if (f.length < 1 || f.form != kDbfFormLetter || e.as_stored || (uint8_t)f.type != e.xbase_type)
        return kDeliverByType;
    switch (e.xbase_type) {
    case 'C':
        return e.value_kind == kDbfKindText && e.value_size == (uint16_t)f.length ? kDeliverText : kDeliverByType;
    case 'N':
    case 'F': return e.value_kind == kDbfKindNumber ? kDeliverNumber : kDeliverByType;
    case 'D': return e.value_kind == kDbfKindDate ? kDeliverDate : kDeliverByType;
    case 'L': return e.value_kind == kDbfKindLogical ? kDeliverLogical : kDeliverByType;
    case 'M':
    case 'B':
        return (e.value_kind == kDbfKindTextMemo || e.value_kind == kDbfKindBinaryMemo) &&
                       (e.host_type == kHostTextMemo || e.host_type == kHostBinaryMemo)
                   ? kDeliverMemoReference
                   : kDeliverByType;
    default: return kDeliverByType;
    }
}

/* The host's 32-bit integer for a field value, truncated toward zero.
 * Values no 32-bit integer holds give the lowest one, as the processor's
 * own conversion does. */
int32_t TruncateToInt32(double value) {
    // Taken from the value's bits: the processor's own conversion would
    // switch its rounding mode there and back for every value.
    uint64_t bits;
    memcpy(&bits, &value, sizeof bits);
    const int32_t exponent = (int32_t)((bits >> 52) & 0x7FF) - 1023;
    if (exponent < 0) return 0;  // below 1 in magnitude, zeros included
    // From 2^31 up (infinities and NaNs too) no 32-bit integer holds the
    // value, and -2^31 itself is the lowest one.
    if (exponent >= 31) return INT32_MIN;
    const uint64_t mantissa = (bits & ((1ULL << 52) - 1)) | (1ULL << 52);
    const int32_t magnitude = (int32_t)(mantissa >> (52 - exponent));
    return (bits >> 63) ? -magnitude : magnitude;
}

/* A field's value as the host's double, times 100. A finite value whose
 * product no double holds gives the largest double of its sign. */
double HostDouble(double value) {
    const double scaled = value * 100.0;
    if (isinf(scaled) && !isinf(value)) return value < 0 ? -DBL_MAX : DBL_MAX;
    return scaled;
}

void PutInt32(uint8_t *p, int32_t v) { memcpy(p, &v, sizeof v); }
void PutInt16(uint8_t *p, int16_t v) { memcpy(p, &v, sizeof v); }
void PutDouble(uint8_t *p, double v) { memcpy(p, &v, sizeof v); }

void SetFlag(uint16_t *flags, uint16_t i, uint16_t value) {
    if (flags) flags[i] = value;
}

/* Blanks that end a text become terminators; four at a time while they
 * last. The length of what is left. */
uint32_t ClearTrailingBlanks(uint8_t *text, uint32_t length) {
    uint32_t k = length;
    for (uint32_t word; k >= 4; k -= 4) {
        memcpy(&word, text + k - 4, sizeof word);
        if (word != 0x20202020U) break;
        memset(text + k - 4, 0, 4);
    }
    while (k > 0 && text[k - 1] == ' ') text[--k] = '\0';
    return k;
}

/* Copies a text of n bytes and its terminator; the bits of all its bytes
 * or-ed together, four at a time (a byte of 0x80 or more sets a top bit). */
uint32_t CopyText(uint8_t *out, const uint8_t *text, uint32_t n) {
    uint32_t bits = 0, k = 0;
    for (uint32_t word; k + 4 <= n; k += 4) {
        memcpy(&word, text + k, sizeof word);
        memcpy(out + k, &word, sizeof word);
        bits |= word;
    }
    for (; k < n; ++k) bits |= out[k] = text[k];
    out[n] = '\0';
    return bits;
}

/* The length of a text without its trailing blanks; four at a time while
 * they last. */
inline uint32_t TextLength(const uint8_t *text, uint32_t length) {
    uint32_t k = length;
    for (uint32_t word; k >= 4; k -= 4) {
        memcpy(&word, text + k - 4, sizeof word);
        if (word != 0x20202020U) break;
    }
    while (k > 0 && text[k - 1] == ' ') --k;
    return k;
}

/* Zero bytes from k up to and with n: four at a time, the last four
 * overlapping the ones before (a call of the library would cost more than
 * the few bytes take). */
inline void ZeroFrom(uint8_t *out, uint32_t k, uint32_t n) {
    const uint32_t zero = 0;
    if (n + 1 - k < 4) {
        out[k] = 0;
        if (k + 1 <= n) out[k + 1] = 0;
        if (k + 2 <= n) out[k + 2] = 0;
        return;
    }
    // From the end down: the last four, then four at a time.
    uint32_t j = n + 1;
    do {
        j -= 4;
        memcpy(out + j, &zero, sizeof zero);
    } while (j >= k + 4);
    memcpy(out + k, &zero, sizeof zero);
}

/* Text of 7-bit bytes only is the same in OEM and ANSI and needs no
 * conversion. */
bool IsAscii(const uint8_t *text, uint32_t length) {
    uint32_t bits = 0, k = 0;
    for (; k + 4 <= length; k += 4) {
        uint32_t word;
        memcpy(&word, text + k, sizeof word);
        bits |= word;
    }
    for (; k < length; ++k) bits |= text[k];
    return (bits & 0x80808080U) == 0;
}

ReadListEntry EntryOf(int32_t number, const HostFieldInfo &f, uint16_t host_position) {
    ReadListEntry e = {};
    e.field_number = number;
    e.host_position = host_position;
    e.host_length = f.host_length;
    e.host_type = f.host_type;
    e.xbase_type = f.xbase_type;
    e.value_size = f.value_size;
    e.decimals = f.decimals;
    return e;
}

/* True when a record starts at or after the end of the table's file. */
bool RecordPastEndOfFile(int32_t table, int32_t record_number) {
    // The failed read's status is the caller's to clear; the size is asked
    // for with a clear status word.
    EngineSetStatus(0);
    int32_t past = 0;
    const bool known = DbfRecordPastEnd(table, record_number, &past) == 0;
    EngineSetStatus(0);
    return known && past != 0;
}

/* The kinds of value that Visual FoxPro tables add, and the memo kinds by
 * their delivery rather than their letter. True when e was one of them;
 * *status is the engine's, or a result to return is in *result. */
bool DeliverVfpField(DataFileContext *c, const DbfTable *t, const ReadListEntry &e, uint16_t i, uint8_t *record,
                     uint16_t *nulls, char *msg, int32_t *status, DriverResult *result) {
    uint8_t *out = record + e.host_position;
    *result = kResultOk;
    switch (e.value_kind) {
    case kDbfKindInteger: {
        int32_t value = 0;
        *status = DbfGetTableField(t, e.field_number, &value);
        if (*status < 0) *result = ReportEngineFailure(msg);
        else
            PutInt32(out, value);
        return true;
    }
    case kDbfKindDouble:
    case kDbfKindCurrency: {
        double value = 0.0;
        *status = DbfGetTableField(t, e.field_number, &value);
        if (*status < 0) *result = ReportEngineFailure(msg);
        else
            PutDouble(out, HostDouble(value));
        return true;
    }
    case kDbfKindDateTime:
    case kDbfKindVarchar: {
        if (e.host_length < 1) return true;
        // The engine's text is at most the field's value size and its
        // terminator: the host's length holds it.
        char text[256 + 1];
        const uint16_t room = e.value_kind == kDbfKindDateTime ? (uint16_t)kDbfDateTimeTextSize
                                                               : (uint16_t)(e.value_size + 1);
        char *value = room <= sizeof text ? text : nullptr;
        if (!value) return false;
        *status = DbfGetTableField(t, e.field_number, value);
        if (*status == kErrInvalidDate) {
            // A date-time no text can show reaches the host as none.
            EngineSetStatus(0);
            *status = kWarnFieldEmpty;
            value[0] = '\0';
        } else if (*status < 0) {
            *result = ReportEngineFailure(msg);
            return true;
        }
        size_t n = strnlen(value, room - 1u);
        if (n > (size_t)e.host_length - 1) n = (size_t)e.host_length - 1;
        memcpy(out, value, n);
        out[n] = '\0';
        if (!c->option_text_oem && !e.as_stored && !IsAscii(out, (uint32_t)n) && TableTextsAreOem(t))
            OemToCharBuffA((const char *)out, (char *)out, (DWORD)n);
        return true;
    }
    case kDbfKindUnknown:
        // A type the engine cannot read: an empty text and the null flag.
        if (e.host_length >= 1) out[0] = '\0';
        *status = kWarnFieldEmpty;
        return true;
    case kDbfKindTextMemo:
    case kDbfKindBinaryMemo: {
        uint16_t *flag = nulls ? &nulls[i] : nullptr;
        *result = DeliverMemoField(c, t, &e, record, flag, msg);
        *status = 0;
        return true;
    }
    default: return false;
    }
}

/* Converts the read list's field i of the current record of t (the
 * table's record) into the host's record buffer. 0, or a result to return. */
DriverResult DeliverField(DataFileContext *c, const DbfTable *t, const ReadListEntry &e, uint16_t i,
                          uint8_t *record, uint16_t *nulls, char *msg) {
    uint8_t *out = record + e.host_position;
    int32_t status;
    DriverResult vfp_result;
    // Text, dates, numbers, logicals and raw types go by the host's letter.
    if (e.value_kind >= kDbfKindTextMemo && DeliverVfpField(c, t, e, i, record, nulls, msg, &status, &vfp_result)) {
        if (vfp_result != kResultOk) return vfp_result;
        if (status == kWarnFieldEmpty) SetFlag(nulls, i, kHostNull);
        return kResultOk;
    }
    switch (e.xbase_type) {
    case 'C': {
        status = DbfGetTableText(t, e.field_number, out);
        if (status < 0) return ReportEngineFailure(msg);
        if (!c->option_text_oem && !e.as_stored && !IsAscii(out, e.value_size) && TableTextsAreOem(t))
            OemToCharBuffA((const char *)out, (char *)out, e.value_size);
        ClearTrailingBlanks(out, e.value_size);
        break;
    }
    case 'D': {
        char text[kDbfDateValueSize] = {};
        status = DbfGetTableDate(t, e.field_number, text);
        int32_t day_number = -1;
        if (status == kErrInvalidDate) {
            EngineSetStatus(0);
            status = kWarnFieldEmpty;  // an invalid date reaches the host as no date
        } else if (status < 0) {
            return ReportEngineFailure(msg);
        } else {
            const int16_t year = (int16_t)(1000 * (text[0] - '0') + 100 * (text[1] - '0') + 10 * (text[2] - '0') +
                                           (text[3] - '0'));
            const int32_t month = 10 * (text[4] - '0') + (text[5] - '0');
            const int32_t day = 10 * (text[6] - '0') + (text[7] - '0');
            day_number = DateToDayNumber(year, month, day);
            if (day_number == -1) status = kWarnFieldEmpty;
        }
        PutInt32(out, day_number);
        break;
    }
    case 'N':
    case 'F': {
        double value = 0.0;
        status = DbfGetTableNumber(t, e.field_number, &value);
        if (status < 0) return ReportEngineFailure(msg);
        if (e.host_type == kHostInteger) PutInt32(out, TruncateToInt32(value));
        else
            PutDouble(out, HostDouble(value));
        break;
    }
    case 'L': {
        uint8_t value = kDbfLogicalEmpty;  // also what an unknown byte leaves
        status = DbfGetTableField(t, e.field_number, &value);
        if (status < 0) return ReportEngineFailure(msg);
        if (value == kDbfLogicalEmpty) status = kWarnFieldEmpty;
        PutInt16(out, (value != 0 && value != kDbfLogicalEmpty) ? 1 : 0);
        break;
    }
    case 'M':
    case 'B': {
        uint16_t *flag = nulls ? &nulls[i] : nullptr;
        DriverResult r = DeliverMemoField(c, t, &e, record, flag, msg);
        return r;
    }
    default: {
        uint8_t scratch[kDbfNumberValueSize];
        status = DbfGetTableField(t, e.field_number, scratch);
        if (status < 0) return ReportEngineFailure(msg);
        break;
    }
    }
    if (status == kWarnFieldEmpty) SetFlag(nulls, i, kHostNull);
    return kResultOk;
}

}  // namespace

DriverResult Deliver(DataFileContext *c, uint8_t *record, uint16_t *nulls, uint8_t *link, uint16_t *link_nulls,
                     uint16_t *got, char *msg) {
    ReadState *s = c->read_state;
    // The fields of both lists were checked on the table when the read was
    // prepared; the record was just read from it.
    const DbfTable *t = DbfTableOf(c->table);
    if (!t) return ReportStatus(kErrInvalidHandle, msg);
    *got = 1;
    // Everything the loop reads again is held aside: the bytes it writes
    // could be any of them, as far as the compiler knows.
    const uint8_t *const bytes = DbfCurrentRecord(t);
    int8_t to_ansi = -1;  // whether texts go from OEM to ANSI, once asked
    const FieldPlan *const plan = PlanOf(s);
    const uint16_t count = s->read_count;
    // Without a memo file the engine is not asked for memo references
    // (result 7); an unusable one holds no memos.
    const bool memo_file = c->memo_kind != kMemoNone && c->memo_handle != 0;
    const bool dbase_dates = EngineCurrentDateFormat() == kDateDbase;
    for (uint16_t i = 0; i < count; ++i) {
        const FieldPlan &p = plan[i];
        const uint8_t *text = bytes + p.offset;
        uint8_t *out = record + p.out;
        bool empty;
        switch (p.delivery) {
        case kDeliverText: {
            const uint32_t n = p.length;
            // The text without its trailing blanks, then zero bytes up to
            // and with the terminator; a text of bytes past 7 bits that
            // goes from OEM to ANSI is converted, and blanks the
            // conversion leaves at its end are cut as well (it keeps a
            // blank a blank, and such a text is never empty).
            const uint32_t k = TextLength(text, n);
            empty = k == 0;
            if (CopyText(out, text, k) & 0x80808080U) {
                if (to_ansi < 0) to_ansi = !c->option_text_oem && TableTextsAreOem(t) ? 1 : 0;
                if (to_ansi) {
                    OemToCharBuffA((const char *)out, (char *)out, k);
                    ClearTrailingBlanks(out, k);
                }
            }
            ZeroFrom(out, k, n);
            break;
        }
        case kDeliverNumber: {
            double value;
            empty = DbfNumberAt(text, p.length, &value);
            if (p.integer) PutInt32(out, TruncateToInt32(value));
            else
                PutDouble(out, HostDouble(value));
            break;
        }
        case kDeliverDate: {
            int32_t day_number;
            if (p.length >= 8 && dbase_dates) {
                if (StoredDateDayNumber(text, &day_number)) {
                    PutInt32(out, day_number);
                    empty = false;
                    break;
                }
                if (TextLength(text, p.length) == 0) {
                    // A blank date is no date.
                    PutInt32(out, -1);
                    empty = true;
                    break;
                }
            }
            if (!DbfStoredDateAt(text, p.length)) goto by_type;
            const int16_t year = (int16_t)(1000 * (text[0] - '0') + 100 * (text[1] - '0') + 10 * (text[2] - '0') +
                                           (text[3] - '0'));
            const int32_t month = 10 * (text[4] - '0') + (text[5] - '0');
            const int32_t day = 10 * (text[6] - '0') + (text[7] - '0');
            day_number = DateToDayNumber(year, month, day);
            PutInt32(out, day_number);
            empty = day_number == -1;
            break;
        }
        case kDeliverLogical: {
            // As the engine's logical byte: 1, 0, or the empty '?' for a
            // blank field and for a byte it does not know.
            const uint8_t b = text[0];
            uint8_t value = kDbfLogicalEmpty;
            if (b == 'T' || b == 't' || b == 'Y' || b == 'y' || b == 0x01) value = 1;
            else if (b == 'F' || b == 'f' || b == 'N' || b == 'n' || b == 0x00)
                value = 0;
            PutInt16(out, value == 1 ? 1 : 0);
            empty = value == kDbfLogicalEmpty;
            break;
        }
        case kDeliverMemoReference: {
            if (!memo_file) goto by_type;
            int32_t block;
            empty = DbfBlockNumberAt(text, p.length, &block);
            PutMemoReference(out, p.host_type, block);
            break;
        }
        default:
        by_type : {
            DriverResult r = DeliverField(c, t, s->read_list[i], i, record, nulls, msg);
            if (r != kResultOk) {
                *got = 0;
                return r;
            }
            continue;
        }
        }
        if (empty) SetFlag(nulls, i, kHostNull);
    }
    for (uint16_t i = 0; link && i < s->link_count; ++i) {
        const ReadListEntry &e = s->link_list[i];
        uint16_t flag = kHostNotNull;
        if (e.xbase_type == 'L') {
            // A byte the engine does not know writes nothing: the link gets
            // the empty logical and its null flag, as a read field does.
            uint8_t value = kDbfLogicalEmpty;
            if (DbfGetTableField(t, e.field_number, &value) == 0 && value == kDbfLogicalEmpty) flag = kHostNull;
            link[e.host_position] = value;
        } else {
            DbfGetTableField(t, e.field_number, link + e.host_position);
        }
        SetFlag(link_nulls, i, flag);
    }
    EngineSetStatus(0);
    ++s->records_delivered;
    return kResultOk;
}

namespace {

/* Whether the current record's image holds a memo block in a memo field
 * of the read list whose text is delivered with the record: anything but
 * blanks and zero bytes. */
bool HoldsMemo(const DbfTable *t, const ReadState *s) {
    int32_t field_count = 0;
    const DbfFieldDesc *fields = DbfFields(t, &field_count);
    const uint8_t *record = DbfCurrentRecord(t);
    for (uint16_t i = 0; i < s->read_count; ++i) {
        const ReadListEntry &e = s->read_list[i];
        if (e.value_kind != kDbfKindTextMemo && e.value_kind != kDbfKindBinaryMemo) continue;
        if (e.host_type == kHostTextMemo || e.host_type == kHostBinaryMemo) continue;
        const DbfFieldDesc &f = fields[e.field_number];
        for (int16_t k = 0; k < f.length; ++k) {
            const uint8_t b = record[f.offset + k];
            if (b != ' ' && b != 0 && b != '0') return true;
        }
    }
    return false;
}

}  // namespace

enum : uint32_t {
    kWalkRun = 64,      // entries of a cached leaf one step gives out at most
    kWalkRunKey = 128,  // room for each of their keys: longer ones are stepped one at a time
};

/* A key's few bytes, four at a time (a call of the library costs more). */
inline void CopyKey(void *to, const void *from, size_t n) {
    uint8_t *d = (uint8_t *)to;
    const uint8_t *f = (const uint8_t *)from;
    size_t k = 0;
    for (uint32_t v; k + 4 <= n; k += 4) {
        memcpy(&v, f + k, sizeof v);
        memcpy(d + k, &v, sizeof v);
    }
    for (; k < n; ++k) d[k] = f[k];
}

/* What a walk in index order met: the key of the record it delivered
 * last, one bit per record number it reached, so that a record whose key
 * another program moved further on is not delivered again, and the
 * index's change count, its count of pages read from the file and the
 * table's count when the walk last looked, against which a change by
 * another program shows. */
struct WalkMemory {
    uint32_t words;    // of bits
    uint8_t has_last;  // last_key holds a key
    uint8_t last_key[kKeyRoom];
    uint32_t index_changes;
    uint32_t pages_read;  // when the walk last looked
    uint32_t step_pages;  // after the last step (NoteStepPages)
    int32_t count;
    // Records read ahead (DbfReadAhead): the entries after this one whose
    // records the table holds read ahead.
    int32_t ahead_left;
    uint16_t key_length;  // of the index's keys: the bytes of last_key a step gives
    // The entries the last step gave out after the one it came to (steps
    // inside the cached leaf it lies in): run_next .. run_count - 1, their
    // keys (with a terminator) run_stride bytes apart; run_stride 0: steps
    // one at a time.
    uint16_t run_stride;
    uint16_t run_count, run_next;
    uint32_t run_pages;
    int32_t run_records[kWalkRun];
    uint8_t run_keys[kWalkRun * kWalkRunKey];
    uint32_t bits[1];  // words of them
};

void NoteStepPages(DataFileContext *c, uint32_t pages_read) {
    if (c->read_state && c->read_state->walk) c->read_state->walk->step_pages = pages_read;
}

int32_t NextInWalk(DataFileContext *c, const IndexFamily *family, int32_t handle, char *key, int32_t *record,
                   uint32_t *pages_read) {
    WalkMemory *w = c->read_state ? c->read_state->walk : nullptr;
    if (!w || w->run_stride == 0) return family->next_counted(handle, key, record, pages_read);
    if (w->run_next >= w->run_count) {
        int32_t count = 0;
        const int32_t status = family->next_run(handle, (char *)w->run_keys, w->run_stride, w->run_records,
                                                (int32_t)kWalkRun, &count, &w->run_pages);
        *pages_read = w->run_pages;
        if (status != 0 || count < 1) {
            w->run_count = w->run_next = 0;
            return status != 0 ? status : EngineSetStatus(kWarnNoMoreKeys);
        }
        w->run_count = (uint16_t)count;
        w->run_next = 0;
    }
    // The entry as a step would have given it: a step inside the cached
    // leaf reads nothing and sets no status.
    CopyKey(key, w->run_keys + (size_t)w->run_next * w->run_stride, w->run_stride);
    *record = w->run_records[w->run_next++];
    *pages_read = w->run_pages;
    return EngineSetStatus(0);
}

namespace {

bool Reached(const ReadState *s, int32_t record) {
    const WalkMemory *w = s->walk;
    return w && record >= 1 && (uint32_t)(record - 1) / 32 < w->words &&
           (w->bits[(uint32_t)(record - 1) / 32] & (1u << ((uint32_t)(record - 1) % 32))) != 0;
}

/* Notes a record as reached; the memory grows with the table. Without
 * memory the walk goes on unnoted. */
void NoteReached(ReadState *s, const DbfTable *t, int32_t record) {
    if (record < 1) return;
    const uint32_t word = (uint32_t)(record - 1) / 32;
    WalkMemory *w = s->walk;
    if (!w || word >= w->words) {
        const int32_t count = t ? DbfKnownCount(t) : 0;
        uint32_t words = count > 0 ? (uint32_t)count / 32 + 1 : 1;
        if (words <= word) words = word + 1;
        const size_t bytes = sizeof(WalkMemory) + sizeof(uint32_t) * words;
        const uint32_t had = w ? w->words : 0;
        // Through an aligned variable: the read state is packed.
        WalkMemory *grown = w;
        if ((w ? EngineRealloc(&grown, bytes) : EngineAlloc(&grown, bytes)) != 0) {
            EngineSetStatus(0);
            return;
        }
        s->walk = grown;
        w = grown;
        memset(w->bits + had, 0, sizeof(uint32_t) * (words - had));
        w->words = words;
    }
    w->bits[word] |= 1u << ((uint32_t)(record - 1) % 32);
}

/* Whether the record just read holds the key the index reached it by,
 * where the key is one text field as stored. */
bool HoldsItsKey(const DbfTable *t, const ReadState *s) {
    if (!s->key_field || !t) return true;
    int32_t field_count = 0;
    const DbfFieldDesc *fields = DbfFields(t, &field_count);
    if (s->key_field > field_count) return true;
    const DbfFieldDesc &f = fields[s->key_field - 1];
    if (f.length < 1 || f.length > kKeyRoom) return true;
    // FoxPro leaves may give the trailing blanks of a key as zero bytes.
    const uint8_t *field = DbfCurrentRecord(t) + f.offset, *key = s->lower_key;
    if (memcmp(field, key, (size_t)f.length) == 0) return true;
    for (int16_t i = 0; i < f.length; ++i)
        if (field[i] != key[i] && !(key[i] == 0 && field[i] == ' ')) return false;
    return true;
}

/* The index's change count (the times a header refresh found it changed
 * by another program); 0 when it cannot be had. */
uint32_t IndexChanges(const DataFileContext *c) {
    const IndexFamily *family = nullptr;
    int32_t handle = -1;
    uint32_t changes = 0;
    if (SearchHandle(c, &family, &handle) && family->change_count(handle, &changes) < 0) changes = 0;
    return changes;
}

/* Takes what the walk compares later changes with: the index's change
 * count, the pages it had read after the last step, and the table's count
 * as last read. */
void LookedNow(const DataFileContext *c, const DbfTable *t, WalkMemory *w) {
    w->index_changes = IndexChanges(c);
    w->pages_read = w->step_pages;
    w->count = t ? DbfKnownCount(t) : 0;
}

/* The memory of a walk beginning at the position the read was prepared
 * at. Without memory the walk goes on unnoted and unchecked. */
void BeginWalk(DataFileContext *c) {
    ReadState *s = c->read_state;
    const DbfTable *t = DbfTableOf(c->table);
    EngineFree(s->walk);
    s->walk = nullptr;
    WalkMemory *w = nullptr;
    if (EngineAlloc(&w, sizeof(WalkMemory)) != 0) {
        EngineSetStatus(0);
        return;
    }
    w->words = 1;
    // The bytes of a key the walk keeps: the index's key and its
    // terminator, at most what the state's key holds.
    static_assert(kLowerKeySize <= sizeof(((WalkMemory *)nullptr)->last_key), "a walk keeps the whole key");
    w->key_length = kLowerKeySize;
    const IndexFamily *family = nullptr;
    int32_t handle = -1;
    IndexDescription d = {};
    if (SearchHandle(c, &family, &handle) && family->describe(handle, &d) >= 0 && d.key_length > 0 &&
        d.key_length < (int32_t)kLowerKeySize) {
        w->key_length = (uint16_t)(d.key_length + 1);
        if (w->key_length <= kWalkRunKey) w->run_stride = w->key_length;
    }
    LookedNow(c, t, w);
    EngineSetStatus(0);
    s->walk = w;
}

enum : int32_t {
    kAheadRetry = 64,  // entries before a read ahead that gave nothing is tried again
};

/* Before the record of the entry the walk stands on is read: once the
 * records read ahead are used up, the records of this entry and of those
 * after it are read ahead, in file order (DbfReadAhead), for the walk to
 * take one after the other. Walks that pass over entries by their keys
 * (a scanned range, keys of null values) read their records as they go.
 * Nothing here fails the read: without records read ahead, each is read
 * when asked for. */
void ReadAheadIfDue(DataFileContext *c, ReadState *s) {
    WalkMemory *w = s->walk;
    if (!w || s->key_filter || s->skip_null_keys) return;
    if (w->ahead_left > 0) {
        --w->ahead_left;
        return;
    }
    // Records are read ahead once the block cache for jumps found the
    // jumps in no order, far into a long walk: as many as the room holds.
    int32_t *records = nullptr, room = 0, count = 0;
    if (DbfReadAheadPlace(c->table, INT32_MAX, &records, &room) == 0 && room > 1 + (int32_t)kWalkRun) {
        // This entry's record, those of the entries the last step gave out
        // after it, the last of which the index stands on, and those after.
        const int32_t queued = w->run_count - w->run_next;
        records[0] = s->record_number;
        for (int32_t k = 0; k < queued; ++k) records[1 + k] = w->run_records[w->run_next + k];
        if (LookAheadInIndex(c, records + queued, room - queued, &count) == 0 && count > 0) count += queued;
        else
            count = 0;
        if (count > 1) DbfReadAhead(c->table, count);
    }
    EngineSetStatus(0);
    w->ahead_left = count > 1 ? count - 1 : kAheadRetry;
}

/* The walk's place found again in the index as it is now, by key alone:
 * after the key of the record it delivered last (at the start of the
 * range, or the first key, when none), with every page of the index read
 * again. Records reached by number are forgotten when records left the
 * table (their numbers name others now). */
DriverResult FindPlaceAgain(DataFileContext *c, const DbfTable *t, bool renumbered, char *msg) {
    ReadState *s = c->read_state;
    WalkMemory *w = s->walk;
    if (w && renumbered) memset(w->bits, 0, sizeof(uint32_t) * w->words);
    if (w) {
        // The entries read ahead, and given out ahead, from the old place.
        w->ahead_left = 0;
        w->run_count = w->run_next = 0;
    }
    // The index may have been rebuilt under a header that shows nothing
    // (the same size and root): its pages are read again.
    const IndexFamily *family = nullptr;
    int32_t handle = -1, changed = 0;
    if (SearchHandle(c, &family, &handle) && family->refresh(handle, 1, &changed) < 0)
        return ReportEngineFailure(msg);
    DriverResult r;
    if (!w || !w->has_last) {
        r = PositionAtRangeStart(c, msg);
    } else {
        memset(s->lower_key, 0, sizeof s->lower_key);
        memcpy(s->lower_key, w->last_key, sizeof s->lower_key);
        r = PositionAfterCurrentKey(c, msg);
    }
    if (w) LookedNow(c, t, w);
    return r;
}

/* What the walk does with the entry it reached, once its record was read
 * (status: the read's). The index is the word on the order: its entry is
 * delivered as it stands, also when the record no longer holds the key it
 * is filed under (an index another program left out of step with its
 * table). Only where another program changed the index or the table since
 * the walk last looked (the index's change count grew, the table's count
 * is another) does such an entry mean that the walk went on through pages
 * of the old index: the walk then finds its place again. Records that left
 * the table (seen whenever the table's count is read again: after a step
 * that read pages of the index, for an entry whose record does not hold
 * its key) renumber the rest: the walk finds its place again by key. An
 * entry that holds its key and whose step read nothing costs no read.
 * *again when the place was found again; otherwise the status word is
 * left as the read set it. */
DriverResult WalkEntry(DataFileContext *c, const DbfTable *t, int32_t status, bool *again, char *msg) {
    ReadState *s = c->read_state;
    WalkMemory *w = s->walk;
    *again = false;
    // A step that read pages of the index from the file may have met a
    // tree another program rewrote (under a header that shows nothing, or
    // one whose change the step's refresh found: the pages of the new tree
    // are read then too). Nothing else is asked per entry.
    const bool read_pages = w && w->step_pages != w->pages_read;
    bool changed = read_pages && IndexChanges(c) != w->index_changes;
    const bool stale = status >= 0 && !HoldsItsKey(t, s);
    if (w && stale && !changed) {
        // The index's header as it is now.
        const IndexFamily *family = nullptr;
        int32_t handle = -1;
        int32_t moved = 0;
        if (SearchHandle(c, &family, &handle) && family->refresh(handle, 0, &moved) < 0)
            return ReportEngineFailure(msg);
        changed = moved != 0 || IndexChanges(c) != w->index_changes;
    }
    if (w && (changed || read_pages || stale)) {
        // The table's count as it is now: whether records left the table
        // (their numbers name others now), or came.
        int32_t count = 0;
        if (DbfGetRecordCount(c->table, &count) < 0) return ReportEngineFailure(msg);
        changed = changed || (stale && count != w->count);
    }
    const bool renumbered = (uint16_t)DbfDropCount(t) != s->table_drops;
    if (renumbered || (stale && changed)) {
        EngineSetStatus(0);
        s->table_drops = (uint16_t)DbfDropCount(t);
        const DriverResult r = FindPlaceAgain(c, t, renumbered, msg);
        if (r != kResultOk) return r == kResultCannotServe ? kResultMessage : r;
        *again = true;
        return kResultOk;
    }
    if (w && (changed || read_pages || stale)) LookedNow(c, t, w);
    if (status >= 0 || status == kErrFileRead) NoteReached(s, t, s->record_number);
    EngineSetStatus(status);
    return kResultOk;
}

/* The text field an index key is, as stored: its number + 1, or 0 when
 * the key is anything else (an expression, another type or length). */
uint8_t KeyField(const DataFileContext *c) {
    const DbfTable *t = DbfTableOf(c->table);
    const IndexFamily *family = nullptr;
    int32_t handle = -1;
    DbfTableKind kind = {};
    if (t) DbfGetTableKind(t, &kind);
    if (!t || kind.vfp || !SearchHandle(c, &family, &handle)) return 0;
    IndexDescription d = {};
    char expression[kExpressionRoom] = "";
    const bool known = family->describe(handle, &d) >= 0 && IndexExpression(family, handle, expression);
    EngineSetStatus(0);
    if (!known) return 0;
    // The expression names one field and nothing else.
    char name[kDbfDescNameSize + 1] = "";
    size_t k = 0;
    for (const char *p = expression; *p; ++p) {
        if (*p == ' ') continue;
        if (k >= kDbfDescNameSize) return 0;
        char ch = *p;
        if (ch >= 'a' && ch <= 'z') ch = (char)(ch - 'a' + 'A');
        name[k++] = ch;
    }
    name[k] = '\0';
    int32_t field_count = 0;
    const DbfFieldDesc *fields = DbfFields(t, &field_count);
    for (int32_t n = 0; n < field_count && n < 255; ++n) {
        const DbfFieldDesc &f = fields[n];
        if (strcmp(name, f.name) != 0) continue;
        return f.type == 'C' && f.length == d.key_length ? (uint8_t)(n + 1) : 0;
    }
    return 0;
}

/* A read in record-number order stands on record numbers: once records
 * have left the table (a count read again below the one before), the
 * numbers after the read's position name other records, and the read
 * cannot go on. Index order and lookups find their records through the
 * index. */
bool RecordsLeftTable(const DataFileContext *c, const DbfTable *t) {
    const ReadState *s = c->read_state;
    return t && (uint16_t)DbfDropCount(t) != s->table_drops && !c->index_order && !s->lookup_key;
}

DriverResult ReadNext(DataFileContext *c, uint8_t *record, uint16_t *nulls, uint8_t *link, uint16_t *link_nulls,
                      uint16_t *got, int32_t *skipped, char *msg) {
    ReadState *s = c->read_state;
    *got = 0;
    *skipped = 0;
    if (s->record_limit >= 1 && s->records_delivered >= s->record_limit) return kResultOk;
    const DbfTable *t = DbfTableOf(c->table);
    for (;;) {
        if (!s->positioned) {
            if (c->index_order) {
                bool end = false;
                DriverResult r = AdvanceInIndex(c, &end, msg);
                if (r != kResultOk) return r;
                if (end) return kResultOk;
            } else {
                ++s->record_number;
            }
        }
        const bool walk = c->index_order && c->index_kind != kIndexNone;
        if (walk) ReadAheadIfDue(c, s);
        if (walk && Reached(s, s->record_number)) {
            // Met already in this walk: its key moved on since, or records
            // left the table and the number names another record now (the
            // index was rebuilt after a PACK). The count tells which.
            int32_t count = 0;
            DbfGetRecordCount(c->table, &count);
            EngineSetStatus(0);
            if (!t || (uint16_t)DbfDropCount(t) == s->table_drops) {
                s->positioned = 0;
                continue;
            }
        }
        int32_t status = t ? DbfReadTableRecord(t, c->table, s->record_number)
                           : DbfReadRecord(c->table, s->record_number);
        s->positioned = 0;
        uint8_t change = kDbfAgainSame;
        if (status >= 0 && status != kWarnDeleted && s->memo_fields && t && HoldsMemo(t, s)) {
            // The memo file's blocks are those of the records as the file
            // holds them now: a record from the read block may name a block
            // that another program's memo pack gave to another record. The
            // record read again is delivered whole, its fields with its
            // memos; the records after it come from the file as it is now.
            EngineSetStatus(0);
            status = DbfReadRecordAgain(c->table, s->record_number, &change);
        }
        // A record read again that is one the read block held further on
        // (and the file no longer holds there) was moved down by a pack,
        // also when appends kept the count from dropping.
        if (RecordsLeftTable(c, t) || (change == kDbfAgainMoved && !c->index_order && !s->lookup_key)) {
            EngineSetStatus(0);
            return MessageResult(
                FormatDriverMessage(DriverMessageModule(), kMsgRecordsRemoved, msg, c->path ? c->path : ""), msg);
        }
        if (walk && t) {
            bool again = false;
            const DriverResult r = WalkEntry(c, t, status, &again, msg);
            if (r != kResultOk) return r;
            if (again) continue;
        }
        if (status == kErrReposition) {
            EngineSetStatus(0);
            // An index entry whose record lies beyond the table's count (read
            // again for it) ends nothing: another program may write its
            // index before it raises the count. The walk goes on; its own
            // bounds end it.
            if (c->index_order && c->index_kind != kIndexNone) continue;
            return kResultOk;
        }
        if (status >= 0 && status != kWarnDeleted) {
            EngineSetStatus(0);
            if (c->range_prepared) {
                bool past = false;
                // The stop test compares the entry's key: a failure is the
                // index's, and ends the read with its message.
                const DriverResult bound = RecordPastBound(c, &past, msg);
                if (bound != kResultOk) return bound;
                if (past) return kResultOk;
            }
            const DriverResult r = Deliver(c, record, nulls, link, link_nulls, got, msg);
            if (r == kResultOk && walk && s->walk) {
                s->walk->has_last = 1;
                CopyKey(s->walk->last_key, s->lower_key, s->walk->key_length);
            }
            return r;
        }
        if (status == kErrFileRead && RecordPastEndOfFile(c->table, s->record_number)) {
            // A header that counts more records than the file holds: the
            // data ends with the file, not after stepping through every
            // record the count claims.
            EngineSetStatus(0);
            return kResultOk;
        }
        if (status == kWarnDeleted || status == kErrAccessDenied || status == kErrFileRead) {
            EngineSetStatus(0);
            if (s->stop_on_deleted) return kResultOk;
            ++*skipped;
            continue;
        }
        return ReportEngineFailure(msg);
    }
}

/* The bytes the delivery of a read-list field writes at its host position. */
uint32_t DeliveredBytes(const HostFieldInfo &f) {
    switch (f.xbase_type) {
    case 'C': return (uint32_t)f.value_size + 1;
    case 'D': return 4;
    case 'N':
    case 'F': return f.host_type == kHostInteger ? 4 : 8;
    case 'L': return 2;
    case 'M':
    case 'B': return (f.host_type == kHostTextMemo || f.host_type == kHostBinaryMemo) ? 6 : 4;
    default: return 0;
    }
}

/* Whether the host's description of the fields it marks still fits the
 * open table. Each value is converted by the type letter of the host's
 * description, into a place the host sized by that description, while the
 * table delivers the value of its own field: a marked field whose letter,
 * length (value size), decimal count or place in the value layout is no
 * longer the table's (a table changed since it was described, or a host
 * record that lies) would overrun that place. So would a read field whose
 * value does not fit the host value length the host holds. 0 with *stale
 * set or not, or a result to return (message in msg). */
DriverResult CheckDescription(DataFileContext *c, const HostFileInfo *info, const HostIndexInfo *index_info,
                              uint16_t range_count, bool *stale, char *msg) {
    *stale = false;
    // The fields a range bounds are compared with the table's values (and
    // their bounds built from the description) whether marked or not.
    const HostIndexEntry *entry = index_info && index_info->entries && index_info->chosen < index_info->count
                                      ? &index_info->entries[index_info->chosen]
                                      : nullptr;
    const uint16_t bounded = entry && entry->key_fields
                                 ? (range_count < entry->key_field_count ? range_count : entry->key_field_count)
                                 : 0;
    auto is_bounded = [&](uint16_t field) {
        for (uint16_t k = 0; k < bounded; ++k)
            if (entry->key_fields[k] == field) return true;
        return false;
    };
    bool marked = bounded > 0;
    for (uint16_t i = 0; i < info->field_count && !marked; ++i)
        marked = info->fields[i].read_mark || info->fields[i].link_mark;
    if (!marked) return kResultOk;
    HostFileInfo *now = nullptr;
    DriverResult r = FetchDataFileInfo(c, nullptr, &now, msg);
    if (r != kResultOk) return r;
    for (uint16_t i = 0; i < info->field_count && i < now->field_count && !*stale; ++i) {
        const HostFieldInfo &f = info->fields[i], &t = now->fields[i];
        const bool read = f.read_mark || f.link_mark;
        if (!read && !is_bounded(i)) continue;
        *stale = f.xbase_type != t.xbase_type || f.value_size != t.value_size || f.decimals != t.decimals ||
                 (read && f.position != t.position) || (f.read_mark && DeliveredBytes(f) > f.host_length);
    }
    FreeDataFileInfo(&now, msg);
    return kResultOk;
}

}  // namespace

extern "C" {

DriverResult WINAPI InitDataFileForReadingVer17(DataFileContext *context, HostFileInfo *file_info,
                                                const HostIndexInfo *index_info, void *const *range_requests,
                                                uint16_t range_count, uint16_t *range_used, char *msg) {
    if (range_used) *range_used = 0;
    if (!context || !file_info) return ReportStatus(kErrNullParameter, msg);
    // A new read replaces one the host did not end.
    ReleaseReadState(context);
    DbfRecordInfo record = {};
    if (DbfGetRecordInfo(context->table, &record) != 0) return ReportEngineFailure(msg);
    // A new read answers from the files as they are now: no record is kept
    // from an earlier read (the read block and the table block cache for
    // jumps go; a lookup set-up prepares through here too), and the table's
    // count and the memo file's end are read again, lower or higher.
    int32_t count = 0;
    if (DbfDropReadBlock(context->table) != 0 || DbfGetRecordCount(context->table, &count) != 0 ||
        RefreshMemoFile(context) != 0)
        return ReportEngineFailure(msg);
    if (file_info->field_count > record.field_count) {
        return MessageResult(FormatDriverMessage(DriverMessageModule(), kMsgNeedsVerify, msg, context->path), msg);
    }
    if (file_info->field_count > 0 && !file_info->fields) return ReportStatus(kErrNullParameter, msg);
    // A description that no longer fits the table is refused like one that
    // lost fields, before anything is read.
    bool stale = false;
    const DriverResult checked = CheckDescription(context, file_info, index_info, range_requests ? range_count : 0,
                                                  &stale, msg);
    if (checked != kResultOk) return checked;
    if (stale) {
        return MessageResult(FormatDriverMessage(DriverMessageModule(), kMsgNeedsVerify, msg, context->path), msg);
    }

    ReadState *s = nullptr;
    if (EngineAlloc(&s, sizeof(ReadState)) != 0) {
        EngineSetStatus(0);
        return kResultMemory;
    }
    const uint16_t read_room = file_info->read_count, link_room = file_info->link_count;
    // The read list's entries, and after them room for their plans.
    if (EngineAlloc(&s->read_list, (sizeof(ReadListEntry) + sizeof(FieldPlan)) * read_room) != 0 ||
        EngineAlloc(&s->link_list, sizeof(ReadListEntry) * link_room) != 0) {
        EngineSetStatus(0);
        EngineFree(s->read_list);
        EngineFree(s);
        return kResultMemory;
    }
    s->host14 = file_info->host14;
    s->host18 = file_info->host18;
    s->positioned = 1;
    s->record_number = 1;
    s->stop_on_deleted = 0;
    context->read_state = s;

    // The lists hold the marked fields in table order, as many as the host
    // said it marked.
    uint16_t reads = 0, links = 0;
    for (uint16_t i = 0; i < file_info->field_count; ++i) {
        const HostFieldInfo &f = file_info->fields[i];
        if (f.read_mark && reads < read_room) s->read_list[reads++] = EntryOf(i, f, f.host_position);
        if (f.link_mark && links < link_room) s->link_list[links++] = EntryOf(i, f, f.link_position);
    }
    // How the table delivers each field, for the kinds its letter alone
    // does not name.
    for (uint16_t k = 0; k < reads + links; ++k) {
        ReadListEntry &e = k < reads ? s->read_list[k] : s->link_list[k - reads];
        DbfFieldKind kind = {};
        if (DbfGetFieldKind(context->table, e.field_number, &kind) != 0) {
            ReleaseReadState(context);
            return ReportEngineFailure(msg);
        }
        e.value_kind = kind.kind;
        e.as_stored = kind.as_stored;
        // Memo texts delivered with the record: the record is read again
        // before its memo is (references are checked when fetched).
        if (k < reads && (kind.kind == kDbfKindTextMemo || kind.kind == kDbfKindBinaryMemo) &&
            e.host_type != kHostTextMemo && e.host_type != kHostBinaryMemo)
            s->memo_fields = 1;
    }
    const DbfTable *table = DbfTableOf(context->table);
    for (uint16_t k = 0; k < reads; ++k) {
        ReadListEntry &e = s->read_list[k];
        e.delivery = DeliveryOf(table, e);
    }
    if (table) s->table_drops = (uint16_t)DbfDropCount(table);
    s->read_count = reads;
    s->link_count = links;
    FieldPlan *plan = PlanOf(s);
    for (uint16_t k = 0; k < reads; ++k) {
        const ReadListEntry &e = s->read_list[k];
        FieldPlan &p = plan[k];
        p = FieldPlan{};
        p.delivery = e.delivery;
        p.out = e.host_position;
        p.host_type = e.host_type;
        p.integer = e.host_type == kHostInteger ? 1 : 0;
        int32_t field_count = 0;
        const DbfFieldDesc *fields = table ? DbfFields(table, &field_count) : nullptr;
        if (e.delivery != kDeliverByType && fields && e.field_number < field_count) {
            const DbfFieldDesc &f = fields[e.field_number];
            p.offset = (uint16_t)f.offset;
            p.length = (uint16_t)f.length;
        }
    }

    // Reads step through the index once a positioning step has placed them
    // in it; otherwise they go in record-number order.
    context->index_order = 0;
    s->ascending = 1;
    uint16_t used = 0;
    DriverResult r = PrepareRange(context, file_info, index_info, range_requests, range_count, &used, msg);
    if (range_used) *range_used = used;
    if (r != kResultOk) {
        ReleaseReadState(context);
        return r == kResultMemory ? kResultMemory : kResultMessage;
    }
    if (!used && index_info && context->index_kind != kIndexNone) {
        if (index_info->entries && index_info->chosen < index_info->count)
            s->ascending = index_info->entries[index_info->chosen].ascending;
        if (PositionAtFirstKey(context, msg) != kResultOk) {
            ReleaseReadState(context);
            return kResultMessage;
        }
    }
    if (context->index_order) {
        s->key_field = KeyField(context);
        BeginWalk(context);
    }

    char limit[256] = "";
    GetPrivateProfileStringA(kProfileSection, kProfileLimit, "0", limit, sizeof limit, kProfileFile);
    s->record_limit = EngineTextToLong(limit, sizeof limit, nullptr);
    s->records_delivered = 0;
    return kResultOk;
}

DriverResult WINAPI TermDataFileForReading(DataFileContext *context, char *) {
    if (context) {
        ReleaseReadState(context);
        if (DbfDropJumpBlocks(context->table) < 0) EngineSetStatus(0);
    }
    return kResultOk;
}

DriverResult WINAPI NRecurringRecordsToRead(DataFileContext *context, int32_t *out_count, char *msg) {
    if (!context || !out_count) return ReportStatus(kErrNullParameter, msg);
    if (DbfGetRecordCount(context->table, out_count) != 0) return ReportEngineFailure(msg);
    return kResultOk;
}

DriverResult WINAPI ReadNextRecurringRecordVer15(DataFileContext *context, uint8_t *record, uint16_t *nulls,
                                                 uint8_t *link, uint16_t *link_nulls, uint16_t *got,
                                                 int32_t *skipped, char *msg) {
    // Every answer the host gets a place for says "nothing" until a record
    // is delivered, failures included.
    if (got) *got = 0;
    if (skipped) *skipped = 0;
    if (!context || !context->read_state || !got) return ReportStatus(kErrNullParameter, msg);
    if (context->read_state->read_count > 0 && !record) return ReportStatus(kErrNullParameter, msg);
    int32_t skipped_here = 0;
    DriverResult r = ReadNext(context, record, nulls, link, link_nulls, got, &skipped_here, msg);
    if (skipped && r == kResultOk) *skipped = skipped_here;
    return r;
}

DriverResult WINAPI ReadFlatRecordVer15(DataFileContext *context, uint8_t *record, uint16_t *nulls, uint8_t *link,
                                        uint16_t *link_nulls, uint16_t *got, char *msg) {
    if (got) *got = 0;
    if (!context || !context->read_state || !got) return ReportStatus(kErrNullParameter, msg);
    if (context->read_state->read_count > 0 && !record) return ReportStatus(kErrNullParameter, msg);
    ReadState *s = context->read_state;
    if (!s->positioned) {
        s->positioned = 1;
        s->record_number = 1;
    }
    int32_t skipped = 0;
    return ReadNext(context, record, nulls, link, link_nulls, got, &skipped, msg);
}

}  // extern "C"
