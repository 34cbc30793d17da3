/* The host records of an open data file: the context the host passes back
 * to every call, the field and index descriptions it receives, and the
 * reading state kept with the context. Every host record is a packed layout
 * whose byte offsets are part of the host interface; addresses in them are
 * 32 bits. */
#ifndef XB_CONTEXT_H
#define XB_CONTEXT_H

#include <stddef.h>
#include <stdint.h>

#include "driver.h"

static_assert(sizeof(void *) == 4, "host records hold 32-bit addresses");

/* The index attached to a context. */
enum IndexKind : uint32_t {
    kIndexNone = 0,
    kIndexNdx = 1,
    kIndexMdx = 2,
    kIndexNtx = 3,
    kIndexIdx = 4,
    kIndexCdx = 5,
};

/* The memo file attached to a context. */
enum MemoKind : uint32_t {
    kMemoNone = 0,
    kMemoDbt = 1,
    kMemoFpt = 5,
};

/* Host value types. */
enum HostValueType : uint16_t {
    kHostInteger = 4,
    kHostDouble = 6,
    kHostDouble7 = 7,
    kHostBoolean = 8,
    kHostDate = 9,
    kHostText = 11,
    kHostTextMemo = 13,
    kHostBinaryMemo = 14,
};

/* Host option bits, read from the low 16 bits of the context argument. */
enum HostOption : uint16_t {
    kOptionTextOem = 0x4,  // text values stay in the OEM character set
    kOptionMemoOem = 0x8,  // memo texts stay in the OEM character set
};

struct ReadState;
struct HostFieldInfo;
struct HostIndexEntry;

#pragma pack(push, 1)

struct DataFileContext {
    int32_t table;           // engine handle of the open DBF
    uint32_t index_kind;     // IndexKind
    int32_t index_handle;    // 0 when none
    uint32_t memo_kind;      // MemoKind
    int32_t memo_handle;     // 0 when none can be used
    uint16_t no_index_name;  // 1 while no index file name is stored
    char *index_name;        // index file name without directory
    uint16_t tag_open;       // 1 while an MDX or CDX tag is open
    int32_t tag_handle;
    void *tag_list;           // engine-owned CDX tag list
    uint16_t index_order;     // 1 when reads step through the index
    uint16_t range_prepared;  // 1 when a range with an upper bound is in force
    ReadState *read_state;
    uint16_t option_text_oem;  // host option 0x4
    uint16_t option_memo_oem;  // host option 0x8
    char *path;                // the table path as passed
    char *tag_name;            // chosen CDX tag name
    uint16_t descending;       // 1 when the attached index or tag is descending
};

struct HostFileInfo {
    uint16_t one;  // always 1
    uint32_t zero2;
    uint16_t zero6;
    uint16_t field_count;
    HostFieldInfo *fields;  // one per field, in table order
    uint16_t host14;        // filled in by the host
    uint16_t read_count;    // filled in by the host: fields marked for reading
    uint16_t host18;        // filled in by the host
    uint16_t link_count;    // filled in by the host: link fields
};

struct HostFieldInfo {
    char *name;
    uint16_t host_type;  // HostValueType
    uint16_t host_length;
    uint32_t zero8;
    uint16_t zero12;
    uint16_t one14;
    uint16_t xbase_type;  // the type letter, upper case
    uint16_t position;    // sum of the value sizes of all earlier fields
    uint16_t value_size;
    uint16_t decimals;
    uint16_t read_mark;      // host: the field is read
    uint16_t host_position;  // host: where the value goes in the record buffer
    uint16_t link_mark;      // host: the field is a link field
    uint16_t link_position;  // host: where the raw value goes in the link buffer
};

/* The host's description of a table's indexes; offset 6 names the entry
 * the host chose when it passes the description back. */
struct HostIndexInfo {
    uint16_t count;
    HostIndexEntry *entries;
    uint16_t chosen;
    uint8_t reserved[512];
};

struct HostIndexEntry {
    uint16_t zero0;
    uint16_t key_field_count;
    uint16_t *key_fields;  // field numbers from 0, or none
    char *expression;
    uint16_t key_length;
    uint16_t index_kind;    // IndexKind of the context
    uint16_t no_file_name;  // 1 when no index file name is given
    uint16_t no_tag_name;   // 1 when no tag name is given
    char *file_name;
    char *tag_name;      // MDX and CDX only
    uint16_t ascending;  // 1 ascending, 0 descending
    uint16_t one30;
};

/* A range request of the host: at offset 12 the value pair of a condition
 * of kind 1 (between two values). */
struct HostValuePair {
    void *low;  // none: no lower bound
    uint16_t low_included;
    void *high;  // none: no upper bound
    uint16_t high_included;
};

