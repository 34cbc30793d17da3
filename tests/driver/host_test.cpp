/* What the driver writes into the host's memory, called the way report
 * engines call it, misuse included: a description the host kept while the
 * table was rebuilt, link fields whose logical byte is unknown, the answers
 * of failed reads, sessions that nest, and numbers read in a process whose
 * locale writes a decimal comma. */
#include "context.h"
#include "dbf_writer.h"
#include "driver.h"
#include "exports.h"
#include "memo_writer.h"
#include "support.h"

#include <locale.h>
#include <string.h>

#include <string>
#include <vector>

using namespace xbtest;

namespace {

void *const kNone = nullptr;

class HostSafety : public ::testing::Test {
protected:
    DriverHost host;
    char msg[kHostMessageSize];
    ScratchDir dir;

    void SetUp() override {
        ASSERT_TRUE(host.loaded()) << DriverHost::DefaultPath();
        memset(msg, 0, sizeof msg);
        ASSERT_EQ(0u, host.Call("OpenSession", msg));
    }
    void TearDown() override { host.Call("TermSession", kNone); }

    uint32_t Open(const std::string &p, DataFileContext **ctx) {
        uint16_t recognized = 0;
        *ctx = nullptr;
        msg[0] = '\0';
        return host.Call("OpenDataFileIfRecognizedVer113", p.c_str(), (uint16_t)0, &recognized, ctx, kNone, kNone,
                         kNone, kNone, kNone, kNone, kNone, msg);
    }
    DataFileContext *OpenOk(const std::string &p) {
        DataFileContext *ctx = nullptr;
        EXPECT_EQ(0u, Open(p, &ctx)) << p << ": " << msg;
        return ctx;
    }
    uint32_t Close(DataFileContext **ctx) { return host.Call("CloseDataFile", ctx, msg); }
    HostFileInfo *Describe(DataFileContext *ctx) {
        HostFileInfo *info = nullptr;
        EXPECT_EQ(0u, host.Call("FetchDataFileInfo", ctx, kNone, &info, msg)) << msg;
        return info;
    }
    void Free(HostFileInfo *info) { host.Call("FreeDataFileInfo", &info, msg); }
    uint32_t Prepare(DataFileContext *ctx, HostFileInfo *info) {
        uint16_t used = 9;
        msg[0] = '\0';
        return host.Call("InitDataFileForReadingVer17", ctx, info, (const HostIndexInfo *)nullptr,
                         (void *const *)nullptr, (uint16_t)0, &used, msg);
    }
    uint32_t Next(DataFileContext *ctx, uint8_t *record, uint16_t *nulls, uint8_t *link, uint16_t *link_nulls,
                  uint16_t *got) {
        int32_t skipped = 0;
        return host.Call("ReadNextRecurringRecordVer15", ctx, record, nulls, link, link_nulls, got, &skipped, msg);
    }
    /* Marks one field, for reading at position 0 or as a link at 0. */
    static void MarkOnly(HostFileInfo *info, uint16_t field, bool link) {
        for (uint16_t i = 0; i < info->field_count; ++i) {
            info->fields[i].read_mark = 0;
            info->fields[i].link_mark = 0;
        }
        (link ? info->fields[field].link_mark : info->fields[field].read_mark) = 1;
        info->fields[field].host_position = 0;
        info->fields[field].link_position = 0;
        info->read_count = link ? 0 : 1;
        info->link_count = link ? 1 : 0;
    }
};

double F64(const uint8_t *p) {
    double v;
    memcpy(&v, p, 8);
    return v;
}

bool SameBits(double a, double b) { return memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

TEST_F(HostSafety, ADescriptionTheTableOutgrewIsRefusedBeforeAnythingIsWritten) {
    // The host describes the table, keeps the description, and prepares a
    // read on the table rebuilt by another program: every changed marked
    // field is refused with the verify message, and no byte of the host's
    // record or link buffer is written.
    const std::string path = dir.File("T.DBF");
    auto table = [](uint16_t code_length, uint16_t name_length, uint8_t qty_decimals) {
        DbfWriter w;
        w.Field("CODE", 'C', code_length).Field("NAME", 'C', name_length).Field("QTY", 'N', 5, qty_decimals);
        w.Record({"K1", "Ann", "7"});
        return w;
    };
    table(3, 5, 0).Write(path);
    DataFileContext *ctx = OpenOk(path);
    ASSERT_NE(nullptr, ctx);
    HostFileInfo *kept = Describe(ctx);
    ASSERT_NE(nullptr, kept);
    ASSERT_EQ(0u, Close(&ctx)) << msg;

    struct Case {
        const char *what;
        DbfWriter rebuilt;
        uint16_t field;
        uint16_t host_length;  // the host's length for the field; 0: as described
        uint32_t result, link_result;
    } cases[] = {
        {"unchanged", table(3, 5, 0), 1, 0, 0, 0},
        {"NAME C 5 became C 40", table(3, 40, 0), 1, 0, 1, 1},
        {"QTY N 5 got 2 decimals", table(3, 5, 2), 2, 0, 1, 1},
        {"CODE before NAME became C 4", table(4, 5, 0), 1, 0, 1, 1},
        // The host value length bounds the record buffer's place only.
        {"a host length shorter than NAME's text", table(3, 5, 0), 1, 3, 1, 0},
    };
    for (const Case &c : cases) {
        c.rebuilt.Write(path);
        ASSERT_EQ(0u, Open(path, &ctx)) << msg;
        for (int link = 0; link < 2; ++link) {
            SCOPED_TRACE(std::string(c.what) + (link ? ", link field" : ", read field"));
            MarkOnly(kept, c.field, link);
            const uint16_t described = kept->fields[c.field].host_length;
            if (c.host_length) kept->fields[c.field].host_length = c.host_length;
            const uint32_t r = Prepare(ctx, kept);
            kept->fields[c.field].host_length = described;
            ASSERT_EQ(link ? c.link_result : c.result, r) << msg;
            if (r != 0) {
                EXPECT_EQ("xBase warning: File " + path + " needs to be verified.", std::string(msg));
                EXPECT_EQ(nullptr, ctx->read_state);
                continue;
            }
            // The field as described fills its place, nothing beyond it.
            std::vector<uint8_t> record(64, 0xEE), links(64, 0xEE);
            std::vector<uint16_t> nulls(4, 7), link_nulls(4, 7);
            uint16_t got = 9;
            ASSERT_EQ(0u, Next(ctx, record.data(), nulls.data(), links.data(), link_nulls.data(), &got)) << msg;
            EXPECT_EQ(1, got);
            const std::vector<uint8_t> &written = link ? links : record;
            EXPECT_STREQ(link ? "Ann  " : "Ann", (const char *)written.data());
            const size_t place = link ? kept->fields[c.field].value_size + 1 : described;
            for (size_t i = place; i < written.size(); ++i) ASSERT_EQ(0xEE, written[i]) << "byte " << i;
            host.Call("TermDataFileForReading", ctx, msg);
        }
        ASSERT_EQ(0u, Close(&ctx)) << msg;
    }
    Free(kept);
}

TEST_F(HostSafety, LinkFieldsOfUnknownLogicalBytesAreMarkedNull) {
    // The link buffer is the host's: a byte the engine does not read as a
    // logical value leaves the empty logical there and the null flag set,
    // as the record delivery does; known bytes give their value.
    struct Case {
        const char *stored;
        uint8_t value;
        uint16_t null;
    } cases[] = {{"T", 1, 0}, {"n", 0, 0}, {"X", '?', 1}, {"?", '?', 1}};
    DbfWriter w;
    w.Field("OK", 'L', 1);
    for (const Case &c : cases) w.Record({c.stored});
    const std::string path = dir.File("L.DBF");
    w.Write(path);
    DataFileContext *ctx = OpenOk(path);
    ASSERT_NE(nullptr, ctx);
    HostFileInfo *info = Describe(ctx);
    ASSERT_NE(nullptr, info);
    MarkOnly(info, 0, true);
    ASSERT_EQ(0u, Prepare(ctx, info)) << msg;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored);
        uint8_t link[4] = {0x55, 0x55, 0x55, 0x55};
        uint16_t link_null = 0x7777, got = 0;
        ASSERT_EQ(0u, Next(ctx, nullptr, nullptr, link, &link_null, &got)) << msg;
        ASSERT_EQ(1, got);
        EXPECT_EQ(c.value, link[0]);
        EXPECT_EQ(c.null, link_null);
    }
    host.Call("TermDataFileForReading", ctx, msg);
    Free(info);
    ASSERT_EQ(0u, Close(&ctx)) << msg;
}

