/* Visual FoxPro tables through the driver's exports, as the host calls
 * them: the table of every field type written here (nulls and
 * variable-length values included) is recognized, described without its
 * hidden _NullFlags field, and read with each value in the host's format,
 * memo fields through the FPT. */
#include "context.h"
#include "driver.h"
#include "memo_writer.h"
#include "support.h"
#include "vfp_writer.h"

#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace xbtest;

namespace {

// A null already typed as void *, for the pointer arguments a call leaves out.
void *const kNone = nullptr;

// Each test gets its own host, message buffer and scratch directory. The session is opened before
// the test body and ended after it, so a test has to close only the data files it opened itself.
class VfpTableExports : public ::testing::Test {
protected:
    DriverHost host;
    char msg[kHostMessageSize] = {};
    ScratchDir dir;

    void SetUp() override {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without a
        // driver and an open session.
        ASSERT_TRUE(host.loaded()) << DriverHost::DefaultPath();
        ASSERT_EQ(0u, host.Call("OpenSession", msg));
    }
    void TearDown() override { host.Call("TermSession", kNone); }

    // Checks with EXPECT, because ASSERT cannot be used in a function that returns a value. The
    // result may therefore be null: callers assert on it first, and later hand it to
    // CloseDataFile.
    DataFileContext *OpenOk(const std::string &p) {
        // Starts at 0, with the context null, so a call that fills in neither is noticed.
        uint16_t recognized = 0;
        DataFileContext *ctx = nullptr;
        EXPECT_EQ(0u, host.Call("OpenDataFileIfRecognizedVer113", p.c_str(), (uint16_t)0, &recognized, &ctx, kNone,
                                kNone, kNone, kNone, kNone, kNone, kNone, msg))
            << msg;
        EXPECT_EQ(1, recognized) << p;
        return ctx;
    }
};

/* Every type of a Visual FoxPro table, two records with values, one with
 * nulls, a deleted one, and one with edge values. */
VfpWriter EveryType() {
    // The order of the fields here is shared by the values of each record, by shapes and by the
    // null indexes in wants. A new field has to go into all of them at the same place.
    VfpWriter w;
    w.version = 0x32;
    w.Field("ID", 'I', 4);
    w.fields.back().extra_flags = 0x0C;  // autoincrement
    // The fields with true as last argument are the ones the second record sets to Null.
    w.Field("QTY", 'I', 4, 0, true).Field("PRICE", 'Y', 8, 4).Field("RATE", 'B', 8, 2);
    w.Field("STAMP", 'T', 8, 0, true).Field("BORN", 'D', 8, 0, true).Field("NAME", 'C', 10, 0, true);
    w.Field("NOTE", 'V', 10, 0, true).Field("BLOB", 'Q', 6).Field("ACTIVE", 'L', 1).Field("AMOUNT", 'N', 8, 2);
    w.Field("MEMO", 'M', 4).Field("PIC", 'G', 4).Field("BIN", 'W', 4);
    typedef VfpValue V;
    // The currency value is an integer in ten-thousandths: 12345678 is 1234.5678. The time is in
    // milliseconds of the day: 14706000 is 04:05:06. The block number 8 must match what the memo
    // writer returns in the test.
    w.Record({V::Int(1), V::Int(5), V::Int(12345678), V::Real(2.5), V::DateTime(JulianDay(2001, 2, 3), 14706000),
              V::Text("20000101"), V::Text("M\x81ller"), V::Text("hi there"), V::Text("\x01\x02"), V::Text("T"),
              V::Text("12.50"), V::Int(8), V::Int(0), V::Int(9)});
    w.Record({V::Int(2), V::Null(), V::Int(-30000), V::Real(-1.0), V::Null(), V::Null(), V::Null(), V::Null(),
              V::Text(""), V::Text("F"), V::Text(""), V::Int(0), V::Int(0), V::Int(0)});
    // The trailing true makes this the deleted record. It has no row in wants and shows up only in
    // the skipped count of the read after it.
    w.Record({V::Int(3), V::Int(3), V::Int(1), V::Real(1), V::DateTime(JulianDay(2020, 1, 1), 0),
              V::Text("20200101"), V::Text("gone"), V::Text("gone"), V::Text(""), V::Text("T"), V::Text("1"),
              V::Int(0), V::Int(0), V::Int(0)},
             true);
    // 23:59:59.600 rounds to the next day's midnight; a full-length varchar
    // has no length byte; both date-time words 0 is no value.
    w.Record({V::Int(-7), V::Int(INT32_MIN), V::Int(0), V::Real(0.001),
              V::DateTime(JulianDay(1999, 12, 31), 86399600), V::Text("19991231"), V::Text(""),
              V::Text("0123456789"), V::Text("abcdef"), V::Text("?"), V::Text("-0.01"), V::Int(0), V::Int(3),
              V::Int(0)});
    w.Record({V::Int(2147483647), V::Int(0), V::Int(-1), V::Real(-0.0), V::DateTime(0, 0), V::Text(""),
              V::Text(" x"), V::Text(""), V::Text(""), V::Text(""), V::Text("0"), V::Int(0), V::Int(0), V::Int(0)});
    return w;
}

TEST_F(VfpTableExports, EveryFieldTypeIsDescribedAndDeliveredInTheHostsFormat) {
    const std::string path = dir.File("EVERY.DBF");
    EveryType().Write(path);
    FptWriter fpt;
    // Block 8 follows from 64-byte blocks, as 512 / 64 = 8.
    ASSERT_EQ(8u, fpt.Add(BytesOf("first memo")));  // after the 512-byte header
    // Shares the table's base name and is written before the open, since the memo kind is checked
    // right after it.
    WriteBytes(dir.File("EVERY.FPT"), fpt.Build());
    DataFileContext *ctx = OpenOk(path);
    ASSERT_NE(nullptr, ctx);
    EXPECT_EQ((uint32_t)kMemoFpt, ctx->memo_kind);

    HostFileInfo *info = nullptr;
    ASSERT_EQ(0u, host.Call("FetchDataFileInfo", ctx, kNone, &info, msg)) << msg;
    struct Shape {
        // host_length is the room a value takes in the host's record, value_size its share of the
        // running position. They differ where the format changes: ten characters need 11 bytes
        // with the terminator, and an eight-digit date becomes a 4-byte number.
        const char *name;
        char type;
        uint16_t host_type, host_length, value_size;
    } shapes[] = {
        {"ID", 'I', kHostInteger, 4, 4},     {"QTY", 'I', kHostInteger, 4, 4},
        {"PRICE", 'Y', kHostDouble, 8, 8},   {"RATE", 'B', kHostDouble, 8, 8},
        {"STAMP", 'T', kHostText, 20, 20},   {"BORN", 'D', kHostDate, 4, 8},
        {"NAME", 'C', kHostText, 11, 10},    {"NOTE", 'V', kHostText, 11, 10},
        {"BLOB", 'Q', kHostText, 1, 6},      {"ACTIVE", 'L', kHostBoolean, 2, 1},
        {"AMOUNT", 'N', kHostDouble, 8, 8},  {"MEMO", 'M', kHostTextMemo, 6, 6},
        {"PIC", 'G', kHostBinaryMemo, 6, 6}, {"BIN", 'W', kHostBinaryMemo, 6, 6},
    };
    const uint16_t count = (uint16_t)(sizeof shapes / sizeof shapes[0]);
    // The hidden _NullFlags field is no field of the table.
    ASSERT_EQ(count, info->field_count);
    // Positions are the running sum of the value sizes: ID at 0, QTY at 4, PRICE at 8, RATE at 16,
    // STAMP at 24, BORN at 44.
    uint16_t position = 0;
    for (uint16_t i = 0; i < count; ++i) {
        const HostFieldInfo &f = info->fields[i];
        EXPECT_STREQ(shapes[i].name, f.name);
        EXPECT_EQ((uint16_t)shapes[i].type, f.xbase_type) << f.name;
        EXPECT_EQ(shapes[i].host_type, f.host_type) << f.name;
        EXPECT_EQ(shapes[i].host_length, f.host_length) << f.name;
        EXPECT_EQ(shapes[i].value_size, f.value_size) << f.name;
        EXPECT_EQ(position, f.position) << f.name;
        position = (uint16_t)(position + f.value_size);
    }
    EXPECT_EQ(4, info->fields[2].decimals);

    // Every field read, each at its own place with a guard byte after it.
    uint16_t at = 0;
    std::vector<uint16_t> place(count);
    for (uint16_t i = 0; i < count; ++i) {
        info->fields[i].read_mark = 1;
        // The extra byte per field is the guard: ID takes 0 to 3, its guard is 4 and QTY starts at
        // 5. Values thus land unaligned.
        info->fields[i].host_position = place[i] = at;
        at = (uint16_t)(at + info->fields[i].host_length + 1);
    }
    info->read_count = count;
    uint16_t used = 0;
    ASSERT_EQ(0u, host.Call("InitDataFileForReadingVer17", ctx, info, (const HostIndexInfo *)nullptr,
                            (void *const *)nullptr, (uint16_t)0, &used, msg))
        << msg;

    struct Want {
        int32_t id, qty;
        // Doubles arrive in hundredths: 1234.5678 is expected as 123456.78, the rate 2.5 as 250
        // and the amount 12.50 as 1250.
        double price, rate;
        const char *stamp;
        // One less than the usual Julian day number: 2000-01-01 is 2451545 there and 2451544 here.
        // A missing date is -1.
        int32_t born;
        const char *name, *note;
        int16_t active;
        double amount;
        int32_t memo, pic, bin;
        // Not only stored nulls are flagged: so are empty text, a blank date or number, a logical
        // that is neither true nor false, and memo block 0. An integer 0 and the empty varbinary
        // are not.
        std::vector<int> nulls;  // fields delivered with the null flag
    } wants[] = {
        {1, 5, 123456.78, 250.0, "2001-02-03 04:05:06", 2451544, "M\xFCller", "hi there", 1, 1250.0, 8, 0, 9, {12}},
        {2, 0, -300.0, -100.0, "", -1, "", "", 0, 0.0, 0, 0, 0, {1, 4, 5, 6, 7, 10, 11, 12, 13}},
        {-7,
         INT32_MIN,
         0.0,
         0.1,
         "2000-01-01 00:00:00",
         2451543,
         "",
         "0123456789",
         0,
         -1.0,
         0,
         3,
         0,
         {6, 9, 11, 13}},
        {2147483647, 0, -0.01, -0.0, "", -1, " x", "", 0, 0.0, 0, 0, 0, {4, 5, 7, 9, 11, 12, 13}},
    };
    // Has room for the guard after the last field too: 99 bytes of values and 14 guards make 113.
    std::vector<uint8_t> record(at, 0xEE);
    std::vector<uint16_t> nulls(count);
    for (const Want &w : wants) {
        SCOPED_TRACE(w.id);
        // Refilled before each read, so bytes left from the previous record cannot pass for fresh
        // values or hide an overwritten guard.
        std::fill(record.begin(), record.end(), 0xEE);
        std::fill(nulls.begin(), nulls.end(), 0);
        uint16_t got = 0;
        int32_t skipped = 0;
        ASSERT_EQ(0u, host.Call("ReadNextRecurringRecordVer15", ctx, record.data(), nulls.data(),
                                (uint8_t *)nullptr, (uint16_t *)nullptr, &got, &skipped, msg))
            << msg;
        ASSERT_EQ(1, got);
        EXPECT_EQ(w.id == -7 ? 1 : 0, skipped);  // the deleted record before it
        // The readers copy bytes out, because the guards leave the values at odd addresses that a
        // cast pointer could not read portably.
        auto i32 = [&](int k) {
            int32_t v;
            memcpy(&v, &record[place[k]], 4);
            return v;
        };
        auto dbl = [&](int k) {
            double v;
            memcpy(&v, &record[place[k]], 8);
            return v;
        };
        auto text = [&](int k) { return std::string((const char *)&record[place[k]]); };
        EXPECT_EQ(w.id, i32(0));
        EXPECT_EQ(w.qty, i32(1));
        EXPECT_DOUBLE_EQ(w.price, dbl(2));
        EXPECT_DOUBLE_EQ(w.rate, dbl(3));
        EXPECT_EQ(w.stamp, text(4));
        EXPECT_EQ(w.born, i32(5));
        EXPECT_EQ(w.name, text(6));
        EXPECT_EQ(w.note, text(7));
        // The slot still holds the fill byte.
        EXPECT_EQ(0xEE, record[place[8]]) << "nothing is written for a varbinary";
        int16_t active;
        memcpy(&active, &record[place[9]], 2);
        EXPECT_EQ(w.active, active);
        EXPECT_DOUBLE_EQ(w.amount, dbl(10));
        // Each memo slot holds a 2-byte host type followed by a 4-byte block number, at fields 11
        // to 13.
        const int32_t blocks[] = {w.memo, w.pic, w.bin};
        for (int m = 0; m < 3; ++m) {
            uint16_t type;
            int32_t block;
            memcpy(&type, &record[place[11 + m]], 2);
            memcpy(&block, &record[place[11 + m] + 2], 4);
            EXPECT_EQ(m == 0 ? kHostTextMemo : kHostBinaryMemo, type) << m;
            EXPECT_EQ(blocks[m], block) << m;
        }
        for (uint16_t k = 0; k < count; ++k) {
            const bool want_null = std::find(w.nulls.begin(), w.nulls.end(), (int)k) != w.nulls.end();
            EXPECT_EQ(want_null ? 1 : 0, nulls[k]) << info->fields[k].name;
        }
        for (uint16_t k = 0; k < count; ++k)
            EXPECT_EQ(0xEE, record[place[k] + info->fields[k].host_length])
                << "guard after " << info->fields[k].name;
    }
    // Preset to 1, so the read past the last record must clear it. The end of the table is a
    // success with no record, not an error code.
    uint16_t got = 1;
    int32_t skipped = 0;
    EXPECT_EQ(0u, host.Call("ReadNextRecurringRecordVer15", ctx, record.data(), nulls.data(), (uint8_t *)nullptr,
                            (uint16_t *)nullptr, &got, &skipped, msg));
    EXPECT_EQ(0, got);

    // The text memo of the first record through the FPT.
    uint8_t ref[6];
    // Builds by hand the same six-byte reference that the first record delivered for MEMO.
    const uint16_t type = kHostTextMemo;
    const int32_t block = 8;
    memcpy(ref, &type, 2);
    memcpy(ref + 2, &block, 4);
    uintptr_t value = 0;
    ASSERT_EQ(0u, host.Call("FetchPersistentMemoField", ctx, (const void *)ref, &value, msg)) << msg;
    ASSERT_NE(0u, value);
    EXPECT_STREQ("first memo", (const char *)value);
    // The text belongs to the driver until this call, so it is compared before.
    host.Call("FreePersistentMemoField", kNone, &value, msg);

    // Reading is ended while the context is still open, and the context is closed last.
    host.Call("TermDataFileForReading", ctx, msg);
    host.Call("FreeDataFileInfo", &info, msg);
    EXPECT_EQ(0u, host.Call("CloseDataFile", &ctx, msg)) << msg;
}

/* A Visual FoxPro table without memo fields needs no memo file: its 'B'
 * fields are doubles, not the binary memos of dBASE tables. */
TEST_F(VfpTableExports, DoublesNeedNoMemoFile) {
    const std::string path = dir.File("RATES.DBF");
    VfpWriter w;
    // No FPT is written beside this table, so the open below has to succeed without one.
    w.Field("RATE", 'B', 8, 3).Record({VfpValue::Real(-12.125)});
    w.Write(path);
    DataFileContext *ctx = OpenOk(path);
    ASSERT_NE(nullptr, ctx);
    EXPECT_EQ((uint32_t)kMemoNone, ctx->memo_kind);
    EXPECT_EQ(0u, host.Call("CloseDataFile", &ctx, msg)) << msg;
}

}  // namespace
