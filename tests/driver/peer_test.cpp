/* Every value of every field of every live record, as the host receives it
 * through the exports, against an independent reader of DBF files (the
 * dbfread module of the system's Python) reading the same tables: the real
 * tables of other programs, tables made here with OEM text, deleted
 * records, blank values, negative and fractional numbers and odd dates,
 * and a Visual FoxPro table that the python3-dbf writer makes at run time. */
#include "steps.h"
#include "dbf_writer.h"
#include "memo_writer.h"
#include "vfp_writer.h"
#include "driver.h"
#include "support.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

using namespace xbtest;

namespace {

/* The peer: prints a header line of field types, then one line per live
 * record, values separated by tabs. */
const char kPeerScript[] = R"PY(
import sys
import os
try:
    import dbfread
    from dbfread import FieldParser
except ImportError:
    open(sys.argv[2] + '.part', 'w').write('NOMODULE\n')
    os.replace(sys.argv[2] + '.part', sys.argv[2])
    sys.exit(0)

class Parser(FieldParser):
    def parseM(self, field, data):
        return ('memo', data)
    def parseB(self, field, data):
        # Visual FoxPro tables keep doubles in their 'B' fields.
        if self.dbversion in (0x30, 0x31, 0x32):
            return FieldParser.parseB(self, field, data)
        return ('memo', data)
    parseG = parseM

import datetime
import decimal

def show(v):
    if v is None: return '~'
    if isinstance(v, datetime.datetime):
        # To the nearest second, as the host receives date-times.
        v = (v + datetime.timedelta(microseconds=500000)).replace(microsecond=0)
        return 't:' + v.strftime('%Y-%m-%d %H:%M:%S')
    if isinstance(v, decimal.Decimal): return 'f:%r' % float(v)
    if isinstance(v, tuple): return 'm:' + v[1].hex()
    if v is True: return 'T'
    if v is False: return 'F'
    if isinstance(v, int): return 'i:%d' % v
    if isinstance(v, float): return 'f:%r' % v
    if isinstance(v, str): return 's:' + v.encode('latin-1').hex()
    if hasattr(v, 'year'): return 'd:%04d%02d%02d' % (v.year, v.month, v.day)
    return 'x:' + repr(v)

def run():
    t = dbfread.DBF(sys.argv[1], encoding='latin-1', load=False, parserclass=Parser,
                    ignore_missing_memofile=True, recfactory=lambda items: [v for _, v in items])
    # The hidden null flags of Visual FoxPro tables are no field.
    shown = [i for i, f in enumerate(t.fields) if f.type != '0']
    lines = ['\t'.join('%s:%s:%d:%d' % (t.fields[i].name, t.fields[i].type, t.fields[i].length,
                                        t.fields[i].decimal_count) for i in shown)]
    for rec in t:
        lines.append('\t'.join(show(rec[i]) for i in shown))
    lines.append('END')
    return lines

try:
    lines = run()
except Exception as e:
    lines = ['ERROR ' + repr(e)]
with open(sys.argv[2] + '.part', 'w') as out:
    out.write('\n'.join(lines) + '\n')
os.replace(sys.argv[2] + '.part', sys.argv[2])
)PY";

/* Another program's writer of Visual FoxPro tables (the dbf module, Debian's
 * python3-dbf): a table with nullable fields (their flags and the hidden
 * _NullFlags field), the area after the descriptors, an FPT memo file and
 * a deleted record. Writes the table named first, then END to the file
 * named second. */
const char kVfpWriterScript[] = R"PY(
import sys
import os
import datetime
from decimal import Decimal
try:
    import dbf
except ImportError:
    open(sys.argv[2] + '.part', 'w').write('NOMODULE\n')
    os.replace(sys.argv[2] + '.part', sys.argv[2])
    sys.exit(0)

