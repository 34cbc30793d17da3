/* xbdump as a user runs it: the field descriptions, the csv and json
 * forms, empty values, and what it says about a file that is not a table.
 * Also checks that the bundled samples are what the sample writer writes. */
#include <stdio.h>

#include <filesystem>
#include <string>

#include "cdx_writer.h"
#include "dbf7_writer.h"
#include "dbf_writer.h"
#include "memo_writer.h"
#include "ntx_writer.h"
#include "vfp_writer.h"
#include "support.h"
#include "xbdump_run.h"

using namespace xbtest;

namespace {}  // namespace

TEST(Xbdump, DescribesFieldsAsTheHostReceivesThem) {
    ScratchDir dir;
    DbfWriter w;
    w.version = 0x83;
    w.Field("NAME", 'C', 20).Field("AMOUNT", 'N', 10, 2).Field("QTY", 'N', 5).Field("BIG", 'N', 12);
    w.Field("HIRED", 'D', 8).Field("ACTIVE", 'L', 1).Field("NOTES", 'M', 10);
    w.Write(dir.File("staff.dbf"));
    WriteBytes(dir.File("staff.dbt"), Bytes(512, 0));
    ToolRun r = RunXbdump("--describe " + Quoted(dir.File("staff.dbf")));
    EXPECT_EQ(0, r.status) << r.out;
    EXPECT_EQ(
        "name       type host type   length   size position decimals\n"
        "NAME       C    text            21     20        0        0\n"
        "AMOUNT     N    double           8     10       20        2\n"
        "QTY        N    integer          4      8       30        0\n"
        "BIG        N    double           8     12       38        0\n"
        "HIRED      D    date             4      8       50        0\n"
        "ACTIVE     L    boolean          2      1       58        0\n"
        "NOTES      M    text memo        6      6       59        0\n"
        "code page: none named (language driver 0x00)\n",
        r.out);
}

TEST(Xbdump, PrintsCsvAndJsonWithQuotingAndEmptyValues) {
    ScratchDir dir;
    DbfWriter w;
    w.Field("NAME", 'C', 12).Field("AMOUNT", 'N', 8, 2).Field("DAY", 'D', 8).Field("OK", 'L', 1);
    w.Record({"Smith, \"Jr\"", "12.5", "20000101", "T"});
    w.Record({"", "", "", " "});
    w.Record({"gone", "1", "19990101", "F"}, true);
    w.Write(dir.File("t.dbf"));
    ToolRun csv = RunXbdump(Quoted(dir.File("t.dbf")));
    EXPECT_EQ(0, csv.status);
    EXPECT_EQ("NAME,AMOUNT,DAY,OK\n\"Smith, \"\"Jr\"\"\",12.50,2000-01-01,true\n,,,\n", csv.out);
    ToolRun json = RunXbdump("--format json --fields OK,NAME " + Quoted(dir.File("t.dbf")));
    EXPECT_EQ("{\"OK\":true,\"NAME\":\"Smith, \\\"Jr\\\"\"}\n{\"OK\":null,\"NAME\":null}\n", json.out);
    ToolRun limited = RunXbdump("--limit 1 --fields AMOUNT " + Quoted(dir.File("t.dbf")));
    EXPECT_EQ("AMOUNT\n12.50\n", limited.out);
}

TEST(Xbdump, PrintsVisualFoxProValues) {
    ScratchDir dir;
    VfpWriter w;
    w.Field("ID", 'I', 4).Field("PRICE", 'Y', 8, 4).Field("RATE", 'B', 8, 2).Field("STAMP", 'T', 8);
    w.Field("NOTE", 'V', 10, 0, true).Field("BORN", 'D', 8, 0, true);
    typedef VfpValue V;
    w.Record({V::Int(7), V::Int(123456), V::Real(2.5), V::DateTime(JulianDay(2001, 2, 3), 14706000),
              V::Text("short"), V::Text("20000101")});
    w.Record({V::Int(-1), V::Int(-10000), V::Real(-0.25), V::DateTime(0, 0), V::Null(), V::Null()});
    w.Write(dir.File("v.dbf"));
    ToolRun describe = RunXbdump("--describe " + Quoted(dir.File("v.dbf")));
    EXPECT_EQ(0, describe.status) << describe.out;
    EXPECT_EQ(
        "name       type host type   length   size position decimals\n"
        "ID         I    integer          4      4        0        0\n"
        "PRICE      Y    double           8      8        4        4\n"
        "RATE       B    double           8      8       12        2\n"
        "STAMP      T    text            20     20       20        0\n"
        "NOTE       V    text            11     10       40        0\n"
        "BORN       D    date             4      8       50        0\n"
        "code page: none named (language driver 0x00)\n",
        describe.out);
    // Currency with four decimals, date-times as text, nulls empty.
    ToolRun csv = RunXbdump(Quoted(dir.File("v.dbf")));
    EXPECT_EQ(0, csv.status);
    EXPECT_EQ(
        "ID,PRICE,RATE,STAMP,NOTE,BORN\n7,12.3456,2.5,2001-02-03 04:05:06,short,2000-01-01\n"
        "-1,-1.0000,-0.25,,,\n",
        csv.out);
    ToolRun json = RunXbdump("--format json " + Quoted(dir.File("v.dbf")));
    EXPECT_EQ(
        "{\"ID\":7,\"PRICE\":12.3456,\"RATE\":2.5,\"STAMP\":\"2001-02-03 04:05:06\",\"NOTE\":\"short\","
        "\"BORN\":\"2000-01-01\"}\n"
        "{\"ID\":-1,\"PRICE\":-1.0,\"RATE\":-0.25,\"STAMP\":null,\"NOTE\":null,\"BORN\":null}\n",
        json.out);
}

/* Doubles print whole: the decimals byte of a Visual FoxPro 'B' or a level
 * 7 'O' field is no part of the value (real files hold 0 there). Level 7
 * tables show the code page their language driver name gives. */
