/* xbdump's conversions: --sqlite OUT.db read back through the SQLite
 * library, and --format postgres loaded into a real PostgreSQL server (a
 * throwaway cluster on a local socket) and read back; every value must be
 * the one xbdump's JSON gives for the same table. Real fixtures and
 * writer-built tables of every kind; bad input. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <math.h>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "cdx_writer.h"
#include "dbf7_writer.h"
#include "dbf_writer.h"
#include "memo_writer.h"
#include "support.h"
#include "xbdump_run.h"
#include "vfp_writer.h"

using namespace xbtest;
namespace fs = std::filesystem;

namespace {

std::string Q(const std::string &s) { return Quoted(s); }

/* xbdump's output alone. */
ToolRun XbdumpOut(const std::string &args) { return RunXbdump(args, false); }

/* One value read back from SQL, as text: numbers in their digits, blobs in
 * hex, booleans as 1/0 or t/f. */
struct SqlCell {
    bool null = true;
    std::string text;
};
typedef std::vector<std::vector<SqlCell>> SqlRows;

std::string Hex(const unsigned char *p, size_t n) {
    static const char d[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) out += d[p[i] >> 4], out += d[p[i] & 15];
    return out;
}

/* Whether a value read back is the JSON's value. */
bool Same(const nlohmann::ordered_json &j, const SqlCell &c) {
    if (j.is_null()) return c.null;
    if (c.null) return false;
    if (j.is_boolean()) return j.get<bool>() ? (c.text == "1" || c.text == "t") : (c.text == "0" || c.text == "f");
    if (j.is_number()) {
        char *end = nullptr;
        const double sql = strtod(c.text.c_str(), &end), js = j.get<double>();
        if (!end || *end) return false;
        return sql == js || fabs(sql - js) <= 1e-12 * fmax(fabs(sql), fabs(js));
    }
    return j.get<std::string>() == c.text;
}

/* Every row of the JSON against every row read back, value by value. */
void ExpectSameRows(const std::string &what, const std::string &json, const SqlRows &rows) {
    std::vector<nlohmann::ordered_json> objects;
    size_t at = 0;
    while (at < json.size()) {
        size_t end = json.find('\n', at);
        if (end == std::string::npos) end = json.size();
        objects.push_back(nlohmann::ordered_json::parse(json.substr(at, end - at)));
        at = end + 1;
    }
    ASSERT_EQ(objects.size(), rows.size()) << what;
    size_t compared = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        ASSERT_EQ(objects[i].size(), rows[i].size()) << what << " row " << i;
        size_t k = 0;
        for (auto it = objects[i].begin(); it != objects[i].end(); ++it, ++k) {
            EXPECT_TRUE(Same(it.value(), rows[i][k]))
                << what << " row " << i << " " << it.key() << ": JSON " << it.value().dump() << ", SQL "
                << (rows[i][k].null ? "NULL" : rows[i][k].text);
            ++compared;
        }
    }
    SUCCEED() << compared;
}

SqlRows SqliteRows(sqlite3 *db, const std::string &sql) {
    SqlRows rows;
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
        return rows;
    }
    while (sqlite3_step(st) == SQLITE_ROW) {
        std::vector<SqlCell> row;
        for (int k = 0; k < sqlite3_column_count(st); ++k) {
            SqlCell c;
            switch (sqlite3_column_type(st, k)) {
            case SQLITE_NULL: break;
            case SQLITE_INTEGER: c.null = false, c.text = std::to_string(sqlite3_column_int64(st, k)); break;
            case SQLITE_FLOAT: {
                char buf[40];
                snprintf(buf, sizeof buf, "%.17g", sqlite3_column_double(st, k));
                c.null = false, c.text = buf;
                break;
            }
            case SQLITE_BLOB:
                c.null = false;
                c.text = Hex((const unsigned char *)sqlite3_column_blob(st, k),
                             (size_t)sqlite3_column_bytes(st, k));
                break;
            default:
                c.null = false;
                c.text.assign((const char *)sqlite3_column_text(st, k), (size_t)sqlite3_column_bytes(st, k));
            }
            row.push_back(c);
        }
        rows.push_back(row);
    }
    sqlite3_finalize(st);
    return rows;
}