def run():
    t = dbf.Table(sys.argv[1], 'name C(10) NULL; qty I; stamp T NULL; price Y; rate B; born D NULL; ok L; '
                  'notes M NULL; amount N(8,2)', dbf_type='vfp', codepage='cp850')
    t.open(dbf.READ_WRITE)
    t.append(('M\xfcller', -7, datetime.datetime(2001, 2, 3, 4, 5, 6), Decimal('1.5'), 2.25,
              datetime.date(2000, 1, 1), True, 'first memo', 12.5))
    t.append(('', 2147483646, None, Decimal('-12345.6789'), -1e-3, None, False, '', -0.01))
    t.append(('gone', 1, None, Decimal('0'), 0, None, None, 'x', 0))
    dbf.delete(t[2])
    t.append(('  lead', -2147483647, datetime.datetime(1999, 12, 31, 23, 59, 59), Decimal('0.0001'), 123456.789,
              datetime.date(1899, 12, 30), None, 'second memo', 99999.99))
    t.close()
    return ['END']

try:
    lines = run()
except Exception as e:
    lines = ['ERROR ' + repr(e)]
with open(sys.argv[2] + '.part', 'w') as out:
    out.write('\n'.join(lines) + '\n')
os.replace(sys.argv[2] + '.part', sys.argv[2])
)PY";

// Joins paths that this process opens itself. Paths inside the peer's command line use a forward
// slash on either system.
std::string Sep() {
#ifdef _WIN32
    return "\\";
#else
    return "/";
#endif
}

// Turns a path as this process sees it into one the Unix interpreter can open. On Windows it drops
// a leading Z: and turns the backslashes round, so Z:\tmp\A.DBF becomes /tmp/A.DBF. A path on
// another drive keeps its letter; elsewhere the path is returned unchanged.
std::string PeerPath(const std::string &here) {
#ifdef _WIN32
    std::string p = here;
    if (p.size() > 2 && (p[0] == 'Z' || p[0] == 'z') && p[1] == ':') p = p.substr(2);
    for (char &c : p)
        if (c == '\\') c = '/';
    return p;
#else
    return here;
#endif
}

// Looks for the same interpreter that RunPeer starts, seen from Windows through drive Z:. The two
// paths must change together, or the tests would skip, or run, for the wrong reason.
bool PeerPython() {
#ifdef _WIN32
    return FileExists("Z:\\usr\\bin\\python3");
#else
    return FileExists("/usr/bin/python3");
#endif
}

/* Runs the peer (or another script of the same contract) on a table; its
 * lines, or none when it could not run. */
std::vector<std::string> RunPeer(const PeerDir &dir, const std::string &table_here, std::string *why,
                                 const char *script_text = kPeerScript) {
    const std::string script = dir.here + Sep() + "peer.py";
    const std::string out = dir.here + Sep() + "peer.out";
    // An output left by an earlier run must go first: the wait below ends as soon as the file
    // exists, and old lines would pass for this run's.
    std::filesystem::remove(out);
    WriteText(script, script_text);
    // The paths hold no blanks: the Windows side passes quotes on as they are.
    std::string command = "/usr/bin/python3 " + dir.peer + "/peer.py " + PeerPath(table_here) + " " + dir.peer +
                          "/peer.out";
#ifdef _WIN32
    command = "start /wait /unix " + command;
#endif
    // The exit code serves only the failure message; whether the run succeeded is judged by the
    // lines in the output file.
    int rc = system(command.c_str());
#ifdef _WIN32
    // A Unix program started from here runs on its own: wait for its output,
    // which it puts in place whole when it is done.
    for (int i = 0; i < 600 && !FileExists(out); ++i) Sleep(50);
#endif
    // A file that never appeared gives no lines here, which the END check below reports as "no
    // output".
    std::vector<std::string> lines;
    std::ifstream in(out);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    // The script writes this single word when its import fails. The texts set here contain
    // "missing", and callers search for that word to skip the test instead of failing it, so keep
    // it in both. The script is recognized by its address, not by its contents.
    if (lines.size() == 1 && lines[0] == "NOMODULE") {
        *why = script_text == kPeerScript
                   ? "the dbfread module is missing from /usr/bin/python3 (Debian package python3-dbfread)"
                   : "the dbf module is missing from /usr/bin/python3 (Debian package python3-dbf)";
        return {};
    }
    // END as the last line proves that the script ran through. After an exception the only line is
    // the ERROR text, which goes into the message.
    if (lines.empty() || lines.back() != "END") {
        *why = "the peer reader did not finish (exit " + std::to_string(rc) +
               "): " + (lines.empty() ? std::string("no output") : lines[0]);
        return {};
    }
    // Without END, the reader's result is the header line plus one line per live record. The
    // writer script leaves nothing, so its success also returns an empty vector: callers of that
    // script must test whether why is still empty.
    lines.pop_back();
    return lines;
}

