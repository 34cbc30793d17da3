/* The engine's interface: the operations the driver interface calls, and
 * the descriptions they fill, by subsystem: tables and their records and
 * fields, memo files, and the index families. The operations on open
 * files take an engine handle (a tag handle for tags); every operation
 * sets the status word and returns it, but for the conversions of a
 * field's bytes (DbfNumberAt and its kin) and the readers of an open
 * table's record (DbfTableOf and its kin).
 *
 * The engine's own records of open files (DbfTable, DbtFile, FptFile,
 * MdxFile and MdxTag, NtxFile, CdxFile and CdxTag) and what the modules of
 * one family share stay in the family headers of C_ALL (dbf.h, memo.h,
 * mdx.h, ntx.h, cdx.h), which include this one. A reader holds an open
 * table as a DbfTable pointer it does not look into (DbfTableOf). */
#ifndef XB_XBASE_H
#define XB_XBASE_H

#include <stdint.h>

#include "engine.h"

/* ---- DBF tables (C_ALL/DOPEN, DBFRSZ, DINFO, DRINFO, DFINFO, DSIZE,
 * DFVER, DRGET, DFGET, DFNAM2NO) ---- */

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

/* The version byte of a HiPer-SIx table, whose memos are in an SMT file. */
enum : uint8_t { kDbfVersionSmtMemo = 0xE5 };

/* Room for a field name: 31 characters of a level 7 name and the
 * terminator, 32 when the name fills its descriptor bytes. */
enum { kDbfNameRoom = 33 };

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

/* The engine's record of an open table. */
struct DbfTable;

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
/* Whether a record starts at or after the end of the table's file (a
 * header that counts more records than the file holds): *out_past 1 or 0. */
int32_t DbfRecordPastEnd(int32_t handle, int32_t record_number, int32_t *out_past);
/* Whether the file ends before the records its count names (a table cut
 * short: the last of them, or part of it, is not there): *out_cut 1 or 0.
 * Tables that count from the file size are never cut short. */
int32_t DbfTableCutShort(int32_t handle, int32_t *out_cut);
/* C_ALL/DFVER */
int32_t DbfCheckFieldNumber(int32_t handle, int32_t field_number);
/* C_ALL/DRGET: record numbers count from 1. */
int32_t DbfReadRecord(int32_t handle, int32_t record_number);
/* DbfReadRecord for a reader that holds the table (DbfTableOf its handle):
 * a record the read block holds, with nothing read ahead, is taken there
 * without the handle's checks (the same current record and status: 0, or
 * 201 for a deleted record); any other through DbfReadRecord. */
int32_t DbfReadTableRecord(const DbfTable *table, int32_t handle, int32_t record_number);
/* Reading ahead for a walk in index order, the records it asks for next.
 * DbfReadAheadPlace drops what was read ahead before and makes room for up
 * to `want` requests, as far as the table's bound for records read ahead
 * (kReadAheadBytesPerTable) and the budget of the caches allow: *out_room
 * requests (0: none), whose record numbers the caller writes at
 * *out_records in the order it will ask for them. DbfReadAhead then reads
 * the first `count`: the table's count is read again first (as before a
 * run fills the read block), and the records it counts are fetched in file
 * order, one read for each run of records near one another. DbfReadRecord
 * delivers each from there, as it was read, when the walk asks for it in
 * that order (a few may be passed over); records past the count are read
 * when asked for. What was read ahead is dropped with the runs for jumps
 * (every prepare and end of a read, a count that dropped, a record read
 * again that differs). */
int32_t DbfReadAheadPlace(int32_t handle, int32_t want, int32_t **out_records, int32_t *out_room);
int32_t DbfReadAhead(int32_t handle, int32_t count);

/* Drops the table block cache for jumps: every prepared read and lookup
 * set-up starts without it, so that records other programs rewrote since
 * are read again. */
