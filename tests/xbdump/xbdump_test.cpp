/* xbdump as a user runs it: the field descriptions, the csv and json
 * forms, empty values, and what it says about a file that is not a table.
 * Also checks that the bundled samples are what the sample writer writes. */
#include <stdio.h>

#include <filesystem>
#include <string>

#include "dbf_writer.h"
#include "vfp_writer.h"
#include "support.h"

using namespace xbtest;

namespace {

#ifdef _WIN32
#define popen _popen
#define pclose _pclose
const char kXbdump[] = "xbdump.exe";
#else
const char kXbdump[] = "xbdump";
#endif

struct ToolRun {
    int status;
    std::string out;
};

ToolRun Xbdump(const std::string &args) {
    std::string cmd = "\"" + ProgramDir() + kXbdump + "\" " + args + " 2>&1";
#ifdef _WIN32
    cmd = "\"" + cmd + "\"";  // cmd.exe strips the outer quotes
#endif
    ToolRun r{-1, ""};
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    r.status = pclose(p);
#ifndef _WIN32
    r.status = WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1;
#endif
    std::string clean;
    for (char c : r.out)
        if (c != '\r') clean += c;
    r.out = clean;
    return r;
}

std::string Quoted(const std::string &path) { return "\"" + path + "\""; }

}  // namespace

TEST(Xbdump, DescribesFieldsAsTheHostReceivesThem) {
    ScratchDir dir;
    DbfWriter w;
    w.version = 0x83;
    w.Field("NAME", 'C', 20).Field("AMOUNT", 'N', 10, 2).Field("QTY", 'N', 5).Field("BIG", 'N', 12);
    w.Field("HIRED", 'D', 8).Field("ACTIVE", 'L', 1).Field("NOTES", 'M', 10);
    w.Write(dir.File("staff.dbf"));
    WriteBytes(dir.File("staff.dbt"), Bytes(512, 0));
    ToolRun r = Xbdump("--describe " + Quoted(dir.File("staff.dbf")));
    EXPECT_EQ(0, r.status) << r.out;
    EXPECT_EQ("name       type host type   length   size position decimals\n"
              "NAME       C    text            21     20        0        0\n"
              "AMOUNT     N    double           8     10       20        2\n"
              "QTY        N    integer          4      8       30        0\n"
              "BIG        N    double           8     12       38        0\n"
              "HIRED      D    date             4      8       50        0\n"
              "ACTIVE     L    boolean          2      1       58        0\n"
              "NOTES      M    text memo        6      6       59        0\n",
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
    ToolRun csv = Xbdump(Quoted(dir.File("t.dbf")));
    EXPECT_EQ(0, csv.status);
    EXPECT_EQ("NAME,AMOUNT,DAY,OK\n\"Smith, \"\"Jr\"\"\",12.50,2000-01-01,true\n,,,\n", csv.out);
    ToolRun json = Xbdump("--format json --fields OK,NAME " + Quoted(dir.File("t.dbf")));
    EXPECT_EQ("{\"OK\":true,\"NAME\":\"Smith, \\\"Jr\\\"\"}\n{\"OK\":null,\"NAME\":null}\n", json.out);
    ToolRun limited = Xbdump("--limit 1 --fields AMOUNT " + Quoted(dir.File("t.dbf")));
    EXPECT_EQ("AMOUNT\n12.50\n", limited.out);
}

TEST(Xbdump, PrintsVisualFoxProValues) {
    ScratchDir dir;
    VfpWriter w;
    w.Field("ID", 'I', 4).Field("PRICE", 'Y', 8, 4).Field("RATE", 'B', 8, 2).Field("STAMP", 'T', 8);
    w.Field("NOTE", 'V', 10, 0, true).Field("BORN", 'D', 8, 0, true);
    typedef VfpValue V;
    w.Record({V::Int(7), V::Int(123456), V::Real(2.5), V::DateTime(JulianDay(2001, 2, 3), 14706000), V::Text("short"),
              V::Text("20000101")});
    w.Record({V::Int(-1), V::Int(-10000), V::Real(-0.25), V::DateTime(0, 0), V::Null(), V::Null()});
    w.Write(dir.File("v.dbf"));
    ToolRun describe = Xbdump("--describe " + Quoted(dir.File("v.dbf")));
    EXPECT_EQ(0, describe.status) << describe.out;
    EXPECT_EQ("name       type host type   length   size position decimals\n"
              "ID         I    integer          4      4        0        0\n"
              "PRICE      Y    double           8      8        4        4\n"
              "RATE       B    double           8      8       12        2\n"
              "STAMP      T    text            20     20       20        0\n"
              "NOTE       V    text            11     10       40        0\n"
              "BORN       D    date             4      8       50        0\n",
              describe.out);
    // Currency with four decimals, date-times as text, nulls empty.
    ToolRun csv = Xbdump(Quoted(dir.File("v.dbf")));
    EXPECT_EQ(0, csv.status);
    EXPECT_EQ("ID,PRICE,RATE,STAMP,NOTE,BORN\n7,12.3456,2.50,2001-02-03 04:05:06,short,2000-01-01\n"
              "-1,-1.0000,-0.25,,,\n",
              csv.out);
    ToolRun json = Xbdump("--format json " + Quoted(dir.File("v.dbf")));
    EXPECT_EQ("{\"ID\":7,\"PRICE\":12.3456,\"RATE\":2.5,\"STAMP\":\"2001-02-03 04:05:06\",\"NOTE\":\"short\","
              "\"BORN\":\"2000-01-01\"}\n"
              "{\"ID\":-1,\"PRICE\":-1.0,\"RATE\":-0.25,\"STAMP\":null,\"NOTE\":null,\"BORN\":null}\n",
              json.out);
}

TEST(Xbdump, SaysWhenAFileIsNotATable) {
    ScratchDir dir;
    WriteText(dir.File("notes.txt"), "hello, this is no table at all, not even close\n");
    ToolRun r = Xbdump(Quoted(dir.File("notes.txt")));
    EXPECT_EQ(2, r.status);
    EXPECT_NE(std::string::npos, r.out.find("is not a table")) << r.out;
    ToolRun missing = Xbdump("--fields NOPE " + Quoted(dir.File("notes.txt")));
    EXPECT_NE(0, missing.status);
}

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
    EXPECT_GT(files, 4);
}