// Splits at tabs and keeps empty parts, so that part i belongs to field i.
std::vector<std::string> Split(const std::string &line) {
    std::vector<std::string> parts;
    std::stringstream s(line);
    for (std::string p; std::getline(s, p, '\t');) parts.push_back(p);
    // getline yields nothing after a final tab, so the empty last part is added by hand: "a" and a
    // tab give two parts, not one.
    if (!line.empty() && line.back() == '\t') parts.push_back("");
    return parts;
}

// Two lower-case digits per byte, the form Python's hex() gives. The unsigned loop variable keeps
// bytes above 127 from becoming negative indexes: 0x81 gives "81".
std::string Hex(const std::string &bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string h;
    for (unsigned char c : bytes) {
        h += digits[c >> 4];
        h += digits[c & 15];
    }
    return h;
}

// Inverse of Hex: takes digits in pairs, so "8194" gives the bytes 0x81 and 0x94. An odd digit at
// the end is dropped.
std::string Unhex(const std::string &hex) {
    std::string b;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) b += (char)strtol(hex.substr(i, 2).c_str(), nullptr, 16);
    return b;
}

// Opens a host session around each test and holds the comparison that the tests share: Compare
// runs peer and driver over one table, and CompareValue judges a single value by the host type of
// its field.
class PeerCheck : public ::testing::Test {
protected:
    DriverHost host;
    char msg[kHostMessageSize] = {};
    void SetUp() override {
        if (!PeerPython()) GTEST_SKIP() << "/usr/bin/python3 is absent: no peer reader to compare with";
        ASSERT_TRUE(host.loaded());
        ASSERT_EQ(0u, host.Call("OpenSession", msg));
    }
    // Runs even when SetUp skipped or failed, hence the test that the driver was loaded.
    void TearDown() override {
        if (host.loaded()) host.Call("TermSession", (void *)nullptr);
    }

