/* The checker: whether a table is sound and each of its indexes is in step
 * with it (C_ALL/CHECK). It reads the table once in record order (the
 * deletion marks, the memo references, and the key each index's expression
 * gives on each record, kept as a hash), walks each index once in its own
 * order through the family's key operations (the index cursor,
 * C_ALL/KCURSOR, with its bounds), and then reads the memos the table
 * refers to in the order of their blocks. A check is made in steps, so
 * that its caller can show how far it got.
 *
 * Memory: a page cache of at most 64 KiB for each index file (besides its
 * family's buffer count), a read block and a memo window of 64 KiB each,
 * and per record of the table 1 bit (its deletion mark), and 1 bit and
 * (where its keys are built) 4 bytes for each index tag checked in the same
 * pass over the table (at most
 * kCheckTagsPerPass of them; a table with more tags is read once for each
 * group), and 12 bytes for each memo reference. Nothing of the table or of
 * an index is copied whole.
 *
 * The records here are plain C records: the driver hands them to xbdump
 * through the checker's exports (driver/checker.cpp). */
#ifndef XB_CHECK_H
#define XB_CHECK_H

#include <stdint.h>

/* The verdict on one index or tag. */
enum CheckVerdict : int32_t {
    kCheckOk = 0,
    kCheckCollated = 1,    // the keys are not in byte order, and one order writers keep explains them
    kCheckStale = 2,       // keys that differ from the key their expression gives on their record
    kCheckDamaged = 3,     // the tree, the order of the keys, or the records the entries name are wrong
    kCheckNotChecked = 4,  // the index could not be checked (CheckIndexReport.reason)
};

/* What a check could not look at (bits of CheckIndexReport.left_out). */
enum CheckLeftOut : uint32_t {
    kLeftKeys = 0x01,           // keys not compared with records: no key of this expression is built here
    kLeftCollation = 0x02,      // keys not compared with records: they are weights of the collation the tag names
    kLeftForClause = 0x04,      // records without an entry: the tag has a FOR clause
    kLeftUnique = 0x08,         // records without an entry: the tag keeps each key once
    kLeftCandidate = 0x10,      // records without an entry: a candidate key
    kLeftAfterFailure = 0x20,   // records without an entry: the walk ended at the failure
    kLeftOrder = 0x40,          // the order of keys of a binary type
    kLeftRecordsPastEnd = 0x80  // keys of the records the header counts past the end of the file
};

/* Why an index was not checked (CheckIndexReport.reason). */
enum CheckReason : int32_t {
    kReasonNone = 0,
    kReasonCannotOpen = 1,  // the file or tag is of a kind or form the engine does not read (status)
    kReasonOtherTable = 2,  // its key names no field of this table
};

/* The order that explains a tag's keys (CheckIndexReport.order). */
enum CheckOrder : int32_t {
    kOrderBroken = -1,         // no order writers keep
    kOrderBytes = 0,           // byte order (numbers: their values)
    kOrderCaseless = 1,        // letters without regard to case
    kOrderAnsiLetters = 2,     // letters without regard to case or accents (Windows code page 1252)
    kOrderOemLetters = 3,      // the same in the DOS code pages 437 and 850
    kOrderPrefix = 4,          // bytes, a key that is the start of another counting as equal
    kOrderPrefixCaseless = 5,  // the same without regard to case
    kOrderPrefixAnsiLetters = 6,
    kOrderPrefixOemLetters = 7,
};

/* What is wrong with one entry or record (CheckItem.kind). */
enum CheckItemKind : int32_t {
    kItemStale = 1,        // the entry's key differs from the key its expression gives on the record
    kItemNoEntry = 2,      // a live record that no entry names
    kItemPastCount = 3,    // an entry whose record number is beyond the header's count
    kItemSecondEntry = 4,  // a second entry for a record
    kItemOutOfOrder = 5,   // a key out of every order writers keep
};

/* How a key or value is given (CheckItem.key_form, field_form). */
enum CheckTextForm : uint8_t {
    kTextNone = 0,      // there is none
    kTextCodePage = 1,  // text in the table's code page
    kTextAscii = 2,     // digits, letters, hex
    kTextNull = 3,      // a null value
};

enum : int32_t {
    kCheckTextRoom = 512,
    kCheckNameRoom = 260,
    kCheckItemsKept = 20,   // items and table problems kept; more are counted
    kCheckTagsPerPass = 4,  // index tags whose keys one pass over the table builds
    kCheckExpressionRoom = 256,
    kCheckMessageRoom = 256,
};

