/* Reading through the attached index: the range the host asks for, the
 * start position, the step to the next key and the test that ends a range.
 * Without an index a read goes in record-number order. */
#include "context.h"
#include "engine.h"

DriverResult PrepareRange(DataFileContext *context, HostFileInfo *file_info,
                          const HostIndexInfo *index_info, void *const *requests, uint16_t count,
                          uint16_t *range_used, char *msg) {
    (void)file_info;
    (void)index_info;
    (void)requests;
    (void)count;
    (void)msg;
    context->range_prepared = 0;
    if (range_used) *range_used = 0;
    return kResultOk;
}

DriverResult PositionAtFirstKey(DataFileContext *context) {
    (void)context;
    return kResultCannotServe;
}

DriverResult AdvanceInIndex(DataFileContext *context, bool *end) {
    *end = false;
    if (context->index_kind == kIndexNone) {
        ++context->read_state->record_number;
        return kResultOk;
    }
    *end = true;
    return kResultOk;
}

DriverResult RecordPastBound(DataFileContext *context, bool *past, char *msg) {
    (void)context;
    (void)msg;
    *past = false;
    return kResultOk;
}