    /* Reads the table through the exports with text kept in OEM (so that
     * the bytes compare one to one) and compares every value with the
     * peer's. The number of values compared. */
    int Compare(const std::string &table) {
        // This directory holds only the script and its output, never the table, and can go as soon
        // as the lines are in memory.
        PeerDir dir = MakePeerDir("xbpeer");
        std::string why;
        std::vector<std::string> peer = RunPeer(dir, table, &why);
        std::filesystem::remove_all(dir.here);
        // GTEST_SKIP returns from the function it stands in and cannot be used in one that returns
        // int. So -1 tells the test body to skip, with the reason left in skipped_.
        if (peer.empty() && why.find("missing") != std::string::npos) {
            skipped_ = why;
            return -1;
        }
        // Any other failure of the peer is a failure of the test. The 0 returned also misses the
        // count that each caller expects.
        if (peer.empty()) {
            ADD_FAILURE() << table << ": " << why;
            return 0;
        }
        uint16_t recognized = 0;
        // The variable carries the option into the open call in place of a pointer; the call gets
        // its address and leaves the context there for all later calls.
        DataFileContext *ctx = (DataFileContext *)(uintptr_t)kOptionTextOem;
        EXPECT_EQ(0u, host.Call("OpenDataFileIfRecognizedVer113", table.c_str(), (uint16_t)0, &recognized, &ctx,
                                nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, msg))
            << msg;
        EXPECT_EQ(1, recognized);
        // Without a recognized table there is no context to go on with.
        if (recognized != 1) return 0;
        HostFileInfo *info = nullptr;
        EXPECT_EQ(0u, host.Call("FetchDataFileInfo", ctx, nullptr, &info, msg));
        // The peer's header line has one part per field, such as AMOUNT:N:10:2 for name, type,
        // length and decimals.
        std::vector<std::string> fields = Split(peer[0]);
        EXPECT_EQ(info->field_count, fields.size());
        // Bounded by both counts, so a differing number of fields is reported above without
        // reading past either list.
        for (uint16_t i = 0; i < info->field_count && i < fields.size(); ++i) {
            const HostFieldInfo &f = info->fields[i];
            std::string want_name, want_type;
            int length = 0, decimals = 0;
            std::stringstream parts(fields[i]);
            std::getline(parts, want_name, ':');
            std::getline(parts, want_type, ':');
            char colon;
            parts >> length >> colon >> decimals;
            // The driver's names are expected in upper case, while a table may hold them in lower
            // case, as the one from the dbf module is declared.
            for (char &c : want_name) c = (char)toupper((unsigned char)c);
            EXPECT_EQ(want_name, f.name) << "field " << i;
            EXPECT_EQ(want_type[0], (char)f.xbase_type) << want_name;
            EXPECT_EQ(decimals, f.decimals) << want_name;
            const char t = want_type[0];
            // Text keeps its field length. Numbers take at least 8 bytes, the size of a double: N
            // 5 gives 8 and N 15 gives 15. For the other types the size is taken from the driver
            // itself, so the check below says nothing about them.
            int size = t == 'C' ? length : (t == 'N' || t == 'F') ? (length < 8 ? 8 : length) : f.value_size;
            EXPECT_EQ(size, f.value_size) << want_name;
        }
        // Every field but the memo kinds, each in its host length.
        uint16_t position = 0, reads = 0;
        // Maps a field number to its place in the null flags, or -1 for a field that is not read.
        // With a memo as the third of four fields this gives 0, 1, -1, 2.
        std::vector<int> slot(info->field_count, -1);
        for (uint16_t i = 0; i < info->field_count; ++i) {
            HostFieldInfo &f = info->fields[i];
            char t = (char)f.xbase_type;
            if (f.host_type == kHostTextMemo || f.host_type == kHostBinaryMemo || t == 'G') continue;
            f.read_mark = 1;
            // Fields are packed one after another by host length, without padding, so values may
            // lie unaligned in the record buffer.
            f.host_position = position;
            slot[i] = reads++;
            position = (uint16_t)(position + f.host_length);
        }
        // Marks, positions and this count must be complete before the call below, which hands them
        // to the driver.
        info->read_count = reads;
        uint16_t used = 0;
        EXPECT_EQ(0u, host.Call("InitDataFileForReadingVer17", ctx, info, (const HostIndexInfo *)nullptr,
                                (void *const *)nullptr, (uint16_t)0, &used, msg));
        // The spare bytes here and the spare flag below keep both buffers from being empty when a
        // table has only memo fields.
        std::vector<uint8_t> record(position + 8u);
        std::vector<uint16_t> nulls(reads + 1u);
        int compared = 0;
        size_t line = 1;
        for (;;) {
            // Flags are cleared for each record, so that one set for an earlier record cannot be
            // taken for this one's.
            std::fill(nulls.begin(), nulls.end(), 0);
            uint16_t got = 0;
            int32_t skipped = 0;
            uint32_t r = host.Call("ReadNextRecurringRecordVer15", ctx, record.data(), nulls.data(),
                                   (uint8_t *)nullptr, (uint16_t *)nullptr, &got, &skipped, msg);
            EXPECT_EQ(0u, r) << msg;
            // A good return with got at 0 is the normal end of the table; an error also ends the
            // loop, after it has been reported.
            if (r != 0 || got == 0) break;
            // Stops before indexing past the peer's lines. The failure has to be added here,
            // because line then equals peer.size() and the check after the loop would pass.
            if (line >= peer.size()) {
                ADD_FAILURE() << "the driver delivers more records than the peer";
                break;
            }
            std::vector<std::string> values = Split(peer[line]);
            for (uint16_t i = 0; i < info->field_count; ++i) {
                // Memo fields still have a column in the peer's line. Values are therefore indexed
                // by field number, and flags by slot.
                if (slot[i] < 0) continue;
                const HostFieldInfo &f = info->fields[i];
                CompareValue(f, record.data() + f.host_position, nulls[slot[i]], values[i],
                             "record " + std::to_string(line) + " field " + f.name);
                ++compared;
            }
            ++line;
        }
        // Catches records that the driver left out: with three live records the peer has four
        // lines, and line must have reached 4.
        EXPECT_EQ(peer.size(), line) << "records delivered against the peer's live records";
        // Reading ends first, then the field information is released, and the context is closed
        // last.
        host.Call("TermDataFileForReading", ctx, msg);
        host.Call("FreeDataFileInfo", &info, msg);
        host.Call("CloseDataFile", &ctx, msg);
        return compared;
    }

