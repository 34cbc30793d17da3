/* Tables as users have them, through the driver's exports: dBASE level 7
 * tables with their DBT, extended field types in the headers of other
 * tables, fields of types the driver cannot read, Visual FoxPro's binary
 * text fields, the edges of date-times and doubles, and the tables and memo
 * files that are refused with a message saying what they are. Every value
 * is rendered as the host receives it: text as it stands, integers and day
 * numbers in decimal, doubles (the value times 100) with 17 digits,
 * booleans 0 or 1, memo references as type:block, and null for a value
 * whose null flag is set. */
#include "context.h"
#include "dbf7_writer.h"
#include "dbf_writer.h"
#include "driver.h"
#include "memo_writer.h"
#include "support.h"
#include "vfp_writer.h"

#include <float.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

using namespace xbtest;

namespace {

void *const kNone = nullptr;

struct Shape {
    std::string name;
    char type;
    uint16_t host_type, host_length;
};

typedef std::vector<std::string> Row;

class UsersTables : public ::testing::Test {
protected:
    DriverHost host;
    char msg[kHostMessageSize] = {};
    ScratchDir dir;

    void SetUp() override {
        ASSERT_TRUE(host.loaded()) << DriverHost::DefaultPath();
        ASSERT_EQ(0u, host.Call("OpenSession", msg));
    }
    void TearDown() override { host.Call("TermSession", kNone); }

    /* Opens a table; the result and the message come back, the context
     * in *ctx (null when none was built). */
    uint32_t Open(const std::string &path, DataFileContext **ctx, uint16_t *recognized = nullptr) {
        uint16_t r = 0;
        *ctx = nullptr;
        msg[0] = '\0';
        const uint32_t result = host.Call("OpenDataFileIfRecognizedVer113", path.c_str(), (uint16_t)0, &r, ctx,
                                          kNone, kNone, kNone, kNone, kNone, kNone, kNone, msg);
        if (recognized) *recognized = r;
        if (!r) *ctx = nullptr;
        return result;
    }
    DataFileContext *OpenOk(const std::string &path) {
        DataFileContext *ctx = nullptr;
        EXPECT_EQ(0u, Open(path, &ctx)) << msg;
        return ctx;
    }
    void Close(DataFileContext *ctx) {
        if (ctx) {
            EXPECT_EQ(0u, host.Call("CloseDataFile", &ctx, msg)) << msg;
        }
    }

    std::vector<Shape> Describe(DataFileContext *ctx) {
        HostFileInfo *info = nullptr;
        std::vector<Shape> shapes;
        EXPECT_EQ(0u, host.Call("FetchDataFileInfo", ctx, kNone, &info, msg)) << msg;
        if (!info) return shapes;
        for (uint16_t i = 0; i < info->field_count; ++i) {
            const HostFieldInfo &f = info->fields[i];
            shapes.push_back({f.name, (char)f.xbase_type, f.host_type, f.host_length});
        }
        host.Call("FreeDataFileInfo", &info, msg);
        return shapes;
    }

    static std::string Render(const HostFieldInfo &f, const uint8_t *v, uint16_t null) {
        if (null) return "null";
        char buf[64];
        switch (f.host_type) {
        case kHostText: return std::string((const char *)v);
        case kHostInteger:
        case kHostDate: {
            int32_t n;
            memcpy(&n, v, 4);
            return std::to_string(n);
        }
        case kHostDouble: {
            double x;
            memcpy(&x, v, 8);
            snprintf(buf, sizeof buf, "%.17g", x);
            return buf;
        }
        case kHostBoolean: {
            int16_t b;
            memcpy(&b, v, 2);
            return std::to_string(b);
        }
        case kHostTextMemo:
        case kHostBinaryMemo: {
            uint16_t type;
            int32_t block;
            memcpy(&type, v, 2);
            memcpy(&block, v + 2, 4);
            return std::to_string(type) + ":" + std::to_string(block);
        }
        default: return "?";
        }
    }