TEST(Xbdump, PrintsDoublesWholeAndLevel7Tables) {
    ScratchDir dir;
    VfpWriter w;
    w.Field("RATE", 'B', 8, 0);
    w.Record({VfpValue::Real(33.33)}).Record({VfpValue::Real(-1e-3)});
    w.Write(dir.File("v.dbf"));
    ToolRun csv = RunXbdump(Quoted(dir.File("v.dbf")));
    EXPECT_EQ(0, csv.status) << csv.out;
    EXPECT_EQ("RATE\n33.33\n-0.001\n", csv.out);

    Dbf7Writer l7;
    l7.language_name = "DBWINWE0";
    l7.Field("Item ID", '+', 4).Field("Weight", 'O', 8, 0).Field("Stamp", '@', 8).Field("Odd", '^', 8);
    l7.Record({Dbf7Writer::Integer(1), Dbf7Writer::Double(33.33), Dbf7Writer::Timestamp(Level7Day(1970, 1, 1), 0),
               "12345678"});
    l7.Write(dir.File("l7.dbf"));
    ToolRun describe = RunXbdump("--describe " + Quoted(dir.File("l7.dbf")));
    EXPECT_EQ(0, describe.status) << describe.out;  // a warning, not a failure
    EXPECT_EQ(
        "xbdump: xBase warning: Field ODD of file l7.dbf has a type (^) that cannot be read; it is delivered "
        "empty.\n"
        "name       type host type   length   size position decimals\n"
        "ITEM ID    +    integer          4      4        0        0\n"
        "WEIGHT     O    double           8      8        4        0\n"
        "STAMP      @    text            20     20       12        0\n"
        "ODD        ^    text             1      8       32        0\n"
        "code page: 1252, ANSI (language driver DBWINWE0)\n",
        describe.out);
    ToolRun rows = RunXbdump("--format json " + Quoted(dir.File("l7.dbf")));
    EXPECT_EQ("{\"ITEM ID\":1,\"WEIGHT\":33.33,\"STAMP\":\"1970-01-01 00:00:00\",\"ODD\":null}\n",
              rows.out.substr(rows.out.find('{')));
}

TEST(Xbdump, SaysWhenAFileIsNotATable) {
    ScratchDir dir;
    WriteText(dir.File("notes.txt"), "hello, this is no table at all, not even close\n");
    ToolRun r = RunXbdump(Quoted(dir.File("notes.txt")));
    EXPECT_EQ(2, r.status);
    EXPECT_NE(std::string::npos, r.out.find("is not a table")) << r.out;
    ToolRun missing = RunXbdump("--fields NOPE " + Quoted(dir.File("notes.txt")));
    EXPECT_NE(0, missing.status);
}

/* A path that cannot be opened is named with the system's reason, not
 * taken for a file that is no table. */
TEST(Xbdump, SaysWhyAPathCannotBeOpened) {
    ScratchDir dir;
    DbfWriter w;
    w.Field("NAME", 'C', 4).Record({"A"});
    w.Write(dir.File("t.dbf"));
    struct Case {
        std::string args;
        std::string said;
    } cases[] = {
        {Quoted(dir.File("missing.dbf")), "missing.dbf: no such file"},
        {Quoted(dir.File("nodir/t.dbf")), "t.dbf: no such file"},
        {"--index missing.ndx " + Quoted(dir.File("t.dbf")), "missing.ndx: no such file"},
    };
    for (const Case &c : cases) {
        ToolRun r = RunXbdump(c.args);
        EXPECT_EQ(2, r.status) << c.args;
        EXPECT_NE(std::string::npos, r.out.find(c.said)) << r.out;
        EXPECT_EQ(std::string::npos, r.out.find("is not a table")) << r.out;
    }
}

TEST(Xbdump, WritesTheRecordsToTheOutputFile) {
    ScratchDir dir;
    DbfWriter w;
    w.Field("NAME", 'C', 4).Record({"A"}).Record({"B"});
    w.Write(dir.File("t.dbf"));
    ToolRun r = RunXbdump("--output " + Quoted(dir.File("out.csv")) + " " + Quoted(dir.File("t.dbf")));
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.out);
    Bytes file = ReadBytes(dir.File("out.csv"));
    EXPECT_EQ("NAME\nA\nB\n", std::string(file.begin(), file.end()));
}

/* --describe names the code page of the header's language-driver byte;
 * a read notes on stderr when that page is not the one in force. */
TEST(Xbdump, NamesTheCodePageOfTheHeader) {
    struct Case {
        uint8_t language_driver;
        std::string pair;  // Linux: the pair in force
        std::string named;
        bool note;
    } cases[] = {
        {0x26, "866,1251", "code page: 866, OEM (language driver 0x26)", false},
        {0x26, "437,1252", "code page: 866, OEM (language driver 0x26)", true},
        {0x64, "437,1252", "code page: 852, OEM (language driver 0x64)", true},
        {0xC9, "866,1251", "code page: 1251, ANSI (language driver 0xC9)", false},
        {0xC9, "850,1252", "code page: 1251, ANSI (language driver 0xC9)", true},
        {0x33, "437,1252", "code page: unknown (language driver 0x33)", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << (int)c.language_driver << " under " << c.pair);
        ScratchDir dir;
        DbfWriter w;
        w.language_driver = c.language_driver;
        w.Field("NAME", 'C', 4).Record({"A"});
        w.Write(dir.File("t.dbf"));
        std::string pair;
#ifdef _WIN32
        if (c.pair != std::to_string(GetOEMCP()) + "," + std::to_string(GetACP())) continue;
#else
        pair = "--codepage " + c.pair + " ";
#endif
        ToolRun d = RunXbdump(pair + "--describe " + Quoted(dir.File("t.dbf")));
        EXPECT_EQ(0, d.status);
        EXPECT_NE(std::string::npos, d.out.find(c.named + "\n")) << d.out;
        ToolRun r = RunXbdump(pair + Quoted(dir.File("t.dbf")));
        EXPECT_EQ(0, r.status);
        EXPECT_EQ(c.note, r.out.find("xbdump: note: ") != std::string::npos) << r.out;
        EXPECT_NE(std::string::npos, r.out.find("NAME\nA\n")) << r.out;
    }
}

/* --version prints the project's version, the one the driver answers with;
 * --help documents the exit statuses. */
