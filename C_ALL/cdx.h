/* FoxPro indexes: single-key IDX files (standard and compact layout) and
 * compound CDX files with their tag directory. The layouts, the records
 * kept for an open file and its tags, and what the modules of the family
 * share; the operations on them are the engine's interface (xbase.h). */
#ifndef XB_CDX_H
#define XB_CDX_H

#include <stdint.h>
#include <string.h>

#include "engine.h"
#include "kcursor.h"
#include "pcache.h"
#include "xbase.h"

enum {
    kCdxPageSize = 512,
    kCdxTagSlots = 48,        // slot 0: the IDX itself or the CDX tag directory
    kCdxInitialBuffers = 10,  // page buffers allocated at open
    kCdxMinBuffers = 4,
    kCdxMaxKeyLength = 240,  // compact layout (Visual FoxPro)
    kCdxMaxStandardKeyLength = 100,
    kCdxMaxExpression = 220,  // the expression must be shorter than this
    kCdxTagNameLength = 10,
};

/* Index header: the 16 bytes common to both layouts. */
enum {
    kCdxHdrRoot = 0,
    kCdxHdrFreeList = 4,
    kCdxHdrEndOfFile = 8,  // standard layout only
    kCdxHdrKeyLength = 12,
    kCdxHdrOptions = 14,
    kCdxHdrSignature = 15,
    kCdxHdrCommonSize = 16,
    kCdxHdrStdExpression = 16,  // standard layout: 220 bytes of expression text
    kCdxHdrCollation = 494,     // compact layout: the collation's name, 8 bytes (none, or MACHINE: byte order)
    kCdxHdrCollationSize = 8,
    kCdxHdrOrder = 502,         // compact layout: 0 ascending, else descending
    kCdxHdrOrderAreaSize = 10,  // 502 .. 511
    kCdxHdrPoolLength = 510,
    kCdxHdrPool = 512,  // compact layout: the expression pool
};

/* Header option bits. */
enum {
    kCdxOptUnique = 0x01,
    kCdxOptForClause = 0x08,
    kCdxOptCompact = 0x20,
    kCdxOptCompound = 0x40,
    kCdxOptStructural = 0x80,
    kCdxOptLayoutMask = 0xE0,  // any set: compact layout
    kCdxOptCompoundMask = 0xC0,
};

/* Node pages. */
enum {
    kCdxNodeAttributes = 0,  // bit 0 root, bit 1 leaf
    kCdxNodeKeyCount = 2,    // signed
    kCdxNodeLeft = 4,
    kCdxNodeRight = 8,
    kCdxNodeEntries = 12,  // standard nodes and compact inner nodes
    kCdxAttrRoot = 0x01,
    kCdxAttrLeaf = 0x02,
    // compact leaf
    kCdxLeafFreeSpace = 12,
    kCdxLeafRecordMask = 14,
    kCdxLeafDupMask = 18,
    kCdxLeafTrailMask = 19,
    kCdxLeafRecordBits = 20,
    kCdxLeafDupBits = 21,
    kCdxLeafTrailBits = 22,
    kCdxLeafEntryBytes = 23,
    kCdxLeafEntries = 24,
    // At least one byte of entry information per key: the most keys a
    // compact leaf can hold.
    kCdxLeafMaxEntries = kCdxPageSize - kCdxLeafEntries,
    kCdxLeafKeySlack = 4,  // decoded keys are copied in 4-byte steps
};

/* CdxTag flags. */
enum {
    kCdxTagUnique = 0x80,
    kCdxTagDescending = 0x100,
    kCdxTagCompactFlag = 0x400,  // reported in descriptions: options bit 0x20
    kCdxTagCollated = 0x800,     // compact layout: the header names a collation other than MACHINE
};

/* The entries of one compact leaf decoded so far, for one read of that page
 * into the cache: entry i's key lies at keys + i * key length. Decoding goes
 * on from the last decoded entry as later entries are asked for, so a walk
 * through a leaf decodes each entry once. */