    // Values from the peer start with a kind and a colon, as in i:-7, except for the single
    // characters T, F and ~, the last meaning no value. Mismatches do not stop the run, so one
    // pass shows all differing fields.
    void CompareValue(const HostFieldInfo &f, const uint8_t *v, uint16_t null, const std::string &peer,
                      const std::string &where) {
        // "i:-7" splits into "i:" and "-7"; "~" has an empty body.
        const std::string kind = peer.substr(0, 2);
        const std::string body = peer.size() > 2 ? peer.substr(2) : "";
        switch (f.host_type) {
        case kHostText: {
            std::string ours((const char *)v);
            // The peer strips trailing zero bytes as well as blanks; the host
            // sees text up to its first zero byte.
            std::string theirs = kind == "s:" ? Unhex(body) : kind == "t:" ? body : "";
            // When there is no zero byte, find gives npos and substr keeps the whole text.
            theirs = theirs.substr(0, theirs.find('\0'));
            // Compared as hex so that a failure message shows the exact bytes, OEM letters
            // included.
            EXPECT_EQ(Hex(theirs), Hex(ours)) << where;
            // For empty text the null flag is left open; text with content must not be flagged as
            // null.
            if (!theirs.empty()) {
                EXPECT_EQ(0, null) << where;
            }
            break;
        }
        case kHostInteger: {
            int32_t ours;
            // Copied out instead of cast, since the value may be unaligned.
            memcpy(&ours, v, 4);
            if (peer == "~") {
                EXPECT_EQ(1, null) << where;
                EXPECT_EQ(0, ours) << where;
            } else {
                EXPECT_EQ(0, null) << where;
                // strtod reads both forms the peer may use, i:12 and f:12.0. The comparison is
                // made in 64 bits, so a peer value beyond the 32-bit range shows up as a
                // difference.
                EXPECT_EQ((int64_t)strtod(body.c_str(), nullptr), ours) << where << " peer " << peer;
            }
            break;
        }
        case kHostDouble: {
            double ours;
            memcpy(&ours, v, 8);
            if (peer == "~") {
                EXPECT_EQ(1, null) << where;
                EXPECT_EQ(0.0, ours) << where;
            } else {
                EXPECT_EQ(0, null) << where;
                // The host receives doubles multiplied by 100: 1234.50 arrives as 123450. The
                // comparison allows a few units in the last place, because the product may be
                // rounded differently on each side.
                EXPECT_DOUBLE_EQ(strtod(body.c_str(), nullptr) * 100.0, ours) << where << " peer " << peer;
            }
            break;
        }
        case kHostDate: {
            int32_t day;
            memcpy(&day, v, 4);
            if (peer == "~") {
                // An unknown date is -1, not 0 as for numbers, and is flagged as null too.
                EXPECT_EQ(-1, day) << where;
                EXPECT_EQ(1, null) << where;
            } else {
                // Eight digits and the closing zero. The day number is turned back into the peer's
                // form, such as 19991231.
                char text[9];
                DayNumberToText(day, text);
                EXPECT_EQ(body, text) << where;
                EXPECT_EQ(0, null) << where;
            }
            break;
        }
        case kHostBoolean: {
            int16_t b;
            memcpy(&b, v, 2);
            // False and unknown both arrive as 0; only the null flag tells them apart.
            EXPECT_EQ(peer == "T" ? 1 : 0, b) << where;
            EXPECT_EQ(peer == "~" ? 1 : 0, null) << where;
            break;
        }
        // A host type without a case here must fail, or its values would count as compared without
        // having been checked.
        default: ADD_FAILURE() << where << ": host type " << f.host_type;
        }
    }
    // Set by Compare when it returns -1, and read by the test body for its skip message.
    std::string skipped_;
};

}  // namespace