/* The tables of a converted database, by the catalog: SQL name and source
 * file name. */
std::vector<std::pair<std::string, std::string>> CatalogTables(sqlite3 *db) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto &row : SqliteRows(db, "SELECT table_name, source_file FROM xbase_catalog ORDER BY rowid"))
        out.push_back({row[0].text, row[1].text});
    return out;
}

/* Writer-built tables of every kind, in one folder. */
void WriteTablesOfEveryKind(const std::string &dir) {
    {
        // dBASE III with a DBT: texts, numbers narrow, wide and with
        // decimals, dates, logicals, memos, deleted records, nulls.
        DbfWriter w;
        w.version = 0x83;
        w.Field("NAME", 'C', 12).Field("CITY", 'C', 10).Field("QTY", 'N', 5).Field("BIG", 'N', 15);
        w.Field("WIDE", 'N', 20).Field("AMOUNT", 'N', 12, 2).Field("HIRED", 'D', 8).Field("OK", 'L', 1);
        w.Field("NOTES", 'M', 10);
        Dbt3Writer dbt;
        w.Record({"Ann", "Lyon", "7", "123456789012345", "12345678901234567890", "12.50", "20000101", "T",
                  std::to_string(dbt.Add(BytesOf("line one\r\nline \"two\"\ttab")))});
        w.Record({"", "", "", "", "", "", "", " ", ""});
        w.Record({"Gone", "Rome", "-3", "-1", "-99", "-0.01", "19991231", "F", ""}, true);
        w.Record({"O'Brien, Jr", "Bergen", "99999", "999999999999999", "1", "9999999.99", "15821015", "?",
                  std::to_string(dbt.Add(BytesOf("back\\slash")))});
        w.Write(dir + "/staff.dbf");
        WriteBytes(dir + "/staff.dbt", dbt.Build());
    }
    {
        // dBASE IV with its DBT of 1024-byte blocks.
        DbfWriter w;
        w.version = 0x8B;
        w.Field("ID", 'N', 4).Field("TEXT", 'M', 10);
        Dbt4Writer dbt(1024);
        w.Record({"1", std::to_string(dbt.Add(BytesOf("a memo of dBASE IV")))}).Record({"2", ""});
        w.Write(dir + "/notes4.dbf");
        WriteBytes(dir + "/notes4.dbt", dbt.Build());
    }
    {
        // Visual FoxPro: integers, currency, doubles, date-times, varchar
        // and nullable fields, a text and a binary memo.
        VfpWriter w;
        FptWriter fpt(64);
        w.Field("ID", 'I', 4).Field("PRICE", 'Y', 8, 4).Field("RATE", 'B', 8, 2).Field("STAMP", 'T', 8);
        w.Field("NOTE", 'V', 10, 0, true).Field("BORN", 'D', 8, 0, true).Field("MEMO", 'M', 4).Field("PIC", 'G', 4);
        Bytes picture(22, 0);
        PutLE16(picture, 2, 256);
        PutLE32(picture, 4, 14 + 3);
        picture.push_back(0x00), picture.push_back(0xFF), picture.push_back('G');
        typedef VfpValue V;
        w.Record({V::Int(7), V::Int(123456), V::Real(2.5), V::DateTime(JulianDay(2001, 2, 3), 14706000),
                  V::Text("short"), V::Text("20000101"), V::Int(fpt.Add(BytesOf("fox memo"))),
                  V::Int(fpt.Add(picture, FptWriter::kPicture))});
        w.Record({V::Int(-1), V::Int(-10000), V::Real(-0.25), V::DateTime(0, 0), V::Null(), V::Null(), V::Int(0),
                  V::Int(0)});
        w.Write(dir + "/fox.dbf");
        WriteBytes(dir + "/fox.fpt", fpt.Build());
    }
    {
        // dBASE level 7: autoincrement, doubles, timestamps.
        Dbf7Writer l7;
        l7.language_name = "DBWINWE0";
        l7.Field("Item ID", '+', 4).Field("Weight", 'O', 8, 0).Field("Stamp", '@', 8).Field("Name", 'C', 10);
        l7.Record({Dbf7Writer::Integer(1), Dbf7Writer::Double(33.33),
                   Dbf7Writer::Timestamp(Level7Day(1970, 1, 1), 0), "first"});
        l7.Record({Dbf7Writer::Integer(2), Dbf7Writer::Double(-1e-3),
                   Dbf7Writer::Timestamp(Level7Day(2024, 2, 29), 3600000), "second"});
        l7.Write(dir + "/level7.dbf");
    }
}

