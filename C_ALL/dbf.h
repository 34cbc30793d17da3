/* DBF tables: the engine's record of an open table, the descriptions it
 * hands to the driver interface, and the operations that open, describe and
 * read tables (C_ALL/DOPEN, DBFRSZ, DINFO, DRINFO, DFINFO, DSIZE, DFVER,
 * DRGET, DFGET, DFNAM2NO). */
#ifndef XB_DBF_H
#define XB_DBF_H

#include <stdint.h>
#include <string.h>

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
    kDbfDescFlags = 18,  // Visual FoxPro tables: the field's flags
};

/* dBASE level 7 tables (version byte with bits 0-2 = 4: 0x04, 0x8C): a
 * 68-byte header whose bytes 32-63 name the language driver, then 48-byte
 * field descriptors, the terminator, and a field-properties area that the
 * header length covers. */
enum DbfLevel7Layout {
    kDbf7HeaderSize = 68,
    kDbf7HdrLanguageName = 32,
    kDbf7LanguageNameSize = 32,
    kDbf7DescSize = 48,
    kDbf7DescName = 0,
    kDbf7DescNameSize = 32,
    kDbf7DescType = 32,
    kDbf7DescLength = 33,
    kDbf7DescDecimals = 34,
};
enum : uint8_t { kDbfVersionLevelMask = 0x07, kDbfVersionLevel7 = 0x04 };

/* The version byte of a HiPer-SIx table, whose memos are in an SMT file. */
enum : uint8_t { kDbfVersionSmtMemo = 0xE5 };

/* Room for a field name: 31 characters of a level 7 name and the
 * terminator, 32 when the name fills its descriptor bytes. */
enum { kDbfNameRoom = 33 };

/* Visual FoxPro tables: their version bytes, and the flags of a field
 * descriptor (byte 18). */
enum : uint8_t {
    kDbfVersionVfp = 0x30,
    kDbfVersionVfpAutoincrement = 0x31,
    kDbfVersionVfpVarchar = 0x32,
};
enum DbfFieldFlag : uint8_t {
    kDbfFlagSystem = 0x01,    // a hidden system field (_NullFlags)
    kDbfFlagNullable = 0x02,  // the field can hold a null value
    kDbfFlagBinary = 0x04,
    kDbfFlagAutoincrement = 0x08,
};
/* The type of the hidden field whose bits mark null values and shorter
 * variable-length values. */
enum : uint8_t { kDbfTypeNullFlags = '0' };

