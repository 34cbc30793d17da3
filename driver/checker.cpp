/* The checker's exports: xbdump --check reaches the engine's checker
 * (C_ALL/CHECK) through them; hosts never call them. A check is a handle
 * the driver keeps in its own list, so that a handle it did not give out
 * is refused; failures come back as result 1 and the engine status's
 * message, as for every export. */
#include "check.h"

#include <string.h>

#include "codepage.h"
#include "driver.h"
#include "engine.h"
#include "exports.h"

namespace {

/* The checks open now. */
enum { kChecksOpen = 16 };
CheckRun *g_checks[kChecksOpen];

CheckRun *CheckOf(void *check) {
    if (!check) return nullptr;
    for (CheckRun *c : g_checks)
        if (c == check) return c;
    return nullptr;
}

/* The message text of a status, as a failure's message reads ("" for 0). */
void StatusText(int32_t status, char *out) {
    out[0] = '\0';
    if (status == 0) return;
    char text[kHostMessageSize];
    EngineSetStatus(status);
    LoadStatusMessage(text);
    EngineSetStatus(0);
    const size_t n = strnlen(text, kCheckMessageRoom - 1);
    memcpy(out, text, n);
    out[n] = '\0';
}

}  // namespace

extern "C" {

DriverResult WINAPI CheckerOpen(const char *table_path, const char *index_path, const char *tag, void **out_check,
                                char *msg) {
    if (!table_path || !out_check) return ReportStatus(kErrNullParameter, msg);
    *out_check = nullptr;
    int32_t slot = 0;
    while (slot < kChecksOpen && g_checks[slot]) ++slot;
    if (slot == kChecksOpen) return ReportStatus(kErrNoHandles, msg);
    CheckRun *run = nullptr;
    if (CheckOpen(&run, table_path, index_path && *index_path ? index_path : nullptr, tag && *tag ? tag : nullptr) <
        0)
        return ReportEngineFailure(msg);
    EngineSetStatus(0);
    g_checks[slot] = run;
    *out_check = run;
    return kResultOk;
}

DriverResult WINAPI CheckerStep(void *check, uint32_t units, uint32_t *done, uint32_t *total, uint16_t *finished,
                                char *msg) {
    CheckRun *run = CheckOf(check);
    if (!run) return ReportStatus(kErrInvalidHandle, msg);
    if (!done || !total || !finished) return ReportStatus(kErrNullParameter, msg);
    int32_t end = 0;
    if (CheckStep(run, units, done, total, &end) < 0) return ReportEngineFailure(msg);
    *finished = end ? 1 : 0;
    return kResultOk;
}

DriverResult WINAPI CheckerTable(void *check, CheckTableReport *out, char *msg) {
    CheckRun *run = CheckOf(check);
    if (!run) return ReportStatus(kErrInvalidHandle, msg);
    if (CheckGetTable(run, out) < 0) return ReportEngineFailure(msg);
    // The table's texts (and its text keys) are OEM unless its header names a
    // Windows page.
    out->stored_oem = out->table >= 0 ? (TableTextsAreOem(out->table) ? 1 : 0) : 1;
    EngineSetStatus(0);
    return kResultOk;
}

DriverResult WINAPI CheckerTableProblem(void *check, int32_t i, CheckTableProblem *out, char *msg) {
    CheckRun *run = CheckOf(check);
    if (!run) return ReportStatus(kErrInvalidHandle, msg);
    if (CheckGetTableProblem(run, i, out) < 0) return ReportEngineFailure(msg);
    StatusText(out->status, out->message);
    return kResultOk;
}

DriverResult WINAPI CheckerIndex(void *check, int32_t i, CheckIndexReport *out, char *msg) {
    CheckRun *run = CheckOf(check);
    if (!run) return ReportStatus(kErrInvalidHandle, msg);
    if (CheckGetIndex(run, i, out) < 0) return ReportEngineFailure(msg);
    StatusText(out->status, out->message);
    return kResultOk;
}

DriverResult WINAPI CheckerItem(void *check, int32_t index, int32_t i, CheckItem *out, char *msg) {
    CheckRun *run = CheckOf(check);
    if (!run) return ReportStatus(kErrInvalidHandle, msg);
    if (CheckGetItem(run, index, i, out) < 0) return ReportEngineFailure(msg);
    return kResultOk;
}

DriverResult WINAPI CheckerClose(void **check, char *msg) {
    if (!check) return ReportStatus(kErrNullParameter, msg);
    CheckRun *run = CheckOf(*check);
    if (!run) return ReportStatus(kErrInvalidHandle, msg);
    for (CheckRun *&c : g_checks)
        if (c == run) c = nullptr;
    *check = nullptr;
    if (CheckClose(run) < 0) return ReportEngineFailure(msg);
    return kResultOk;
}

}  // extern "C"
