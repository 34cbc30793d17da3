/* The index attached to a table: found by the table's name, named by the
 * host, or chosen by the host from a description of the table's indexes;
 * closed with the table. Until an index is attached a context has index
 * kind 0 and is read in record-number order. */
#include "context.h"
#include "engine.h"

DriverResult FindIndexByName(const char *table_path, DataFileContext *context,
                             int32_t production_flag, char *msg) {
    (void)table_path;
    (void)production_flag;
    (void)msg;
    context->index_kind = kIndexNone;
    return kResultOk;
}

DriverResult AttachNamedIndex(const char *index_path, const char *table_path, uint16_t *recognized,
                              DataFileContext *context, char *msg) {
    (void)index_path;
    (void)table_path;
    (void)msg;
    *recognized = 0;
    context->index_kind = kIndexNone;
    context->no_index_name = 1;
    EngineSetStatus(0);
    return kResultOk;
}

DriverResult CheckIndexChoice(const HostIndexEntry *entry) {
    if (entry->no_file_name != 0) return kResultCannotServe;
    if (entry->index_kind < kIndexNdx || entry->index_kind > kIndexCdx) return kResultCannotServe;
    if ((entry->index_kind == kIndexMdx || entry->index_kind == kIndexCdx) && entry->no_tag_name != 0)
        return kResultCannotServe;
    return kResultOk;
}

DriverResult AttachChosenIndex(const char *index_name, const char *table_path, uint32_t kind,
                               const char *tag_name, DataFileContext *context, char *msg) {
    (void)index_name;
    (void)table_path;
    (void)kind;
    (void)tag_name;
    (void)msg;
    context->index_kind = kIndexNone;
    return kResultOk;
}

int32_t CloseIndex(DataFileContext *context) {
    (void)context;
    return EngineGetStatus();
}