TEST(Xbdump, PrintsItsVersionAndExitStatuses) {
    ToolRun v = RunXbdump("--version");
    EXPECT_EQ(0, v.status);
    ToolRun about = RunXbdump("--about");
    EXPECT_EQ(0, about.status);
    ASSERT_EQ(0u, v.out.find("xbdump ")) << v.out;
    std::string version = v.out.substr(7, v.out.find('\n') - 7);
    EXPECT_NE(std::string::npos, about.out.find(version)) << about.out;
    ToolRun help = RunXbdump("--help");
    EXPECT_EQ(0, help.status);
    EXPECT_NE(std::string::npos,
              help.out.find("Exit status: 0 done, 1 a failure the driver reported, 2 not a table or a usage error"))
        << help.out;
}

/* Tables of DOS pages (and one of a Windows page) with their texts, memos
 * and index keys stored in that page, as the writer puts the bytes: read
 * in order, by a range and by a lookup, each printed as UTF-8. On Linux
 * xbdump chooses the pair; under Windows the case of the locale's pair
 * runs (scripts/test-all runs this suite under those locales). */
TEST(XbdumpCodePages, PrintsTextsMemosAndKeysOfEachPageAsUtf8) {
    struct Case {
        unsigned oem, ansi;
        uint8_t language_driver;
        std::vector<std::string> stored, utf8;  // three names in key order, then the memo
    } cases[] = {
        {866,
         1251,
         0x26,
         {"\x86\x93\x8A\x8E\x82", "\x8F\x85\x92\x90\x8E\x82", "\x9F\x8A\x8E\x82\x8B\x85\x82",
          "\x8F\xE0\xA8\xA2\xA5\xE2, \xAC\xA8\xE0"},
         {"\u0416\u0423\u041A\u041E\u0412", "\u041F\u0415\u0422\u0420\u041E\u0412",
          "\u042F\u041A\u041E\u0412\u041B\u0415\u0412",
          "\u041F\u0440\u0438\u0432\u0435\u0442, \u043C\u0438\u0440"}},
        {852,
         1250,
         0x64,
         {"\x97WI\xA8TY", "\x9DUKASZ", "\xBD\xE0\x9DW", "Za\xBE\xA2\x88\x86, g\xA9\x98l\xA5"},
         {"\u015AWI\u0118TY", "\u0141UKASZ", "\u017B\u00D3\u0141W",
          "Za\u017C\u00F3\u0142\u0107, g\u0119\u015Bl\u0105"}},
        {850,
         1252,
         0x02,
         {"M\x9ALLER", "\x8FSE", "\x9DSTERG\x8FRD",
          "\x80"
          "a d\x82j\x85 vu, se\xA4or"},
         {"M\u00DCLLER", "\u00C5SE", "\u00D8STERG\u00C5RD", "\u00C7a d\u00E9j\u00E0 vu, se\u00F1or"}},
        // Written in the Windows page 1251: delivered as stored, searched as stored.
        {866,
         1251,
         0xC9,
         {"\xC6\xD3\xCA\xCE\xC2", "\xCF\xC5\xD2\xD0\xCE\xC2", "\xDF\xCA\xCE\xC2\xCB\xC5\xC2",
          "\xCF\xF0\xE8\xE2\xE5\xF2, \xEC\xE8\xF0"},
         {"\u0416\u0423\u041A\u041E\u0412", "\u041F\u0415\u0422\u0420\u041E\u0412",
          "\u042F\u041A\u041E\u0412\u041B\u0415\u0412",
          "\u041F\u0440\u0438\u0432\u0435\u0442, \u043C\u0438\u0440"}},
    };
    int ran = 0;
    for (const Case &c : cases) {
        std::string pair;
#ifdef _WIN32
        if (GetOEMCP() != c.oem || GetACP() != c.ansi) continue;
#else
        pair = "--codepage " + std::to_string(c.oem) + "," + std::to_string(c.ansi) + " ";
#endif
        ++ran;
        SCOPED_TRACE(testing::Message() << c.oem << "," << c.ansi << " language driver " << (int)c.language_driver);
        ScratchDir dir;
        DbfWriter w;
        w.version = 0x83;
        w.language_driver = c.language_driver;
        w.Field("NAME", 'C', 10).Field("NOTES", 'M', 10);
        Dbt3Writer dbt;
        std::vector<NtxKey> keys;
        for (uint32_t i = 0; i < 3; ++i) {
            // Records in reverse key order, so that index order shows.
            w.Record({c.stored[2 - i], std::to_string(dbt.Add(BytesOf(c.stored[3])))});
            keys.push_back({c.stored[i] + std::string(10 - c.stored[i].size(), ' '), 3 - i});
        }
        w.Write(dir.File("t.dbf"));
        WriteBytes(dir.File("t.dbt"), dbt.Build());
        NtxHeaderFields h;
        WriteBytes(dir.File("t.ntx"), NtxWriteKeys(h, keys));
        const std::string table = " " + Quoted(dir.File("t.dbf"));
        const std::string memo = "\"" + c.utf8[3] + "\"";  // csv quotes the comma
        ToolRun all = RunXbdump(pair + "--find-index --fields NAME,NOTES --from " + Quoted(c.utf8[0]) + table);
        EXPECT_EQ("NAME,NOTES\n" + c.utf8[0] + "," + memo + "\n" + c.utf8[1] + "," + memo + "\n" + c.utf8[2] + "," +
                      memo + "\n",
                  all.out);
        ToolRun range = RunXbdump(pair + "--find-index --fields NAME --from " + Quoted(c.utf8[1]) + " --to " +
                                  Quoted(c.utf8[2]) + table);
        EXPECT_EQ("NAME\n" + c.utf8[1] + "\n" + c.utf8[2] + "\n", range.out);
        ToolRun lookup = RunXbdump(pair + "--find-index --fields NAME,NOTES --lookup " + Quoted(c.utf8[1]) + table);
        EXPECT_EQ("NAME,NOTES\n" + c.utf8[1] + "," + memo + "\n", lookup.out);
    }
    if (ran == 0) GTEST_SKIP() << "no case for the system's code page pair " << GetOEMCP() << "," << GetACP();
}