TEST_F(HostSafety, FailedReadsAndLookupsAnswerNoRecord) {
    // A table with a memo field and no memo file: the context opens (with
    // the memo message), the read of the memo field cannot be served.
    DbfWriter w;
    w.Field("ID", 'N', 3).Field("NOTES", 'M', 10);
    w.Record({"1", "1"});
    const std::string path = dir.File("M.DBF");
    w.Write(path);
    DataFileContext *ctx = nullptr;
    ASSERT_EQ(1u, Open(path, &ctx));
    ASSERT_NE(nullptr, ctx);
    HostFileInfo *info = Describe(ctx);
    ASSERT_NE(nullptr, info);
    MarkOnly(info, 1, false);

    uint8_t record[16];
    uint16_t got = 9;
    int32_t skipped = 9;
    uint16_t used = 9;
    // Without a context, without a reading state, without the host file
    // info: every answer the host gave a place for says "none".
    EXPECT_EQ(1u, host.Call("ReadNextRecurringRecordVer15", (DataFileContext *)nullptr, record, (uint16_t *)nullptr,
                            (uint8_t *)nullptr, (uint16_t *)nullptr, &got, &skipped, msg));
    EXPECT_EQ(0, got);
    EXPECT_EQ(0, skipped);
    got = 9;
    EXPECT_EQ(1u, host.Call("ReadFlatRecordVer15", ctx, record, (uint16_t *)nullptr, (uint8_t *)nullptr,
                            (uint16_t *)nullptr, &got, msg));
    EXPECT_EQ(0, got);
    got = 9;
    EXPECT_EQ(1u,
              host.Call("LookupMatchingRecurringRecVer15", ctx, (char *)nullptr, kNone, (uint16_t)'C', (uint16_t)1,
                        record, (uint16_t *)nullptr, (uint8_t *)nullptr, (uint16_t *)nullptr, &got, msg));
    EXPECT_EQ(0, got);
    EXPECT_EQ(1u, host.Call("InitDataFileForReadingVer17", ctx, (HostFileInfo *)nullptr,
                            (const HostIndexInfo *)nullptr, (void *const *)nullptr, (uint16_t)0, &used, msg));
    EXPECT_EQ(0, used);

    // A delivery that fails part-way.
    ASSERT_EQ(0u, Prepare(ctx, info)) << msg;
    got = 9;
    skipped = 9;
    EXPECT_EQ(7u, host.Call("ReadNextRecurringRecordVer15", ctx, record, (uint16_t *)nullptr, (uint8_t *)nullptr,
                            (uint16_t *)nullptr, &got, &skipped, msg));
    EXPECT_EQ(0, got);
    EXPECT_EQ(0, skipped);
    host.Call("TermDataFileForReading", ctx, msg);
    Free(info);
    ASSERT_EQ(0u, Close(&ctx)) << msg;
}

