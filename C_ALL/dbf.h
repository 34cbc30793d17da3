/* DBF tables inside the engine: the file's layout, the engine's record of
 * an open table (DbfTable) and what the modules of the family share
 * (C_ALL/DOPEN, DBFRSZ, DINFO, DRINFO, DFINFO, DSIZE, DFVER, DRGET, DFGET,
 * DFNAM2NO). The operations on tables and the descriptions they hand out
 * are the engine's interface (xbase.h). */
#ifndef XB_DBF_H
#define XB_DBF_H

#include <stdint.h>
#include <string.h>

#include "engine.h"
#include "xbase.h"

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
    kDbfHdrLanguageDriver = 29,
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

struct PageCache;
struct DbfAhead;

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
    // The run used last (its offset, its bytes and the cache's epoch then):
    // while the epoch stays, the cache holds it there.
    int64_t jump_last;
    const uint8_t *jump_last_bytes;
    uint64_t jump_last_epoch;
    // The records a walk in index order read ahead (DbfReadAhead), kept
    // and dropped with the runs for jumps; null until a walk reads ahead.
    DbfAhead *ahead;
    // How many times records were seen to leave the table (another program
    // packed or emptied it): a count read again below the one before, or a
    // record read again that the read block held further on (kDbfAgainMoved).
    uint32_t count_drops;
    // The number of the record DbfTable.current holds (0: none yet).
    int32_t current_record;
    // Room for reading a record again (DbfReadRecordAgain): the record as
    // the file holds it now, a second record, and one byte a record byte
    // that is 1 where a memo field lies; null until first needed.
    uint8_t *again;
};

/* A bit of the current record's _NullFlags field (a field's null or
 * variable-length bit): false for a bit the field does not hold. */
static inline bool DbfFlagBit(const DbfTable *t, int32_t bit) {
    if (bit < 0 || t->null_flags_offset <= 0 || bit / 8 >= t->null_flags_length) return false;
    return (t->current[t->null_flags_offset + bit / 8] >> (bit % 8)) & 1;
}

/* C_ALL/DOPEN: the table DbfSelect makes current, for the modules of the
 * family. */
int32_t DbfSelect(int32_t handle);
DbfTable *DbfSelected(void);  // the table DbfSelect made current
/* C_ALL/DSIZE: the selected table's count read again. */
int32_t DbfRefreshCount(void);
/* Dialects 5 and 6 count records from the file size, not the header. */
inline bool DbfCountsFromSize(const DbfTable *t) {
    return t->dialect == kDbfDialectCountFromSize1 || t->dialect == kDbfDialectCountFromSize2;
}
/* The count the file's size gives (C_ALL/DOPEN, for the open and for
 * DSIZE's reading again), written into the header bytes as well. */
void DbfSetCountFromSize(DbfTable *t, int64_t size);
void DbfFreeJumpBlocks(DbfTable *t);
/* Copies the current record into the image when it lies in the read block,
 * before the block is filled again, resized or asked for as the image. */
inline void DbfKeepCurrentRecord(DbfTable *t) {
    if (t->current && t->current != t->record) {
        memcpy(t->record, t->current, (size_t)t->record_length);
        t->current = t->record;
    }
}

/* The kind of value a field holds, as DbfGetFieldKind gives it (C_ALL/DFINFO). */
uint8_t DbfKindOf(const DbfFieldDesc &f);

#endif