// Writes a fresh set of samples into a scratch directory and compares each file, byte for byte,
// with the bundled one of the same name. make_samples must therefore give the same bytes on every
// run.
TEST(Samples, AreWhatTheSampleWriterWrites) {
    ScratchDir dir;
    std::string cmd = "\"" + ProgramDir() + "make_samples" +
#ifdef _WIN32
                      ".exe" +
#endif
                      "\" \"" + dir.path() + "\"";
#ifdef _WIN32
    cmd = "\"" + cmd + "\"";
#endif
    ASSERT_EQ(0, system(cmd.c_str()));
    std::string samples = std::string(XB_SOURCE_DIR) + "/samples";
    int files = 0;
    for (auto &e : std::filesystem::directory_iterator(dir.path())) {
        std::string name = e.path().filename().string();
        EXPECT_EQ(ReadBytes(e.path().string()), ReadBytes(samples + "/" + name))
            << name << " differs: run make_samples samples to refresh the bundled files";
        ++files;
    }
    // Guards against an empty pass: a writer that succeeded without writing files would leave the
    // loop above nothing to compare.
    EXPECT_GT(files, 4);
}

/* The bundled samples through their indexes: a range on a numeric NDX, a
 * lookup through the NTX found by the table's name, a date range with an
 * excluded upper bound on a CDX tag, and the production MDX's tags. */
TEST(Xbdump, ReadsRangesAndLookupsThroughTheSampleIndexes) {
    std::string samples = std::string(XB_SOURCE_DIR) + "/samples/";
    ToolRun range = RunXbdump("--index amounts.ndx --from 500 --to 760 --fields ORDERNO,AMOUNT " +
                              Quoted(samples + "orders.dbf"));
    EXPECT_EQ("ORDERNO,AMOUNT\n10030,558.00\n10014,572.75\n10001,748.00\n10006,753.50\n10024,753.75\n", range.out);
    ToolRun lookup = RunXbdump("--find-index --lookup C00001 --fields ORDERNO " + Quoted(samples + "orders.dbf"));
    EXPECT_EQ("ORDERNO\n10001\n10006\n10013\n10015\n10020\n10027\n10029\n", lookup.out);
    ToolRun dates = RunXbdump(
        "--index orders.cdx --tag ORDERED --from 2024-03-01 --exclude-to 2024-04-14 "
        "--fields ORDERNO,ORDERED " +
        Quoted(samples + "orders.dbf"));
    EXPECT_EQ("ORDERNO,ORDERED\n10027,2024-03-12\n10003,2024-03-13\n10015,2024-03-21\n10028,2024-04-09\n",
              dates.out);
    // A date to look up may leave out the leading zeros.
    const std::string by_date = "--index orders.cdx --tag ORDERED --fields ORDERNO " +
                                Quoted(samples + "orders.dbf");
    ToolRun day = RunXbdump("--lookup 2024-3-12 " + by_date);
    EXPECT_EQ("ORDERNO\n10027\n", day.out);
    ToolRun early = RunXbdump("--lookup 5-1-1 " + by_date);
    EXPECT_EQ(0, early.status) << early.out;
    EXPECT_EQ("ORDERNO\n", early.out);
    ToolRun tags = RunXbdump("--find-index --indexes " + Quoted(samples + "customers.dbf"));
    EXPECT_NE(std::string::npos, tags.out.find("customers.mdx  CITY       CITY (customers.mdx)")) << tags.out;
    ToolRun none = RunXbdump("--find-index --tag NOPE " + Quoted(samples + "customers.dbf"));
    EXPECT_EQ(2, none.status);
}

/* Lookups and ranges on Visual FoxPro integer, currency, double and
 * date-time tags take the value in the form the key's field has. */
TEST(Xbdump, LooksUpAndBoundsTypedKeysByTheirFieldsForm) {
    ScratchDir dir;
    VfpWriter w;
    w.Field("ID", 'I', 4).Field("PRICE", 'Y', 8, 4).Field("RATE", 'B', 8, 2).Field("STAMP", 'T', 8);
    typedef VfpValue V;
    struct Row {
        int32_t id;
        int64_t price;  // ten-thousandths
        double rate;
        int64_t day;
        uint32_t ms;
    } rows[] = {
        {10600, 123456, 2.5, JulianDay(2001, 2, 3), 14706000},
        {10397, -10000, -0.25, JulianDay(2001, 2, 3), 0},
        {7, 5000, 10.0, JulianDay(1999, 12, 31), 86399000},
    };
    std::vector<CdxWriterTag> tags(4);
    const char *names[] = {"ID", "PRICE", "RATE", "STAMP"};
    for (int t = 0; t < 4; ++t) {
        tags[t].name = names[t];
        tags[t].expression = names[t];
        tags[t].key_length = t == 0 ? 4 : 8;
        tags[t].pad = '\0';
    }
    uint32_t record = 0;
    for (const Row &r : rows) {
        ++record;
        w.Record({V::Int(r.id), V::Int(r.price), V::Real(r.rate), V::DateTime(r.day, r.ms)});
        tags[0].keys.push_back({VfpIntegerKey(r.id), record});
        tags[1].keys.push_back({FoxNumberKey((double)r.price / 10000.0), record});
        tags[2].keys.push_back({FoxNumberKey(r.rate), record});
        tags[3].keys.push_back({VfpDateTimeKey(r.day, r.ms), record});
    }
    w.Write(dir.File("v.dbf"));
    WriteBytes(dir.File("v.cdx"), WriteCdx(tags).bytes);
    struct Case {
        std::string args, out;
    } cases[] = {
        {"--tag ID --lookup 10600", "ID\n10600\n"},
        {"--tag ID --from 10000 --to 10600", "ID\n10397\n10600\n"},
        {"--tag PRICE --lookup 12.3456", "ID\n10600\n"},
        {"--tag PRICE --from -1 --to 0.5", "ID\n10397\n7\n"},
        {"--tag RATE --lookup -0.25", "ID\n10397\n"},
        {"--tag RATE --exclude-from -0.25 --to 10", "ID\n10600\n7\n"},
        {"--tag STAMP --lookup \"2001-02-03 04:05:06\"", "ID\n10600\n"},
        {"--tag STAMP --from 2000-01-01 --to 2001-02-03", "ID\n10397\n10600\n"},
    };
    for (const Case &c : cases) {
        ToolRun r = RunXbdump("--index v.cdx --fields ID " + c.args + " " + Quoted(dir.File("v.dbf")));
        EXPECT_EQ(0, r.status) << c.args << "\n" << r.out;
        EXPECT_EQ(c.out, r.out) << c.args;
    }
}

