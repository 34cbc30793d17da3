/* Tables through the driver's exports, as the host calls them: which files
 * are recognized, the context with its options, field descriptions, the
 * prepared read with its lists and record limit, and records delivered in
 * record-number order with every value in the host's format. */
#include "steps.h"
#include "dbf.h"
#include "dbf_writer.h"
#include "driver.h"
#include "engine.h"
#include "exports.h"
#include "mdx_writer.h"
#include "memo_writer.h"
#include "support.h"
#include "syscalls.h"

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

using namespace xbtest;

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);

namespace {

void *const kNone = nullptr;

class TableExports : public ::testing::Test {
protected:
    DriverHost host;
    char msg[kHostMessageSize];
    ScratchDir dir;
    std::string path = dir.File("ORDERS.DBF");

    void SetUp() override {
        ASSERT_TRUE(host.loaded()) << DriverHost::DefaultPath();
        memset(msg, 0, sizeof msg);
        ASSERT_EQ(0u, host.Call("OpenSession", msg));
    }
    void TearDown() override { host.Call("TermSession", kNone); }

    uint32_t Open(const std::string &p, uint16_t *recognized, DataFileContext **ctx, uint16_t find_index = 0) {
        return host.Call("OpenDataFileIfRecognizedVer113", p.c_str(), find_index, recognized, ctx, kNone, kNone,
                         kNone, kNone, kNone, kNone, kNone, msg);
    }
    DataFileContext *OpenOk(const std::string &p) {
        uint16_t recognized = 0;
        DataFileContext *ctx = nullptr;
        EXPECT_EQ(0u, Open(p, &recognized, &ctx)) << msg;
        EXPECT_EQ(1, recognized);
        return ctx;
    }
    void Close(DataFileContext *ctx) {
        EXPECT_EQ(0u, host.Call("CloseDataFile", &ctx, msg)) << msg;
        EXPECT_EQ(nullptr, ctx);
    }
    HostFileInfo *Describe(DataFileContext *ctx) {
        HostFileInfo *info = nullptr;
        EXPECT_EQ(0u, host.Call("FetchDataFileInfo", ctx, kNone, &info, msg)) << msg;
        return info;
    }
    void Free(HostFileInfo *info) { EXPECT_EQ(0u, host.Call("FreeDataFileInfo", &info, msg)); }
    /* Marks fields for reading at the given host positions (-1: not read). */
    static void MarkReads(HostFileInfo *info, const std::vector<int> &positions) {
        uint16_t n = 0;
        for (size_t i = 0; i < positions.size(); ++i) {
            if (positions[i] < 0) continue;
            info->fields[i].read_mark = 1;
            info->fields[i].host_position = (uint16_t)positions[i];
            ++n;
        }
        info->read_count = n;
    }
    uint32_t Prepare(DataFileContext *ctx, HostFileInfo *info) {
        uint16_t used = 9;
        uint32_t r = host.Call("InitDataFileForReadingVer17", ctx, info, (const HostIndexInfo *)nullptr,
                               (void *const *)nullptr, (uint16_t)0, &used, msg);
        if (r == 0) {
            EXPECT_EQ(0, used);
        }
        return r;
    }
    struct Got {
        uint32_t result;
        uint16_t got;
        int32_t skipped;
    };
    Got Next(DataFileContext *ctx, uint8_t *record, uint16_t *nulls, uint8_t *link = nullptr,
             uint16_t *link_nulls = nullptr) {
        Got g = {0, 9, -9};
        g.result = host.Call("ReadNextRecurringRecordVer15", ctx, record, nulls, link, link_nulls, &g.got,
                             &g.skipped, msg);
        return g;
    }
};

int32_t I32(const uint8_t *p) {
    int32_t v;
    memcpy(&v, p, 4);
    return v;
}
int16_t I16(const uint8_t *p) {
    int16_t v;
    memcpy(&v, p, 2);
    return v;
}
double F64(const uint8_t *p) {
    double v;
    memcpy(&v, p, 8);
    return v;
}

DbfWriter FiveOrders() {
    DbfWriter w;
    w.Field("ORDNO", 'N', 5).Field("CUST", 'C', 8);
    w.Record({"1", "ALPHA"}).Record({"2", "BETA"}).Record({"3", "GAMMA"}, true).Record({"4", "DELTA"});
    w.Record({"5", "EPSILON"});
    return w;
}

}  // namespace

