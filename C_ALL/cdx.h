/* FoxPro indexes: single-key IDX files (standard and compact layout) and
 * compound CDX files with their tag directory. The records kept for an open
 * file and its tags, and the operations on them. */
#ifndef XB_CDX_H
#define XB_CDX_H

#include <stdint.h>

#include "engine.h"
#include "kcursor.h"
#include "pcache.h"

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

/* Descriptions (C_ALL/OTINFOX, C_ALL/IINFO, C_ALL/OTINFO). */
struct CdxTagListEntry {
    char name[12];
    int32_t key_length;
    int32_t key_type;
    int32_t flags;
    int32_t expression_length;
    char expression[100];
};

struct IdxInfoRecord {
    char file_name[260];
    int32_t access_bits;  // 1 read-only, 2 shared
    int32_t key_length;
    int32_t key_type;
    int32_t flags;
    int32_t layout_code;  // 8 compact, 3 standard
    int32_t header_lock_state;
    int32_t expression_length;
    char expression[100];
};

struct CdxTagInfoRecord {
    char tag_name[12];
    int32_t key_length;
    int32_t key_type;
    int32_t flags;
    int32_t expression_length;
    char expression[100];
};

/* Search modes. */
enum { kCdxSeekExact = 1, kCdxSeekPosition = 3 };
/* A position search that ran past the last key (it stands on the last). */
enum { kCdxPastEnd = kCursorPastEnd };

/* Opening, closing, tags, page cache (C_ALL/OOPEN). */
int32_t CdxOpen(int32_t *out_handle, const char *name, uint32_t access);
int32_t IdxOpen(int32_t *out_handle, const char *name, uint32_t access);
int32_t CdxClose(int32_t handle);
/* How many times the header refresh found the file (of the tag handle)
 * changed since it was opened. */
int32_t CdxChangeCount(int32_t handle, uint32_t *out_count);
int32_t IdxClose(int32_t handle);
int32_t CdxTagOpen(int32_t *out_tag, int32_t file_handle, const char *tag_name);
int32_t CdxTagClose(int32_t tag_handle);

/* Buffer count (C_ALL/OTBFRSZ): mode 0 sets, mode 1 reports. */
int32_t CdxSetBuffers(int32_t handle, int32_t *count, int32_t mode);
int32_t IdxSetBuffers(int32_t handle, int32_t *count, int32_t mode);

/* Key search and traversal (C_ALL/OKSEARCH). Key buffers hold key length + 1
 * bytes. */
int32_t CdxKeySeek(int32_t tag_handle, char *key, int32_t *record, int32_t mode);
int32_t IdxKeySeek(int32_t tag_handle, char *key, int32_t *record, int32_t mode);
/* The first key in reading order that a read from the search key in key
 * (up to its terminator for a text key) starts at; to, when not null, is
 * the first key after the keys wanted, which a file read backwards starts
 * before (CursorFind in C_ALL/kcursor.h). Key and record number of the
 * position: 0, 203 when every key comes before the search key in reading
 * order, 202 for an empty index. */
int32_t CdxKeyFind(int32_t tag_handle, char *key, int32_t *record, const char *to);
int32_t CdxKeyFirst(int32_t tag_handle, char *key, int32_t *record);
int32_t IdxKeyFirst(int32_t tag_handle, char *key, int32_t *record);
int32_t CdxKeyNext(int32_t tag_handle, char *key, int32_t *record);
int32_t IdxKeyNext(int32_t tag_handle, char *key, int32_t *record);
int32_t CdxKeyPrev(int32_t tag_handle, char *key, int32_t *record);
int32_t IdxKeyPrev(int32_t tag_handle, char *key, int32_t *record);
/* Re-reads the headers: *changed 1 when another program changed the file
 * since they were last read, or when forget (the caller knows of a change
 * the headers need not show): the cached pages are then dropped, and the
 * next step finds its position again in the new tree. Else 0. */
int32_t CdxKeyRefresh(int32_t tag_handle, int32_t forget, int32_t *changed);
/* Compares two keys over length bytes as the searches do (unsigned bytes):
 * *result negative when a sorts before b (in key order, also on a
 * descending tag). */
int32_t CdxKeyCompare(int32_t tag_handle, const char *a, const char *b, int32_t length, int32_t *result);
/* CdxKeyNext, and then how many pages the file's cache has read from the
 * file since it was opened (the low 32 bits): a step that read pages may
 * have met a tree another program rewrote under the same header. */
int32_t CdxKeyNextCounted(int32_t tag_handle, char *key, int32_t *record, uint32_t *out_pages_read);

/* Key type (C_ALL/OKTYPE). */
int32_t CdxSetKeyType(int32_t tag_handle, int32_t type);
int32_t IdxSetKeyType(int32_t tag_handle, int32_t type);

/* Key encoding (C_ALL/OKDATE, C_ALL/OKNUM); keys are 8 bytes. */
int32_t CdxKeyFromDate(uint8_t *out_key, const char *date_text, int32_t format_code);
int32_t IdxKeyFromDate(uint8_t *out_key, const char *date_text, int32_t format_code);
int32_t CdxKeyFromNumber(uint8_t *out_key, double value);
int32_t IdxKeyFromNumber(uint8_t *out_key, double value);
/* Keys of Visual FoxPro types: integers in 4 bytes (big-endian, the sign
 * bit flipped); date-times in 8, the numeric key of the Julian day plus the
 * time as a fraction of the day. Currency and double keys are numeric keys
 * of their values. */
enum { kCdxIntegerKeySize = 4 };
int32_t CdxKeyFromInteger(uint8_t *out_key, int32_t value);
int32_t CdxKeyFromDateTime(uint8_t *out_key, int32_t julian_day, int32_t milliseconds);

/* Descriptions (C_ALL/OTINFOX, C_ALL/IINFO, C_ALL/OTINFO, C_ALL/OTEXPR). The
 * tag list has count + 1 entries (entry 0 empty) and is released with
 * EngineFree. */
int32_t CdxTagList(int32_t file_handle, int32_t *out_count, CdxTagListEntry **out_list);
int32_t IdxInfo(int32_t tag_handle, IdxInfoRecord *out_info);
int32_t CdxTagInfo(int32_t tag_handle, CdxTagInfoRecord *out_info);
int32_t CdxKeyExpression(int32_t tag_handle, char *buffer);
int32_t IdxKeyExpression(int32_t tag_handle, char *buffer);

/* Shared inside the family. */
/* The open file and tag a tag handle names, or -213 / -248 (not reported). */
int32_t CdxResolve(int32_t tag_handle, CdxFile **out_file, CdxTag **out_tag);
/* Makes the page at offset the most recently used page of the cache; 0 on
 * success. The serial, when asked for, changes whenever the buffer is filled
 * again. */
int32_t CdxPageLoad(CdxFile *file, int32_t tag_slot, uint32_t offset, uint8_t **out_page,
                    uint64_t *out_serial = nullptr);
/* Re-reads roots and end of file of a file opened shared; when any of them
 * changed, the cached pages are dropped and *changed, when given, is set. */
int32_t CdxRefreshHeader(CdxFile *file, CdxTag *tag, bool *changed = nullptr);

#endif
