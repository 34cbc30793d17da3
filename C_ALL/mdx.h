/* dBASE index files: the single-key NDX and the multiple-tag MDX. One body
 * of code serves both: an NDX is an index with one tag in tag slot 0, an MDX
 * keeps its tags in slots 1 to 47. The NDX-named operations forward to the
 * MDX-named ones. */
#ifndef XB_MDX_H
#define XB_MDX_H

#include "engine.h"
#include "kcursor.h"
#include "pcache.h"

enum MdxKind : uint8_t { kMdxKindNdx = 1, kMdxKindMdx = 2 };

enum {
    kMdxTagSlots = 48,        // slot 0 (NDX) and 1..47 (MDX tags)
    kMdxInitialBuffers = 10,  // page buffers allocated at open
    kMdxMinBuffers = 3,
    kMdxUnit = 512,  // page numbers count 512-byte units
    kMdxMaxKeyLength = 100,
    kMdxMaxExpression = 220,
    kMdxNameLength = 10,
    kMdxPathMax = 260,  // file name characters kept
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

struct MdxInfoRecord {
    int32_t tag_count;
    int32_t access;  // 1 read-only, 2 shared, 4 never set; other bits kept
    char file_name[kMdxPathMax];
    int32_t header_lock;
};

struct MdxTagInfoRecord {
    char tag_name[12];
    int32_t key_length;
    int32_t key_type;
    int32_t flags;
    int32_t expression_length;
    int32_t descending;
    char expression[100];
};

struct NdxInfoRecord {
    char file_name[kMdxPathMax];
    int32_t access;
    int32_t key_length;
    int32_t key_type;  // 'C' or 'N'
    int32_t flags;
    int32_t header_lock;
    int32_t expression_length;
    char expression[100];
};

/* Opening, tags, closing (C_ALL/MOPEN). */
int32_t NdxOpen(int32_t *out_handle, const char *file_name, uint32_t access);
int32_t MdxOpen(int32_t *out_handle, const char *file_name, uint32_t access);
int32_t MdxTagOpen(int32_t *out_tag, int32_t file_handle, const char *tag_name);
int32_t MdxTagOpenByNumber(int32_t *out_tag, int32_t file_handle, int32_t tag_number);
int32_t MdxTagClose(int32_t tag_handle);
int32_t MdxClose(int32_t file_handle);
/* How many times the header refresh found the NDX or MDX file (of the tag
 * handle) changed since it was opened. */
int32_t MdxChangeCount(int32_t handle, uint32_t *out_count);
int32_t NdxClose(int32_t handle);

/* Page buffer count (C_ALL/MTBFRSZ): mode 0 sets, mode 1 reads. */
int32_t MdxSetBuffers(int32_t file_handle, int16_t *count, int32_t mode);
int32_t NdxSetBuffers(int32_t handle, int16_t *count, int32_t mode);

/* Key search and traversal (C_ALL/MKSEARCH). Key buffers hold key length + 1
 * bytes. */
int32_t MdxKeySeek(int32_t tag_handle, char *key, int32_t *record, int32_t mode);
/* The first key in reading order that a read from the search key in key
 * (up to its terminator for a text key) starts at; to, when not null, is
 * the first key after the keys wanted, which a file read backwards starts
 * before (CursorFind in C_ALL/kcursor.h). Key and record number of the
 * position: 0, 203 when every key comes before the search key in reading
 * order, 202 for an empty index. */
int32_t MdxKeyFind(int32_t tag_handle, char *key, int32_t *record, const char *to);
int32_t MdxKeyFirst(int32_t tag_handle, char *out_key, int32_t *out_record);
int32_t MdxKeyNext(int32_t tag_handle, char *out_key, int32_t *out_record);
int32_t MdxKeyPrev(int32_t tag_handle, char *out_key, int32_t *out_record);
int32_t NdxKeySeek(int32_t handle, char *key, int32_t *record, int32_t mode);
int32_t NdxKeyFirst(int32_t handle, char *out_key, int32_t *out_record);
int32_t NdxKeyNext(int32_t handle, char *out_key, int32_t *out_record);
int32_t NdxKeyPrev(int32_t handle, char *out_key, int32_t *out_record);
/* Re-reads the header: *changed 1 when another program changed the index
 * since it was last read, or when forget (the caller knows of a change the
 * header need not show): the cached pages are then dropped, and the next
 * step finds its position again in the new tree. Else 0. */
int32_t MdxKeyRefresh(int32_t tag_handle, int32_t forget, int32_t *changed);
/* Compares two keys of the tag over length bytes as its searches do, by
 * the key type: *result negative when a sorts before b (in key order, also
 * on a descending tag). */
int32_t MdxKeyCompare(int32_t tag_handle, const char *a, const char *b, int32_t length, int32_t *result);
/* MdxKeyNext, and then how many pages the file's cache has read from the
 * file since it was opened (the low 32 bits): a step that read pages may
 * have met a tree another program rewrote under the same header. */
int32_t MdxKeyNextCounted(int32_t tag_handle, char *out_key, int32_t *out_record, uint32_t *out_pages_read);

/* Key encoding (C_ALL/MKDATE, C_ALL/MKNUM, C_ALL/NKNUM): 8-byte date keys,
 * 12-byte MDX numeric keys, 8-byte NDX numeric keys. */
int32_t MdxKeyFromDate(char *out_key, const char *date_text, int32_t date_format);
int32_t NdxKeyFromDate(char *out_key, const char *date_text, int32_t date_format);
int32_t MdxKeyFromNumber(char *out_key, double value);
int32_t NdxKeyFromNumber(char *out_key, double value);

/* Descriptions (C_ALL/MINFO, C_ALL/MTINFO, C_ALL/NINFO, C_ALL/MTEXPR). */
int32_t MdxInfo(int32_t file_handle, MdxInfoRecord *out_info);
int32_t MdxTagInfo(int32_t tag_handle, MdxTagInfoRecord *out_info);
int32_t NdxInfo(int32_t handle, NdxInfoRecord *out_info);
int32_t MdxKeyExpression(int32_t tag_handle, char *out_expression);
int32_t NdxKeyExpression(int32_t handle, char *out_expression);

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
