/* Exports for xbdump, which report engines never call: the number of the
 * record a read delivered last, one record by its number delivered whether
 * or not it is marked deleted, with the mark, and the stored bytes of a
 * field of the record delivered last. They let xbdump print record numbers
 * and deleted records (--recno, --deleted) through the same conversion
 * every host value takes, and convert numbers into SQL as their digits
 * are stored (a host double holds fifteen). */
#include <string.h>

#include "xbase.h"
#include "engine.h"
#include "exports.h"
#include "steps.h"

extern "C" {

/* The record number of the record the prepared read delivered last (the
 * current record of its reading state); 0 before the first. */
DriverResult WINAPI XbdumpRecordNumber(DataFileContext *context, int32_t *number, char *msg) {
    if (!context || !context->read_state || !number) return ReportStatus(kErrNullParameter, msg);
    *number = context->read_state->records_delivered > 0 ? context->read_state->record_number : 0;
    return kResultOk;
}

/* Record number of the table, converted by the prepared read's lists into
 * the host's buffers as a read delivers it, deleted or not (*deleted says
 * which). A number beyond the table, or a record that cannot be read,
 * gives got 0 and result 0. The record becomes the read's current record:
 * memo references fetched next follow it, and a read in record order goes
 * on after it. */
DriverResult WINAPI XbdumpReadRecord(DataFileContext *context, int32_t number, uint8_t *record, uint16_t *nulls,
                                     uint8_t *link, uint16_t *link_nulls, uint16_t *got, uint16_t *deleted,
                                     char *msg) {
    if (got) *got = 0;
    if (deleted) *deleted = 0;
    if (!context || !context->read_state || !got || !deleted) return ReportStatus(kErrNullParameter, msg);
    if (context->read_state->read_count > 0 && !record) return ReportStatus(kErrNullParameter, msg);
    if (number < 1) return kResultOk;
    const int32_t status = DbfReadRecord(context->table, number);
    if (status == kErrReposition || status == kErrAccessDenied || status == kErrFileRead) {
        EngineSetStatus(0);
        return kResultOk;
    }
    if (status < 0) return ReportEngineFailure(msg);
    *deleted = status == kWarnDeleted ? 1 : 0;
    EngineSetStatus(0);
    context->read_state->record_number = number;
    return Deliver(context, record, nulls, link, link_nulls, got, msg);
}

/* The stored bytes of field (table order) of the record the read
 * delivered last (the table's current record), at most room of them;
 * *length gets the field's length. */
DriverResult WINAPI XbdumpStoredField(DataFileContext *context, uint16_t field, uint8_t *out, uint16_t room,
                                      uint16_t *length, char *msg) {
    if (!context || !out || !length) return ReportStatus(kErrNullParameter, msg);
    const DbfTable *t = DbfTableOf(context->table);
    if (!t) return ReportStatus(kErrInvalidHandle, msg);
    int32_t field_count = 0;
    const DbfFieldDesc *fields = DbfFields(t, &field_count);
    const uint8_t *current = DbfCurrentRecord(t);
    if (field >= field_count || !current) return ReportStatus(kErrNullParameter, msg);
    const DbfFieldDesc &f = fields[field];
    const uint16_t n = (uint16_t)(f.length < 0 ? 0 : f.length);
    *length = n;
    memcpy(out, current + f.offset, n < room ? n : room);
    return kResultOk;
}

}  // extern "C"