/* An index file named alone is read in its order; a file of tags says
 * which tags there are to choose from. */
TEST(Xbdump, ReadsInTheOrderOfTheIndexNamedAlone) {
    ScratchDir dir;
    DbfWriter w;
    w.Field("NAME", 'C', 8);
    const char *names[] = {"delta", "alpha", "charlie", "bravo"};
    for (const char *n : names) w.Record({n});
    w.Write(dir.File("t.dbf"));
    CdxWriterTag tag;
    tag.name = "NAME";
    tag.expression = "NAME";
    tag.key_length = 8;
    for (uint32_t i = 0; i < 4; ++i) tag.keys.push_back({names[i], i + 1});
    WriteBytes(dir.File("t.idx"), WriteCompactIdx(tag).bytes);
    CdxWriterTag other = tag;
    other.name = "OTHER";
    WriteBytes(dir.File("t.cdx"), WriteCdx({tag, other}).bytes);
    const std::string table = Quoted(dir.File("t.dbf"));
    ToolRun idx = RunXbdump("--index t.idx " + table);
    EXPECT_EQ(0, idx.status) << idx.out;
    EXPECT_EQ("NAME\nalpha\nbravo\ncharlie\ndelta\n", idx.out);
    // The samples' NDX on AMOUNT and NTX on CUSTNO (python3-dbfread's
    // reading of orders.dbf, sorted by the key).
    const std::string samples = std::string(XB_SOURCE_DIR) + "/samples/";
    ToolRun ndx = RunXbdump("--index amounts.ndx --limit 3 --fields ORDERNO,AMOUNT " +
                            Quoted(samples + "orders.dbf"));
    EXPECT_EQ("ORDERNO,AMOUNT\n10018,-2951.00\n10005,100.50\n10009,189.00\n", ndx.out);
    ToolRun ntx = RunXbdump("--index orders.ntx --limit 3 --fields ORDERNO " + Quoted(samples + "orders.dbf"));
    EXPECT_EQ("ORDERNO\n10001\n10006\n10013\n", ntx.out);
    ToolRun cdx = RunXbdump("--index t.cdx " + table);
    EXPECT_EQ(2, cdx.status);
    EXPECT_EQ("xbdump: t.cdx holds the tags NAME, OTHER: choose one with --tag\n", cdx.out);
    ToolRun chosen = RunXbdump("--index t.cdx --tag other " + table);
    EXPECT_EQ("NAME\nalpha\nbravo\ncharlie\ndelta\n", chosen.out);
}

namespace {

size_t Lines(const std::string &s) { return (size_t)std::count(s.begin(), s.end(), '\n'); }

}  // namespace

/* Every usage error exits 2 with one line that names the problem. */
TEST(XbdumpUsage, EveryUsageErrorIsOneLineAndStatusTwo) {
    ScratchDir dir;
    DbfWriter w;
    w.Field("NAME", 'C', 4).Record({"A"});
    w.Write(dir.File("t.dbf"));
    const std::string t = " " + Quoted(dir.File("t.dbf"));
    struct Case {
        std::string args, said;
    } cases[] = {
        {"--frmat json" + t, "unknown option --frmat"},
        {"--format xml" + t, "--format xml: not a format"},
        {"--memo-format jpeg" + t, "--memo-format jpeg: not a form"},
        {t + t, "one table at a time"},
        {"--limit -1" + t, "--limit -1: not a number of records"},
        {"--limit many" + t, "--limit many: not a number of records"},
        {"--limit", "--limit needs a value"},
        {"", "name a table"},
        {"--tag NAME" + t, "--tag reads through an index: add --index FILE or --find-index"},
        {"--from A" + t, "--from reads through an index"},
        {"--lookup A" + t, "--lookup reads through an index"},
        {"--deleted --find-index --tag NAME" + t, "--deleted reads in record order"},
        {Quoted(dir.path()), "a folder, not a table"},
    };
    for (const Case &c : cases) {
        ToolRun r = RunXbdump(c.args);
        EXPECT_EQ(2, r.status) << c.args << "\n" << r.out;
        EXPECT_EQ(1u, Lines(r.out)) << c.args << "\n" << r.out;
        EXPECT_NE(std::string::npos, r.out.find(c.said)) << c.args << "\n" << r.out;
    }
    ToolRun none = RunXbdump("--limit 0" + t);
    EXPECT_EQ("NAME\n", none.out);
}

/* A table whose memo file is missing or unusable prints its rows with the
 * memo fields empty (null in JSON), after one warning naming the file. */
TEST(XbdumpMemo, RowsPrintWithoutAMissingOrShortMemoFile) {
    struct Case {
        uint8_t version;
        const char *memo_file;  // written empty when not null
        const char *said;
    } cases[] = {
        {0x83, nullptr, "warning: memo file t.dbt not found: memo fields print empty"},
        {0xF5, nullptr, "warning: memo file t.fpt not found: memo fields print empty"},
        {0x83, "t.dbt",
         "warning: memo file t.dbt is too short to be a memo file (0 bytes): memo fields print empty"},
        {0xF5, "t.fpt",
         "warning: memo file t.fpt is too short to be a memo file (0 bytes): memo fields print empty"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << (int)c.version << " " << (c.memo_file ? c.memo_file : "-"));
        ScratchDir dir;
        DbfWriter w;
        w.version = c.version;
        w.Field("NAME", 'C', 6).Field("NOTES", 'M', 10);
        w.Record({"Ann", "1"}).Record({"Bob", ""});
        w.Write(dir.File("t.dbf"));
        if (c.memo_file) WriteBytes(dir.File(c.memo_file), Bytes());
        ToolRun csv = RunXbdump(Quoted(dir.File("t.dbf")));
        EXPECT_EQ(0, csv.status) << csv.out;
        EXPECT_EQ("xbdump: " + std::string(c.said) + "\nNAME,NOTES\nAnn,\nBob,\n", csv.out);
        ToolRun json = RunXbdump("--format json " + Quoted(dir.File("t.dbf")));
        EXPECT_NE(std::string::npos, json.out.find("{\"NAME\":\"Ann\",\"NOTES\":null}\n")) << json.out;
    }
    // A real level 7 table whose DBT is not there.
    XB_REAL_FIXTURE(real, "/dbase7/DB7.DBF");
    ToolRun r = RunXbdump(Quoted(real));
    EXPECT_EQ(0, r.status) << r.out;
    EXPECT_EQ(
        "xbdump: warning: memo file DB7.dbt not found: memo fields print empty\n"
        "ACTION,DATE,USER,ID\n,2015-02-23,DFG,1\n,2013-01-31,GFS,2\n,2014-10-28,HSJ,3\n",
        r.out);
}

