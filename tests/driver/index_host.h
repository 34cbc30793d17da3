/* A test host that reads tables through their indexes with the driver's
 * exports, in the order a report engine calls them: open, describe the
 * fields and indexes, open again with the chosen index, prepare a read with
 * range requests or lookups, read. Records come back as text per field. */
#ifndef XB_TEST_INDEX_HOST_H
#define XB_TEST_INDEX_HOST_H

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "context.h"
#include "driver.h"
#include "support.h"

namespace xbtest {

/* One record as the host received it: every field as text (numbers in
 * decimal, dates as day numbers, logicals 0 or 1, null values as "-", empty texts as ""). */
typedef std::vector<std::string> HostRow;

typedef std::vector<uint8_t> HostValue;

inline HostValue HostText(const std::string &text) {
    HostValue v(text.begin(), text.end());
    v.push_back(0);
    return v;
}
inline HostValue HostInt(int32_t value) {
    HostValue v(4);
    memcpy(v.data(), &value, 4);
    return v;
}
inline HostValue HostDouble(double value) {  // the host's scale: value times 100
    HostValue v(8);
    double scaled = value * 100.0;
    memcpy(v.data(), &scaled, 8);
    return v;
}
inline HostValue HostBool(bool value) {
    HostValue v(2);
    int16_t w = value ? 1 : 0;
    memcpy(v.data(), &w, 2);
    return v;
}
inline HostValue LookupDouble(double value) {  // lookups pass plain doubles
    HostValue v(8);
    memcpy(v.data(), &value, 8);
    return v;
}

/* One range request for the k-th key field; empty values: no bound. */
struct HostRange {
    HostValue low, high;
    bool low_included = true, high_included = true;
};

class IndexHost {
public:
    explicit IndexHost(DriverHost &host) : host_(host) {}
    char msg[kHostMessageSize] = {};

    DataFileContext *OpenFound(const std::string &table, uint32_t *result = nullptr) {
        uint16_t recognized = 0;
        DataFileContext *ctx = nullptr;
        uint32_t r = host_.Call("OpenDataFileIfRecognizedVer113", table.c_str(), (uint16_t)1, &recognized, &ctx,
                                kNone, kNone, kNone, kNone, kNone, kNone, kNone, msg);
        if (result) *result = r;
        else
            EXPECT_EQ(0u, r) << msg;
        return ctx;
    }
    DataFileContext *OpenNamed(const std::string &table, const std::string &index, uint16_t *recognized,
                               uint32_t *result = nullptr) {
        DataFileContext *ctx = nullptr;
        uint32_t r = host_.Call("OpenDataAndIndexFileIfRecogV113", table.c_str(), index.c_str(), recognized, &ctx,
                                kNone, kNone, kNone, kNone, kNone, kNone, msg);
        if (result) *result = r;
        else
            EXPECT_EQ(0u, r) << msg;
        return ctx;
    }
    DataFileContext *OpenChosen(const std::string &table, HostIndexInfo *info, int entry, uint32_t *result) {
        DataFileContext *ctx = nullptr;
        info->chosen = (uint16_t)entry;
        *result = host_.Call("OpenDataFileAndIndexChoiceVer113", table.c_str(), kNone, (const HostIndexInfo *)info,
                             &ctx, kNone, kNone, kNone, kNone, kNone, msg);
        return ctx;
    }
    void Close(DataFileContext *ctx) {
        if (ctx) {
            EXPECT_EQ(0u, host_.Call("CloseDataFile", &ctx, msg)) << msg;
        }
    }
    HostFileInfo *Fields(DataFileContext *ctx) {
        HostFileInfo *info = nullptr;
        EXPECT_EQ(0u, host_.Call("FetchDataFileInfo", ctx, kNone, &info, msg)) << msg;
        return info;
    }
    HostIndexInfo *Indexes(DataFileContext *ctx, HostFileInfo *fields, uint32_t *result = nullptr) {
        HostIndexInfo *info = nullptr;
        uint32_t r = host_.Call("FetchDataFileIndexInfo", ctx, fields, &info, msg);
        if (result) *result = r;
        else
            EXPECT_EQ(0u, r) << msg;
        return info;
    }
    void FreeFields(HostFileInfo *info) { host_.Call("FreeDataFileInfo", &info, msg); }
    void FreeIndexes(HostIndexInfo *info) { EXPECT_EQ(0u, host_.Call("FreeDataFileIndexInfo", &info, msg)); }