int32_t DbfDropJumpBlocks(int32_t handle);
/* How a record read again from the file compares with the image of it the
 * reader holds (the current record, or the block's copy). */
enum DbfAgain : uint8_t {
    kDbfAgainSame = 0,  // the same bytes
    kDbfAgainMemos,     // other block numbers in memo fields only: its memos were rewritten or moved
    kDbfAgainChanged,   // other bytes elsewhere (or no image to compare with)
    // Other bytes, and they are those the read block holds for a later
    // record, which the file no longer holds there: records moved down to
    // lower numbers (the table was packed).
    kDbfAgainMoved,
};
/* Reads record n from the file itself into the current-record image: the
 * record as the file has it now. When it differs from the image held (the
 * table changed since that was read), the read block keeps no record after
 * it, the runs kept for jumps go, and the count is read again. A read that
 * fails leaves the current record as it was. The same statuses as
 * DbfReadRecord; *out_change (may be null) says how the record compares. */
int32_t DbfReadRecordAgain(int32_t handle, int32_t record_number, uint8_t *out_change);
/* The same reading again of record n, which leaves the current record as
 * it was (a record already delivered) and gives the value field_number
 * has in the file now, as DbfGetField would; its status is returned. */
int32_t DbfReadFieldAgain(int32_t handle, int32_t record_number, int32_t field_number, void *out_value,
                          uint8_t *out_change);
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
/* DbfGetField on an open table's record (DbfTableOf its handle)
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
 * deliver whole records from the current record (DbfCurrentRecord). A
 * number field as DbfGetField's double: true when it is empty (212). */
inline bool DbfNumberAt(const uint8_t *text, int32_t length, double *out_value);
/* m / 10^k to nearest, for m below 2^31 and k of 1 to 3: one SSE2 division
 * of two doubles that hold them exactly, as a correctly rounding strtod
 * gives the text. */
double DbfSmallQuotient(uint32_t m, int32_t k);
/* DbfNumberAt for any text (its in-line part takes the usual ones). */
bool DbfNumberAtSlowly(const uint8_t *text, int32_t length, double *out_value);
__attribute__((always_inline)) inline bool DbfNumberAt(const uint8_t *text, int32_t length, double *out_value) {
    // The usual field in one pass: blanks, an optional minus, at most nine
    // digits with at most three after a point, blanks; the value the slow
    // way gives for it.
    int32_t i = 0;
    for (uint32_t word; i + 4 <= length; i += 4) {
        memcpy(&word, text + i, sizeof word);
        if (word != 0x20202020U) break;
    }
    while (i < length && text[i] == ' ') ++i;
    if (i < length) {
        const bool negative = text[i] == '-';
        int32_t j = negative ? i + 1 : i;
        const int32_t start = j;
        uint32_t value = 0, digit;
        for (; j < length && (digit = (uint32_t)text[j] - '0') <= 9; ++j) value = value * 10 + digit;
        int32_t digits = j - start, decimals = 0;
        if (j < length && text[j] == '.') {
            const int32_t first = ++j;
            for (; j < length && (digit = (uint32_t)text[j] - '0') <= 9; ++j) value = value * 10 + digit;
            decimals = j - first;
            digits += decimals;
        }
        while (j < length && text[j] == ' ') ++j;
        if (j == length && digits >= 1 && digits <= 9 && decimals <= 3) {
            const double whole = (double)(int32_t)value;
            const double magnitude = value == 0 || decimals == 0 ? whole : DbfSmallQuotient(value, decimals);
            *out_value = negative ? -magnitude : magnitude;
            return false;
        }
    }
    return DbfNumberAtSlowly(text, length, out_value);
}
/* True when a date field holds eight digits that name a real day and the
 * current date format is 15: DbfGetField then gives those eight bytes. */
bool DbfStoredDateAt(const uint8_t *text, int32_t length);
/* A memo field's block number as DbfGetField's integer: true when empty. */
bool DbfBlockNumberAt(const uint8_t *text, int32_t length, int32_t *out_block);
/* C_ALL/DFNAM2NO */
int32_t DbfFieldNumber(int32_t handle, int32_t *out_field_number, const char *field_name);