/* Converts a folder (or tables) into SQLite and compares every table the
 * catalog names with xbdump's JSON of it. */
void ConvertAndCompare(const std::string &what, const std::string &folder, const std::string &db_path,
                       bool deleted) {
    const std::string flags = deleted ? "--deleted " : "";
    ToolRun r = RunXbdump("--sqlite " + Q(db_path) + " --find-index " + flags + Q(folder));
    EXPECT_EQ(0, r.status) << what << "\n" << r.out;
    sqlite3 *db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr)) << what;
    const auto tables = CatalogTables(db);
    EXPECT_FALSE(tables.empty()) << what;
    for (const auto &t : tables) {
        const std::string source = folder + "/" + t.second;
        ToolRun json = XbdumpOut("--format json --memo-format hex " + flags + Q(source));
        ExpectSameRows(what + " " + t.second, json.out, SqliteRows(db, "SELECT * FROM \"" + t.first + "\""));
    }
    sqlite3_close(db);
}

}  // namespace

TEST(XbdumpSqlite, EveryValueReadBackIsTheJsonValue) {
    ScratchDir dir;
    fs::create_directory(dir.File("kinds"));
    WriteTablesOfEveryKind(dir.File("kinds"));
    for (bool deleted : {false, true})
        ConvertAndCompare(deleted ? "writer tables, --deleted" : "writer tables", dir.File("kinds"),
                          dir.File(deleted ? "d.db" : "k.db"), deleted);
    // Typed columns by the xBase types.
    sqlite3 *db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(dir.File("k.db").c_str(), &db));
    SqlRows schema = SqliteRows(db, "SELECT name, type FROM pragma_table_info('staff')");
    std::string types;
    for (const auto &row : schema) types += row[0].text + " " + row[1].text + ", ";
    EXPECT_EQ(
        "name TEXT, city TEXT, qty INTEGER, big INTEGER, wide TEXT, amount REAL, hired TEXT, ok INTEGER, notes "
        "TEXT, ",
        types);
    SqlRows fox = SqliteRows(db, "SELECT typeof(id), typeof(price), typeof(rate), typeof(pic) FROM fox LIMIT 1");
    ASSERT_EQ(1u, fox.size());
    EXPECT_EQ("integer real real blob",
              fox[0][0].text + " " + fox[0][1].text + " " + fox[0][2].text + " " + fox[0][3].text);
    SqlRows big = SqliteRows(db, "SELECT big, wide FROM staff LIMIT 1");
    EXPECT_EQ("123456789012345", big[0][0].text);       // as stored: no double in between
    EXPECT_EQ("12345678901234567890", big[0][1].text);  // too wide for an INTEGER: the digits
    sqlite3_close(db);
}

TEST(XbdumpSqlite, RealFixturesReadBackAsTheirJson) {
    XB_REAL_FIXTURE(real, "");
    ScratchDir dir;
    int n = 0;
    for (const auto &e : fs::directory_iterator(real)) {
        if (!e.is_directory()) continue;
        ConvertAndCompare(e.path().filename().string(), e.path().string(), dir.File(std::to_string(n++) + ".db"),
                          true);
    }
    EXPECT_GT(n, 5);
}

/* Tags of plain fields, UPPER(field) and + of fields become SQL indexes;
 * others are named in the catalog with why. */
