/* DBF tables: the engine's record of an open table, the descriptions it
 * hands to the driver interface, and the operations that open, describe and
 * read tables (C_ALL/DOPEN, DBFRSZ, DINFO, DRINFO, DFINFO, DSIZE, DFVER,
 * DRGET, DFGET, DFNAM2NO). */
#ifndef XB_DBF_H
#define XB_DBF_H

#include <stdint.h>

#include "engine.h"

/* The DBF file header: 32 bytes, little-endian numbers. */
enum DbfHeaderLayout {
    kDbfHeaderSize = 32,
    kDbfHdrVersion = 0,
    kDbfHdrYear = 1,
    kDbfHdrMonth = 2,
    kDbfHdrDay = 3,
    kDbfHdrRecordCount = 4,
    kDbfHdrHeaderLength = 8,
    kDbfHdrRecordLength = 10,
    kDbfHdrTransaction = 14,
    kDbfHdrEncryption = 15,
    kDbfHdrProductionIndex = 28,
};

/* One 32-byte field descriptor, following the header. */
enum DbfDescriptorLayout {
    kDbfDescSize = 32,
    kDbfDescName = 0,
    kDbfDescNameSize = 11,
    kDbfDescType = 11,
    kDbfDescLength = 16,
    kDbfDescDecimals = 17,
};

enum : uint8_t {
    kDbfVersionLevelBits = 0x03, // both clear: no table of this family
    kDbfVersionMemoBit = 0x08,   // dBASE IV memo file
    kDbfVersionDbase4Memo = 0xF5,
    kDbfTerminator = 0x0D,
    kDbfLiveFlag = ' ',
};

/* Raw field types: values stored as bytes, not as text. */
enum DbfRawType : uint8_t {
    kDbfRaw8 = 0x01,
    kDbfRaw4a = 0x02,
    kDbfRaw4b = 0x03,
    kDbfRaw4c = 0x04,
    kDbfRaw2a = 0x05,
    kDbfRaw2b = 0x06,
    kDbfRawNone1 = 0x0C,
    kDbfRawNone2 = 0x0E,
};

/* The low byte of the access code given to DbfOpen. */
enum DbfDialect : uint8_t {
    kDbfDialectDefault = 1,
    kDbfDialectCountFromSize1 = 5,
    kDbfDialectCountFromSize2 = 6,
    kDbfDialectTerminatorSlot = 9,
};

/* The driver interface's open: read-only, shared, dialect 1. */
enum : uint32_t { kDbfAccessDriver = 1281 };

/* One field of an open table. */
struct DbfFieldDesc {
    char name[kDbfDescNameSize];  // zero-terminated, upper case
    char type;                    // upper case
    int16_t offset;               // in the record; the first field is at 1
    int16_t length;               // for 'C' including the high byte (descriptor byte 17)
    uint8_t decimals;             // descriptor byte 17 as read
};

/* The engine's record of an open table: the record of a kind-1 handle. */
struct DbfTable {
    uint32_t state_flags;  // kStateReadOnly, kStateShared, kStateStale
    FileHandle file;       // XB_INVALID_FILE until the open succeeds
    char file_name[260];
    uint8_t lock_state;
    int32_t block_first_record;
    uint8_t *block;             // room for records_per_block records
    uint8_t *record;            // the current-record image, record length bytes
    int32_t *record_offsets;    // offset of the i-th block record in the block
    int32_t block_size;         // records_per_block * record length
    int32_t records_per_block;
    int32_t records_in_block;   // 0: the block is empty
    uint8_t header[kDbfHeaderSize];  // as read at open; the count is refreshed
    int32_t record_count;       // header bytes 4-7 as a signed number
    int16_t header_length;
    int16_t record_length;
    DbfFieldDesc *fields;
    int16_t longest_field;
    int16_t field_count;
    int16_t lock_count;
    uint8_t dialect;
    uint8_t has_memo;
};

/* Answers to the driver interface; the caller supplies the memory. */
struct DbfRecordInfo {
    int32_t record_length;
    int32_t field_count;
    const uint8_t *record;  // the current-record image, valid while the table is open
};

enum DbfTableInfoFlag : uint32_t {
    kDbfInfoReadOnly = 0x1,
    kDbfInfoShared = 0x2,
    kDbfInfoAlwaysClear = 0x4,
};

struct DbfTableInfo {
    uint32_t flags;  // kDbfInfoReadOnly, kDbfInfoShared; other bits are the caller's
    char file_name[260];
    int32_t dialect;
    int32_t has_memo;
    int32_t production_index;  // header byte 28, sign-extended
    int32_t transaction;       // header byte 14, sign-extended
    int32_t encryption;        // header byte 15, sign-extended
    int32_t lock_state;
    int32_t lock_count;
};

struct DbfFieldInfo {
    char name[12];
    int32_t type;
    int32_t length;
    int32_t decimals;
};

/* Sizes of the values DbfGetField writes. */
enum DbfValueSize {
    kDbfDateValueSize = 11,
    kDbfNumberValueSize = 8,
    kDbfMemoValueSize = 4,
    kDbfLogicalValueSize = 1,
};

/* The logical value of an empty 'L' field. */
enum : uint8_t { kDbfLogicalEmpty = '?' };

/* C_ALL/DOPEN */
int32_t DbfSelect(int32_t handle);
DbfTable *DbfSelected(void);  // the table DbfSelect made current
int32_t DbfOpen(int32_t *out_handle, const char *file_name, uint32_t access, uint8_t *out_memo_flag);
int32_t DbfClose(int32_t handle);
/* C_ALL/DBFRSZ; mode 0 sets the block to *count records, mode 1 reads it. */
int32_t DbfResizeBuffer(int32_t handle, int32_t *count, int32_t mode);
/* C_ALL/DINFO, DRINFO, DFINFO */
int32_t DbfGetTableInfo(int32_t handle, DbfTableInfo *out_info);
int32_t DbfGetRecordInfo(int32_t handle, DbfRecordInfo *out_info);
int32_t DbfGetFieldInfo(int32_t handle, int32_t *out_longest, DbfFieldInfo *out_fields);
/* C_ALL/DSIZE */
int32_t DbfGetRecordCount(int32_t handle, int32_t *out_count);
int32_t DbfRefreshCount(void);
/* Whether a record starts at or after the end of the table's file (a
 * header that counts more records than the file holds): *out_past 1 or 0. */
int32_t DbfRecordPastEnd(int32_t handle, int32_t record_number, int32_t *out_past);
/* Dialects 5 and 6 count records from the file size, not the header. */
inline bool DbfCountsFromSize(const DbfTable *t) {
    return t->dialect == kDbfDialectCountFromSize1 || t->dialect == kDbfDialectCountFromSize2;
}
void DbfSetCountFromSize(DbfTable *t, int64_t size);
/* C_ALL/DFVER */
int32_t DbfCheckFieldNumber(int32_t handle, int32_t field_number);
/* C_ALL/DRGET: record numbers count from 1. */
int32_t DbfReadRecord(int32_t handle, int32_t record_number);
/* C_ALL/DFGET: field numbers count from 0. */
int32_t DbfGetField(int32_t handle, int32_t field_number, void *out_value);
/* C_ALL/DFNAM2NO */
int32_t DbfFieldNumber(int32_t handle, int32_t *out_field_number, const char *field_name);

#endif