TEST_F(HostSafety, SessionsNestAndAContextOfAnEndedSessionReadsNoOtherTable) {
    auto write = [&](const char *name, const char *value) {
        DbfWriter w;
        w.Field("NAME", 'C', 8);
        w.Record({value});
        const std::string p = dir.File(name);
        w.Write(p);
        return p;
    };
    const std::string a = write("A.DBF", "ALPHA"), b = write("B.DBF", "BRAVO"), c = write("C.DBF", "CHARLIE");
    auto first = [&](DataFileContext *ctx, std::string *value) {
        *value = "";
        HostFileInfo *info = nullptr;
        uint32_t r = host.Call("FetchDataFileInfo", ctx, kNone, &info, msg);
        if (r != 0) return r;
        MarkOnly(info, 0, false);
        r = Prepare(ctx, info);
        char record[16] = {};
        uint16_t got = 0;
        if (r == 0) r = Next(ctx, (uint8_t *)record, nullptr, nullptr, nullptr, &got);
        *value = got ? record : "";
        host.Call("TermDataFileForReading", ctx, msg);
        Free(info);
        return r;
    };
    std::string value;
    DataFileContext *ctx_a = OpenOk(a);  // in the fixture's session
    ASSERT_NE(nullptr, ctx_a);
    // A second session keeps the engine and the tables of the first.
    ASSERT_EQ(0u, host.Call("OpenSession", msg)) << msg;
    DataFileContext *ctx_b = OpenOk(b);
    ASSERT_NE(nullptr, ctx_b);
    EXPECT_NE(ctx_a->table, ctx_b->table);
    ASSERT_EQ(0u, first(ctx_a, &value)) << msg;
    EXPECT_EQ("ALPHA", value);
    ASSERT_EQ(0u, first(ctx_b, &value)) << msg;
    EXPECT_EQ("BRAVO", value);
    ASSERT_EQ(0u, Close(&ctx_b)) << msg;
    EXPECT_EQ(0u, host.Call("TermSession", kNone));
    ASSERT_EQ(0u, first(ctx_a, &value)) << msg;
    EXPECT_EQ("ALPHA", value);

    // The last session ends with A still open: its table is closed, and a
    // table of the next session that gets the same engine handle is not
    // reachable through A's context.
    EXPECT_EQ(0u, host.Call("TermSession", kNone));
    ASSERT_EQ(0u, host.Call("OpenSession", msg)) << msg;
    DataFileContext *ctx_c = OpenOk(c);
    ASSERT_NE(nullptr, ctx_c);
    EXPECT_EQ(1u, first(ctx_a, &value));
    EXPECT_STREQ("xBase error: Invalid handle number.", msg);
    EXPECT_EQ("", value);
    int32_t count = -1;
    EXPECT_EQ(1u, host.Call("NRecurringRecordsToRead", ctx_a, &count, msg));
    EXPECT_STREQ("xBase error: Invalid handle number.", msg);
    EXPECT_EQ(1u, Close(&ctx_a));
    EXPECT_STREQ("xBase error: Invalid handle number.", msg);
    EXPECT_EQ(nullptr, ctx_a);  // its memory went back with the message
    ASSERT_EQ(0u, first(ctx_c, &value)) << msg;
    EXPECT_EQ("CHARLIE", value);
    ASSERT_EQ(0u, Close(&ctx_c)) << msg;
}