enum : uint8_t {
    kDbfVersionLevelBits = 0x03,  // both clear: no table of this family
    kDbfVersionMemoBit = 0x08,    // dBASE IV memo file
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
/* How a field's bytes hold its value: by the letter's classic form, or one
 * of the binary and extended forms that the table's kind and the field's
 * letter and length select at open. */
enum DbfForm : uint8_t {
    kDbfFormLetter = 0,   // the classic forms the letter names (text, numbers, dates, logicals, memo numbers, raw)
    kDbfFormTextBlock,    // a memo block number as text, for every memo letter (level 7 'M', 'B', 'G')
    kDbfFormLeInteger,    // 4 bytes, little-endian, signed (Visual FoxPro 'I'; 'I', '+' of other tables)
    kDbfFormLeDouble,     // an 8-byte IEEE double, little-endian (Visual FoxPro 'B'; 8-byte 'B' of other tables)
    kDbfFormCurrency,     // 8 bytes, signed, ten-thousandths ('Y')
    kDbfFormDayAndMs,     // Julian day and milliseconds, little-endian ('T'; '@' outside level 7)
    kDbfFormVarchar,      // text with its own length ('V')
    kDbfFormNothing,      // nothing is delivered ('Q')
    kDbfFormBlock4,       // a 4-byte memo block number (Visual FoxPro 'M', 'G', 'W')
    kDbfFormBeInteger,    // 4 bytes, big-endian, top bit flipped (level 7 'I', '+')
    kDbfFormBeDouble,     // an 8-byte double, big-endian, ordered as unsigned bytes ('O')
    kDbfFormBeTimestamp,  // a big-endian double of milliseconds from 0001-01-01 less a day (level 7 '@')
    kDbfFormUnknown,      // a type this engine does not know: delivered empty
};

struct DbfFieldDesc {
    char name[kDbfNameRoom];  // zero-terminated, upper case
    char type;                // upper case
    int16_t offset;           // in the record; the first field is at 1
    int16_t length;           // for 'C' including the high byte (descriptor byte 17)
    uint8_t decimals;         // descriptor byte 17 as read
    uint8_t flags;            // Visual FoxPro tables: descriptor byte 18; else 0
    int16_t null_bit;         // bit in the null flags that marks a null value; -1 none
    int16_t varlen_bit;       // bit that marks a variable-length value shorter than the field; -1 none
    uint8_t form;             // DbfForm
};

struct PageCache;

/* The engine's record of an open table: the record of a kind-1 handle. */
struct DbfTable {
    uint32_t state_flags;  // kStateReadOnly, kStateShared, kStateStale
    FileHandle file;       // XB_INVALID_FILE until the open succeeds
    char file_name[260];
    uint8_t lock_state;
    int32_t block_first_record;
    uint8_t *block;   // room for records_per_block records
    uint8_t *record;  // the current-record image, record length bytes
    // The current record's bytes: in the read block while the block holds
    // it (a read copies nothing), else the image. Fields are read here.
    const uint8_t *current;
    int32_t *record_offsets;  // offset of the i-th block record in the block
    int32_t block_size;       // records_per_block * record length
    int32_t records_per_block;
    int32_t records_in_block;        // 0: the block is empty
    uint8_t header[kDbfHeaderSize];  // as read at open; the count is refreshed
    int32_t record_count;            // header bytes 4-7 as a signed number
    int16_t header_length;
    int16_t record_length;
    DbfFieldDesc *fields;
    int16_t longest_field;
    int16_t field_count;
    int16_t lock_count;
    uint8_t dialect;
    uint8_t has_memo;
    uint8_t vfp;                                    // 1 for a Visual FoxPro table (version 0x30, 0x31, 0x32)
    uint8_t level7;                                 // 1 for a dBASE level 7 table: fields of binary zeros are null
    char language_name[kDbf7LanguageNameSize + 1];  // level 7: the language driver's name; else ""
    int16_t null_flags_offset;                      // the hidden _NullFlags field in the record; 0 none
    int16_t null_flags_length;
    // The table block cache for jumps (index order, lookups): aligned runs
    // of jump_records records read whole, kept until the next prepare or
    // lookup set-up drops them (DbfDropJumpBlocks); null until a jump.
    PageCache *jump_blocks;
    int32_t jump_records;
    // Jumps the full cache served and jumps it read for, counted in rounds:
    // a cache that reads for more jumps than it serves in a round (jumps
    // with no order, as lookups in a table larger than the cache make) is
    // bypassed until the next drop, since a run costs more to read than a
    // record.
    uint32_t jump_hits, jump_misses;
    uint8_t jump_bypass;
    // How many times a count read again was below the one before: records
    // left the table (another program packed or emptied it).
    uint32_t count_drops;
};

/* Answers to the driver interface; the caller supplies the memory. */
struct DbfRecordInfo {
    int32_t record_length;
    int32_t field_count;
    // The current-record image, valid while the table is open; it holds the
    // current record as of this call (a later read moves the current record
    // without copying it there).
    const uint8_t *record;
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
    char name[kDbfNameRoom];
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

/* How a field's value is delivered, by its type and the table's kind.
 * Visual FoxPro tables store some types as binary values and reuse the
 * letter 'B' for doubles, so the letter alone does not say it. */
enum DbfValueKind : uint8_t {
    kDbfKindOther = 0,   // raw types, 'Q', the memo kinds without a memo reading
    kDbfKindText,        // 'C'
    kDbfKindDate,        // 'D'
    kDbfKindNumber,      // 'N', 'F': text numbers
    kDbfKindLogical,     // 'L'
    kDbfKindTextMemo,    // 'M'
    kDbfKindBinaryMemo,  // 'B' of dBASE tables; 'G', 'W' of Visual FoxPro tables
    kDbfKindInteger,     // 'I': 4 bytes, little-endian, signed
    kDbfKindDouble,      // 'B' of Visual FoxPro tables: an 8-byte IEEE double
    kDbfKindCurrency,    // 'Y': 8 bytes, signed, ten-thousandths
    kDbfKindDateTime,    // 'T': Julian day and milliseconds since midnight
    kDbfKindVarchar,     // 'V': text with its own length
    kDbfKindUnknown,     // a type the engine does not know: delivered empty
};

struct DbfFieldKind {
    uint8_t kind;       // DbfValueKind
    uint8_t nullable;   // 1 when the field can hold a null value
    uint8_t as_stored;  // 1 for text kept without code-page translation (Visual FoxPro's binary fields)
};

/* The text DbfGetField gives for a 'T' field: "YYYY-MM-DD hh:mm:ss" and its
 * terminator; empty for an empty or null value. */
enum { kDbfDateTimeTextSize = 20 };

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
/* How field field_number (from 0) is delivered. */
int32_t DbfGetFieldKind(int32_t handle, int32_t field_number, DbfFieldKind *out_kind);
/* C_ALL/DSIZE */
int32_t DbfGetRecordCount(int32_t handle, int32_t *out_count);
int32_t DbfRefreshCount(void);
/* Whether a record starts at or after the end of the table's file (a
 * header that counts more records than the file holds): *out_past 1 or 0. */
int32_t DbfRecordPastEnd(int32_t handle, int32_t record_number, int32_t *out_past);
/* Whether the file ends before the records its count names (a table cut
 * short: the last of them, or part of it, is not there): *out_cut 1 or 0.
 * Tables that count from the file size are never cut short. */
int32_t DbfTableCutShort(int32_t handle, int32_t *out_cut);
/* Dialects 5 and 6 count records from the file size, not the header. */
inline bool DbfCountsFromSize(const DbfTable *t) {
    return t->dialect == kDbfDialectCountFromSize1 || t->dialect == kDbfDialectCountFromSize2;
}
void DbfSetCountFromSize(DbfTable *t, int64_t size);
/* C_ALL/DFVER */
int32_t DbfCheckFieldNumber(int32_t handle, int32_t field_number);
/* C_ALL/DRGET: record numbers count from 1. */
int32_t DbfReadRecord(int32_t handle, int32_t record_number);
/* Drops the table block cache for jumps: every prepared read and lookup
 * set-up starts without it, so that records other programs rewrote since
 * are read again. */
int32_t DbfDropJumpBlocks(int32_t handle);
void DbfFreeJumpBlocks(DbfTable *t);
/* Copies the current record into the image when it lies in the read block,
 * before the block is filled again, resized or asked for as the image. */
inline void DbfKeepCurrentRecord(DbfTable *t) {
    if (t->current && t->current != t->record) {
        memcpy(t->record, t->current, (size_t)t->record_length);
        t->current = t->record;
    }
}
/* Reads record n from the file itself into the current-record image (and
 * into the read block when the block holds it): the record as the file
 * has it now. The same statuses as DbfReadRecord. */
int32_t DbfReadRecordAgain(int32_t handle, int32_t record_number);
/* Empties the read block: every record read after it comes from the file
 * as it is then. A read of record 1 fills a whole block again; any other
 * record is read alone, and a run goes on from it. Everything kept from
 * the table's records for the reads of one prepared read or lookup goes
 * with the block. */
int32_t DbfDropReadBlock(int32_t handle);
/* Until the next drop of the read block, a jump reads its record alone and
 * keeps no run for later jumps: lookups, whose runs would be dropped at the
 * next value anyway, read no more than the record they ask for. */
int32_t DbfReadJumpsAlone(int32_t handle);
/* C_ALL/DFGET: field numbers count from 0. */
int32_t DbfGetField(int32_t handle, int32_t field_number, void *out_value);
/* DbfGetField into a place of size bytes: -229 (nothing written) when the
 * field's value could take more. */
int32_t DbfGetFieldSized(int32_t handle, int32_t field_number, void *out_value, int32_t size);
/* DbfGetField on an open table's record (EngineSlotRecord of its handle)
 * for a field number already checked on it, into a place that is there:
 * the same value and status, without the handle's checks, for readers that
 * take many fields of every record. */
int32_t DbfGetTableField(const DbfTable *table, int32_t field_number, void *out_value);
/* The same for a field expected to be text ('C'), a number ('N', 'F') or a
 * date ('D'): that kind's work alone when it is one, else DbfGetTableField. */
int32_t DbfGetTableText(const DbfTable *table, int32_t field_number, void *out_value);
int32_t DbfGetTableNumber(const DbfTable *table, int32_t field_number, double *out_value);
int32_t DbfGetTableDate(const DbfTable *table, int32_t field_number, char *out_value);
/* The conversions of DbfGetField for a field's bytes, for readers that
 * deliver whole records from the current record (DbfTable.current). A
 * number field as DbfGetField's double: true when it is empty (212). */
bool DbfNumberAt(const uint8_t *text, int32_t length, double *out_value);
/* True when a date field holds eight digits that name a real day and the
 * current date format is 15: DbfGetField then gives those eight bytes. */
bool DbfStoredDateAt(const uint8_t *text, int32_t length);
/* A memo field's block number as DbfGetField's integer: true when empty. */
bool DbfBlockNumberAt(const uint8_t *text, int32_t length, int32_t *out_block);
/* C_ALL/DFNAM2NO */
int32_t DbfFieldNumber(int32_t handle, int32_t *out_field_number, const char *field_name);

#endif
