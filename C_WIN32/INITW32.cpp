/* Engine start-up and shutdown, the handle table, the status word, the
 * error log and the version text; also opening and closing files through
 * the Win32 file API. */
#define XB_MODULE "C_WIN32/INITW32"
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include "engine.h"
#include "syscalls.h"

namespace {

int32_t g_status = 0;
EngineHandleSlot *g_slots = nullptr;
int16_t g_slot_count = 0;
int16_t g_open_count = 0;
EngineCloseOp g_close_ops[kSlotKindCount] = {};
int32_t g_date_format = 2;
int32_t g_log_mode = 0;
char g_log_name[30] = "";

const char kVersionText[] = "4.00 Revision F";

}  // namespace

FileSyscalls FileSyscallsDefault(void) {
    return FileSyscalls{CreateFileA, ReadFile, SetFilePointer, GetFileSize, CloseHandle};
}

FileSyscalls g_file_syscalls = FileSyscallsDefault();

int32_t EngineGetStatus(void) { return g_status; }

int32_t EngineSetStatus(int32_t value) { return g_status = value; }

void EngineReportError(const char *module, int line, int32_t status) {
    if (g_log_mode == 0 || g_log_name[0] == '\0') return;
    FILE *f = fopen(g_log_name, "a+");
    if (!f) return;
    fprintf(f, "%s\t%d\t%d\n", module ? module : "", line, (int)status);
    fclose(f);
}

int32_t EngineSetErrorLog(int32_t mode, const char *log_file_name) {
    g_log_mode = mode;
    if (mode == 1 && log_file_name) {
        strncpy(g_log_name, log_file_name, sizeof g_log_name - 1);
        g_log_name[sizeof g_log_name - 1] = '\0';
    }
    return g_status;
}

int32_t EngineGetVersion(char *out_text) {
    if (!out_text) return XB_FAIL(kErrNullParameter);
    memcpy(out_text, kVersionText, sizeof kVersionText);
    return g_status;
}

int32_t EngineInit(int32_t handle_count, int32_t options) {
    if (g_slots) {
        EngineFree(g_slots);
        g_slots = nullptr;
        g_slot_count = 0;
    }
    g_log_mode = 0;
    g_date_format = options & 0xFF;
    if (g_date_format < 2 || g_date_format > 5) g_date_format = 2;
    if (handle_count < 5) return XB_FAIL(kErrInvalidHandle);
    memset(g_close_ops, 0, sizeof g_close_ops);
    g_open_count = 0;
    if (options & 0x100) handle_count = (int16_t)SetHandleCount((UINT)handle_count);
    if (handle_count < 5) return XB_FAIL(kErrInvalidHandle);
    void *table = nullptr;
    if (EngineAlloc(&table, sizeof(EngineHandleSlot) * (size_t)(handle_count - 5)) != 0) {
        return XB_PASS_STATUS(g_status);
    }
    g_slots = (EngineHandleSlot *)table;
    g_slot_count = (int16_t)(handle_count - 5);
    return g_status = 0;
}

int32_t EngineShutdown(void) {
    for (int32_t h = 0; g_slots && h < g_slot_count; ++h) {
        uint8_t kind = g_slots[h].kind;
        if (kind != kSlotFree && kind < kSlotKindCount && g_close_ops[kind]) {
            g_status = 0;
            g_close_ops[kind](h);
        }
    }
    // Records that a close could not release go with the table.
    for (int32_t h = 0; g_slots && h < g_slot_count; ++h) {
        if (g_slots[h].kind != kSlotFree) EngineFree(g_slots[h].record);
    }
    EngineFree(g_slots);
    g_slots = nullptr;
    g_slot_count = 0;
    g_open_count = 0;
    return g_status = 0;
}

int32_t EngineAllocHandle(int32_t *out_handle, int32_t kind, void **out_record, size_t record_size) {
    if (!out_handle || !out_record) return XB_FAIL(kErrNullParameter);
    if (kind < 1 || kind > 8) return XB_FAIL(kErrUnknownSwitch);
    int32_t h = 0;
    while (h < g_slot_count && g_slots[h].kind != kSlotFree) ++h;
    if (!g_slots || h >= g_slot_count) {
        *out_handle = -1;
        return XB_FAIL(kErrNoHandles);
    }
    void *record = nullptr;
    if (EngineAlloc(&record, record_size) != 0) {
        *out_handle = -1;
        return XB_PASS_STATUS(g_status);
    }
    g_slots[h].kind = (uint8_t)kind;
    g_slots[h].record = record;
    ++g_open_count;
    *out_handle = h;
    *out_record = record;
    return g_status = 0;
}