/* An open table as readers that take values from its current record
 * without a call per value see it (C_ALL/DRINFO): the engine keeps its
 * record of the table to itself, and these give what such a reader needs.
 * The table of a handle; null when the handle names no open table. */
const DbfTable *DbfTableOf(int32_t handle);
/* The current record's bytes (record length of them): where the read
 * block holds the record, else the current-record image; valid until the
 * next read of the table. */
const uint8_t *DbfCurrentRecord(const DbfTable *table);
/* The descriptors of the table's fields (*out_count of them), valid while
 * the table is open. */
const DbfFieldDesc *DbfFields(const DbfTable *table, int32_t *out_count);
/* How many times records were seen to leave the table (another program
 * packed or emptied it): a count read again below the one before, or a
 * record read again that the read block held further on. */
uint32_t DbfDropCount(const DbfTable *table);
/* The record count as last read (no read of the file: DbfGetRecordCount
 * reads it again). */
int32_t DbfKnownCount(const DbfTable *table);
/* What the table's header says of its kind and its texts. */
struct DbfTableKind {
    uint8_t version;            // header byte 0
    uint8_t language_driver;    // header byte 29
    bool vfp;                   // a Visual FoxPro table (version 0x30, 0x31, 0x32)
    bool level7;                // a dBASE level 7 table
    const char *language_name;  // level 7: the language driver's name; else ""; valid while the table is open
};
void DbfGetTableKind(const DbfTable *table, DbfTableKind *out_kind);

/* ---- Memo files (C_ALL/TOPEN, TRGET: DBT; C_ALL/WOPEN, WRGET: FPT) ----
 *
 * Memo files: dBASE DBT (the dBASE III layout of 512-byte blocks and
 * 0x1A-terminated texts, the dBASE IV layout of length-prefixed blocks) and
 * FoxPro FPT (big-endian headers, length-prefixed memos of any bytes).
 * A table's memo field holds a block number; these operations turn it into
 * the memo's bytes.
 *
 * Other programs add memos to a shared memo file, so within a read a value
 * read from its header or size is taken as true for everything below it:
 * the block count (DBT), the next free block (FPT) and the file size are
 * read again when a read asks for a block or a byte beyond the value last
 * read. A program that packs the memo file makes them smaller: DbtRefresh
 * and FptRefresh read them again whatever they were, at the start of a
 * read. */

/* Opens a DBT; the access code's low byte is the layout code (0 or 1, 3, 5,
 * 6, 7: dBASE III; 2: dBASE IV). On failure other than a missing pointer the
 * handle is -1. */
int32_t DbtOpen(int32_t *out_handle, const char *name, uint32_t access);
int32_t DbtClose(int32_t handle);
/* Reads the memo starting at a block into a new zero-terminated buffer from
 * EngineAlloc, which the caller releases with EngineFree. out_length, when
 * given, receives the number of text bytes delivered (the terminator not
 * counted); it is 0 whenever out_text is null. */
int32_t DbtRead(int32_t handle, int32_t block, char **out_text, uint32_t *out_length);
/* Reads a shared DBT's size and block count again, lower or higher. */
int32_t DbtRefresh(int32_t handle);

/* Opens an FPT; the access code's low byte must be 0, 4 or 8. */
int32_t FptOpen(int32_t *out_handle, const char *name, uint32_t access);
int32_t FptClose(int32_t handle);
/* Reads at most max_length bytes of the memo stored at a block into a new
 * buffer from EngineAlloc with a zero byte after them. out_length, when
 * given, receives the number of bytes delivered; it is 0 whenever out_data
 * is null. */
int32_t FptRead(int32_t handle, int32_t block, char **out_data, int32_t max_length, uint32_t *out_length);
/* Reads a shared FPT's next free block and size again, lower or higher. */
int32_t FptRefresh(int32_t handle);