    /* Every field of every live record, rendered; stops at the first read
     * that fails (its result in *result). */
    std::vector<Row> ReadAll(DataFileContext *ctx, uint32_t *result = nullptr) {
        std::vector<Row> rows;
        uint32_t r = 0;
        HostFileInfo *info = nullptr;
        r = host.Call("FetchDataFileInfo", ctx, kNone, &info, msg);
        if (result) *result = r;
        if (r != 0) return rows;
        uint16_t at = 0;
        for (uint16_t i = 0; i < info->field_count; ++i) {
            info->fields[i].read_mark = 1;
            info->fields[i].host_position = at;
            at = (uint16_t)(at + info->fields[i].host_length + 1);
        }
        info->read_count = info->field_count;
        uint16_t used = 0;
        r = host.Call("InitDataFileForReadingVer17", ctx, info, (const HostIndexInfo *)nullptr,
                      (void *const *)nullptr, (uint16_t)0, &used, msg);
        std::vector<uint8_t> record(at + 8u);
        std::vector<uint16_t> nulls(info->field_count + 1u);
        for (int guard = 0; r == 0 && guard < 1000; ++guard) {
            std::fill(record.begin(), record.end(), 0);
            std::fill(nulls.begin(), nulls.end(), 0);
            uint16_t got = 0;
            int32_t skipped = 0;
            r = host.Call("ReadNextRecurringRecordVer15", ctx, record.data(), nulls.data(), (uint8_t *)nullptr,
                          (uint16_t *)nullptr, &got, &skipped, msg);
            if (r != 0 || !got) break;
            Row row;
            for (uint16_t i = 0; i < info->field_count; ++i)
                row.push_back(Render(info->fields[i], &record[info->fields[i].host_position], nulls[i]));
            rows.push_back(row);
        }
        if (result) *result = r;
        host.Call("TermDataFileForReading", ctx, msg);
        host.Call("FreeDataFileInfo", &info, msg);
        return rows;
    }