TEST_F(HostSafety, NumbersReadTheSameInALocaleWithADecimalComma) {
    CommaLocale comma;
    if (!comma.ok())
        GTEST_SKIP()
            << "no locale with a decimal comma (de_DE, German, fr_FR) installed; scripts/setup installs them";
    // Texts beyond the plain decimal form (exponents, a plus sign, more
    // than three decimals or fifteen digits), each with the double the C
    // locale gives for it; the link buffer gets the engine's double as it
    // is.
    struct Case {
        const char *stored;
        double value;
    } cases[] = {
        {"1234.5678", 1234.5678},
        {"1.5E+3", 1.5E+3},
        {"+5", 5},
        {"-0.000125", -0.000125},
        {"12345678901234567", 12345678901234567.0},
        {"  1e-5", 1e-5},
        {"1,5", 1},  // the C locale stops at the comma
        {"0.1234567890123", 0.1234567890123},
    };
    DbfWriter w;
    w.Field("AMOUNT", 'N', 20, 4);
    for (const Case &c : cases) w.Record({c.stored});
    const std::string path = dir.File("N.DBF");
    w.Write(path);
    DataFileContext *ctx = OpenOk(path);
    ASSERT_NE(nullptr, ctx);
    HostFileInfo *info = Describe(ctx);
    ASSERT_NE(nullptr, info);
    MarkOnly(info, 0, true);
    ASSERT_EQ(0u, Prepare(ctx, info)) << msg;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored);
        uint8_t link[8] = {};
        uint16_t got = 0;
        ASSERT_EQ(0u, Next(ctx, nullptr, nullptr, link, nullptr, &got)) << msg;
        ASSERT_EQ(1, got);
        EXPECT_TRUE(SameBits(c.value, F64(link))) << F64(link);
    }
    host.Call("TermDataFileForReading", ctx, msg);
    Free(info);
    ASSERT_EQ(0u, Close(&ctx)) << msg;
}