TEST(XbdumpSqlite, TagsBecomeIndexesOrAreNamedInTheCatalog) {
    ScratchDir dir;
    DbfWriter w;
    w.Field("NAME", 'C', 8).Field("CITY", 'C', 8).Field("HIRED", 'D', 8);
    w.Record({"bob", "Lyon", "20000101"}).Record({"Al", "Rome", "19990101"});
    w.Write(dir.File("t.dbf"));
    auto tag = [](const char *name, const char *expression, uint16_t length) {
        CdxWriterTag t;
        t.name = name;
        t.expression = expression;
        t.key_length = length;
        return t;
    };
    std::vector<CdxWriterTag> tags = {tag("NAME", "NAME", 8), tag("UNAME", "UPPER(NAME)", 8),
                                      tag("BOTH", "CITY+NAME", 16), tag("BYDATE", "DTOS(HIRED)", 8)};
    tags[0].keys = {{"Al      ", 2}, {"bob     ", 1}};
    tags[1].keys = {{"AL      ", 2}, {"BOB     ", 1}};
    tags[2].keys = {{"Lyon    bob     ", 1}, {"Rome    Al      ", 2}};
    tags[3].keys = {{"19990101", 2}, {"20000101", 1}};
    WriteBytes(dir.File("t.cdx"), WriteCdx(tags).bytes);
    ToolRun r = RunXbdump("--sqlite " + Q(dir.File("t.db")) + " --find-index " + Q(dir.File("t.dbf")));
    ASSERT_EQ(0, r.status) << r.out;
    sqlite3 *db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(dir.File("t.db").c_str(), &db));
    std::string sql;
    for (const auto &row : SqliteRows(db, "SELECT sql FROM sqlite_master WHERE type = 'index' ORDER BY name"))
        sql += row[0].text + "\n";
    EXPECT_EQ(
        "CREATE INDEX \"t_both\" ON \"t\" (\"city\", \"name\")\n"
        "CREATE INDEX \"t_name\" ON \"t\" (\"name\")\n"
        "CREATE INDEX \"t_uname\" ON \"t\" (\"name\" COLLATE NOCASE)\n",
        sql);
    SqlRows catalog = SqliteRows(db, "SELECT index_files, tags_not_carried, row_count FROM xbase_catalog");
    ASSERT_EQ(1u, catalog.size());
    EXPECT_EQ("t.cdx", catalog[0][0].text);
    EXPECT_EQ("bydate: expression DTOS(HIRED) is not fields, UPPER(field) or a + of them", catalog[0][1].text);
    EXPECT_EQ("2", catalog[0][2].text);
    // The UPPER tag's index serves a search without regard to case.
    SqlRows found = SqliteRows(db, "SELECT name FROM t WHERE name = 'BOB' COLLATE NOCASE");
    ASSERT_EQ(1u, found.size());
    EXPECT_EQ("bob", found[0][0].text);
    sqlite3_close(db);
}

/* A table the driver refuses is said and skipped, the others converted
 * (exit 1); a table whose read fails part-way leaves nothing of itself; an
 * existing database is replaced only with --force. */
TEST(XbdumpSqlite, BadInputIsSkippedAndNothingIsHalfWritten) {
    ScratchDir dir;
    fs::create_directory(dir.File("in"));
    DbfWriter good;
    good.Field("NAME", 'C', 4).Record({"A"}).Record({"B"});
    good.Write(dir.File("in/good.dbf"));
    WriteText(dir.File("in/junk.dbf"), "this is no table, only text that ends here\n");
    // A memo reference far beyond the memo file's end: the read fails at
    // the second record.
    DbfWriter cut;
    cut.version = 0x83;
    cut.Field("NAME", 'C', 4).Field("NOTES", 'M', 10);
    Dbt3Writer dbt;
    cut.Record({"ok", std::to_string(dbt.Add(BytesOf("fine")))}).Record({"bad", "9999"});
    cut.Write(dir.File("in/cut.dbf"));
    WriteBytes(dir.File("in/cut.dbt"), dbt.Build());
    const std::string db_path = dir.File("out.db");
    ToolRun r = RunXbdump("--sqlite " + Q(db_path) + " " + Q(dir.File("in")));
    EXPECT_EQ(1, r.status) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("junk.dbf is not a table this driver can read")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("junk.dbf: skipped")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("cut.dbf: not converted (no part of it is kept)")) << r.out;
    sqlite3 *db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(db_path.c_str(), &db));
    std::string names;
    for (const auto &row : SqliteRows(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"))
        names += row[0].text + " ";
    EXPECT_EQ("good xbase_catalog ", names);
    EXPECT_EQ(1u, SqliteRows(db, "SELECT * FROM xbase_catalog").size());
    sqlite3_close(db);
    // The database is there now: kept without --force, replaced with it.
    const Bytes before = ReadBytes(db_path);
    ToolRun again = RunXbdump("--sqlite " + Q(db_path) + " " + Q(dir.File("in/good.dbf")));
    EXPECT_EQ(2, again.status);
    EXPECT_NE(std::string::npos, again.out.find("exists: --force replaces it")) << again.out;
    EXPECT_EQ(before, ReadBytes(db_path));
    ToolRun forced = RunXbdump("--sqlite " + Q(db_path) + " --force --deleted " + Q(dir.File("in/good.dbf")));
    EXPECT_EQ(0, forced.status) << forced.out;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(db_path.c_str(), &db));
    EXPECT_EQ(2u, SqliteRows(db, "SELECT _deleted, name FROM good").size());
    sqlite3_close(db);
}

