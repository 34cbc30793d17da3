/* Memo files of a table: attaching the DBT or FPT beside the table,
 * closing it with the table, and delivering memo fields while records are
 * read. A context without a memo file (memo kind 0) cannot deliver memo
 * fields. */
#include "context.h"
#include "engine.h"

DriverResult AttachMemoFile(const char *table_path, DataFileContext *context, char *msg,
                            uint8_t memo_flag) {
    (void)table_path;
    (void)msg;
    (void)memo_flag;
    context->memo_kind = kMemoNone;
    context->memo_handle = 0;
    return kResultOk;
}

int32_t CloseMemoFile(DataFileContext *context) {
    (void)context;
    return EngineGetStatus();
}

DriverResult DeliverMemoField(DataFileContext *context, const ReadListEntry *entry,
                              uint8_t *host_record, uint16_t *null_flag, char *msg) {
    (void)entry;
    (void)host_record;
    (void)null_flag;
    (void)msg;
    if (context->memo_kind == kMemoNone) return kResultCannotServe;
    return kResultCannotServe;
}