/* Names equal without regard to case get a suffix, in the JSON keys and
 * the csv header: the first keeps its name, later ones take the first
 * free _2, _3, ...; a field's own name is never taken from it. */
TEST(XbdumpNames, EqualNamesBecomeUnique) {
    ScratchDir dir;
    DbfWriter w;
    w.Field("POINT_ID", 'C', 4).Field("POINT_ID", 'N', 4).Field("A", 'C', 1).Field("a", 'C', 1);
    w.Field("A_2", 'C', 1);
    w.Record({"P1", "7", "x", "y", "z"});
    w.Write(dir.File("t.dbf"));
    ToolRun csv = RunXbdump(Quoted(dir.File("t.dbf")));
    EXPECT_EQ("POINT_ID,POINT_ID_2,A,A_3,A_2\nP1,7,x,y,z\n", csv.out);
    ToolRun json = RunXbdump("--format json " + Quoted(dir.File("t.dbf")));
    EXPECT_EQ("{\"POINT_ID\":\"P1\",\"POINT_ID_2\":7,\"A\":\"x\",\"A_3\":\"y\",\"A_2\":\"z\"}\n", json.out);
    ToolRun twice = RunXbdump("--format json --fields A,A " + Quoted(dir.File("t.dbf")));
    EXPECT_EQ("{\"A\":\"x\",\"A_2\":\"x\"}\n", twice.out);
}

/* Binary memos in the hex and base64 forms are the data alone (as a
 * decoder takes them); the size form says the length. */
TEST(XbdumpMemo, BinaryMemosPrintTheDataAlone) {
    ScratchDir dir;
    VfpWriter w;
    FptWriter fpt(64);
    const Bytes data = {'G', 'I', 'F', '8', '9', 'a', 0x00, 0xFF, 0x10};
    // Stored in the host's binary form: the marker word 256 at offset 2, the
    // total length at offset 4, the data from offset 22.
    Bytes stored(22, 0);
    PutLE16(stored, 2, 256);
    PutLE32(stored, 4, (uint32_t)data.size() + 14);
    stored.insert(stored.end(), data.begin(), data.end());
    w.Field("PHOTO", 'G', 4);
    w.Record({VfpValue::Int(fpt.Add(stored, FptWriter::kPicture))});
    w.Write(dir.File("p.dbf"));
    WriteBytes(dir.File("p.fpt"), fpt.Build());
    struct Case {
        std::string form, printed;
    } cases[] = {{"hex",
                  "474946383961"
                  "00ff10"},
                 {"base64", "R0lGODlhAP8Q"},
                 {"size", "9 bytes"}};
    for (const Case &c : cases) {
        ToolRun r = RunXbdump("--format json --memo-format " + c.form + " " + Quoted(dir.File("p.dbf")));
        EXPECT_EQ("{\"PHOTO\":\"" + c.printed + "\"}\n", r.out) << c.form;
    }
}

/* --deleted prints deleted records too, in record order, marked; --recno
 * gives each record's number, in record and in index order. */
TEST(XbdumpRecords, DeletedRecordsAndRecordNumbers) {
    ScratchDir dir;
    DbfWriter w;
    w.version = 0x83;
    w.Field("NAME", 'C', 8).Field("NOTES", 'M', 10);
    Dbt3Writer dbt;
    w.Record({"gone1", std::to_string(dbt.Add(BytesOf("first")))}, true);
    w.Record({"carol", ""}).Record({"alice", std::to_string(dbt.Add(BytesOf("second")))});
    w.Record({"gone2", ""}, true).Record({"gone3", ""}, true).Record({"bob", ""});
    w.Record({"gone4", ""}, true);
    w.Write(dir.File("t.dbf"));
    WriteBytes(dir.File("t.dbt"), dbt.Build());
    std::vector<NtxKey> keys = {{"alice   ", 3}, {"bob     ", 6}, {"carol   ", 2}};
    WriteBytes(dir.File("t.ntx"), NtxWriteKeys(NtxHeaderFields(), keys));
    const std::string t = " " + Quoted(dir.File("t.dbf"));
    ToolRun all = RunXbdump("--deleted --recno" + t);
    EXPECT_EQ(0, all.status) << all.out;
    EXPECT_EQ(
        "_recno,_deleted,NAME,NOTES\n1,true,gone1,first\n2,false,carol,\n3,false,alice,second\n4,true,gone2,\n"
        "5,true,gone3,\n6,false,bob,\n7,true,gone4,\n",
        all.out);
    ToolRun limited = RunXbdump("--deleted --limit 2 --format json --fields NAME" + t);
    EXPECT_EQ("{\"_deleted\":true,\"NAME\":\"gone1\"}\n{\"_deleted\":false,\"NAME\":\"carol\"}\n", limited.out);
    ToolRun live = RunXbdump("--recno --fields NAME" + t);
    EXPECT_EQ("_recno,NAME\n2,carol\n3,alice\n6,bob\n", live.out);
    ToolRun ordered = RunXbdump("--recno --index t.ntx --fields NAME" + t);
    EXPECT_EQ("_recno,NAME\n3,alice\n6,bob\n2,carol\n", ordered.out);
    // A real table with one deleted record, as python3-dbfread reads it.
    XB_REAL_FIXTURE(real, "/dbase7/DELETED7.DBF");
    ToolRun r = RunXbdump("--deleted --format json " + Quoted(real));
    EXPECT_EQ(
        "{\"_deleted\":false,\"FNAME\":\"john\"}\n{\"_deleted\":true,\"FNAME\":\"michael\"}\n"
        "{\"_deleted\":false,\"FNAME\":\"suzy\"}\n",
        r.out);
}