#ifndef _WIN32
/* A write SQLite refuses part-way (the database file may grow no further
 * once SQLite's cache goes to it): the table is not converted, and every
 * batch formatted for it is freed all the same (valgrind's leak check). */
TEST(XbdumpSqlite, AWriteFailingPartWayLeaksNoBatch) {
    if (RunShell("valgrind --version >/dev/null 2>&1").status != 0)
        GTEST_SKIP() << "valgrind is missing: run scripts/setup";
    ScratchDir dir;
    DbfWriter w;
    w.Field("NAME", 'C', 200);
    for (int i = 0; i < 20000; ++i) w.Record({std::string(200, (char)('a' + i % 26))});
    w.Write(dir.File("t.dbf"));
    // The file size limit fails SQLite's writes (the signal it raises ignored).
    ToolRun r = RunShell(
        "trap '' XFSZ; ulimit -f 256; valgrind -q --leak-check=full --errors-for-leak-kinds=definite "
        "--error-exitcode=99 " +
        Q(ProgramDir() + "xbdump") + " --sqlite " + Q(dir.File("t.db")) + " " + Q(dir.File("t.dbf")) + " 2>&1");
    EXPECT_NE(99, r.status) << r.out;  // 99: a leak
    EXPECT_NE(0, r.status) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("t.dbf: not converted")) << r.out;
}

namespace {

/* A throwaway PostgreSQL cluster on a socket of its own, run by the
 * package's postgres user when the test runs as root (the server refuses
 * root), stopped at the end. */
class PgCluster {
public:
    ~PgCluster() {
        if (up_)
            RunShell(As() + Q(bin_ + "/pg_ctl") + " -D " + Q(root_ + "/data") +
                     " -m immediate -w stop >/dev/null 2>&1");
        if (!root_.empty()) fs::remove_all(root_);
    }
    /* Empty when the server runs; else why it cannot. */
    std::string Start() {
        for (const auto &e : fs::directory_iterator("/usr/lib/postgresql", ec_))
            if (fs::exists(e.path() / "bin/initdb")) bin_ = (e.path() / "bin").string();
        if (bin_.empty()) return "no PostgreSQL server installed (/usr/lib/postgresql/*/bin/initdb)";
        char tmpl[] = "/tmp/xbpg-XXXXXX";
        if (!mkdtemp(tmpl)) return "no scratch folder";
        root_ = tmpl;
        chmod(root_.c_str(), 0755);
        if (getuid() == 0) {
            if (RunShell("id -u postgres >/dev/null 2>&1").status != 0) return "no postgres user to run the server";
            RunShell("chown postgres " + Q(root_));
        }
        ToolRun init = RunShell(As() + Q(bin_ + "/initdb") + " -A trust -U postgres -D " + Q(root_ + "/data") +
                                " 2>&1");
        if (init.status != 0) return "initdb failed: " + init.out.substr(0, 400);
        ToolRun start = RunShell(As() + Q(bin_ + "/pg_ctl") + " -D " + Q(root_ + "/data") + " -l " +
                                 Q(root_ + "/log") + " -o \"-k " + root_ +
                                 " -c listen_addresses='' -F\" -w start 2>&1");
        if (start.status != 0) return "the server did not start: " + start.out.substr(0, 400);
        up_ = true;
        return "";
    }
    /* psql on the cluster's socket; stdout. */
    ToolRun Psql(const std::string &args) {
        return RunShell(As() + Q(bin_ + "/psql") + " -X -q -h " + Q(root_) + " -U postgres -d postgres " + args);
    }
    const std::string &root() const { return root_; }

private:
    std::string As() const { return getuid() == 0 ? "runuser -u postgres -- " : ""; }
    std::string bin_, root_;
    bool up_ = false;
    std::error_code ec_;
};

/* COPY's text form: fields by tabs, \N null, backslash escapes. */
SqlRows CopyRows(const std::string &text) {
    SqlRows rows;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::vector<SqlCell> row;
        SqlCell c;
        c.null = false;
        for (size_t i = at; i <= end; ++i) {
            const char ch = i < end ? text[i] : '\t';
            if (ch == '\t') {
                if (c.text == "\\N") c = SqlCell();
                row.push_back(c);
                c = SqlCell();
                c.null = false;
                continue;
            }
            if (ch == '\\' && i + 1 < end && text[i + 1] != 'N') {
                const char e = text[++i];
                c.text += e == 't' ? '\t' : e == 'n' ? '\n' : e == 'r' ? '\r' : e;
                continue;
            }
            c.text += ch;
        }
        rows.push_back(row);
        at = end + 1;
    }
    for (auto &row : rows)
        for (SqlCell &cell : row)
            if (!cell.null && cell.text.compare(0, 2, "\\x") == 0) cell.text = cell.text.substr(2);  // bytea
    return rows;
}

}  // namespace

