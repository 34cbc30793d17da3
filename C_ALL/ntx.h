/* Clipper index files (NTX): the layout, the record kept for an open NTX
 * (its page cache and index cursor) and what the modules of the family
 * share. The operations of the family (open and close, buffers,
 * description, key search and key encoding) are the engine's interface
 * (xbase.h). */
#ifndef XB_NTX_H
#define XB_NTX_H

#include <stdint.h>

#include "engine.h"
#include "kcursor.h"
#include "pcache.h"
#include "xbase.h"

/* NTX files are made of 1024-byte pages addressed by file offset; the header
 * is the first page. All numbers are little-endian. */
enum NtxLayout : uint32_t {
    kNtxPageSize = 1024,
    kNtxHeaderBytes = 284,
    kNtxHeaderVersion = 2,    // 16-bit version counter
    kNtxHeaderRoot = 4,       // 32-bit file offset of the root page
    kNtxHeaderNextFree = 8,   // 32-bit file offset of the next free page
    kNtxHeaderItemSize = 12,  // 16-bit bytes per entry: key size + 8
    kNtxHeaderKeySize = 14,
    kNtxHeaderDecimals = 16,
    kNtxHeaderMaxKeys = 18,
    kNtxHeaderHalf = 20,
    kNtxHeaderExpression = 22,  // 256 bytes, zero-terminated
    kNtxExpressionRoom = 256,
    kNtxHeaderUnique = 278,
    kNtxHeaderDescending = 280,
    kNtxHeaderKeyForm = 282,  // 0: keys are text
    kNtxPageKeyCount = 0,     // 16-bit number of keys in the page
    kNtxPageEntryTable = 2,   // 16-bit offset of each entry inside the page
    kNtxEntryChild = 0,       // 32-bit file offset of the left child, 0 in a leaf
    kNtxEntryRecord = 4,      // 32-bit record number
    kNtxEntryKey = 8,
    kNtxMaxKeySize = 250,  // and a page holds at least kNtxMinPageKeys keys of it
    kNtxMinPageKeys = 4,
    kNtxOpenBuffers = 10,
    kNtxMinBuffers = 3,
};

enum NtxFlag : uint16_t {
    kNtxUnique = 0x80,
    kNtxDescending = 0x100,
};

struct NtxFile {
    uint32_t state_flags;
    FileHandle file;
    char name[260];
    int64_t file_size;
    uint16_t version;
    uint32_t next_free;
    PageCache cache;  // 1024-byte pages from offset 1024 up to the file size
    uint32_t root;
    char *expression;
    int16_t key_size;
    uint16_t flags;
    int16_t half;
    int16_t max_keys;
    uint16_t decimals;
    uint8_t item_size;
    uint8_t key_form;
    uint32_t header_sum;  // of the header's bytes as last read
    IndexCursor cursor;   // the position and the walk in index order (C_ALL/KCURSOR)
};

/* Search modes of NtxKeySeek. */
enum NtxSeekMode : int32_t {
    kNtxSeekExact = 1,
    kNtxSeekPosition = 3,
};

/* A position search that ran past the last key (it stands on the last). */
enum NtxStepStatus : int32_t { kNtxPastEnd = kCursorPastEnd };

/* C_ALL/COPEN: shared by the modules of the family. */
/* Makes the page at a file offset the most recently used page of the cache
 * and gives its buffer; 0 on success. Refuses offsets outside the file
 * (-204) and pages whose key count or entry offsets do not fit the page
 * (-206). The serial, when asked for, changes whenever the buffer is
 * filled again. */
int32_t NtxLoadPage(NtxFile *ntx, uint32_t offset, uint8_t **out_page, uint64_t *out_serial = nullptr);
/* Re-reads the root, the version counter, the next free page and the file
 * size of a file that other programs may change; when any of them changed,
 * the cached pages are dropped and *changed, when given, is set. */
int32_t NtxRefreshHeader(NtxFile *ntx, bool *changed = nullptr);

#endif