/* The bundled samples through their indexes: a range on a numeric NDX, a
 * lookup through the NTX found by the table's name, a date range with an
 * excluded upper bound on a CDX tag, and the production MDX's tags. */
TEST(Xbdump, ReadsRangesAndLookupsThroughTheSampleIndexes) {
    std::string samples = std::string(XB_SOURCE_DIR) + "/samples/";
    ToolRun range = Xbdump("--index amounts.ndx --from 500 --to 760 --fields ORDERNO,AMOUNT " +
                           Quoted(samples + "orders.dbf"));
    EXPECT_EQ("ORDERNO,AMOUNT\n10030,558.00\n10014,572.75\n10001,748.00\n10006,753.50\n10024,753.75\n",
              range.out);
    ToolRun lookup = Xbdump("--find-index --lookup C00001 --fields ORDERNO " + Quoted(samples + "orders.dbf"));
    EXPECT_EQ("ORDERNO\n10001\n10006\n10013\n10015\n10020\n10027\n10029\n", lookup.out);
    ToolRun dates = Xbdump("--index orders.cdx --tag ORDERED --from 2024-03-01 --exclude-to 2024-04-14 "
                           "--fields ORDERNO,ORDERED " + Quoted(samples + "orders.dbf"));
    EXPECT_EQ("ORDERNO,ORDERED\n10027,2024-03-12\n10003,2024-03-13\n10015,2024-03-21\n10028,2024-04-09\n",
              dates.out);
    ToolRun tags = Xbdump("--find-index --indexes " + Quoted(samples + "customers.dbf"));
    EXPECT_NE(std::string::npos, tags.out.find("customers.mdx  CITY       CITY (customers.mdx)")) << tags.out;
    ToolRun none = Xbdump("--find-index --tag NOPE " + Quoted(samples + "customers.dbf"));
    EXPECT_EQ(2, none.status);
}
