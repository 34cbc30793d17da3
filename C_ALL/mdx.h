/* dBASE index files: the single-key NDX and the multiple-tag MDX. One body
 * of code serves both: an NDX is an index with one tag in tag slot 0, an MDX
 * keeps its tags in slots 1 to 47. The records of an open file and its
 * tags, and what the modules of the family share; the operations are the
 * engine's interface (xbase.h), where the NDX-named operations forward to
 * the MDX-named ones. */
#ifndef XB_MDX_H
#define XB_MDX_H

#include "engine.h"
#include "kcursor.h"
#include "pcache.h"
#include "xbase.h"

enum MdxKind : uint8_t { kMdxKindNdx = 1, kMdxKindMdx = 2 };

enum {
    kMdxTagSlots = 48,        // slot 0 (NDX) and 1..47 (MDX tags)
    kMdxInitialBuffers = 10,  // page buffers allocated at open
    kMdxMinBuffers = 3,
    kMdxUnit = 512,  // page numbers count 512-byte units
    kMdxMaxKeyLength = 100,
    kMdxMaxExpression = 220,
    kMdxNameLength = 10,
};

/* Tag flags. */
enum MdxTagFlag : uint16_t { kMdxUnique = 0x80, kMdxDescending = 0x100 };

/* Search modes of MdxKeySeek. */
enum MdxSeekMode : int32_t { kMdxSeekExact = 1, kMdxSeekPosition = 3 };

/* A position search that ran past the last key (it stands on the last). */
enum MdxSearchStatus : int32_t { kMdxPastEnd = kCursorPastEnd };

struct MdxTag {
    uint32_t header_page;
    uint32_t root;
    uint16_t *entry_offsets;  // offset of entry i in a page, i = 0 .. maximum keys
    char *expression;         // blanks removed, upper case
    uint16_t record_offset;   // record number inside an entry
    uint16_t key_offset;      // key inside an entry
    int16_t key_length;
    uint16_t flags;
    int16_t max_keys;
    int16_t half;
    char name[kMdxNameLength + 1];
    uint8_t item_length;
    int8_t key_type;      // 0 character, 1 NDX numeric / MDX double, 'D', 'F', 'L', 2 .. 6
    uint32_t header_sum;  // of the tag header's bytes as last read
    IndexCursor cursor;   // the position and the walk in index order (C_ALL/KCURSOR)
};

struct MdxFile {
    uint32_t state_flags;
    FileHandle file;
    char name[kMdxPathMax];
    int32_t unit_count;  // NDX: pages; MDX: 512-byte units
    int32_t first_page;  // lowest page number a page load accepts
    uint32_t kept[2];    // MDX header bytes 36-39 and 40-43
    uint32_t file_sum;   // MDX: of the file header's bytes as last read
    MdxTag *tags[kMdxTagSlots];
    PageCache cache;  // shared by the file's tags; pages of page_size bytes
    uint16_t tag_count;
    uint16_t page_size;
    uint16_t entry_start;  // offset of entry 0 in a page
    uint8_t kind;
};

/* Shared by the modules of this family (C_ALL/MOPEN). */
/* The record of an open NDX or MDX file handle, or null after -213. */
MdxFile *MdxFileOf(int32_t file_handle);
/* Checks a tag handle (-213, -248), sets the status to 0 and gives the file
 * and the tag. */
int32_t MdxCheckTag(int32_t tag_handle, MdxFile **out_file, MdxTag **out_tag);
/* Re-reads the header values that other programs may change, when the file
 * was opened shared; when any of them changed, the cached pages are dropped
 * and *changed, when given, is set. */
int32_t MdxRefreshHeader(MdxFile *file, int32_t tag_handle, bool *changed = nullptr);
/* Makes a page the most recently used page of the cache and gives its
 * buffer (page-size bytes). The serial, when asked for, changes whenever
 * the buffer is filled again. */
int32_t MdxLoadPage(MdxFile *file, int32_t tag_slot, int32_t page, uint8_t **out_buffer,
                    uint64_t *out_serial = nullptr);

#endif