    /* A binary memo fetched as the host does: the data of its global block. */
    Bytes FetchBinary(DataFileContext *ctx, int32_t block) {
        uint8_t ref[6];
        const uint16_t type = kHostBinaryMemo;
        memcpy(ref, &type, 2);
        memcpy(ref + 2, &block, 4);
        uintptr_t value = 0;
        EXPECT_EQ(0u, host.Call("FetchPersistentMemoField", ctx, (const void *)ref, &value, msg)) << msg;
        Bytes data;
        if (!value) return data;
        const SIZE_T size = GlobalSize((HGLOBAL)value);
        const uint8_t *p = (const uint8_t *)GlobalLock((HGLOBAL)value);
        data.assign(p, p + size);
        GlobalUnlock((HGLOBAL)value);
        host.Call("FreePersistentMemoField", kNone, &value, msg);
        return data;
    }
    std::string FetchText(DataFileContext *ctx, int32_t block) {
        uint8_t ref[6];
        const uint16_t type = kHostTextMemo;
        memcpy(ref, &type, 2);
        memcpy(ref + 2, &block, 4);
        uintptr_t value = 0;
        EXPECT_EQ(0u, host.Call("FetchPersistentMemoField", ctx, (const void *)ref, &value, msg)) << msg;
        std::string text = value ? std::string((const char *)value) : std::string();
        host.Call("FreePersistentMemoField", kNone, &value, msg);
        return text;
    }
};

std::string Hundred(double value) {
    char buf[64];
    snprintf(buf, sizeof buf, "%.17g", value * 100.0);
    return buf;
}

/* A binary memo of a level 7 table as dBASE writes it: a kind word (01 00
 * 00 01 for the pictures seen), the data's length, the data. */
Bytes Level7BinaryMemo(const std::string &data) {
    Bytes b = {0x01, 0x00, 0x00, 0x01, 0, 0, 0, 0};
    PutLE32(b, 4, (uint32_t)data.size());
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

}  // namespace

/* Every level 7 type, in a table with a DBT: how each is described and
 * delivered, its long mixed-case name, and a record of binary zeros, which
 * is null in every field. */
TEST_F(UsersTables, Level7TablesAreDescribedAndReadInTheNearestHostTypes) {
    Dbt4Writer dbt(512);
    const uint32_t text_block = dbt.Add(BytesOf("level seven memo"));
    const uint32_t binary_block = dbt.Add(Level7BinaryMemo("GIF89a-ish"));
    Dbf7Writer w;
    w.version = 0x8C;
    w.properties_length = 512;
    w.Field("Item ID", '+', 4).Field("A Name Of Thirty-One Characters", 'C', 12).Field("Amount", 'N', 8, 2);
    w.fields[0].next_autoincrement = 3;
    w.Field("Rate", 'F', 10, 3).Field("Born", 'D', 8).Field("Active", 'L', 1).Field("Notes", 'M', 10);
    w.Field("Picture", 'B', 10).Field("OLE", 'G', 10).Field("Qty", 'I', 4).Field("Weight", 'O', 8);
    w.Field("Stamp", '@', 8);
    char blocks[2][16];
    snprintf(blocks[0], sizeof blocks[0], "%010u", text_block);   // dBASE Plus: zero-padded
    snprintf(blocks[1], sizeof blocks[1], "%10u", binary_block);  // the BDE: right-justified
    w.Record({Dbf7Writer::Integer(1), "Dartboard", "   12.50", "     0.125", "20240229", "T", blocks[0], blocks[1],
              "", Dbf7Writer::Integer(53), Dbf7Writer::Double(33.33),
              Dbf7Writer::Timestamp(Level7Day(1970, 1, 1), 0)});
    w.Record({Dbf7Writer::Integer(2), "Minus", "   -1.00", "    -2.500", "19991231", "F", "", "0000000000",
              "          ", Dbf7Writer::Integer(-1), Dbf7Writer::Double(-1e-3),
              Dbf7Writer::Timestamp(Level7Day(2001, 2, 3), 14706000)});
    std::vector<std::string> zeros;
    for (const Dbf7Field &f : w.fields) zeros.push_back(Dbf7Writer::Zeros(f.length));
    w.Record(zeros);
    // The extremes of the types: the lowest and highest integers, 0.0 (which
    // is stored 80 00 ... 00), the last millisecond of 9999.
    w.Record({Dbf7Writer::Integer(INT32_MIN + 1), "", "", "", "", "?", "", "", "", Dbf7Writer::Integer(INT32_MAX),
              Dbf7Writer::Double(0.0), Dbf7Writer::Timestamp(Level7Day(9999, 12, 31), 86399999)});
    w.Record({Dbf7Writer::Integer(5), "gone"}, true);
    w.Write(dir.File("LEVEL7.DBF"));
    WriteBytes(dir.File("LEVEL7.DBT"), dbt.Build());

    DataFileContext *ctx = OpenOk(dir.File("LEVEL7.DBF"));
    ASSERT_NE(nullptr, ctx);
    EXPECT_EQ((uint32_t)kMemoDbt, ctx->memo_kind);
    const std::vector<Shape> want = {
        {"ITEM ID", '+', kHostInteger, 4}, {"A NAME OF THIRTY-ONE CHARACTERS", 'C', kHostText, 13},
        {"AMOUNT", 'N', kHostDouble, 8},   {"RATE", 'F', kHostDouble, 8},
        {"BORN", 'D', kHostDate, 4},       {"ACTIVE", 'L', kHostBoolean, 2},
        {"NOTES", 'M', kHostTextMemo, 6},  {"PICTURE", 'B', kHostBinaryMemo, 6},
        {"OLE", 'G', kHostBinaryMemo, 6},  {"QTY", 'I', kHostInteger, 4},
        {"WEIGHT", 'O', kHostDouble, 8},   {"STAMP", '@', kHostText, 20},
    };
    const std::vector<Shape> got = Describe(ctx);
    ASSERT_EQ(want.size(), got.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(want[i].name, got[i].name);
        EXPECT_EQ(want[i].type, got[i].type) << want[i].name;
        EXPECT_EQ(want[i].host_type, got[i].host_type) << want[i].name;
        EXPECT_EQ(want[i].host_length, got[i].host_length) << want[i].name;
    }
    const std::string tb = "13:" + std::to_string(text_block), bb = "14:" + std::to_string(binary_block);
    const std::vector<Row> rows = {
        {"1", "Dartboard", "1250", "12.5", "2460369", "1", tb, bb, "null", "53", Hundred(33.33),
         "1970-01-01 00:00:00"},
        {"2", "Minus", "-100", "-250", "2451543", "0", "null", "null", "null", "-1", Hundred(-1e-3),
         "2001-02-03 04:05:06"},
        {"null", "null", "null", "null", "null", "null", "null", "null", "null", "null", "null", "null"},
        {std::to_string(INT32_MIN + 1), "null", "null", "null", "null", "null", "null", "null", "null",
         std::to_string(INT32_MAX), "0", "9999-12-31 23:59:59"},
    };
    EXPECT_EQ(rows, ReadAll(ctx));
    EXPECT_EQ("level seven memo", FetchText(ctx, (int32_t)text_block));
    EXPECT_EQ(BytesOf("GIF89a-ish"), FetchBinary(ctx, (int32_t)binary_block));
    Close(ctx);
}

/* Binary memos of level 7 tables: the data behind the kind word 01 00 00
 * 01 and its length where the memo holds them and the length fits, else
 * the memo whole (other writers store the data alone). */
TEST_F(UsersTables, Level7BinaryMemosWithoutTheKindWordComeWhole) {
    Bytes short_length = Level7BinaryMemo("picture");
    PutLE32(short_length, 4, 3);
    Bytes long_length = Level7BinaryMemo("qwe");
    PutLE32(long_length, 4, 4);
    Bytes other_kind = Level7BinaryMemo("qwerty");
    other_kind[3] = 0x02;
    struct Case {
        const char *what;
        Bytes stored, delivered;
    } cases[] = {
        {"kind word and length", Level7BinaryMemo("GIF89a-ish"), BytesOf("GIF89a-ish")},
        {"data alone", BytesOf("qwe"), BytesOf("qwe")},
        {"data alone, 8 bytes or more", BytesOf("GIF87a and more"), BytesOf("GIF87a and more")},
        {"a length short of the data", short_length, BytesOf("pic")},
        {"a length past the data", long_length, long_length},
        {"another kind word", other_kind, other_kind},
    };
    Dbt4Writer dbt(512);
    std::vector<uint32_t> blocks;
    for (const Case &c : cases) blocks.push_back(dbt.Add(c.stored));
    Dbf7Writer w;
    w.version = 0x8C;
    w.Field("Picture", 'B', 10);
    for (uint32_t block : blocks) {
        char text[16];
        snprintf(text, sizeof text, "%10u", block);
        w.Record({text});
    }
    w.Write(dir.File("PICTURES.DBF"));
    WriteBytes(dir.File("PICTURES.DBT"), dbt.Build());
    DataFileContext *ctx = OpenOk(dir.File("PICTURES.DBF"));
    ASSERT_NE(nullptr, ctx);
    for (size_t i = 0; i < blocks.size(); ++i)
        EXPECT_EQ(cases[i].delivered, FetchBinary(ctx, (int32_t)blocks[i])) << cases[i].what;
    Close(ctx);
}

/* The language driver name gives the code page: DOS pages are converted
 * to ANSI, Windows pages are delivered as stored; a name that gives none
 * leaves it to byte 29. */
TEST_F(UsersTables, Level7TextsFollowTheLanguageDriverName) {
    const char kStored[] = "\xE9t\x82";  // 0x82 is e-acute in DOS page 437, 0xE9 in Windows 1252
    struct Case {
        const char *name;
        uint8_t byte29;
        bool converted;
    } cases[] = {
        {"DB437US0", 0, true},     {"DB850DE0", 0, true}, {"DBWINWE0", 0, false},
        {"DBWINUS0", 0x01, false}, {"DB0", 0, true},      {"DB0", 0x03, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name + std::string(" ") + std::to_string(c.byte29));
        Dbf7Writer w;
        w.language_name = c.name;
        w.language_byte = c.byte29;
        w.Field("T", 'C', 3).Record({kStored});
        w.Write(dir.File("CP.DBF"));
        DataFileContext *ctx = OpenOk(dir.File("CP.DBF"));
        ASSERT_NE(nullptr, ctx);
        const std::vector<Row> rows = ReadAll(ctx);
        ASSERT_EQ(1u, rows.size());
        std::string converted = kStored;
        OemToCharBuffA(converted.data(), converted.data(), (DWORD)converted.size());
        EXPECT_EQ(c.converted ? converted : std::string(kStored), rows[0][0]);
        Close(ctx);
    }
}

/* The real level 7 tables: values as their README and their bytes give
 * them; INVENT's pictures reach the host whole. */
TEST_F(UsersTables, RealLevel7Tables) {
    XB_REAL_FIXTURE(real, "/dbase7/");
    DataFileContext *ctx = OpenOk(real + "INVENT.DBF");
    ASSERT_NE(nullptr, ctx);
    const std::vector<Shape> shapes = Describe(ctx);
    ASSERT_EQ(6u, shapes.size());
    EXPECT_EQ("ITEM ID", shapes[0].name);
    EXPECT_EQ('+', shapes[0].type);
    EXPECT_EQ(kHostInteger, shapes[1].host_type);
    EXPECT_EQ(kHostBinaryMemo, shapes[4].host_type);
    const std::vector<Row> rows = ReadAll(ctx);
    ASSERT_EQ(12u, rows.size());
    EXPECT_EQ((Row{"1", "1", "Dartboard", "53", "14:1", "null"}), rows[0]);
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(std::to_string(i + 1), rows[i][0]);
    // The memo holds 01 00 00 01, the GIF's length (14,029), then the GIF:
    // the host gets the whole picture.
    const Bytes dbt = ReadBytes(real + "INVENT.DBT");
    ASSERT_GT(dbt.size(), 512u + 16 + 14029);
    const Bytes picture = FetchBinary(ctx, 1);
    EXPECT_EQ(Bytes(dbt.begin() + 512 + 16, dbt.begin() + 512 + 16 + 14029), picture);
    EXPECT_EQ("GIF87a", std::string(picture.begin(), picture.begin() + 6));
    Close(ctx);

    ctx = OpenOk(real + "DELETED7.DBF");
    ASSERT_NE(nullptr, ctx);
    EXPECT_EQ((std::vector<Row>{{"john"}, {"suzy"}}), ReadAll(ctx));
    Close(ctx);

    // Its DBT is not there: the open says so and keeps the table open.
    ASSERT_EQ(1u, Open(real + "DB7.DBF", &ctx));
    EXPECT_STREQ("xBase warning: Memo file could not be opened for file DB7.DBF.", msg);
    ASSERT_NE(nullptr, ctx);
    const std::vector<Shape> db7 = Describe(ctx);
    ASSERT_EQ(4u, db7.size());
    EXPECT_EQ(kHostTextMemo, db7[0].host_type);
    Close(ctx);
}

/* Types other tables carry in dBASE III, FoxPro and Visual FoxPro headers
 * are read in the forms their writers use; a type the driver does not know
 * is an empty text with the null flag, the open warns of it, and every
 * other field is read. */
TEST_F(UsersTables, ExtendedTypesInOtherHeadersAreReadAndUnknownOnesAreEmpty) {
    auto le = [](uint64_t v, int n) {
        std::string s;
        for (int i = 0; i < n; ++i, v >>= 8) s += (char)(uint8_t)v;
        return s;
    };
    auto field = [](const char *name, uint8_t type, uint16_t length, uint8_t decimals = 0) {
        DbfWriterField f;
        f.name = name;
        f.type = type;
        f.length = length;
        f.decimals = decimals;
        f.raw = true;
        return f;
    };
    for (uint8_t version : {0x03, 0x83, 0xF5, 0x30}) {
        SCOPED_TRACE((int)version);
        DbfWriter w;
        w.version = version;
        if (version == 0x30) w.header_length = 32 + 32 * 13 + 1 + 263;
        w.AddField(field("NAME", 'C', 6)).AddField(field("I", 'I', 4)).AddField(field("AUTO", '+', 4));
        w.AddField(field("PRICE", 'Y', 8, 4)).AddField(field("T", 'T', 8)).AddField(field("AT", '@', 8));
        w.AddField(field("O", 'O', 8)).AddField(field("V", 'V', 5)).AddField(field("Q", 'Q', 3));
        w.AddField(field("ROWVER", '^', 8)).AddField(field("MODTIME", '=', 8)).AddField(field("P", 'P', 4));
        w.AddField(field("QTY", 'N', 5));
        const std::string stamp = le(2451545, 4) + le(3723000, 4);  // 2000-01-01 01:02:03
        w.Record({"Anna  ", le((uint32_t)-7, 4), le(12, 4), le(123456, 8), stamp, stamp, Dbf7Writer::Double(-2.5),
                  "abc  ", "xyz", le(99, 8), stamp, "    ", "   42"});
        w.Write(dir.File("EXT.DBF"));

        DataFileContext *ctx = nullptr;
        ASSERT_EQ(1u, Open(dir.File("EXT.DBF"), &ctx)) << msg;
        EXPECT_STREQ(
            "xBase warning: Field ROWVER of file EXT.DBF has a type (^) that cannot be read; it is "
            "delivered empty.",
            msg);
        ASSERT_NE(nullptr, ctx);
        const std::vector<Shape> shapes = Describe(ctx);
        ASSERT_EQ(13u, shapes.size());
        const uint16_t host_types[] = {kHostText, kHostInteger, kHostInteger, kHostDouble, kHostText,
                                       kHostText, kHostDouble,  kHostText,    kHostText,   kHostText,
                                       kHostText, kHostText,    kHostInteger};
        const uint16_t host_lengths[] = {7, 4, 4, 8, 20, 20, 8, 6, 1, 1, 1, 1, 4};
        for (size_t i = 0; i < shapes.size(); ++i) {
            EXPECT_EQ(host_types[i], shapes[i].host_type) << shapes[i].name;
            EXPECT_EQ(host_lengths[i], shapes[i].host_length) << shapes[i].name;
        }
        const std::vector<Row> rows = ReadAll(ctx);
        ASSERT_EQ(1u, rows.size());
        EXPECT_EQ((Row{"Anna", "-7", "12", Hundred(12.3456), "2000-01-01 01:02:03", "2000-01-01 01:02:03", "-250",
                       "abc  ", "", "null", "null", "null", "42"}),
                  rows[0]);
        Close(ctx);
    }
}

/* A double the host's value cannot hold times 100 gives the largest one of
 * its sign. */
TEST_F(UsersTables, DoublesBeyondTheHostsRangeGiveItsLargestValue) {
    VfpWriter w;
    w.Field("RATE", 'B', 8);
    typedef VfpValue V;
    w.Record({V::Real(1e307)}).Record({V::Real(-1e307)}).Record({V::Real(1e306)}).Record({V::Real(33.33)});
    w.Write(dir.File("BIG.DBF"));
    DataFileContext *ctx = OpenOk(dir.File("BIG.DBF"));
    ASSERT_NE(nullptr, ctx);
    char max[64], min[64];
    snprintf(max, sizeof max, "%.17g", DBL_MAX);
    snprintf(min, sizeof min, "%.17g", -DBL_MAX);
    EXPECT_EQ((std::vector<Row>{{max}, {min}, {Hundred(1e306)}, {Hundred(33.33)}}), ReadAll(ctx));
    Close(ctx);
    // The same for numbers a dBASE table stores as text.
    DbfWriter d;
    d.Field("AMOUNT", 'N', 10, 2);
    d.Record({"    1e307"}).Record({"   -1e307"}).Record({"     33.33"});
    d.Write(dir.File("BIGTEXT.DBF"));
    ctx = OpenOk(dir.File("BIGTEXT.DBF"));
    ASSERT_NE(nullptr, ctx);
    EXPECT_EQ((std::vector<Row>{{max}, {min}, {Hundred(33.33)}}), ReadAll(ctx));
    Close(ctx);
}

/* Binary (NOCPTRANS) character fields of a Visual FoxPro table written in
 * a DOS code page hold bytes, not text: delivered as stored, while the
 * table's other texts are converted. */
TEST_F(UsersTables, BinaryTextFieldsOfVisualFoxProTablesAreDeliveredAsStored) {
    DbfWriter w;
    w.version = 0x30;
    w.language_driver = 0x01;  // DOS page 437
    w.header_length = 32 + 32 * 3 + 1 + 263;
    DbfWriterField text{"TEXT", 'C', 4};
    DbfWriterField bin{"BIN", 'C', 4};
    bin.flags = 0x04;
    DbfWriterField vbin{"VBIN", 'V', 4};
    vbin.flags = 0x04;
    w.AddField(text).AddField(bin).AddField(vbin);
    const std::string stored = "\x81\x84\xE1\x9A";
    w.Record({stored, stored, stored});
    w.Write(dir.File("BIN.DBF"));
    DataFileContext *ctx = OpenOk(dir.File("BIN.DBF"));
    ASSERT_NE(nullptr, ctx);
    std::string converted = stored;
    OemToCharBuffA(converted.data(), converted.data(), (DWORD)converted.size());
    ASSERT_NE(stored, converted);
    EXPECT_EQ((std::vector<Row>{{converted, stored, stored}}), ReadAll(ctx));
    Close(ctx);
}

/* The last date-time a text can show, 9999-12-31 23:59:59.999, stays on
 * its day instead of rounding past it; other values round to the second. */
TEST_F(UsersTables, TheLastMillisecondOfYear9999IsItsLastSecond) {
    VfpWriter w;
    w.Field("T", 'T', 8);
    typedef VfpValue V;
    w.Record({V::DateTime(JulianDay(9999, 12, 31), 86399999)});
    w.Record({V::DateTime(JulianDay(9999, 12, 31), 86399499)});
    w.Record({V::DateTime(JulianDay(9998, 12, 31), 86399999)});
    w.Write(dir.File("LAST.DBF"));
    DataFileContext *ctx = OpenOk(dir.File("LAST.DBF"));
    ASSERT_NE(nullptr, ctx);
    EXPECT_EQ((std::vector<Row>{{"9999-12-31 23:59:59"}, {"9999-12-31 23:59:59"}, {"9999-01-01 00:00:00"}}),
              ReadAll(ctx));
    Close(ctx);
}

/* dBASE II tables and tables whose memos are in a HiPer-SIx SMT file are
 * refused with a message that names what they are, in both languages. */
TEST_F(UsersTables, DbaseTwoTablesAndSmtMemosAreRefusedWithAMessageSayingSo) {
    // dBASE II: version 2, record count, date, record length, then 16-byte
    // descriptors up to 0x0D.
    Bytes two(521, 0);
    two[0] = 0x02;
    PutLE16(two, 1, 1);
    two[3] = 6;
    two[4] = 30;
    two[5] = 84;
    PutLE16(two, 6, 1 + 8 + 5);
    const char *names[] = {"NAME", "QTY"};
    const uint8_t types[] = {'C', 'N'}, lengths[] = {8, 5};
    for (int i = 0; i < 2; ++i) {
        memcpy(&two[8 + 16 * i], names[i], strlen(names[i]));
        two[8 + 16 * i + 11] = types[i];
        two[8 + 16 * i + 12] = lengths[i];
    }
    two[8 + 32] = 0x0D;
    const std::string record = std::string(" ") + "ANNA    " + "    7";
    two.insert(two.end(), record.begin(), record.end());
    two.push_back(0x1A);
    WriteBytes(dir.File("TWO.DBF"), two);
    uint16_t recognized = 9;
    DataFileContext *ctx = nullptr;
    EXPECT_EQ(1u, Open(dir.File("TWO.DBF"), &ctx, &recognized));
    EXPECT_STREQ("xBase error: dBASE II tables cannot be read.", msg);
    EXPECT_EQ(0, recognized);

    // A HiPer-SIx table: version 0xE5 and its SMT file; neither a DBT nor
    // an FPT is there. The table stays open for its other fields.
    for (bool version_says : {true, false}) {
        SCOPED_TRACE(version_says);
        DbfWriter w;
        w.version = version_says ? 0xE5 : 0x03;
        w.Field("ID", 'N', 3).Field("NOTES", 'M', 10).Record({"1", "         1"});
        w.Write(dir.File("SIX.DBF"));
        if (!version_says) WriteBytes(dir.File("SIX.SMT"), Bytes(1024, 0));
        ASSERT_EQ(1u, Open(dir.File("SIX.DBF"), &ctx));
        EXPECT_STREQ(
            "xBase warning: Memo file SIX.smt is a HiPer-SIx (SMT) memo file, which cannot be read; the "
            "memo fields of file SIX.DBF cannot be delivered.",
            msg);
        ASSERT_NE(nullptr, ctx);
        EXPECT_EQ((uint32_t)kMemoNone, ctx->memo_kind);
        Close(ctx);
    }
}
