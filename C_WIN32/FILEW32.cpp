/* File access through the Win32 file API: reading, positioning, size and
 * end-of-file tests, the count of the last read, and byte-order swaps.
 * Every call returns 0 or its own failure status, and touches the status
 * word only to set that failure: a warning an earlier call left in the
 * word never makes a call here fail or skip its work. */
#define XB_MODULE "C_WIN32/FILEW32"
#include <windows.h>

#include <string.h>

#include "engine.h"
#include "syscalls.h"

namespace {

uint16_t g_last_read_count = 0;

/* Moves the position; the new position, or -1 when the system refuses. */
int64_t Move(FileHandle file, int64_t distance, DWORD method) {
    LONG high = (LONG)(distance >> 32);
    SetLastError(NO_ERROR);
    DWORD low = g_file_syscalls.set_file_pointer((HANDLE)file, (LONG)(uint32_t)distance, &high, method);
    if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return -1;
    return (int64_t)(((uint64_t)(uint32_t)high << 32) | low);
}

int32_t Read(FileHandle file, void *buffer, uint32_t count, bool is_long) {
    if (!buffer) return XB_FAIL(kErrNullParameter);
    DWORD got = 0;
    BOOL ok = g_file_syscalls.read_file((HANDLE)file, buffer, count, &got, nullptr);
    g_last_read_count = is_long ? 65535 : (uint16_t)got;
    if (!ok || got < count) return EngineSetStatus(kErrFileRead);
    return 0;
}

}  // namespace

uint16_t LastReadCount(void) { return g_last_read_count; }

int32_t FileRead(FileHandle file, void *buffer, uint32_t count) { return Read(file, buffer, count, false); }

int32_t FileReadLong(FileHandle file, void *buffer, uint32_t count) { return Read(file, buffer, count, true); }

int32_t FileSeek(FileHandle file, int64_t offset) {
    if (offset < 0 || Move(file, offset, FILE_BEGIN) < 0) return XB_FAIL(kErrFilePosition);
    return 0;
}

int32_t FileTell(FileHandle file, int64_t *out_position) {
    if (!out_position) return XB_FAIL(kErrNullParameter);
    int64_t pos = Move(file, 0, FILE_CURRENT);
    if (pos < 0) return XB_FAIL(kErrReposition);
    *out_position = pos;
    return 0;
}

int32_t FileSize(FileHandle file, int64_t *out_size) {
    if (!out_size) return XB_FAIL(kErrNullParameter);
    // One call that leaves the position alone. A low half of all ones is
    // also a valid size; only the error code tells a failure.
    DWORD high = 0;
    SetLastError(NO_ERROR);
    const DWORD low = g_file_syscalls.get_file_size((HANDLE)file, &high);
    if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return XB_FAIL(kErrReposition);
    *out_size = (int64_t)(((uint64_t)high << 32) | low);
    return 0;
}

namespace {

int32_t ReadAt(FileHandle file, int64_t offset, void *buffer, uint32_t count, bool is_long) {
    if (offset < 0) return XB_FAIL(kErrFilePosition);
    if (!buffer) return XB_FAIL(kErrNullParameter);
    // Positioning, then a plain read. An offset given to ReadFile in an
    // OVERLAPPED structure would make it one call on Windows, but under
    // Wine every such read is a round trip to the Wine server (about 16
    // microseconds against 1.4 for the two plain calls); on Windows the
    // positioning call costs far less than that. The Linux stand-in keeps
    // the position itself: there the pair is one system call.
    const int32_t status = FileSeek(file, offset);
    if (status != 0) return status;
    return Read(file, buffer, count, is_long);
}

}  // namespace

int32_t FileReadAt(FileHandle file, int64_t offset, void *buffer, uint32_t count) {
    return ReadAt(file, offset, buffer, count, false);
}

int32_t FileReadLongAt(FileHandle file, int64_t offset, void *buffer, uint32_t count) {
    return ReadAt(file, offset, buffer, count, true);
}

int32_t FileAtEnd(FileHandle file, int32_t *out_flag) {
    if (!out_flag) return XB_FAIL(kErrNullParameter);
    int64_t pos = 0, size = 0;
    int32_t status = FileTell(file, &pos);
    if (status == 0) status = FileSize(file, &size);
    if (status != 0) return XB_PASS_STATUS(status);
    *out_flag = size > pos ? 0 : 1;
    return 0;
}

uint32_t SwapBytes32(uint32_t value) {
    return (value >> 24) | ((value >> 8) & 0xFF00U) | ((value << 8) & 0xFF0000U) | (value << 24);
}

void SwapBytes64(void *destination, const void *source) {
    uint8_t tmp[8];
    memcpy(tmp, source, 8);
    for (int i = 0; i < 8; ++i) ((uint8_t *)destination)[i] = tmp[7 - i];
}
