/* Global memory: GlobalAlloc, GlobalLock, GlobalUnlock, GlobalFree,
 * GlobalSize, GlobalFlags. A movable block's handle is the address of a small
 * header; a fixed block's handle is its data address, as on Windows. */
#include <windows.h>

#include <stdlib.h>
#include <string.h>

namespace {

const unsigned kMagic = 0x474D454DU;  // "GMEM"

struct Block {
    unsigned magic;
    unsigned flags;
    size_t size;
    unsigned locks;
    unsigned char *data;
};

Block *BlockOf(HGLOBAL mem) {
    auto *b = (Block *)mem;
    return b && b->magic == kMagic ? b : nullptr;
}

}  // namespace

extern "C" {

HGLOBAL WINAPI GlobalAlloc(UINT flags, SIZE_T bytes) {
    auto *b = (Block *)calloc(1, sizeof(Block));
    if (!b) return nullptr;
    b->data = (unsigned char *)((flags & GMEM_ZEROINIT) ? calloc(1, bytes ? bytes : 1) : malloc(bytes ? bytes : 1));
    if (!b->data) {
        free(b);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    b->magic = kMagic;
    b->flags = flags;
    b->size = bytes;
    return (HGLOBAL)b;
}

LPVOID WINAPI GlobalLock(HGLOBAL mem) {
    Block *b = BlockOf(mem);
    if (!b) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    ++b->locks;
    return b->data;
}

BOOL WINAPI GlobalUnlock(HGLOBAL mem) {
    Block *b = BlockOf(mem);
    if (!b || b->locks == 0) {
        SetLastError(b ? NO_ERROR : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return --b->locks > 0;
}

HGLOBAL WINAPI GlobalFree(HGLOBAL mem) {
    Block *b = BlockOf(mem);
    if (!b) {
        if (!mem) return nullptr;
        SetLastError(ERROR_INVALID_HANDLE);
        return mem;
    }
    b->magic = 0;
    free(b->data);
    free(b);
    return nullptr;
}

SIZE_T WINAPI GlobalSize(HGLOBAL mem) {
    Block *b = BlockOf(mem);
    return b ? b->size : 0;
}

UINT WINAPI GlobalFlags(HGLOBAL mem) {
    Block *b = BlockOf(mem);
    return b ? (b->locks & 0xFF) : 0x8000;  // GMEM_INVALID_HANDLE
}

}  // extern "C"