    /* The entry whose tag name, or else file name, is name; -1 when none. */
    static int EntryNamed(const HostIndexInfo *info, const std::string &name) {
        for (int i = 0; info && i < info->count; ++i) {
            const HostIndexEntry &e = info->entries[i];
            if (e.tag_name && strcasecmp_(e.tag_name, name)) return i;
            if (!e.tag_name && e.file_name && strcasecmp_(e.file_name, name)) return i;
        }
        return -1;
    }

    /* Opens the table with the named index file and, through its
     * description, again with the chosen entry: the host's way to an index. */
    DataFileContext *OpenThrough(const std::string &table, const std::string &index, const std::string &entry,
                                 HostFileInfo **fields, HostIndexInfo **indexes, uint32_t *first_result = nullptr) {
        uint16_t recognized = 0;
        DataFileContext *first = OpenNamed(table, index, &recognized, first_result);
        EXPECT_EQ(1, recognized) << index;
        if (!first) return nullptr;
        *fields = Fields(first);
        *indexes = Indexes(first, *fields);
        Close(first);
        int n = EntryNamed(*indexes, entry);
        EXPECT_GE(n, 0) << entry;
        if (n < 0) return nullptr;
        uint32_t result = 9;
        DataFileContext *ctx = OpenChosen(table, *indexes, n, &result);
        EXPECT_EQ(0u, result) << msg;
        return ctx;
    }

    /* Prepares a read of every field (memo fields left out) and reads every
     * record delivered. */
    uint32_t ReadAll(DataFileContext *ctx, HostFileInfo *fields, const HostIndexInfo *index,
                     const std::vector<HostRange> &ranges, std::vector<HostRow> *rows,
                     uint16_t *range_used = nullptr) {
        MarkAll(fields);
        std::vector<HostValuePair> pairs(ranges.size());
        std::vector<HostRangeRequest> requests(ranges.size());
        std::vector<void *> addresses;
        for (size_t i = 0; i < ranges.size(); ++i) {
            HostValuePair &p = pairs[i];
            p.low = ranges[i].low.empty() ? nullptr : (void *)ranges[i].low.data();
            p.high = ranges[i].high.empty() ? nullptr : (void *)ranges[i].high.data();
            p.low_included = ranges[i].low_included;
            p.high_included = ranges[i].high_included;
            HostRangeRequest &q = requests[i];
            memset(&q, 0, sizeof q);
            q.has_condition = 1;
            q.condition_kind = kRangeBetween;
            q.values = &p;
            addresses.push_back(&q);
        }
        uint16_t used = 9;
        uint32_t r = host_.Call("InitDataFileForReadingVer17", ctx, fields, index,
                                (void *const *)(addresses.empty() ? nullptr : addresses.data()),
                                (uint16_t)ranges.size(), &used, msg);
        if (range_used) *range_used = used;
        if (r != 0) return r;
        for (int guard = 0; guard < 100000; ++guard) {
            uint8_t record[4096];
            uint16_t nulls[64] = {};
            uint16_t got = 9;
            int32_t skipped = 0;
            r = host_.Call("ReadNextRecurringRecordVer15", ctx, record, nulls, (uint8_t *)nullptr,
                           (uint16_t *)nullptr, &got, &skipped, msg);
            if (r != 0 || got == 0) break;
            rows->push_back(Row(fields, record, nulls));
        }
        host_.Call("TermDataFileForReading", ctx, msg);
        return r;
    }

    uint32_t PrepareLookups(DataFileContext *ctx, HostFileInfo *fields, uint16_t trim) {
        MarkAll(fields);
        uint16_t request[2] = {1, 0};
        uint16_t description[2] = {0, trim};
        return host_.Call("InitDataFileAndIndexForReadV115", ctx, fields, (const void *)request,
                          (const void *)description, msg);
    }

    /* A lookup's first call and then later calls until no record comes. */
    uint32_t Lookup(DataFileContext *ctx, HostFileInfo *fields, HostValue value, char type,
                    std::vector<HostRow> *rows) {
        for (int call = 0; call < 1000; ++call) {
            uint8_t record[4096];
            uint16_t nulls[64] = {};
            uint16_t got = 9;
            uint32_t r = host_.Call("LookupMatchingRecurringRecVer15", ctx, (char *)value.data(), kNone,
                                    (uint16_t)type, (uint16_t)(call == 0 ? 1 : 0), record, nulls,
                                    (uint8_t *)nullptr, (uint16_t *)nullptr, &got, msg);
            if (r != 0 || got == 0) return r;
            rows->push_back(Row(fields, record, nulls));
        }
        ADD_FAILURE() << "lookup does not end";
        return 0;
    }

