/* Reading a table for the host: preparing a read (the fields to deliver,
 * the link fields, the record limit), handing over one record per call in
 * record-number or index order with every field converted into the host's
 * value format, and ending the read. */
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "codepage.h"
#include "context.h"
#include "dbf.h"
#include "engine.h"
#include "exports.h"

namespace {

const char kProfileFile[] = "qorvel.ini";
const char kProfileSection[] = "Tessivant";
const char kProfileLimit[] = "MaxNumOfRecordsToRead";

enum : uint16_t { kHostNotNull = 0, kHostNull = 1 };

/* The host's 32-bit integer for a field value, truncated toward zero.
 * Values no 32-bit integer holds give the lowest one, as the processor's
 * own conversion does. */
int32_t TruncateToInt32(double value) {
    if (!(value > -2147483649.0 && value < 2147483648.0)) return INT32_MIN;
    return (int32_t)value;
}

void PutInt32(uint8_t *p, int32_t v) { memcpy(p, &v, sizeof v); }
void PutInt16(uint8_t *p, int16_t v) { memcpy(p, &v, sizeof v); }
void PutDouble(uint8_t *p, double v) { memcpy(p, &v, sizeof v); }

void SetFlag(uint16_t *flags, uint16_t i, uint16_t value) {
    if (flags) flags[i] = value;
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
    const DbfTable *t = (const DbfTable *)EngineSlotRecord(table, kSlotDbf);
    int64_t size = 0;
    // The failed read's status is the caller's to clear; the size is asked
    // for with a clear status word, which FileSize gives back.
    EngineSetStatus(0);
    if (!t || FileSize(t->file, &size) != 0) return false;
    return (int64_t)t->header_length + (int64_t)(record_number - 1) * t->record_length >= size;
}

/* Converts the read list's field i of the current record into the host's
 * record buffer. 0, or a result to return. */
DriverResult DeliverField(DataFileContext *c, const ReadListEntry &e, uint16_t i, uint8_t *record,
                          uint16_t *nulls, char *msg) {
    uint8_t *out = record + e.host_position;
    int32_t status;
    switch (e.xbase_type) {
    case 'C': {
        status = DbfGetField(c->table, e.field_number, out);
        if (status < 0) return ReportEngineFailure(msg);
        if (!c->option_text_oem && !IsAscii(out, e.value_size) && TableTextsAreOem(c->table))
            OemToCharBuffA((const char *)out, (char *)out, e.value_size);
        for (int32_t k = (int32_t)e.value_size - 1; k >= 0 && out[k] == ' '; --k) out[k] = '\0';
        break;
    }
    case 'D': {
        char text[kDbfDateValueSize] = {};
        status = DbfGetField(c->table, e.field_number, text);
        int32_t day_number = -1;
        if (status == kErrInvalidDate) {
            EngineSetStatus(0);
            status = kWarnFieldEmpty;  // an invalid date reaches the host as no date
        } else if (status < 0) {
            return ReportEngineFailure(msg);
        } else {
            const int16_t year = (int16_t)(1000 * (text[0] - '0') + 100 * (text[1] - '0') +
                                           10 * (text[2] - '0') + (text[3] - '0'));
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
        status = DbfGetField(c->table, e.field_number, &value);
        if (status < 0) return ReportEngineFailure(msg);
        if (e.host_type == kHostInteger) PutInt32(out, TruncateToInt32(value));
        else PutDouble(out, value * 100.0);
        break;
    }
    case 'L': {
        uint8_t value = kDbfLogicalEmpty;  // also what an unknown byte leaves
        status = DbfGetField(c->table, e.field_number, &value);
        if (status < 0) return ReportEngineFailure(msg);
        if (value == kDbfLogicalEmpty) status = kWarnFieldEmpty;
        PutInt16(out, (value != 0 && value != kDbfLogicalEmpty) ? 1 : 0);
        break;
    }
    case 'M':
    case 'B': {
        uint16_t *flag = nulls ? &nulls[i] : nullptr;
        DriverResult r = DeliverMemoField(c, &e, record, flag, msg);
        return r;
    }
    default: {
        uint8_t scratch[kDbfNumberValueSize];
        status = DbfGetField(c->table, e.field_number, scratch);
        if (status < 0) return ReportEngineFailure(msg);
        break;
    }
    }
    if (status == kWarnFieldEmpty) SetFlag(nulls, i, kHostNull);
    return kResultOk;
}

DriverResult Deliver(DataFileContext *c, uint8_t *record, uint16_t *nulls, uint8_t *link,
                     uint16_t *link_nulls, uint16_t *got, char *msg) {
    ReadState *s = c->read_state;
    *got = 1;
    for (uint16_t i = 0; i < s->read_count; ++i) {
        DriverResult r = DeliverField(c, s->read_list[i], i, record, nulls, msg);
        if (r != kResultOk) return r;
    }
    for (uint16_t i = 0; link && i < s->link_count; ++i) {
        const ReadListEntry &e = s->link_list[i];
        DbfGetField(c->table, e.field_number, link + e.host_position);
        SetFlag(link_nulls, i, kHostNotNull);
    }
    EngineSetStatus(0);
    ++s->records_delivered;
    return kResultOk;
}

DriverResult ReadNext(DataFileContext *c, uint8_t *record, uint16_t *nulls, uint8_t *link,
                      uint16_t *link_nulls, uint16_t *got, int32_t *skipped, char *msg) {
    ReadState *s = c->read_state;
    *got = 0;
    *skipped = 0;
    if (s->record_limit >= 1 && s->records_delivered >= s->record_limit) return kResultOk;
    for (;;) {
        if (!s->positioned) {
            if (c->index_order) {
                bool end = false;
                DriverResult r = AdvanceInIndex(c, &end);
                if (r != kResultOk) return r;
                if (end) return kResultOk;
            } else {
                ++s->record_number;
            }
        }
        const int32_t status = DbfReadRecord(c->table, s->record_number);
        s->positioned = 0;
        if (status == kErrReposition) {
            EngineSetStatus(0);
            return kResultOk;
        }
        if (status >= 0 && status != kWarnDeleted) {
            EngineSetStatus(0);
            if (c->range_prepared) {
                bool past = false;
                if (RecordPastBound(c, &past, msg) != kResultOk) {
                    EngineSetStatus(0);
                    continue;
                }
                if (past) return kResultOk;
            }
            return Deliver(c, record, nulls, link, link_nulls, got, msg);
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

/* True when a field the host marks carries another type letter than the
 * table's field. */
bool FieldTypesDiffer(DataFileContext *c, const HostFileInfo *info, int32_t table_fields) {
    if (info->field_count == 0 || table_fields < 1) return false;
    DbfFieldInfo *fields = nullptr;
    if (EngineAlloc(&fields, sizeof(DbfFieldInfo) * (size_t)table_fields) != 0) return true;
    int32_t longest = 0;
    bool differ = false;
    if (DbfGetFieldInfo(c->table, &longest, fields) != 0) {
        differ = true;
    } else {
        for (uint16_t i = 0; i < info->field_count && !differ; ++i) {
            const HostFieldInfo &f = info->fields[i];
            int32_t type = fields[i].type;
            if (type >= 'a' && type <= 'z') type = type - 'a' + 'A';
            if ((f.read_mark || f.link_mark) && f.xbase_type != (uint16_t)(uint8_t)type) differ = true;
        }
    }
    EngineFree(fields);
    return differ;
}

}  // namespace

extern "C" {

DriverResult WINAPI InitDataFileForReadingVer17(DataFileContext *context, HostFileInfo *file_info,
                                                const HostIndexInfo *index_info,
                                                void *const *range_requests, uint16_t range_count,
                                                uint16_t *range_used, char *msg) {
    if (!context || !file_info) return ReportStatus(kErrNullParameter, msg);
    DbfRecordInfo record = {};
    if (DbfGetRecordInfo(context->table, &record) != 0) return ReportEngineFailure(msg);
    if (file_info->field_count > record.field_count) {
        FormatDriverMessage(DriverMessageModule(), kMsgNeedsVerify, msg, context->path);
        return kResultMessage;
    }
    if (file_info->field_count > 0 && !file_info->fields) return ReportStatus(kErrNullParameter, msg);
    // Each value is converted by the type letter of the host's description,
    // into a place sized for it, while the table delivers the value of its
    // own field type: a marked field whose letter is not the table's (a
    // table changed since it was described, or a host record that lies)
    // would overrun that place, and is refused like a lost field.
    if (FieldTypesDiffer(context, file_info, record.field_count)) {
        if (EngineGetStatus() < 0) return ReportEngineFailure(msg);
        FormatDriverMessage(DriverMessageModule(), kMsgNeedsVerify, msg, context->path);
        return kResultMessage;
    }

    ReadState *s = nullptr;
    if (EngineAlloc(&s, sizeof(ReadState)) != 0) {
        EngineSetStatus(0);
        return kResultMemory;
    }
    const uint16_t read_room = file_info->read_count, link_room = file_info->link_count;
    if (EngineAlloc(&s->read_list, sizeof(ReadListEntry) * read_room) != 0 ||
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
    s->read_count = reads;
    s->link_count = links;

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

    char limit[256] = "";
    GetPrivateProfileStringA(kProfileSection, kProfileLimit, "0", limit, sizeof limit, kProfileFile);
    s->record_limit = (int32_t)strtol(limit, nullptr, 10);
    s->records_delivered = 0;
    return kResultOk;
}

DriverResult WINAPI TermDataFileForReading(DataFileContext *context, char *) {
    if (context) ReleaseReadState(context);
    return kResultOk;
}

DriverResult WINAPI NRecurringRecordsToRead(DataFileContext *context, int32_t *out_count, char *msg) {
    if (!context || !out_count) return ReportStatus(kErrNullParameter, msg);
    if (DbfGetRecordCount(context->table, out_count) != 0) return ReportEngineFailure(msg);
    return kResultOk;
}

DriverResult WINAPI ReadNextRecurringRecordVer15(DataFileContext *context, uint8_t *record,
                                                 uint16_t *nulls, uint8_t *link,
                                                 uint16_t *link_nulls, uint16_t *got,
                                                 int32_t *skipped, char *msg) {
    if (!context || !context->read_state || !got) return ReportStatus(kErrNullParameter, msg);
    if (context->read_state->read_count > 0 && !record) return ReportStatus(kErrNullParameter, msg);
    int32_t skipped_here = 0;
    DriverResult r = ReadNext(context, record, nulls, link, link_nulls, got, &skipped_here, msg);
    if (skipped) *skipped = skipped_here;
    return r;
}

DriverResult WINAPI ReadFlatRecordVer15(DataFileContext *context, uint8_t *record, uint16_t *nulls,
                                        uint8_t *link, uint16_t *link_nulls, uint16_t *got,
                                        char *msg) {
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