struct HostRangeRequest {
    uint8_t host0[8];
    uint16_t has_condition;
    uint16_t condition_kind;  // 1: a range between two values
    HostValuePair *values;
};

enum : uint16_t { kRangeBetween = 1 };

/* One field of a read or link list. */
struct ReadListEntry {
    int32_t field_number;
    uint16_t host_position;  // record buffer position, or link buffer position for link fields
    uint16_t host_length;
    uint16_t host_type;
    uint16_t xbase_type;
    uint16_t value_size;
    uint16_t decimals;
    uint8_t value_kind;  // DbfValueKind of the table's field
    uint8_t as_stored;   // 1: text delivered without code-page translation
    uint8_t delivery;    // how read.cpp delivers it, chosen at prepare (Delivery)
    uint8_t reserved[1];
};

enum { kLowerKeySize = 252, kUpperKeySize = 252 };

/* The reading state of a prepared read. */
struct ReadState {
    uint16_t host14;  // host file info offsets 14 to 21, as the host filled them
    uint16_t read_count;
    uint16_t host18;
    uint16_t link_count;
    ReadListEntry *read_list;
    ReadListEntry *link_list;
    uint16_t positioned;       // 1: read the current record number before advancing
    int32_t record_number;     // from 1
    uint16_t stop_on_deleted;  // set by lookups
    int32_t records_delivered;
    int32_t record_limit;  // 0: no limit
    // Ranges. After positioning the lower key area holds the index key the
    // current record was reached by.
    uint8_t lower_key[kLowerKeySize];
    uint8_t upper_key[kUpperKeySize];  // lookups: the end of a span of keys
    void *bound_list;                  // the range's start and upper bound (driver/range.cpp)
    uint16_t bound_count;              // 1 while an upper bound is in force
    uint16_t upper_key_length;
    uint16_t ascending;
    // Lookups.
    uint16_t lookup_key_length;
    uint8_t *lookup_key;
    uint8_t *found_key;
    uint16_t trim_word;
    char lookup_key_type;         // the key's own type ('C', 'N', 'D', 'L', 'I', 'Y', 'B', 'T', 'X')
    uint8_t lookup_key_decimals;  // of numeric text keys
    // Keys of nullable Visual FoxPro fields begin with a null byte.
    uint8_t lookup_key_null_byte;
    // A value that covers a span of keys (a date-time's day or second):
    // keys from lookup_key up to, not including, upper_key match.
    uint8_t lookup_span;
    int8_t lookup_text_decimals;  // numbers on a text key of STR(); -1: the value's own
    // A range on keys of a nullable field: keys of null values (first byte
    // 0x00) lie within no range and are stepped over.
    uint8_t skip_null_keys;
    // A search of an index whose keys are not in byte order (or are
    // collation weights): the keys are read in order and each is tested
    // against the range, or a lookup's value (driver/keyorder.h).
    uint8_t scan_lookup;      // lookups: 1 compare each key, 2 each record's field
    uint8_t lookup_collated;  // text keys of collation weights
    uint8_t lookup_inverted;  // a key holding its field inverted: 1 built in its form, 2 matched by the field
    void *key_filter;         // ranges: the bounds each key is tested against
    // The table's count drops (DbfDropCount, low 16 bits) when the read began,
    // or when a walk in index order last found its place again: records
    // have left the table since when it differs.
    uint16_t table_drops;
    // 1 when the read list holds a memo field: a record holding a memo is
    // read again from the file before it is delivered.
    uint8_t memo_fields;
    // Index order on a key that is one text field as stored: that field's
    // number + 1, whose bytes every record reached must hold as its key
    // (0: no such check).
    uint8_t key_field;
    // Index order: what the walk met so far (driver/read.cpp); none before
    // the first record.
    struct WalkMemory *walk;
};

#pragma pack(pop)