TEST_F(TableExports, OpenBuildsTheContextAndCloseTakesItDown) {
    FiveOrders().Write(path);
    uint16_t recognized = 0;
    DataFileContext *ctx = (DataFileContext *)(uintptr_t)0x000C;  // options 4 and 8
    ASSERT_EQ(0u, Open(path, &recognized, &ctx)) << msg;
    EXPECT_EQ(1, recognized);
    ASSERT_NE(nullptr, ctx);
    ASSERT_GT((uintptr_t)ctx, 0xFFFFu);
    EXPECT_EQ(0, ctx->table);
    EXPECT_EQ(0u, ctx->index_kind);
    EXPECT_EQ(0, ctx->index_handle);
    EXPECT_EQ(0u, ctx->memo_kind);
    EXPECT_EQ(0, ctx->memo_handle);
    EXPECT_EQ(1, ctx->no_index_name);
    EXPECT_EQ(nullptr, ctx->index_name);
    EXPECT_EQ(0, ctx->tag_open);
    EXPECT_EQ(nullptr, ctx->read_state);
    EXPECT_EQ(1, ctx->option_text_oem);
    EXPECT_EQ(1, ctx->option_memo_oem);
    ASSERT_NE(nullptr, ctx->path);
    EXPECT_EQ(path, ctx->path);
    Close(ctx);

    ctx = (DataFileContext *)(uintptr_t)0x0004;
    ASSERT_EQ(0u, Open(path, &recognized, &ctx, 1));  // no index to be found: read without one
    EXPECT_EQ(1, ctx->option_text_oem);
    EXPECT_EQ(0, ctx->option_memo_oem);
    EXPECT_EQ(0u, ctx->index_kind);
    Close(ctx);
    EXPECT_EQ(1u, host.Call("CloseDataFile", (DataFileContext **)nullptr, msg));
    EXPECT_STREQ("xBase error: Parameter address NULL.", msg);
}

TEST_F(TableExports, FilesThatAreNoTableAreNotRecognized) {
    struct Case {
        const char *what;
        void (*damage)(DbfWriter &);
        uint32_t result;
        uint16_t recognized;
        const char *message;
    } cases[] = {
        {"version 0x04", [](DbfWriter &w) { w.version = 0x04; }, 0, 0, ""},
        {"header length 99 without terminator",
         [](DbfWriter &w) {
             w.header_length = 99;
             w.terminator = DbfTerminator::kNone;
         },
         0, 0, ""},
        {"header length 40", [](DbfWriter &w) { w.header_length = 40; }, 0, 0, ""},
        {"month 13", [](DbfWriter &w) { w.month = 13; }, 0, 0, ""},
        {"field type 0x10", [](DbfWriter &w) { w.fields[0].type = 0x10; }, 0, 0, ""},
        {"record length off", [](DbfWriter &w) { w.record_length = 15; }, 1, 0,
         "xBase error: Invalid record length."},
        {"negative C length",
         [](DbfWriter &w) {
             w.fields[1].byte17 = 0x90;
             // The two-byte length is the one that fills the record.
             w.record_length = 1 + 5 + 8 + 0x9000;
         },
         1, 0, "xBase error: Bad field length."},
        {"encrypted", [](DbfWriter &w) { w.encryption = 1; }, 4, 0, ""},
    };
    for (const Case &c : cases) {
        DbfWriter w = FiveOrders();
        c.damage(w);
        w.Write(path);
        uint16_t recognized = 7;
        DataFileContext *ctx = (DataFileContext *)(uintptr_t)0x5A5A;
        msg[0] = '\0';
        EXPECT_EQ(c.result, Open(path, &recognized, &ctx)) << c.what;
        // Formats that fail the checks come back unrecognized; the others
        // name their fault. No context is built either way.
        EXPECT_EQ(c.recognized, recognized) << c.what;
        EXPECT_STREQ(c.message, msg) << c.what;
        EXPECT_EQ((DataFileContext *)(uintptr_t)0x5A5A, ctx) << c.what;
    }

    uint16_t recognized = 7;
    DataFileContext *ctx = nullptr;
    EXPECT_EQ(0u, Open(dir.File("MISSING.DBF"), &recognized, &ctx));
    EXPECT_EQ(0, recognized);
    Bytes tiny = {0x03, 124, 1, 1};
    WriteBytes(path, tiny);  // shorter than a header
    EXPECT_EQ(0u, Open(path, &recognized, &ctx));
    EXPECT_EQ(0, recognized);
    // Longer than 260 characters: not looked at.
    std::string long_path = dir.path() + "/" + std::string(300, 'X') + ".DBF";
    EXPECT_EQ(0u, Open(long_path.substr(0, 261), &recognized, &ctx));
    EXPECT_EQ(0, recognized);
    EXPECT_EQ(nullptr, ctx);
    // The status was reset: the next open succeeds with a clean message.
    FiveOrders().Write(path);
    Close(OpenOk(path));
}

TEST_F(TableExports, NamedIndexThatCannotBeOpenedLeavesTheTableUnrecognized) {
    FiveOrders().Write(path);
    uint16_t recognized = 9;
    DataFileContext *ctx = nullptr;
    std::string index = dir.File("ORDERS.NDX");
    EXPECT_EQ(0u, host.Call("OpenDataAndIndexFileIfRecogV113", path.c_str(), index.c_str(), &recognized, &ctx,
                            kNone, kNone, kNone, kNone, kNone, kNone, msg));
    EXPECT_EQ(0, recognized);
    // Every handle is free again: 250 more tables open.
    std::vector<DataFileContext *> open;
    for (int i = 0; i < 250; ++i) open.push_back(OpenOk(path));
    EXPECT_NE(nullptr, open.back());
    for (DataFileContext *c : open) Close(c);
}