struct CheckItem {
    int32_t kind;    // CheckItemKind
    int32_t record;  // the record number
    uint8_t key_form;
    uint8_t field_form;
    char key[kCheckTextRoom];    // the entry's key
    char field[kCheckTextRoom];  // the key the expression gives on the record
};

struct CheckIndexReport {
    char file[kCheckNameRoom];  // the index file's name as opened
    char tag[12];               // the tag's name; "" for a file of one key
    int32_t kind;               // KeyIndexKind
    int32_t keys;               // entries walked
    int32_t verdict;            // CheckVerdict
    int32_t problem_count;      // problems found, items and the walk's failure
    int32_t item_count;         // items kept (at most kCheckItemsKept)
    int32_t status;             // the failure the walk (or the open) met; 0 none
    int64_t page;               // the file offset of the page the walk stood on then; -1 none
    int32_t after_record;       // the record of the last entry walked before it; 0 none
    uint32_t left_out;          // CheckLeftOut bits
    int32_t order;              // CheckOrder
    int32_t reason;             // CheckReason, for kCheckNotChecked
    int32_t unique, candidate, descending;
    char expression[kCheckExpressionRoom];
    char condition[kCheckExpressionRoom];  // the FOR clause; "" none
    char message[kCheckMessageRoom];       // the status's message text (filled by the driver's export)
};

/* Problems of a table (CheckTableProblem.kind). */
enum CheckTableProblemKind : int32_t {
    kTableRefused = 1,       // the header does not fit its fields (status)
    kTableCut = 2,           // the file holds fewer records than the header counts (number: records held)
    kTableUnreadable = 3,    // a record could not be read (record, status)
    kTableMemoMissing = 4,   // memo fields, and no memo file beside the table (name: the names looked for)
    kTableMemoUnusable = 5,  // the memo file is too short to be one, or refused (name, status)
    kTableMemoOutside = 6,   // a memo reference outside the memo file (record, field, block; number: its blocks)
    kTableMemoInside =
        7,  // a memo reference at a block inside another memo (record, field, block; number: that memo's record)
    kTableMemoUnreadable = 8,     // the memo at a reference cannot be read (record, field, block, status)
    kTableProductionMissing = 9,  // the header flags a production index, and none is beside the table (name)
};

struct CheckTableProblem {
    int32_t kind;
    int32_t status;
    int32_t record;
    int32_t block;
    int64_t number;
    char field[36];
    char name[kCheckNameRoom];
    char message[kCheckMessageRoom];  // the status's message text (filled by the driver's export)
};

struct CheckTableReport {
    char path[kCheckNameRoom];
    int32_t records;  // the header's count
    int32_t held;     // the records the file holds (read)
    int32_t live;
    int32_t deleted;
    int32_t problem_count;  // all found (kCheckItemsKept kept)
    int32_t problems_kept;
    int32_t index_count;  // indexes and tags checked
    int32_t memo_references;
    int32_t table;       // the table's engine handle while the check is open; -1 none
    int32_t stored_oem;  // the table's texts are in the OEM code page (the driver's exports say)
};

struct CheckRun;

/* Opens the table and the indexes to check: the one named (all its tags,
 * or only tag), or with index null every one that belongs to the table
 * (the production MDX or structural CDX the header flags, the NDX, NTX,
 * IDX, MDX and CDX files of the table's name, the DCX of a DBC). Fails with
 * the status of a table that cannot be opened at all (no such file, not a
 * table the engine reads) and of an index or tag named that is not there;
 * a table whose header does not fit its fields opens, with that problem. */
int32_t CheckOpen(CheckRun **out_run, const char *table_path, const char *index_path, const char *tag);
/* Does up to units of work (a record, an entry or a memo each); *out_done
 * and *out_total say how far the whole check is (the total grows as it
 * learns more), *out_finished 1 at the end. */
int32_t CheckStep(CheckRun *run, uint32_t units, uint32_t *out_done, uint32_t *out_total, int32_t *out_finished);
int32_t CheckGetTable(const CheckRun *run, CheckTableReport *out);
int32_t CheckGetTableProblem(const CheckRun *run, int32_t i, CheckTableProblem *out);
int32_t CheckGetIndex(const CheckRun *run, int32_t i, CheckIndexReport *out);
int32_t CheckGetItem(const CheckRun *run, int32_t index, int32_t i, CheckItem *out);
/* Closes every file of the check and frees it. */
int32_t CheckClose(CheckRun *run);

#endif
