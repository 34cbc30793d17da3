/* The host's side of the records it shares with the driver, laid out byte
 * for byte as the host defines them: packed, 32-bit addresses. xbdump keeps
 * its own definitions, as any host would, so it checks the driver's. */
#ifndef XBDUMP_HOST_RECORDS_H
#define XBDUMP_HOST_RECORDS_H

#include <stddef.h>
#include <stdint.h>

#pragma pack(push, 1)

struct HostFieldRecord {
    char *name;            // 0
    uint16_t host_type;    // 4
    uint16_t host_length;  // 6
    uint32_t zero8;        // 8
    uint16_t zero12;       // 12
    uint16_t one14;        // 14
    uint16_t xbase_type;   // 16
    uint16_t position;     // 18
    uint16_t value_size;   // 20
    uint16_t decimals;     // 22
    uint16_t read_mark;    // 24
    uint16_t host_offset;  // 26
    uint16_t link_mark;    // 28
    uint16_t link_offset;  // 30
};

struct HostFileRecord {
    uint16_t one;             // 0
    uint32_t zero2;           // 2
    uint16_t zero6;           // 6
    uint16_t field_count;     // 8
    HostFieldRecord *fields;  // 10
    uint16_t host14;          // 14
    uint16_t read_count;      // 16
    uint16_t host18;          // 18
    uint16_t link_count;      // 20
};

/* A memo reference in the record buffer: value type, then block number. */
struct HostMemoRef {
    uint16_t type;
    int32_t block;
};

/* One index or tag as FetchDataFileIndexInfo describes it. */
struct HostIndexEntryRecord {
    uint16_t zero0;            // 0
    uint16_t key_field_count;  // 2
    uint16_t *key_fields;      // 4
    char *expression;          // 8
    uint16_t key_length;       // 12
    uint16_t index_kind;       // 14
    uint16_t no_file_name;     // 16
    uint16_t no_tag_name;      // 18
    char *file_name;           // 20
    char *tag_name;            // 24
    uint16_t ascending;        // 28
    uint16_t one30;            // 30
};

/* The index description; the host's choice goes back in chosen. */
struct HostIndexRecord {
    uint16_t count;                 // 0
    HostIndexEntryRecord *entries;  // 2
    uint16_t chosen;                // 6
    uint8_t rest[512];
};

/* A range request on one key field, and its pair of bound values (host
 * value formats; a null address is an absent bound). */
struct RangeValues {
    const void *low;         // 0
    uint16_t low_included;   // 4
    const void *high;        // 6
    uint16_t high_included;  // 10
};

struct RangeRequest {
    uint8_t host0[8];
    uint16_t has_condition;  // 8
    uint16_t kind;           // 10: 1 = between two values
    RangeValues *values;     // 12
};

#pragma pack(pop)

static_assert(sizeof(void *) == 4, "the host records hold 32-bit addresses");
static_assert(sizeof(HostFieldRecord) == 32 && offsetof(HostFieldRecord, xbase_type) == 16 &&
                  offsetof(HostFieldRecord, read_mark) == 24 && offsetof(HostFieldRecord, link_offset) == 30,
              "HostFieldRecord layout");
static_assert(sizeof(HostFileRecord) == 22 && offsetof(HostFileRecord, fields) == 10 &&
                  offsetof(HostFileRecord, read_count) == 16 && offsetof(HostFileRecord, link_count) == 20,
              "HostFileRecord layout");
static_assert(sizeof(HostMemoRef) == 6, "memo reference layout");
static_assert(sizeof(HostIndexEntryRecord) == 32 && offsetof(HostIndexEntryRecord, index_kind) == 14 &&
                  offsetof(HostIndexEntryRecord, file_name) == 20 &&
                  offsetof(HostIndexEntryRecord, ascending) == 28,
              "HostIndexEntryRecord layout");
static_assert(sizeof(RangeValues) == 12 && offsetof(RangeValues, high) == 6 &&
                  offsetof(RangeValues, high_included) == 10 && sizeof(RangeRequest) == 16 &&
                  offsetof(RangeRequest, values) == 12,
              "range request layout");
static_assert(offsetof(HostIndexRecord, entries) == 2 && offsetof(HostIndexRecord, chosen) == 6 &&
                  sizeof(HostIndexRecord) == 520,
              "HostIndexRecord layout");

enum HostType : uint16_t {
    kHostInteger = 4,
    kHostDouble = 6,
    kHostBoolean = 8,
    kHostDate = 9,
    kHostText = 11,
    kHostTextMemo = 13,
    kHostBinaryMemo = 14,
};

#endif