/* --info: what the header says of the table, in the chosen format. */
TEST(XbdumpInfo, SaysWhatTheHeaderHoldsInEachFormat) {
    ScratchDir dir;
    DbfWriter w;
    w.version = 0x8B;
    w.production_index = 1;
    w.language_driver = 0x26;
    w.Field("NAME", 'C', 10).Field("NOTES", 'M', 10);
    Dbt4Writer dbt(1024);
    w.Record({"Ann", std::to_string(dbt.Add(BytesOf("x")))}).Record({"Bob", ""});
    w.Write(dir.File("t.dbf"));
    WriteBytes(dir.File("t.dbt"), dbt.Build());
    const std::string t = Quoted(dir.File("t.dbf"));
    ToolRun json = RunXbdump("--info --format json " + t);
    EXPECT_EQ(0, json.status) << json.out;
    const std::string fields = "\"version\":\"0x8B\",\"kind\":\"dBASE IV with memo file\",\"records\":2,";
    EXPECT_NE(std::string::npos, json.out.find(fields)) << json.out;
    const std::string rest =
        "\"header_length\":97,\"record_length\":21,\"code_page\":\"866 (OEM)\",\"memo_file\":\"t.dbt\","
        "\"memo_kind\":\"DBT\",\"memo_block_size\":1024,\"production_index\":true,\"fields\":2}\n";
    EXPECT_NE(std::string::npos, json.out.find(rest)) << json.out;
    ToolRun csv = RunXbdump("--info " + t);
    EXPECT_EQ(0u, csv.out.find("table,version,kind,records,last_update,header_length,record_length,code_page,"
                               "memo_file,memo_kind,memo_block_size,production_index,fields\n"))
        << csv.out;
    ToolRun table = RunXbdump("--info --format table " + t);
    EXPECT_NE(std::string::npos, table.out.find("(1 record)\n")) << table.out;
    // A memo file whose name differs from the table's in case, as the
    // driver finds it.
    w.Write(dir.File("u.dbf"));
    WriteBytes(dir.File("U.DBT"), dbt.Build());
    ToolRun upper = RunXbdump("--info --format json " + Quoted(dir.File("u.dbf")));
    EXPECT_NE(std::string::npos, upper.out.find("\"memo_kind\":\"DBT\",\"memo_block_size\":1024,")) << upper.out;
}

/* The table format streams: its columns are sized by the first 1,000 rows
 * (at most 40 characters), and a later, wider value is cut to its column. */
TEST(XbdumpTable, ColumnsAreSizedByTheFirstRows) {
    ScratchDir dir;
    DbfWriter w;
    w.Field("NAME", 'C', 12).Field("N", 'N', 5);
    for (int i = 0; i < 1000; ++i) w.Record({"ab", std::to_string(i)});
    w.Record({"abcdefghijkl", "7"});
    w.Write(dir.File("t.dbf"));
    ToolRun r = RunXbdump("--format table " + Quoted(dir.File("t.dbf")));
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(0u, r.out.find("NAME | N\n-----+----\nab   |   0\n")) << r.out.substr(0, 80);
    EXPECT_NE(std::string::npos, r.out.find("\nab   | 999\nabc\xE2\x80\xA6 |   7\n(1001 records)\n"));
    DbfWriter one;
    one.Field("NAME", 'C', 4).Record({"A"});
    one.Write(dir.File("one.dbf"));
    EXPECT_EQ("NAME\n----\nA\n(1 record)\n", RunXbdump("--format table " + Quoted(dir.File("one.dbf"))).out);
    // A control character the cells are kept apart by, inside a text, is a
    // blank like a tab: the next value stays in its own column.
    DbfWriter unit;
    unit.Field("NAME", 'C', 3)
        .Field("CITY", 'C', 5)
        .Record({"a\x1F"
                 "b",
                 "paris"});
    unit.Write(dir.File("unit.dbf"));
    EXPECT_EQ("NAME | CITY\n-----+------\na b  | paris\n(1 record)\n",
              RunXbdump("--format table " + Quoted(dir.File("unit.dbf"))).out);
}

/* Numbers print as the field's digits in csv and as JSON numbers that read
 * back as the same values. */
TEST(XbdumpValues, NumbersPrintExactly) {
    ScratchDir dir;
    DbfWriter w;
    w.Field("AMOUNT", 'N', 12, 2).Field("BIG", 'N', 20).Field("TINY", 'N', 12, 9);
    w.Record({"12.50", "12345678901234567890", "0.000000001"});
    w.Record({"-0.00", "-1", "-0.100000000"});
    w.Record({"999999999.99", "99999999999", "1.000000000"});
    w.Write(dir.File("t.dbf"));
    ToolRun csv = RunXbdump(Quoted(dir.File("t.dbf")));
    EXPECT_EQ(
        "AMOUNT,BIG,TINY\n12.50,12345678901234567168,0.000000001\n-0.00,-1,-0.100000000\n"
        "999999999.99,99999999999,1.000000000\n",
        csv.out);
    ToolRun json = RunXbdump("--format json " + Quoted(dir.File("t.dbf")));
    EXPECT_EQ(
        "{\"AMOUNT\":12.5,\"BIG\":12345678901234567168,\"TINY\":1e-09}\n"
        "{\"AMOUNT\":-0.0,\"BIG\":-1,\"TINY\":-0.1}\n"
        "{\"AMOUNT\":999999999.99,\"BIG\":99999999999,\"TINY\":1.0}\n",
        json.out);
}

/* Indexes named like the table: --find-index takes the file that has the
 * tag asked for; --indexes lists what --find-index attaches; a file that is
 * there but cannot be read is named with the reason. */