/* A table whose file ends before the records its header counts (cut
 * short at a record's end or inside one) opens with the warning of a file
 * of the wrong length, its context open and its records there readable;
 * files as writers leave them, longer than the records, open without a
 * word. */
TEST_F(TableExports, ATableCutShortOpensWithAWarning) {
    FiveOrders().Write(path);
    const Bytes whole = ReadBytes(path);  // 97 header bytes, 5 records of 14
    ASSERT_EQ(97u + 5 * 14, whole.size());
    struct Case {
        const char *what;
        size_t size;
        bool warned;
        std::vector<int32_t> orders;
    } cases[] = {
        {"the records alone", whole.size(), false, {1, 2, 4, 5}},
        {"an end byte", whole.size() + 1, false, {1, 2, 4, 5}},
        {"a record more", whole.size() + 14, false, {1, 2, 4, 5}},
        {"two records gone", whole.size() - 2 * 14, true, {1, 2}},
        {"half a record gone", whole.size() - 7, true, {1, 2, 4}},
        {"every record gone", 97, true, {}},
    };
    for (const Case &c : cases) {
        Bytes b = whole;
        b.resize(c.size, 0x1A);
        WriteBytes(path, b);
        uint16_t recognized = 0;
        DataFileContext *ctx = nullptr;
        memset(msg, 0, sizeof msg);
        EXPECT_EQ(c.warned ? 1u : 0u, Open(path, &recognized, &ctx)) << c.what << ": " << msg;
        EXPECT_STREQ(c.warned ? "xBase warning: File length is incorrect." : "", msg) << c.what;
        EXPECT_EQ(1, recognized) << c.what;
        ASSERT_NE(nullptr, ctx) << c.what;
        HostFileInfo *info = Describe(ctx);
        MarkReads(info, {0, -1});
        ASSERT_EQ(0u, Prepare(ctx, info)) << c.what;
        std::vector<int32_t> orders;
        for (int guard = 0; guard < 10; ++guard) {
            uint8_t rec[16];
            uint16_t nulls[2] = {};
            Got g = Next(ctx, rec, nulls);
            EXPECT_EQ(0u, g.result) << c.what << ": " << msg;
            if (g.result != 0 || g.got == 0) break;
            orders.push_back(I32(rec));
        }
        EXPECT_EQ(c.orders, orders) << c.what;
        host.Call("TermDataFileForReading", ctx, msg);
        Free(info);
        Close(ctx);
    }
}

TEST_F(TableExports, DescribesFieldsWithHostTypesAndPositions) {
    DbfWriter w;
    w.Field("NAME", 'C', 20).Field("AMOUNT", 'N', 10, 2).Field("QTY", 'N', 5).Field("BIG", 'N', 12);
    w.Field("HIRED", 'D', 8).Field("ACTIVE", 'L', 1).Field("NOTES", 'M', 10);
    w.Field("N9", 'N', 9).Field("N10", 'N', 10).Field("F3", 'F', 3, 1).Field("BLOB", 'B', 10);
    w.Field("PIC", 'G', 10)
        .Field(
            "\x8E"
            "RGER",
            'C', 2);
    w.version = 0x83;
    w.Write(path);
    WriteBytes(dir.File("ORDERS.DBT"), Dbt3Writer().Build());
    DataFileContext *ctx = OpenOk(path);
    HostFileInfo *info = Describe(ctx);
    ASSERT_NE(nullptr, info);
    EXPECT_EQ(1, info->one);
    EXPECT_EQ(0u, info->zero2);
    EXPECT_EQ(0, info->zero6);
    ASSERT_EQ(13, info->field_count);
    struct Want {
        const char *name;
        char type;
        uint16_t host_type, host_length, value_size, position, decimals;
    } want[] = {
        {"NAME", 'C', 11, 21, 20, 0, 0},     {"AMOUNT", 'N', 6, 8, 10, 20, 2}, {"QTY", 'N', 4, 4, 8, 30, 0},
        {"BIG", 'N', 6, 8, 12, 38, 0},       {"HIRED", 'D', 9, 4, 8, 50, 0},   {"ACTIVE", 'L', 8, 2, 1, 58, 0},
        {"NOTES", 'M', 13, 6, 6, 59, 0},     {"N9", 'N', 4, 4, 9, 65, 0},      {"N10", 'N', 6, 8, 10, 74, 0},
        {"F3", 'F', 6, 8, 8, 84, 1},         {"BLOB", 'B', 14, 6, 6, 92, 0},   {"PIC", 'G', 11, 1, 10, 98, 0},
        {"\xC4RGER", 'C', 11, 3, 2, 108, 0},
    };
    for (int i = 0; i < 13; ++i) {
        const HostFieldInfo &f = info->fields[i];
        EXPECT_STREQ(want[i].name, f.name) << i;
        EXPECT_EQ((uint16_t)want[i].type, f.xbase_type) << want[i].name;
        EXPECT_EQ(want[i].host_type, f.host_type) << want[i].name;
        EXPECT_EQ(want[i].host_length, f.host_length) << want[i].name;
        EXPECT_EQ(want[i].value_size, f.value_size) << want[i].name;
        EXPECT_EQ(want[i].position, f.position) << want[i].name;
        EXPECT_EQ(want[i].decimals, f.decimals) << want[i].name;
        EXPECT_EQ(0u, f.zero8);
        EXPECT_EQ(0, f.zero12);
        EXPECT_EQ(1, f.one14);
    }
    Free(info);
    Close(ctx);
}

