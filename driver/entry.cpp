/* The library entry, the capability and version answers, the exports this
 * driver does not support, the database name, and the start and end of a
 * session. */
#include <string.h>

#include "steps.h"
#include "driver.h"
#include "exports.h"
#include "engine.h"

namespace {
HINSTANCE g_module = nullptr;
const char kDatabaseName[] = "xBase";
uint32_t g_sessions = 0;  // sessions opened and not ended
}  // namespace

HINSTANCE DriverModule(void) { return g_module; }

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)reason;
    (void)reserved;
    g_module = instance;
    return TRUE;
}

extern "C" {

DriverResult WINAPI BuildAndExecSQLQuery(void *, void *, void *, void *, void *, void *, void *, void *, void *,
                                         void *) {
    return kResultNotSupported;
}

DriverResult WINAPI LogOffServer(void *, void *) { return kResultNotSupported; }

DriverResult WINAPI LogOnServer(void *, void *, void *, void *) { return kResultNotSupported; }

DriverResult WINAPI CanBuildIndex(uint32_t *answer, char *) {
    if (answer) *answer = 0;
    return kResultOk;
}

DriverResult WINAPI CanFetchDataFileIndexInfo(uint32_t *answer, char *) {
    if (answer) *answer = 2;
    return kResultOk;
}

DriverResult WINAPI CanFetchDataFileInfo(uint16_t *answer, char *) {
    if (answer) *answer = 1;
    return kResultOk;
}

DriverResult WINAPI CanUseFileLocking(uint16_t *first, uint16_t *second, char *) {
    if (first) *first = 0;
    if (second) *second = 0;
    return kResultOk;
}

DriverResult WINAPI SQLCompatible(uint16_t *a, uint16_t *b, uint16_t *c, char *) {
    if (a) *a = 0;
    if (b) *b = 0;
    if (c) *c = 0;
    return kResultOk;
}

DriverResult WINAPI PhysDbVersionNumber(uint16_t *major, uint16_t *minor, char *) {
    if (major) *major = XB_VERSION_MAJOR;  // the project's version (CMakeLists.txt)
    if (minor) *minor = XB_VERSION_MINOR;
    return kResultOk;
}

DriverResult WINAPI FetchDatabaseName(char **out_name, char *msg) {
    if (!out_name) return ReportStatus(kErrNullParameter, msg);
    *out_name = nullptr;
    void *copy = nullptr;
    if (EngineAlloc(&copy, sizeof kDatabaseName) != 0) {
        EngineSetStatus(0);
        return kResultMemory;
    }
    memcpy(copy, kDatabaseName, sizeof kDatabaseName);
    *out_name = (char *)copy;
    return kResultOk;
}

DriverResult WINAPI FreeDatabaseName(char **name, char *) {
    if (name && *name) {
        EngineFree(*name);
        *name = nullptr;
    }
    return kResultOk;
}

/* Sessions nest: the first starts the engine, later ones share it and the
 * files it has open, and the engine shuts down, closing what is still open,
 * when the last one ends. */
DriverResult WINAPI OpenSession(char *msg) {
    if (g_sessions > 0) {
        ++g_sessions;
        return kResultOk;
    }
    if (EngineInit(255, 256) != 0) {
        LoadStatusMessage(msg);
        return kResultMessage;
    }
    if (DateSetFormat(kDateDbase) != 0) {
        LoadStatusMessage(msg);
        return kResultMessage;
    }
    g_sessions = 1;
    return kResultOk;
}

DriverResult WINAPI TermSession(void *) {
    if (g_sessions > 1) {
        --g_sessions;
        return kResultOk;
    }
    g_sessions = 0;
    OrphanContexts();
    EngineShutdown();
    return kResultOk;
}

}  // extern "C"