TEST_F(PeerCheck, RealTablesGiveThePeersValues) {
    XB_REAL_FIXTURE(root, "");
    for (const char *t : {"dbase3/POINTS.DBF", "dbase3memo/PRODUCTS.DBF", "foxpro2/PEOPLE.DBF",
                          "dbase4-mdx/TEST.DBF", "ndx/NDX_CHAR.DBF", "ndx/NDX_DATE.DBF", "ndx/NDX_NUM.DBF",
                          "ntx/NTX_CHAR.DBF", "ntx/CUSTOMER.DBF", "cdx/ROOMS.DBF", "dbase3memo2/TEST.DBF",
                          // Visual FoxPro tables: integers, date-times, 4-byte memo fields.
                          "vfp-cdx/calls.dbf", "vfp-cdx/contacts.dbf", "vfp-cdx/setup.dbf", "vfp-cdx/types.dbf",
                          "foxpro5/AFOX5.DBF"}) {
        // Adds the table's name to every failure reported from within Compare.
        SCOPED_TRACE(t);
        int compared = Compare(root + t);
        if (compared < 0) GTEST_SKIP() << skipped_;
        // Guards against a table that passes only because no value was compared.
        EXPECT_GT(compared, 0);
    }
}

TEST_F(PeerCheck, TablesMadeHereGiveThePeersValues) {
    PeerDir dir = MakePeerDir("xbpeer");
    std::string path = dir.here + Sep() + "MIXED.DBF";
    DbfWriter w;
    w.version = 0x83;
    w.Field("NAME", 'C', 12).Field("CITY", 'C', 10).Field("AMOUNT", 'N', 10, 2).Field("QTY", 'N', 5);
    w.Field("RATE", 'F', 8, 3).Field("BIG", 'N', 15).Field("ORDERED", 'D', 8).Field("PAID", 'L', 1);
    w.Field("NOTES", 'M', 10);
    w.Record({"M\x81ller", "K\x94ln", "1234.50", "12", "0.125", "123456789012", "19991231", "T", "1"});
    // The final true marks the record as deleted: neither side may deliver it.
    w.Record({"Gone", "X", "1", "1", "1", "1", "20000101", "F", ""}, true);
    w.Record({"", "", "", "", "", "", "", "", ""});
    // The dates here and in the next record, 15 and 4 October 1582, are the neighbouring days on
    // either side of the change to the Gregorian calendar.
    w.Record({"  lead", "tail  ", "-0.01", "-39", "-3.900", "-99999999999", "15821015", "n", "17"});
    w.Record({"\xE1\x9A\xFF", "z", "99999.99", "0", "1e3", "0", "15821004", "?", ""});
    // Number forms without a leading digit, with a plus sign and with a bare decimal point.
    w.Record({"Y", "y", ".5", "+7", "2.", "42", "20240229", "y", ""});
    // Numbers too wide for their fields, as writers fill them: unknown.
    w.Record({"Star", "s", "**********", "*****", "  ******", "**********     ", "20240301", "T", ""});
    w.Write(path);
    WriteBytes(dir.here + Sep() + "MIXED.DBT", Dbt3Writer().Build());  // memo fields need their file
    int compared = Compare(path);
    // The directory is removed before the skip, which leaves the function at once.
    std::filesystem::remove_all(dir.here);
    if (compared < 0) GTEST_SKIP() << skipped_;
    // Seven records less the deleted one, and nine fields less the memo: 48 values.
    EXPECT_EQ(6 * 8, compared);
}