TEST_F(TableExports, ReadsRecordsInOrderSkippingDeletedOnes) {
    FiveOrders().Write(path);
    DataFileContext *ctx = OpenOk(path);
    int32_t count = 0;
    EXPECT_EQ(0u, host.Call("NRecurringRecordsToRead", ctx, &count, msg));
    EXPECT_EQ(5, count);
    HostFileInfo *info = Describe(ctx);
    MarkReads(info, {0, 4});
    ASSERT_EQ(0u, Prepare(ctx, info));
    struct Want {
        int32_t ordno;
        const char *cust;
        int32_t skipped;
    } want[] = {{1, "ALPHA", 0}, {2, "BETA", 0}, {4, "DELTA", 1}, {5, "EPSILON", 0}};
    for (const Want &x : want) {
        uint8_t rec[16];
        memset(rec, 0x55, sizeof rec);
        uint16_t nulls[2] = {7, 7};
        Got g = Next(ctx, rec, nulls);
        ASSERT_EQ(0u, g.result) << msg;
        EXPECT_EQ(1, g.got);
        EXPECT_EQ(x.skipped, g.skipped);
        EXPECT_EQ(x.ordno, I32(rec));
        EXPECT_STREQ(x.cust, (const char *)rec + 4);
        EXPECT_EQ(7, nulls[0]);  // fields with a value keep the host's flag
    }
    uint8_t rec[16];
    uint16_t nulls[2];
    Got g = Next(ctx, rec, nulls);
    EXPECT_EQ(0u, g.result);
    EXPECT_EQ(0, g.got);
    g = Next(ctx, rec, nulls);
    EXPECT_EQ(0, g.got);
    EXPECT_EQ(0u, host.Call("TermDataFileForReading", ctx, msg));
    Free(info);
    Close(ctx);
}

TEST_F(TableExports, ValuesReachTheHostInItsFormats) {
    DbfWriter w;
    w.Field("AMT", 'N', 6, 2).Field("QTY", 'N', 5).Field("DAY", 'D', 8).Field("NAME", 'C', 5);
    w.Field("OK", 'L', 1).Field("NEG", 'N', 5, 1);
    w.Record({"123.45", "-39", "20000101", "ABC", "T", "-3.9"});
    w.Record({"", "", "", "", "", ""});
    w.Record({"0.01", "99999", "15821015",
              "\x81"
              "ber",
              "n", "1e99"});
    w.Record({"", "12", "15821004", " X", "?", ""});
    w.Record({"", "", "20010229", "", "y", ""});
    w.Record({"", "", "2000", "", "", ""});
    w.Write(path);
    DataFileContext *ctx = OpenOk(path);
    HostFileInfo *info = Describe(ctx);
    // AMT double at 0, QTY integer at 8, DAY at 12, NAME at 16 (6 bytes),
    // OK at 22, NEG double at 24.
    MarkReads(info, {0, 8, 12, 16, 22, 24});
    ASSERT_EQ(0u, Prepare(ctx, info));
    struct Want {
        double amt;
        int32_t qty, day;
        const char *name;
        int16_t ok;
        double neg;
        uint16_t nulls[6];
    } want[] = {
        {12345.0, -39, 2451544, "ABC", 1, -390.0, {0, 0, 0, 0, 0, 0}},
        {0.0, 0, -1, "", 0, 0.0, {1, 1, 1, 1, 1, 1}},
        {1.0,
         99999,
         2299160,
         "\xFC"
         "ber",
         0,
         1e101,
         {0, 0, 0, 0, 0, 0}},
        {0.0, 12, 2299159, " X", 0, 0.0, {1, 0, 0, 0, 1, 1}},
        {0.0, 0, -1, "", 1, 0.0, {1, 1, 1, 1, 0, 1}},
        {0.0, 0, -1, "", 0, 0.0, {1, 1, 1, 1, 1, 1}},
    };
    int n = 0;
    for (const Want &x : want) {
        ++n;
        uint8_t rec[32];
        memset(rec, 0x55, sizeof rec);
        uint16_t nulls[6] = {};
        Got g = Next(ctx, rec, nulls);
        ASSERT_EQ(0u, g.result) << n << msg;
        ASSERT_EQ(1, g.got) << n;
        EXPECT_DOUBLE_EQ(x.amt, F64(rec)) << n;
        EXPECT_EQ(x.qty, I32(rec + 8)) << n;
        EXPECT_EQ(x.day, I32(rec + 12)) << n;
        EXPECT_STREQ(x.name, (const char *)rec + 16) << n;
        EXPECT_EQ(0, rec[16 + 5]) << n;  // the terminator after the field's 5 characters
        EXPECT_EQ(x.ok, I16(rec + 22)) << n;
        EXPECT_DOUBLE_EQ(x.neg, F64(rec + 24)) << n;
        for (int i = 0; i < 6; ++i) EXPECT_EQ(x.nulls[i], nulls[i]) << n << " field " << i;
    }
    uint8_t end[32];
    uint16_t end_nulls[6];
    EXPECT_EQ(0, Next(ctx, end, end_nulls).got);
    host.Call("TermDataFileForReading", ctx, msg);
    Free(info);
    Close(ctx);

    // With option 4 text stays in the OEM character set.
    DataFileContext *oem = (DataFileContext *)(uintptr_t)0x0004;
    uint16_t recognized = 0;
    ASSERT_EQ(0u, Open(path, &recognized, &oem));
    info = Describe(oem);
    MarkReads(info, {-1, -1, -1, 0});
    ASSERT_EQ(0u, Prepare(oem, info));
    uint8_t rec[8];
    uint16_t nulls[1];
    Next(oem, rec, nulls);
    Next(oem, rec, nulls);
    ASSERT_EQ(1, Next(oem, rec, nulls).got);
    EXPECT_STREQ(
        "\x81"
        "ber",
        (const char *)rec);
    host.Call("TermDataFileForReading", oem, msg);
    Free(info);
    Close(oem);
}