#define XB_HOST_FIELD(record, field, offset) \
    static_assert(offsetof(record, field) == (offset), #record "." #field " lies at byte " #offset)

XB_HOST_FIELD(DataFileContext, table, 0);
XB_HOST_FIELD(DataFileContext, index_kind, 4);
XB_HOST_FIELD(DataFileContext, index_handle, 8);
XB_HOST_FIELD(DataFileContext, memo_kind, 12);
XB_HOST_FIELD(DataFileContext, memo_handle, 16);
XB_HOST_FIELD(DataFileContext, no_index_name, 20);
XB_HOST_FIELD(DataFileContext, index_name, 22);
XB_HOST_FIELD(DataFileContext, tag_open, 26);
XB_HOST_FIELD(DataFileContext, tag_handle, 28);
XB_HOST_FIELD(DataFileContext, tag_list, 32);
XB_HOST_FIELD(DataFileContext, index_order, 36);
XB_HOST_FIELD(DataFileContext, range_prepared, 38);
XB_HOST_FIELD(DataFileContext, read_state, 40);
XB_HOST_FIELD(DataFileContext, option_text_oem, 44);
XB_HOST_FIELD(DataFileContext, option_memo_oem, 46);
XB_HOST_FIELD(DataFileContext, path, 48);
XB_HOST_FIELD(DataFileContext, tag_name, 52);
XB_HOST_FIELD(DataFileContext, descending, 56);
static_assert(sizeof(DataFileContext) == 58, "DataFileContext is 58 bytes");

XB_HOST_FIELD(HostFileInfo, one, 0);
XB_HOST_FIELD(HostFileInfo, zero2, 2);
XB_HOST_FIELD(HostFileInfo, zero6, 6);
XB_HOST_FIELD(HostFileInfo, field_count, 8);
XB_HOST_FIELD(HostFileInfo, fields, 10);
XB_HOST_FIELD(HostFileInfo, host14, 14);
XB_HOST_FIELD(HostFileInfo, read_count, 16);
XB_HOST_FIELD(HostFileInfo, host18, 18);
XB_HOST_FIELD(HostFileInfo, link_count, 20);
static_assert(sizeof(HostFileInfo) == 22, "HostFileInfo is 22 bytes");

XB_HOST_FIELD(HostFieldInfo, name, 0);
XB_HOST_FIELD(HostFieldInfo, host_type, 4);
XB_HOST_FIELD(HostFieldInfo, host_length, 6);
XB_HOST_FIELD(HostFieldInfo, zero8, 8);
XB_HOST_FIELD(HostFieldInfo, zero12, 12);
XB_HOST_FIELD(HostFieldInfo, one14, 14);
XB_HOST_FIELD(HostFieldInfo, xbase_type, 16);
XB_HOST_FIELD(HostFieldInfo, position, 18);
XB_HOST_FIELD(HostFieldInfo, value_size, 20);
XB_HOST_FIELD(HostFieldInfo, decimals, 22);
XB_HOST_FIELD(HostFieldInfo, read_mark, 24);
XB_HOST_FIELD(HostFieldInfo, host_position, 26);
XB_HOST_FIELD(HostFieldInfo, link_mark, 28);
XB_HOST_FIELD(HostFieldInfo, link_position, 30);
static_assert(sizeof(HostFieldInfo) == 32, "HostFieldInfo is 32 bytes");

XB_HOST_FIELD(HostIndexInfo, count, 0);
XB_HOST_FIELD(HostIndexInfo, entries, 2);
XB_HOST_FIELD(HostIndexInfo, chosen, 6);
static_assert(sizeof(HostIndexInfo) == 520, "HostIndexInfo is 520 bytes");

XB_HOST_FIELD(HostIndexEntry, key_field_count, 2);
XB_HOST_FIELD(HostIndexEntry, key_fields, 4);
XB_HOST_FIELD(HostIndexEntry, expression, 8);
XB_HOST_FIELD(HostIndexEntry, key_length, 12);
XB_HOST_FIELD(HostIndexEntry, index_kind, 14);
XB_HOST_FIELD(HostIndexEntry, no_file_name, 16);
XB_HOST_FIELD(HostIndexEntry, no_tag_name, 18);
XB_HOST_FIELD(HostIndexEntry, file_name, 20);
XB_HOST_FIELD(HostIndexEntry, tag_name, 24);
XB_HOST_FIELD(HostIndexEntry, ascending, 28);
XB_HOST_FIELD(HostIndexEntry, one30, 30);
static_assert(sizeof(HostIndexEntry) == 32, "HostIndexEntry is 32 bytes");

XB_HOST_FIELD(HostValuePair, low, 0);
XB_HOST_FIELD(HostValuePair, low_included, 4);
XB_HOST_FIELD(HostValuePair, high, 6);
XB_HOST_FIELD(HostValuePair, high_included, 10);
XB_HOST_FIELD(HostRangeRequest, has_condition, 8);
XB_HOST_FIELD(HostRangeRequest, condition_kind, 10);
XB_HOST_FIELD(HostRangeRequest, values, 12);

XB_HOST_FIELD(HostIndexEntry, zero0, 0);
static_assert(sizeof(ReadListEntry) == 20, "read and link list entries are 20 bytes");
// The driver's own memory (the context holds its address; no host reads
// it): the 570 bytes of its fields up to the lookup span and what the walks
// of this driver keep besides.
static_assert(sizeof(ReadState) == 579, "ReadState is 579 bytes");

#endif