TEST_F(PeerCheck, VisualFoxProTablesMadeHereGiveThePeersValues) {
    PeerDir dir = MakePeerDir("xbpeer");
    std::string path = dir.here + Sep() + "VFP.DBF";
    VfpWriter w;
    w.Field("ID", 'I', 4).Field("PRICE", 'Y', 8, 4).Field("RATE", 'B', 8, 2).Field("STAMP", 'T', 8);
    w.Field("BORN", 'D', 8)
        .Field("NAME", 'C', 8)
        .Field("NOTE", 'V', 12)
        .Field("OK", 'L', 1)
        .Field("QTY", 'N', 6, 1);
    typedef VfpValue V;
    // Currency is stored as an integer in ten-thousandths, so -12345 is -1.2345. The time is in
    // milliseconds: 48938999 is 13:35:38.999, which must round up to 13:35:39.
    w.Record({V::Int(-5), V::Int(-12345), V::Real(1e-3), V::DateTime(JulianDay(1994, 11, 21), 48938999),
              V::Text("19631231"), V::Text("K\x94ln"), V::Text("short"), V::Text("T"), V::Text("-12.5")});
    // The largest 32-bit and 64-bit integers, and a text that fills all 12 bytes of NOTE, where
    // "short" above leaves room.
    w.Record({V::Int(2147483647), V::Int(9223372036854775807LL), V::Real(-2.5e10), V::DateTime(0, 0), V::Text(""),
              V::Text(""), V::Text("twelve bytes"), V::Text("f"), V::Text("")});
    w.Record({V::Int(0), V::Int(0), V::Real(0), V::DateTime(JulianDay(2024, 2, 29), 0), V::Text("20240229"),
              V::Text("x"), V::Text(""), V::Text(""), V::Text("0")},
             true);
    // The smallest 32-bit integer, and 86399499 milliseconds, 23:59:59.499, which must round down
    // and so stay within its day.
    w.Record({V::Int(INT32_MIN), V::Int(1), V::Real(123456.789), V::DateTime(JulianDay(1899, 12, 30), 86399499),
              V::Text("18991230"), V::Text("\xE1\x9A"), V::Text("a b"), V::Text("?"), V::Text("999.9")});
    w.Write(path);
    int compared = Compare(path);
    std::filesystem::remove_all(dir.here);
    if (compared < 0) GTEST_SKIP() << skipped_;
    // Four records less the deleted one, with all nine fields compared since none is a memo: 27
    // values.
    EXPECT_EQ(3 * 9, compared);
}

TEST_F(PeerCheck, VisualFoxProTablesOfAnotherWriterGiveThePeersValues) {
    PeerDir dir = MakePeerDir("xbpeer");
    std::string path = dir.here + Sep() + "OTHER.DBF";
    std::string why;
    // The result is not used, because it is empty on success as well; why alone tells whether the
    // table was written.
    RunPeer(dir, path, &why, kVfpWriterScript);
    if (!why.empty()) {
        std::filesystem::remove_all(dir.here);
        if (why.find("missing") != std::string::npos) GTEST_SKIP() << why;
        FAIL() << why;
    }
    int compared = Compare(path);
    // The table and its memo file lie in this directory, so it must last until Compare is done.
    std::filesystem::remove_all(dir.here);
    if (compared < 0) GTEST_SKIP() << skipped_;
    // Three live records of eight fields besides the memo.
    EXPECT_EQ(3 * 8, compared);
}