TEST_F(TableExports, IntegerFieldsTruncateTowardZeroAndGiveTheLowestIntegerOutsideItsRange) {
    // A numeric field without decimals that a 32-bit integer holds by its
    // width, written by other programs with fractions and exponents.
    struct Case {
        const char *text;
        int32_t want;
    } cases[] = {
        {"12.7", 12},
        {"-12.7", -12},
        {"0.99", 0},
        {"-0.9", 0},
        {"-1e-5", 0},
        {"-0", 0},
        {"1E9", 1000000000},
        {"-2.147E9", -2147000000},
        {"2.1474E9", 2147400000},
        {"2.1475E9", INT32_MIN},
        {"3E9", INT32_MIN},
        {"-3E9", INT32_MIN},
        {"-2.15E9", INT32_MIN},
        {"1e300", INT32_MIN},
        {"-1e300", INT32_MIN},
        {"999999999", 999999999},
    };
    DbfWriter w;
    w.Field("QTY", 'N', 9);
    for (const Case &c : cases) w.Record({c.text});
    w.Write(path);
    DataFileContext *ctx = OpenOk(path);
    HostFileInfo *info = Describe(ctx);
    ASSERT_EQ(kHostInteger, info->fields[0].host_type);
    MarkReads(info, {0});
    ASSERT_EQ(0u, Prepare(ctx, info));
    for (const Case &c : cases) {
        uint8_t rec[8];
        uint16_t nulls[1] = {};
        Got g = Next(ctx, rec, nulls);
        ASSERT_EQ(1, g.got) << c.text << msg;
        EXPECT_EQ(c.want, I32(rec)) << c.text;
    }
    host.Call("TermDataFileForReading", ctx, msg);
    Free(info);
    Close(ctx);
}

TEST_F(TableExports, ReadListFollowsTableOrderAndLinkFieldsGetRawValues) {
    DbfWriter w;
    w.Field("A", 'C', 2).Field("B", 'C', 3).Field("C", 'N', 4).Field("D", 'D', 8).Field("E", 'N', 3);
    w.Record({"a", "", "7", "20240229", "5"});
    w.Write(path);
    DataFileContext *ctx = OpenOk(path);
    HostFileInfo *info = Describe(ctx);
    // Fields 2 and 5 are read, E placed before B in the host's record.
    MarkReads(info, {-1, 8, -1, -1, 0});
    info->fields[2].link_mark = 1;
    info->fields[2].link_position = 0;
    info->fields[3].link_mark = 1;
    info->fields[3].link_position = 8;
    info->fields[0].link_mark = 1;
    info->fields[0].link_position = 20;
    info->link_count = 3;
    ASSERT_EQ(0u, Prepare(ctx, info));
    uint8_t rec[16];
    uint16_t nulls[2] = {0, 0};
    uint8_t link[32];
    memset(link, 0x55, sizeof link);
    uint16_t link_nulls[3] = {9, 9, 9};
    Got g = Next(ctx, rec, nulls, link, link_nulls);
    ASSERT_EQ(1, g.got);
    EXPECT_EQ(1, nulls[0]);  // B, the first in table order, is blank
    EXPECT_EQ(0, nulls[1]);
    EXPECT_EQ(5, I32(rec));
    EXPECT_STREQ("", (const char *)rec + 8);
    EXPECT_DOUBLE_EQ(7.0, F64(link));  // the engine's double, not scaled
    EXPECT_STREQ("20240229", (const char *)link + 8);
    EXPECT_STREQ("a ", (const char *)link + 20);  // text as it stands
    EXPECT_EQ(0, link_nulls[0] + link_nulls[1] + link_nulls[2]);
    host.Call("TermDataFileForReading", ctx, msg);
    Free(info);
    Close(ctx);
}