    /* The first field of the records read through an index entry (a tag,
     * or the file) with the given ranges. */
    std::vector<std::string> FirstFieldsRead(const std::string &table, const std::string &index,
                                             const std::string &entry, const std::vector<HostRange> &ranges,
                                             uint16_t *used = nullptr) {
        HostFileInfo *fields = nullptr;
        HostIndexInfo *indexes = nullptr;
        DataFileContext *ctx = OpenThrough(table, index, entry, &fields, &indexes);
        std::vector<std::string> firsts;
        if (!ctx) return firsts;
        std::vector<HostRow> rows;
        EXPECT_EQ(0u, ReadAll(ctx, fields, indexes, ranges, &rows, used)) << msg;
        for (const HostRow &r : rows) firsts.push_back(r[0]);
        Close(ctx);
        FreeIndexes(indexes);
        FreeFields(fields);
        return firsts;
    }

    /* The first field of the records a lookup of value finds through an
     * index entry. */
    std::vector<std::string> FirstFieldsFound(const std::string &table, const std::string &index,
                                              const std::string &entry, const HostValue &value, char type) {
        HostFileInfo *fields = nullptr;
        HostIndexInfo *indexes = nullptr;
        DataFileContext *ctx = OpenThrough(table, index, entry, &fields, &indexes);
        std::vector<std::string> firsts;
        if (!ctx) return firsts;
        EXPECT_EQ(0u, PrepareLookups(ctx, fields, 0)) << msg;
        std::vector<HostRow> rows;
        EXPECT_EQ(0u, Lookup(ctx, fields, value, type, &rows)) << msg;
        host_.Call("TermDataFileForReading", ctx, msg);
        for (const HostRow &r : rows) firsts.push_back(r[0]);
        Close(ctx);
        FreeIndexes(indexes);
        FreeFields(fields);
        return firsts;
    }

private:
    static constexpr void *kNone = nullptr;
    static bool strcasecmp_(const char *a, const std::string &b) {
        if (strlen(a) != b.size()) return false;
        for (size_t i = 0; i < b.size(); ++i)
            if (toupper((unsigned char)a[i]) != toupper((unsigned char)b[i])) return false;
        return true;
    }
    static void MarkAll(HostFileInfo *fields) {
        uint16_t position = 0, n = 0;
        for (uint16_t i = 0; i < fields->field_count; ++i) {
            HostFieldInfo &f = fields->fields[i];
            const bool memo = f.host_type == kHostTextMemo || f.host_type == kHostBinaryMemo;
            f.read_mark = memo ? 0 : 1;
            f.link_mark = 0;
            if (memo) continue;
            f.host_position = position;
            position = (uint16_t)(position + f.host_length);
            ++n;
        }
        fields->read_count = n;
        fields->link_count = 0;
    }
    static HostRow Row(const HostFileInfo *fields, const uint8_t *record, const uint16_t *nulls) {
        HostRow row;
        uint16_t k = 0;
        for (uint16_t i = 0; i < fields->field_count; ++i) {
            const HostFieldInfo &f = fields->fields[i];
            if (!f.read_mark) {
                row.push_back("");
                continue;
            }
            const uint8_t *v = record + f.host_position;
            char text[64] = "";
            if (nulls[k++]) {
                row.push_back(f.host_type == kHostText ? "" : "-");
                continue;
            }
            switch (f.host_type) {
            case kHostText: row.push_back(std::string((const char *)v)); continue;
            case kHostInteger: {
                int32_t x;
                memcpy(&x, v, 4);
                snprintf(text, sizeof text, "%d", x);
                break;
            }
            case kHostDate: {
                int32_t x;
                memcpy(&x, v, 4);
                snprintf(text, sizeof text, "%d", x);
                break;
            }
            case kHostBoolean: {
                int16_t x;
                memcpy(&x, v, 2);
                snprintf(text, sizeof text, "%d", x);
                break;
            }
            default: {
                double x;
                memcpy(&x, v, 8);
                snprintf(text, sizeof text, "%.2f", x / 100.0);
                break;
            }
            }
            row.push_back(text);
        }
        return row;
    }
    DriverHost &host_;
};

}  // namespace xbtest

#endif
