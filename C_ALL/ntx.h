/* Clipper index files (NTX): the record kept for an open NTX, its page cache
 * and traversal path, the description record, and the operations of the
 * family: open and close, buffers, description, key search and key encoding. */
#ifndef XB_NTX_H
#define XB_NTX_H

#include <stdint.h>

#include "engine.h"
#include "kcursor.h"
#include "pcache.h"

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

struct NtxInfoRecord {
    char file_name[260];
    uint32_t access;  // 1 read-only, 2 shared; other bits as the caller left them
    int32_t key_length;
    int32_t key_type;  // always '?'
    uint32_t flags;    // kNtxUnique, kNtxDescending: the header's, or an expression beginning DESCEND
    int32_t decimals;
    int32_t header_lock;
    int32_t expression_length;
    char expression[100];
    uint32_t header_flags;  // kNtxUnique, kNtxDescending as the header holds them, whatever the expression
};

/* Search modes of NtxKeySeek. */
enum NtxSeekMode : int32_t {
    kNtxSeekExact = 1,
    kNtxSeekPosition = 3,
};

/* A position search that ran past the last key (it stands on the last). */
enum NtxStepStatus : int32_t { kNtxPastEnd = kCursorPastEnd };

/* C_ALL/COPEN */
int32_t NtxOpen(int32_t *out_handle, const char *name, uint32_t access);
int32_t NtxClose(int32_t handle);
/* How many times the header refresh found the file changed since it was
 * opened. */
int32_t NtxChangeCount(int32_t handle, uint32_t *out_count);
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

/* C_ALL/CBFRSZ */
int32_t NtxSetBuffers(int32_t handle, uint16_t *count, int32_t mode);

/* C_ALL/CINFO */
int32_t NtxInfo(int32_t handle, NtxInfoRecord *info);

/* C_ALL/CEXPR */
int32_t NtxKeyExpression(int32_t handle, char *buffer);

/* C_ALL/CKSEARCH. Key buffers hold key size + 1 bytes. */
int32_t NtxKeySeek(int32_t handle, char *key, int32_t *record, int32_t mode);
/* The first key in reading order that a read from the search key in key
 * (up to its terminator for a text key) starts at; to, when not null, is
 * the first key after the keys wanted, which a file read backwards starts
 * before (CursorFind in C_ALL/kcursor.h). Key and record number of the
 * position: 0, 203 when every key comes before the search key in reading
 * order, 202 for an empty index. */
int32_t NtxKeyFind(int32_t handle, char *key, int32_t *record, const char *to);
int32_t NtxKeyFirst(int32_t handle, char *key, int32_t *record);
int32_t NtxKeyNext(int32_t handle, char *key, int32_t *record);
int32_t NtxKeyPrev(int32_t handle, char *key, int32_t *record);
/* Re-reads the header: *changed 1 when another program changed the file
 * since it was last read, or when forget (the caller knows of a change the
 * header need not show): the cached pages are then dropped, and the next
 * step finds its position again in the new tree. Else 0. */
int32_t NtxKeyRefresh(int32_t handle, int32_t forget, int32_t *changed);
/* Compares two keys over length bytes as the searches do (unsigned bytes):
 * *result negative when a sorts before b. */
int32_t NtxKeyCompare(int32_t handle, const char *a, const char *b, int32_t length, int32_t *result);
/* NtxKeyNext, and then how many pages the cache has read from the file
 * since it was opened (the low 32 bits): a step that read pages may have
 * met a tree another program rewrote under the same header. */
int32_t NtxKeyNextCounted(int32_t handle, char *key, int32_t *record, uint32_t *out_pages_read);

/* C_ALL/CKDATE */
int32_t NtxKeyFromDate(char *out_key, const char *date_text, int32_t format_code);

/* C_ALL/CKNUM */
int32_t NtxKeyFromNumber(int32_t handle, char *out_key, double value);

#endif