TEST_F(TableExports, FlatReadGivesTheFirstRecordAgain) {
    FiveOrders().Write(path);
    DataFileContext *ctx = OpenOk(path);
    HostFileInfo *info = Describe(ctx);
    MarkReads(info, {0, -1});
    ASSERT_EQ(0u, Prepare(ctx, info));
    for (int i = 0; i < 2; ++i) {
        uint8_t rec[4] = {};
        uint16_t nulls[1], got = 0;
        ASSERT_EQ(0u, host.Call("ReadFlatRecordVer15", ctx, rec, nulls, (uint8_t *)nullptr, (uint16_t *)nullptr,
                                &got, msg));
        EXPECT_EQ(1, got);
        EXPECT_EQ(1, I32(rec));
    }
    uint8_t rec[4] = {};
    uint16_t nulls[1];
    ASSERT_EQ(1, Next(ctx, rec, nulls).got);
    EXPECT_EQ(2, I32(rec));
    host.Call("TermDataFileForReading", ctx, msg);
    Free(info);
    Close(ctx);
}

TEST_F(TableExports, TheRecordLimitComesFromTheProfile) {
    DbfWriter w;
    w.Field("N", 'N', 4);
    for (int i = 1; i <= 30; ++i) w.Record({std::to_string(i)});
    w.Write(path);
    struct ClearLimit {
        ~ClearLimit() { SetProfileValue("qorvel.ini", "Tessivant", "MaxNumOfRecordsToRead", nullptr); }
    } clear_at_end;
    struct Case {
        const char *value;
        int delivered;
    } cases[] = {{"25", 25}, {nullptr, 30}, {"0", 30}, {"1", 1}, {"-4", 30}, {"40", 30}};
    for (const Case &c : cases) {
        SetProfileValue("qorvel.ini", "Tessivant", "MaxNumOfRecordsToRead", c.value);
        DataFileContext *ctx = OpenOk(path);
        HostFileInfo *info = Describe(ctx);
        MarkReads(info, {0});
        ASSERT_EQ(0u, Prepare(ctx, info));
        int delivered = 0;
        uint8_t rec[4];
        uint16_t nulls[1];
        while (Next(ctx, rec, nulls).got == 1 && delivered < 100) ++delivered;
        EXPECT_EQ(c.delivered, delivered) << (c.value ? c.value : "(missing)");
        // A new prepared read starts counting again.
        host.Call("TermDataFileForReading", ctx, msg);
        ASSERT_EQ(0u, Prepare(ctx, info));
        EXPECT_EQ(1, Next(ctx, rec, nulls).got);
        host.Call("TermDataFileForReading", ctx, msg);
        Free(info);
        Close(ctx);
    }
}

TEST_F(TableExports, ATableThatLostFieldsMustBeVerified) {
    FiveOrders().Write(path);
    DataFileContext *ctx = OpenOk(path);
    HostFileInfo *info = Describe(ctx);
    info->field_count = 3;  // described with a field the table no longer has
    EXPECT_EQ(1u, Prepare(ctx, info));
    EXPECT_EQ("xBase warning: File " + path + " needs to be verified.", std::string(msg));
    EXPECT_EQ(nullptr, ctx->read_state);
    info->field_count = 2;
    Free(info);
    Close(ctx);
}

TEST_F(TableExports, CountsAndReadsSeeRecordsAppendedByAnotherProgram) {
    DbfWriter w = FiveOrders();
    w.Write(path);
    DataFileContext *ctx = OpenOk(path);
    HostFileInfo *info = Describe(ctx);
    MarkReads(info, {0, -1});
    ASSERT_EQ(0u, Prepare(ctx, info));
    uint8_t rec[4];
    uint16_t nulls[1];
    for (int i = 0; i < 4; ++i) ASSERT_EQ(1, Next(ctx, rec, nulls).got);
    ASSERT_EQ(0, Next(ctx, rec, nulls).got);
    w.Record({"6", "ZETA"});
    w.Write(path);
    int32_t count = 0;
    EXPECT_EQ(0u, host.Call("NRecurringRecordsToRead", ctx, &count, msg));
    EXPECT_EQ(6, count);
    // The read went past the old end once; the new record is the next one.
    ASSERT_EQ(0u, host.Call("TermDataFileForReading", ctx, msg));
    ASSERT_EQ(0u, Prepare(ctx, info));
    int32_t last = 0;
    while (Next(ctx, rec, nulls).got == 1) last = I32(rec);
    EXPECT_EQ(6, last);
    host.Call("TermDataFileForReading", ctx, msg);
    EXPECT_EQ(1u, host.Call("NRecurringRecordsToRead", ctx, (int32_t *)nullptr, msg));
    Free(info);
    Close(ctx);
}