struct CdxLeafCache {
    uint64_t page_serial;  // the page read the entries come from; 0: none
    uint32_t node;         // its file offset
    int32_t count;         // keys in the leaf
    int32_t decoded;       // entries 0 .. decoded - 1 are in keys and records
    int32_t key_end;       // the stored bytes of entry `decoded` end here
    int32_t info_end;      // first byte after the entry information
    uint32_t record_mask;
    uint8_t dup_mask, trail_mask, entry_bytes;
    uint8_t dup_shift, trail_shift;  // where the counts lie in the entry information
    uint8_t pad_byte;                // the pad byte the trailing positions got
    uint8_t *keys;                   // room for kCdxLeafMaxEntries keys, and kCdxLeafKeySlack bytes
    uint32_t *records;               // room for kCdxLeafMaxEntries record numbers
};

struct CdxTag {
    uint32_t header_offset;
    uint32_t root;
    uint16_t *entry_offsets;
    char *expression;
    uint16_t record_offset;
    uint16_t child_offset;
    uint16_t key_length;
    uint16_t flags;
    char name[kCdxTagNameLength + 1];
    uint8_t item_length;
    uint8_t key_type;
    uint8_t pad_byte;
    uint8_t layout;       // options & 0xE0 of this tag's header
    uint16_t max_keys;    // entries of a standard or inner node
    uint32_t header_sum;  // of the header's bytes as last read (HeaderBytes)
    CdxLeafCache leaf;    // the compact leaf decoded last
    IndexCursor cursor;   // the position and the walk in index order (C_ALL/KCURSOR)
};

struct CdxFile {
    uint32_t state_flags;
    FileHandle file;
    char name[260];
    uint32_t end_of_file;
    CdxTag *tags[kCdxTagSlots];
    PageCache cache;  // 512-byte pages from offset 512 up to the end of file
    uint16_t layout_flags;
    int32_t handle;  // the file's engine handle (its tag directory's)
};

/* Search modes. */
enum { kCdxSeekExact = 1, kCdxSeekPosition = 3 };
/* A position search that ran past the last key (it stands on the last). */
enum { kCdxPastEnd = kCursorPastEnd };

/* Shared inside the family. */
/* The open file and tag a tag handle names, or -213 / -248 (not reported). */
int32_t CdxResolve(int32_t tag_handle, CdxFile **out_file, CdxTag **out_tag);
/* Makes the page at offset the most recently used page of the cache; 0 on
 * success. The serial, when asked for, changes whenever the buffer is filled
 * again. */
int32_t CdxPageLoad(CdxFile *file, int32_t tag_slot, uint32_t offset, uint8_t **out_page,
                    uint64_t *out_serial = nullptr);
/* The description of a tag, for IdxInfo and CdxTagInfo: resolves the tag
 * handle, clears the record, fills what both records give (key length and
 * type, the unique flag and, in the compact layout, the descending and
 * collated flags, the expression and its length) and then what only the
 * record gives (fill). 0, or the failure (-213, -248, -221 without a
 * record; not reported). */
template <class Info>
int32_t CdxDescribeTag(int32_t tag_handle, Info *out_info, void (*fill)(const CdxFile &, const CdxTag &, Info *)) {
    CdxFile *file = nullptr;
    CdxTag *tag = nullptr;
    const int32_t status = CdxResolve(tag_handle, &file, &tag);
    if (status != 0) return status;
    if (!out_info) return kErrNullParameter;
    memset(out_info, 0, sizeof *out_info);
    out_info->key_length = tag->key_length;
    out_info->key_type = tag->key_type;
    out_info->flags = tag->flags & kCdxTagUnique;
    if (tag->layout) out_info->flags |= tag->flags & (kCdxTagDescending | kCdxTagCollated);
    const size_t length = strlen(tag->expression);
    out_info->expression_length = (int32_t)length;
    memcpy(out_info->expression, tag->expression,
           length + 1 < sizeof out_info->expression ? length + 1 : sizeof out_info->expression);
    fill(*file, *tag, out_info);
    return 0;
}
/* Re-reads roots and end of file of a file opened shared; when any of them
 * changed, the cached pages are dropped and *changed, when given, is set. */
int32_t CdxRefreshHeader(CdxFile *file, CdxTag *tag, bool *changed = nullptr);

#endif