/* ---- The key operations of every index family (C_ALL/KCURSOR, kfamily.h) ----
 *
 * Each family (Prefix Mdx, Ntx, Cdx) has the same eight, on the handle its
 * searches go through; key buffers hold key length + 1 bytes, and on
 * return the key and record number of the position (a text key
 * zero-terminated after key length bytes).
 * - PrefixKeySeek: the family's search (mode 1 exact, 3 position), with
 *   its rules for a search that misses.
 * - PrefixKeyFind: the first key in reading order that a read from the
 *   search key in key (up to its terminator for a text key) starts at;
 *   to, when not null, is the first key after the keys wanted, which a
 *   file read backwards starts before (CursorFind in kcursor.h). 0, 203
 *   when every key comes before the search key in reading order, 202 for
 *   an empty index.
 * - PrefixKeyFirst, PrefixKeyNext, PrefixKeyPrev: in the index's order.
 * - PrefixKeyRefresh: re-reads the header; *changed 1 when another program
 *   changed the index since it was last read, or when forget (the caller
 *   knows of a change the header need not show): the cached pages are
 *   then dropped, and the next step finds its position again in the new
 *   tree. Else 0.
 * - PrefixKeyCompare: two keys over length bytes as the searches compare
 *   them; *result negative when a sorts before b (in key order, also on a
 *   descending index).
 * - PrefixKeyNextCounted: PrefixKeyNext, and then how many pages the
 *   file's cache has read from the file since it was opened (the low 32
 *   bits): a step that read pages may have met a tree another program
 *   rewrote under the same header.
 * - PrefixKeyNextRun: PrefixKeyNextCounted, and after the entry it gives
 *   the entries of the cached leaf it lies in, as steps that read nothing
 *   (CursorStepRun): up to room keys, one every stride bytes (each with its
 *   terminator where the family's keys have one), and their record
 *   numbers; the position ends on the last one given.
 * - PrefixKeysInOrder: whether the keys lie in byte order in reading order
 *   (CursorKeysInOrder): each key's first length bytes not after the key
 *   before's (not before them, when descending); noted: the pages it reads
 *   are noted as a search's, for searches that come back to them.
 * - PrefixKeyLookAhead: the record numbers of the entry the position
 *   stands on and of up to room - 1 entries after it in reading order, for
 *   a walk that reads its records ahead (CursorLookAhead): none past the
 *   key stop (stop_length bytes compared as PrefixKeyCompare compares,
 *   stop_sign +1 for keys after it, -1 before it, 0 no stop). The position
 *   stays; *count: the records given. */
#define XB_CURSOR_KEY_DECLARATIONS(Prefix)                                                                     \
    int32_t Prefix##KeySeek(int32_t handle, char *key, int32_t *record, int32_t mode);                         \
    int32_t Prefix##KeyFind(int32_t handle, char *key, int32_t *record, const char *to);                       \
    int32_t Prefix##KeyFirst(int32_t handle, char *key, int32_t *record);                                      \
    int32_t Prefix##KeyNext(int32_t handle, char *key, int32_t *record);                                       \
    int32_t Prefix##KeyPrev(int32_t handle, char *key, int32_t *record);                                       \
    int32_t Prefix##KeyRefresh(int32_t handle, int32_t forget, int32_t *changed);                              \
    int32_t Prefix##KeyCompare(int32_t handle, const char *a, const char *b, int32_t length, int32_t *result); \
    int32_t Prefix##KeyNextCounted(int32_t handle, char *key, int32_t *record, uint32_t *out_pages_read);      \
    int32_t Prefix##KeyNextRun(int32_t handle, char *keys, int32_t stride, int32_t *records, int32_t room,     \
                               int32_t *count, uint32_t *out_pages_read);                                      \
    int32_t Prefix##KeysInOrder(int32_t handle, int32_t length, int32_t descending, int32_t noted,             \
                                int32_t *in_order);                                                            \
    int32_t Prefix##KeyLookAhead(int32_t handle, const char *stop, int32_t stop_length, int32_t stop_sign,     \
                                 int32_t *records, int32_t room, int32_t *count)