TEST_F(TableExports, MemoFieldsWithoutAMemoFileCannotBeServed) {
    DbfWriter w;
    w.version = 0x83;
    w.Field("ID", 'N', 3).Field("NOTES", 'M', 10);
    w.Record({"1", "1"});
    w.Write(path);
    // The open names the missing memo file; the context is open all the same.
    uint16_t recognized = 0;
    DataFileContext *ctx = nullptr;
    ASSERT_EQ(1u, Open(path, &recognized, &ctx));
    EXPECT_STREQ("xBase warning: Memo file could not be opened for file ORDERS.DBF.", msg);
    EXPECT_EQ(1, recognized);
    ASSERT_NE(nullptr, ctx);
    EXPECT_EQ(0u, ctx->memo_kind);
    EXPECT_EQ(0, ctx->memo_handle);
    HostFileInfo *info = Describe(ctx);
    MarkReads(info, {0, 4});
    ASSERT_EQ(0u, Prepare(ctx, info));
    uint8_t rec[16];
    uint16_t nulls[2];
    EXPECT_EQ(7u, Next(ctx, rec, nulls).result);
    host.Call("TermDataFileForReading", ctx, msg);
    // Without the memo field the record reads.
    info->fields[1].read_mark = 0;
    info->read_count = 1;
    ASSERT_EQ(0u, Prepare(ctx, info));
    EXPECT_EQ(1, Next(ctx, rec, nulls).got);
    host.Call("TermDataFileForReading", ctx, msg);
    Free(info);
    Close(ctx);
}

/* The driver's own code, called in this program with an engine of its own,
 * where the engine's state can be looked at; message texts come from the
 * loaded library's table. */
class TableInProcess : public ::testing::Test {
protected:
    DriverHost host;
    char msg[kHostMessageSize] = {};
    ScratchDir dir;
    std::string path = dir.File("WIDE.DBF");
    void SetUp() override {
        ASSERT_TRUE(host.loaded());
        DllMain(host.module(), DLL_PROCESS_ATTACH, nullptr);
        ASSERT_EQ(0, EngineInit(255, 256));
        ASSERT_EQ(0, DateSetFormat(kDateDbase));
        DbfWriter w;
        w.Field("TEXT", 'C', 99);  // record length 100
        w.Record({"x"});
        w.Write(path);
    }
    void TearDown() override {
        g_file_syscalls = FileSyscallsDefault();
        EngineShutdown();
        DllMain(nullptr, DLL_PROCESS_DETACH, nullptr);
    }
    int32_t PerBlock(DataFileContext *ctx) {
        int32_t n = 0;
        EXPECT_EQ(0, DbfResizeBuffer(ctx->table, &n, 1));
        return n;
    }
};

TEST_F(TableInProcess, ReadBlocksAreSizedByTheOpenExport) {
    uint16_t recognized = 0;
    DataFileContext *ctx = nullptr;
    ASSERT_EQ(0u, OpenDataFileIfRecognizedVer113(path.c_str(), 0, &recognized, &ctx, nullptr, nullptr, nullptr,
                                                 nullptr, nullptr, nullptr, nullptr, msg));
    EXPECT_EQ(327, PerBlock(ctx));
    EXPECT_EQ(0u, CloseDataFile(&ctx, msg));

    NdxContents ndx;
    ndx.expression = "TEXT";
    ndx.entries.push_back({DbaseCharKey("x", 10), 1});
    WriteBytes(dir.File("WIDE.NDX"), BuildNdx(ndx).bytes);
    HostIndexEntry entry = {};
    char index_name[] = "WIDE.NDX";
    entry.index_kind = kIndexNdx;
    entry.file_name = index_name;
    entry.no_tag_name = 1;
    HostIndexInfo choice = {};
    choice.count = 1;
    choice.entries = &entry;
    ASSERT_EQ(0u, OpenDataFileAndIndexChoiceVer113(path.c_str(), nullptr, &choice, &ctx, nullptr, nullptr, nullptr,
                                                   nullptr, nullptr, msg))
        << msg;
    ASSERT_NE(nullptr, ctx);
    EXPECT_EQ(20, PerBlock(ctx));
    EXPECT_EQ(0u, CloseDataFile(&ctx, msg));
    EXPECT_EQ(0, EngineOpenCount());
}

TEST_F(TableInProcess, UnusableIndexChoicesOpenNothing) {
    HostIndexEntry entries[2] = {};
    char name[] = "WIDE.MDX";
    entries[0].index_kind = kIndexMdx;
    entries[0].file_name = name;
    entries[0].no_tag_name = 1;  // an MDX without tag
    entries[1].index_kind = 6;
    entries[1].file_name = name;
    HostIndexInfo choice = {};
    choice.count = 2;
    choice.entries = entries;
    DataFileContext *ctx = nullptr;
    for (uint16_t chosen : {0, 1, 2}) {
        choice.chosen = chosen;
        EXPECT_EQ(7u, OpenDataFileAndIndexChoiceVer113(path.c_str(), nullptr, &choice, &ctx, nullptr, nullptr,
                                                       nullptr, nullptr, nullptr, msg))
            << chosen;
    }
    entries[0].no_tag_name = 0;
    entries[0].no_file_name = 1;
    choice.chosen = 0;
    EXPECT_EQ(7u, OpenDataFileAndIndexChoiceVer113(path.c_str(), nullptr, &choice, &ctx, nullptr, nullptr, nullptr,
                                                   nullptr, nullptr, msg));
    EXPECT_EQ(nullptr, ctx);
    EXPECT_EQ(0, EngineOpenCount());
}