TEST(XbdumpPostgres, EveryValueLoadedIntoTheServerIsTheJsonValue) {
    PgCluster pg;
    const std::string why = pg.Start();
    if (!why.empty()) GTEST_SKIP() << "PostgreSQL cannot start here: " << why;
    const std::string folder = pg.root() + "/kinds";
    fs::create_directory(folder);
    WriteTablesOfEveryKind(folder);
    std::vector<std::string> folders = {folder};
    const std::string real = RealFixtureDir();
    if (!real.empty())
        for (const auto &e : fs::directory_iterator(real))
            if (e.is_directory()) folders.push_back(e.path().string());
    int loaded = 0;
    for (const std::string &f : folders) {
        const std::string sql = pg.root() + "/load" + std::to_string(loaded++) + ".sql";
        ToolRun r = RunXbdump("--format postgres --find-index --deleted --force --output " + Q(sql) + " " + Q(f));
        ASSERT_EQ(0, r.status) << f << "\n" << r.out;
        chmod(sql.c_str(), 0644);
        ToolRun load = pg.Psql("-v ON_ERROR_STOP=1 -f " + Q(sql) + " 2>&1");
        ASSERT_EQ(0, load.status) << f << "\n" << load.out;
        ToolRun catalog = pg.Psql("-At -F '|' -c \"SELECT table_name, source_file FROM xbase_catalog\"");
        size_t at = 0;
        int tables = 0;
        while (at < catalog.out.size()) {
            size_t end = catalog.out.find('\n', at);
            const std::string line = catalog.out.substr(at, end - at);
            at = end + 1;
            const std::string name = line.substr(0, line.find('|')), source = line.substr(line.find('|') + 1);
            ToolRun json = XbdumpOut("--format json --memo-format hex --deleted " + Q(f + "/" + source));
            ToolRun rows = pg.Psql("-c \"COPY \\\"" + name + "\\\" TO STDOUT\"");
            ExpectSameRows(f + " " + source, json.out, CopyRows(rows.out));
            ++tables;
        }
        EXPECT_GT(tables, 0) << f;
    }
    // Typed columns.
    ToolRun types = pg.Psql(
        "-At -c \"SELECT string_agg(column_name || ' ' || data_type, ', ' ORDER BY ordinal_position) FROM "
        "information_schema.columns WHERE table_name = 'fox'\"");
    EXPECT_EQ(
        "_deleted boolean, id integer, price numeric, rate double precision, stamp timestamp without time zone, "
        "note "
        "character varying, born date, memo text, pic bytea\n",
        types.out);
}
#endif