/* The NDX-named and IDX-named search, first, next and previous, which
 * forward to the MDX-named and CDX-named ones. */
#define XB_CURSOR_KEY_FORWARDS(Prefix)                                                 \
    int32_t Prefix##KeySeek(int32_t handle, char *key, int32_t *record, int32_t mode); \
    int32_t Prefix##KeyFirst(int32_t handle, char *key, int32_t *record);              \
    int32_t Prefix##KeyNext(int32_t handle, char *key, int32_t *record);               \
    int32_t Prefix##KeyPrev(int32_t handle, char *key, int32_t *record)

/* DESCEND() of text, in place (C_ALL/KEXPR): each byte c becomes 256 - c
 * (and 0 stays 0), so that the keys sort the other way round. It undoes
 * itself. */
void KeyDescend(uint8_t *bytes, int32_t length);

/* ---- dBASE indexes (NDX, MDX) ---- */

enum { kMdxPathMax = 260 };  // file name characters kept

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

/* Key search and traversal (C_ALL/MKSEARCH), on the tag handle: the key
 * operations above, comparing keys by their type. The NDX-named ones
 * forward to the MDX-named ones. */
XB_CURSOR_KEY_DECLARATIONS(Mdx);
XB_CURSOR_KEY_FORWARDS(Ndx);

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

/* ---- Clipper indexes (NTX) ---- */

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

/* C_ALL/COPEN */
int32_t NtxOpen(int32_t *out_handle, const char *name, uint32_t access);
int32_t NtxClose(int32_t handle);
/* How many times the header refresh found the file changed since it was
 * opened. */
int32_t NtxChangeCount(int32_t handle, uint32_t *out_count);

/* C_ALL/CBFRSZ */
int32_t NtxSetBuffers(int32_t handle, uint16_t *count, int32_t mode);

/* C_ALL/CINFO */
int32_t NtxInfo(int32_t handle, NtxInfoRecord *info);

/* C_ALL/CEXPR */
int32_t NtxKeyExpression(int32_t handle, char *buffer);

/* C_ALL/CKSEARCH: the key operations above, comparing keys as unsigned
 * bytes. */
XB_CURSOR_KEY_DECLARATIONS(Ntx);

/* C_ALL/CKDATE */
int32_t NtxKeyFromDate(char *out_key, const char *date_text, int32_t format_code);

/* C_ALL/CKNUM */
int32_t NtxKeyFromNumber(int32_t handle, char *out_key, double value);

/* ---- FoxPro indexes (IDX, CDX) ---- */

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

/* Key search and traversal (C_ALL/OKSEARCH), on the tag handle: the key
 * operations above, comparing keys as unsigned bytes; a descending tag
 * (whose file keeps its keys ascending) is read from its last key back.
 * The IDX-named ones forward to the CDX-named ones. */
XB_CURSOR_KEY_DECLARATIONS(Cdx);
XB_CURSOR_KEY_FORWARDS(Idx);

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

/* Descriptions (C_ALL/OTINFOX, C_ALL/IINFO, C_ALL/OTINFO, C_ALL/OTEXPR):
 * the records they fill, and the operations. The tag list has count + 1
 * entries (entry 0 empty) and is released with EngineFree. */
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

int32_t CdxTagList(int32_t file_handle, int32_t *out_count, CdxTagListEntry **out_list);
int32_t IdxInfo(int32_t tag_handle, IdxInfoRecord *out_info);
int32_t CdxTagInfo(int32_t tag_handle, CdxTagInfoRecord *out_info);
int32_t CdxKeyExpression(int32_t tag_handle, char *buffer);
int32_t IdxKeyExpression(int32_t tag_handle, char *buffer);

#endif