TEST_F(TableInProcess, ATableThatCannotBeClosedKeepsItsContext) {
    uint16_t recognized = 0;
    DataFileContext *ctx = nullptr;
    ASSERT_EQ(0u, OpenDataFileIfRecognizedVer113(path.c_str(), 0, &recognized, &ctx, nullptr, nullptr, nullptr,
                                                 nullptr, nullptr, nullptr, nullptr, msg));
    g_file_syscalls.close_handle = [](HANDLE) WINAPI -> BOOL { return FALSE; };
    EXPECT_EQ(1u, CloseDataFile(&ctx, msg));
    EXPECT_STREQ("xBase error: Invalid handle number.", msg);
    EXPECT_EQ(0, EngineGetStatus());
    ASSERT_NE(nullptr, ctx);
    EXPECT_EQ(1, EngineOpenCount());
    g_file_syscalls = FileSyscallsDefault();
    EXPECT_EQ(0u, CloseDataFile(&ctx, msg));
    EXPECT_EQ(nullptr, ctx);
    EXPECT_EQ(0, EngineOpenCount());
}

TEST(DayNumbers, DatesAndDayNumbers) {
    struct Case {
        int32_t y, m, d, n;
    } cases[] = {
        {2000, 1, 1, 2451544}, {1582, 10, 15, 2299160}, {1582, 10, 4, 2299159},
        {1970, 1, 1, 2440587}, {1900, 3, 1, 2415079},   {1500, 2, 29, 2268991},
        {1, 1, 1, 1721423},    {9999, 12, 31, 5373483}, {2024, 2, 29, 2460369},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.n, DateToDayNumber(c.y, c.m, c.d)) << c.y << "-" << c.m << "-" << c.d;
        int32_t y = 0, m = 0, d = 0;
        DayNumberToDate(DateToDayNumber(c.y, c.m, c.d), &y, &m, &d);
        EXPECT_EQ(c.y, y);
        EXPECT_EQ(c.m, m);
        EXPECT_EQ(c.d, d);
    }
    struct Invalid {
        int32_t y, m, d;
    } invalid[] = {{1900, 2, 29}, {2001, 2, 29}, {2000, 13, 1}, {2000, 0, 1},
                   {2000, 4, 31}, {2000, 1, 0},  {-4714, 1, 1}, {-17776, -176, -176}};
    for (const Invalid &c : invalid) EXPECT_EQ(-1, DateToDayNumber(c.y, c.m, c.d)) << c.y << "-" << c.m;
    // Every day from the year 1 to 9999 goes there and back, one after the
    // other; 5 to 14 October 1582 were skipped.
    int32_t first = DateToDayNumber(1, 1, 1), last = DateToDayNumber(9999, 12, 31);
    int32_t py = 0, pm = 12, pd = 31;
    for (int32_t n = first; n <= last; ++n) {
        int32_t y, m, d;
        DayNumberToDate(n, &y, &m, &d);
        ASSERT_EQ(n, DateToDayNumber(y, m, d)) << n;
        const bool next_day = (y == py && m == pm && d == pd + 1) || (y == py && m == pm + 1 && d == 1) ||
                              (y == py + 1 && m == 1 && d == 1 && pm == 12) ||
                              (y == 1582 && m == 10 && d == 15 && pd == 4);
        ASSERT_TRUE(next_day) << n << ": " << y << "-" << m << "-" << d;
        py = y;
        pm = m;
        pd = d;
    }
    // Stored dates taken from their eight digits: every text of the years 0
    // to 9999 with months and month ends a step past their ranges gives the day
    // number of its date, or leaves it to the engine's way (years before
    // 1583, days that do not exist), as do texts with a byte not a digit.
    for (int32_t y = 0; y <= 9999; ++y)
        for (int32_t m = 0; m <= 13; ++m)
            for (int32_t d : {0, 1, 2, 15, 27, 28, 29, 30, 31, 32}) {
                const char stored[9] = {
                    (char)('0' + y / 1000), (char)('0' + y / 100 % 10), (char)('0' + y / 10 % 10),
                    (char)('0' + y % 10),   (char)('0' + m / 10),       (char)('0' + m % 10),
                    (char)('0' + d / 10),   (char)('0' + d % 10),       '\0'};
                int32_t got = -2;
                const bool taken = StoredDateDayNumber((const uint8_t *)stored, &got);
                const int32_t want = DateToDayNumber(y, m, d);
                if (y >= 1583 && want != -1) {
                    ASSERT_TRUE(taken) << stored;
                    ASSERT_EQ(want, got) << stored;
                } else {
                    ASSERT_FALSE(taken) << stored;
                }
            }
    for (const char *odd : {"2000010 ", " 2000101", "2000-1-1", "20000I01",
                            "\xb0"
                            "0000101",
                            "        "}) {
        int32_t got = -2;
        EXPECT_FALSE(StoredDateDayNumber((const uint8_t *)odd, &got)) << odd;
    }
    char text[9];
    DayNumberToText(2451544, text);
    EXPECT_STREQ("20000101", text);
    DayNumberToText(2299160, text);
    EXPECT_STREQ("15821015", text);
}