TEST(XbdumpIndexes, FindIndexTakesTheFileThatHasTheTag) {
    ScratchDir dir;
    DbfWriter w;
    w.Field("NAME", 'C', 8);
    const char *names[] = {"delta", "alpha", "charlie", "bravo"};
    for (const char *n : names) w.Record({n});
    w.Write(dir.File("t.dbf"));
    std::vector<NtxKey> keys = {{"alpha   ", 2}, {"bravo   ", 4}, {"charlie ", 3}, {"delta   ", 1}};
    CdxWriterTag tag;
    tag.name = "NAME";
    tag.expression = "NAME";
    tag.key_length = 8;
    for (uint32_t i = 0; i < 4; ++i) tag.keys.push_back({names[i], i + 1});
    WriteBytes(dir.File("t.ntx"), NtxWriteKeys(NtxHeaderFields(), keys));
    WriteBytes(dir.File("t.cdx"), WriteCdx({tag}).bytes);
    const std::string t = " " + Quoted(dir.File("t.dbf"));
    ToolRun r = RunXbdump("--find-index --tag NAME --limit 2" + t);
    EXPECT_EQ(0, r.status) << r.out;
    EXPECT_EQ("NAME\nalpha\nbravo\n", r.out);
    ToolRun missing = RunXbdump("--find-index --tag OTHER" + t);
    EXPECT_EQ(2, missing.status);
    EXPECT_EQ(
        "xbdump: --find-index: no index named like the table has a tag OTHER (t.ntx: no tags; t.cdx: tags NAME)\n",
        missing.out);
    ToolRun listed = RunXbdump("--indexes" + t);
    EXPECT_NE(std::string::npos, listed.out.find("\nt.ntx ")) << listed.out;
    // A folder where the index should be: said, not taken for a missing tag.
    ScratchDir other;
    w.Write(other.File("u.dbf"));
    std::filesystem::create_directory(other.File("u.cdx"));
    ToolRun folder = RunXbdump("--find-index --tag NAME " + Quoted(other.File("u.dbf")));
    EXPECT_EQ(2, folder.status);
    EXPECT_NE(std::string::npos, folder.out.find("u.cdx cannot be read (a folder, not a file)")) << folder.out;
}

/* The production MDX a header flags is listed by --indexes alone. */
TEST(XbdumpIndexes, IndexesListTheProductionIndex) {
    const std::string samples = std::string(XB_SOURCE_DIR) + "/samples/";
    ToolRun tags = RunXbdump("--indexes " + Quoted(samples + "customers.dbf"));
    EXPECT_NE(std::string::npos, tags.out.find("customers.mdx  CITY       CITY (customers.mdx)")) << tags.out;
}

/* Without --codepage (and XBDRV_CODEPAGES) the pair the table names is in
 * force, said once; --codepage still rules. */
TEST(XbdumpCodePages, TheTablesPairIsTheDefault) {
#ifdef _WIN32
    GTEST_SKIP() << "on Windows the system's code page pair is in force";
#else
    ScratchDir dir;
    DbfWriter w;
    w.language_driver = 0x26;  // 866
    w.Field("NAME", 'C', 6).Record({"\x8F\x85\x92\x90"});
    w.Write(dir.File("t.dbf"));
    ToolRun r = RunXbdump(Quoted(dir.File("t.dbf")));
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("xbdump: note: " + dir.File("t.dbf") +
                  " names code page 866: reading with the code page pair 866,1251 (--codepage chooses another)\n"
                  "NAME\n\u041F\u0415\u0422\u0420\n",
              r.out);
    ToolRun given = RunXbdump("--codepage 437,1252 --fields NAME " + Quoted(dir.File("t.dbf")));
    EXPECT_NE(std::string::npos, given.out.find("names code page 866; the OEM page in force is 437")) << given.out;
    EXPECT_NE(std::string::npos, given.out.find("NAME\n\u00C5\u00E0\u00C6\u00C9\n")) << given.out;
#endif
}

/* A table cut short: xbdump says so on stderr and prints the records the
 * file holds. A database container's tags are found in its .DCX, by the
 * table's name and named alone. */
TEST(Xbdump, SaysATableIsCutShortAndReadsDatabaseContainers) {
    ScratchDir dir;
    DbfWriter w;
    w.Field("NAME", 'C', 5).Record({"ALPHA"}).Record({"BETA"}).Record({"GAMMA"});
    w.record_count = 5;
    w.Write(dir.File("cut.dbf"));
    ToolRun cut = RunXbdump(Quoted(dir.File("cut.dbf")));
    EXPECT_EQ(0, cut.status);
    const std::string warning = "xbdump: xBase warning: File length is incorrect.\n";
    const size_t at = cut.out.find(warning);
    ASSERT_NE(std::string::npos, at) << cut.out;
    EXPECT_EQ("NAME\nALPHA\nBETA\nGAMMA\n", cut.out.erase(at, warning.size()));

    VfpWriter dbc;
    dbc.Field("OBJECTID", 'I', 4).Field("OBJECTNAME", 'C', 8);
    dbc.Record({VfpValue::Int(1), VfpValue::Text("orders")}).Record({VfpValue::Int(2), VfpValue::Text("clients")});
    dbc.Write(dir.File("shop.dbc"));
    CdxWriterTag tag;
    tag.name = "OBJECTNAME";
    tag.expression = "OBJECTNAME";
    tag.key_length = 8;
    tag.keys = {{"orders", 1}, {"clients", 2}};
    WriteBytes(dir.File("shop.dcx"), WriteCdx({tag}).bytes);
    for (const char *index : {"--find-index", "--index shop.dcx"}) {
        ToolRun tags = RunXbdump(std::string(index) + " --indexes " + Quoted(dir.File("shop.dbc")));
        EXPECT_EQ(0, tags.status) << index;
        EXPECT_NE(std::string::npos, tags.out.find("OBJECTNAME (shop.")) << index << ": " << tags.out;
        ToolRun order = RunXbdump(std::string(index) + " --tag OBJECTNAME --fields OBJECTID " +
                                  Quoted(dir.File("shop.dbc")));
        EXPECT_EQ("OBJECTID\n2\n1\n", order.out) << index;
    }
}