void EngineFreeHandle(int32_t handle) {
    if (!g_slots || handle < 0 || handle >= g_slot_count || g_slots[handle].kind == kSlotFree) return;
    EngineFree(g_slots[handle].record);
    g_slots[handle].record = nullptr;
    g_slots[handle].kind = kSlotFree;
    --g_open_count;
}

void EngineRegisterClose(int32_t kind, EngineCloseOp op) {
    if (kind >= 0 && kind < kSlotKindCount) g_close_ops[kind] = op;
}

int32_t EngineSlotKindOf(int32_t handle) {
    if (!g_slots || handle < 0 || handle >= g_slot_count) return kSlotFree;
    return g_slots[handle].kind;
}

void *EngineSlotRecord(int32_t handle, int32_t kind) {
    if (EngineSlotKindOf(handle) != kind || kind == kSlotFree) return nullptr;
    return g_slots[handle].record;
}

int32_t EngineSlotCount(void) { return g_slot_count; }
int32_t EngineOpenCount(void) { return g_open_count; }
int32_t EngineCurrentDateFormat(void) { return g_date_format; }
void EngineSetCurrentDateFormat(int32_t code) { g_date_format = code; }

int32_t FileOpen(FileHandle *out_file, const char *name, uint32_t access, uint32_t *state_flags) {
    if (!out_file || !name || !state_flags) return XB_FAIL(kErrNullParameter);
    if (name[0] == '\0') return XB_FAIL(kErrInvalidFilename);
    *state_flags &= ~(uint32_t)kStateShared;
    if (access & kAccessReadOnly) *state_flags |= kStateReadOnly;
    else
        *state_flags &= ~(uint32_t)kStateReadOnly;
    if (access & kAccessShared) *state_flags |= kStateShared;
    DWORD desired = (access & kAccessReadOnly) ? GENERIC_READ : (GENERIC_READ | GENERIC_WRITE);
    DWORD share = (access & kAccessShared) ? (FILE_SHARE_READ | FILE_SHARE_WRITE) : 0;
    HANDLE h = g_file_syscalls.create_file(name, desired, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                           nullptr);
    *out_file = (FileHandle)h;
    if (h == INVALID_HANDLE_VALUE) return XB_FAIL(kErrCannotOpen);
    return 0;
}

int32_t FileClose(FileHandle file) {
    if (!g_file_syscalls.close_handle((HANDLE)file)) return XB_FAIL(kErrInvalidHandle);
    return 0;
}

bool FileThere(const char *path) {
    FileHandle file = XB_INVALID_FILE;
    uint32_t flags = 0;
    if (FileOpen(&file, path, kAccessReadOnly | kAccessShared, &flags) != 0) {
        EngineSetStatus(0);
        return false;
    }
    FileClose(file);
    EngineSetStatus(0);
    return true;
}

const char *PathFileName(const char *path) {
    const char *name = path;
    for (const char *p = path; *p; ++p)
        if (*p == '\\' || *p == ':' || *p == '/') name = p + 1;
    return name;
}

bool PathWithExtension(const char *path, const char *extension, char *out, size_t room) {
    const char *dot = strchr(PathFileName(path), '.');
    const size_t stem = dot ? (size_t)(dot - path) : 0, ext = strlen(extension);
    if (!dot || stem + ext + 1 > room) {
        if (room > 0) out[0] = '\0';
        return false;
    }
    memcpy(out, path, stem);
    memcpy(out + stem, extension, ext + 1);
    return true;
}

bool SameLetters(const char *a, const char *b) {
    for (; *a && *b; ++a, ++b) {
        char x = *a, y = *b;
        if (x >= 'a' && x <= 'z') x = (char)(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = (char)(y - 'a' + 'A');
        if (x != y) return false;
    }
    return *a == *b;
}
