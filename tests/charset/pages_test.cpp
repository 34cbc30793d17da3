/* Texts of every code page pair, from the table through the driver to
 * xbdump's UTF-8: a table for each page, written in it (its names, memo and
 * index keys as the page stores them), read in index order, by a range and
 * by a lookup; two-byte characters cut at a field's end; tables that
 * another program's writer (python3-dbf) makes in each page it has, read as
 * it decodes them; and what xbdump says of the page a header names. On
 * Linux xbdump is given each pair; under Windows the cases of the system's
 * pair run (scripts/test-all runs these suites under a locale for each
 * pair Wine has). */
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "dbf_writer.h"
#include "memo_writer.h"
#include "ntx_writer.h"
#include "support.h"
#include "xbdump_run.h"

using namespace xbtest;

namespace {

/* The xbdump arguments that put the pair in force: on Linux --codepage;
 * under Windows none, and false when the system's pair is another. */
bool InForce(unsigned oem, unsigned ansi, std::string *args) {
#ifdef _WIN32
    args->clear();
    return GetOEMCP() == oem && GetACP() == ansi;
#else
    *args = "--codepage " + std::to_string(oem) + "," + std::to_string(ansi) + " ";
    return true;
#endif
}

/* One table per page: three names in key order and a memo, as the page
 * stores them (the bytes from each page's chart), and as UTF-8. The OEM
 * pages without a language driver byte of their own are tables that name
 * no page (0), read under the pair whose OEM page they are; the tables
 * that name a Windows page are delivered as stored. */
struct PageCase {
    unsigned oem, ansi;
    uint8_t language_driver;
    std::vector<std::string> stored, utf8;
};

// clang-format off
const PageCase kPageCases[] = {
    {437, 1252, 0x01, {"\x8ERGER", "\x90\x43OLE", "\xA5O\xA5O", "\x80\x61 va, gar\x87on"},
     {"ÄRGER", "ÉCOLE", "ÑOÑO", "Ça va, garçon"}},
    {850, 1252, 0x02, {"M\x9ALLER", "\x8FSE", "\x9DSTERG\x8FRD", "\x80\x61 a d\x82j\x85 vu, se\xA4or"},
     {"MÜLLER", "ÅSE", "ØSTERGÅRD", "Ça a déjà vu, señor"}},
    {852, 1250, 0x64, {"\x97WI\xA8TY", "\x9DUKASZ", "\xBD\xE0\x9DW", "Za\xBE\xA2\x88\x86, g\xA9\x98l\xA5"},
     {"ŚWIĘTY", "ŁUKASZ", "ŻÓŁW", "Zażółć, gęślą"}},
    {866, 1251, 0x65, {"\x86\x93\x8A\x8E\x82", "\x8F\x85\x92\x90\x8E\x82", "\x9F\x8A\x8E\x82\x8B\x85\x82", "\x8F\xE0\xA8\xA2\xA5\xE2, \xAC\xA8\xE0"},
     {"ЖУКОВ", "ПЕТРОВ", "ЯКОВЛЕВ", "Привет, мир"}},
    {857, 1254, 0x6B, {"\x98STANBUL", "\x9E\x45KER", "\xA6\x9AL", "I\x9F\x8Dk ve g\x81\x87"},
     {"İSTANBUL", "ŞEKER", "ĞÜL", "Işık ve güç"}},
    {737, 1253, 0x6A, {"\x80\x87\x86\x8C\x80", "\x91\x8F\x80\x90\x92\x86", "\x97\x8B\x84\x82\x80", "\x89\x98\xA2\x9E\xA3\xE2\xA8\x98, \xA1\xE6\xA9\xA3\x9C"},
     {"ΑΘΗΝΑ", "ΣΠΑΡΤΗ", "ΩΜΕΓΑ", "Καλημέρα, κόσμε"}},
    {775, 1257, 0x00, {"\xB5\xCFUOLAS", "\xBEIAULIAI", "\xCF\x41LGIRIS", "A\xD1i\xD7, labai gerai"},
     {"ĄŽUOLAS", "ŠIAULIAI", "ŽALGIRIS", "Ačiū, labai gerai"}},
    {862, 1255, 0x00, {"\x80\x81\x82", "\x99\x8C\x85\x8D", "\x9A\x85\x83\x84", "\x99\x8C\x85\x8D, \x92\x85\x8C\x8D"},
     {"אבג", "שלום", "תודה", "שלום, עולם"}},
    {720, 1256, 0x00, {"\xAB\xE9\x9F\xEA", "\xE8\xA2\x9F\xA0", "\xEA\xA7\xEF\xEB\xA1", "\xEA\xA9\xA5\xA0\x9F \xA0\x9F\xE9\xE3\x9F\xE9\xEA"},
     {"سلام", "كتاب", "مدينة", "مرحبا بالعالم"}},
    {855, 1251, 0x00, {"\x81\xE8\xE2\xA1", "\x91\xE8\xA3\xA1", "\x9B\xA9\xDD", "\xF4\xA6\xE1\xA0\xEB\xD6, \xE3\xEB\xA8\xE5\xA8"},
     {"ЂУРА", "ЉУБА", "ЏЕП", "Здраво, свете"}},
    {860, 1252, 0x24, {"CONCEI\x80\x8EO", "JO\x8EO", "\x8FNGELA", "Ol\xA0, cora\x87\x84o"},
     {"CONCEIÇÃO", "JOÃO", "ÂNGELA", "Olá, coração"}},
    {861, 1252, 0x67, {"\x8B\xA5S", "\x8D\xA6R\x8BUR", "\x92GIR", "G\xA2\x8C\x61n daginn, \x95\xA3"},
     {"ÐÍS", "ÞÓRÐUR", "ÆGIR", "Góðan daginn, þú"}},
    {863, 1252, 0x6C, {"\x80\x41", "\x84ME", "\x90L\x91VE", "Tr\x8As bien, merci"},
     {"ÇA", "ÂME", "ÉLÈVE", "Très bien, merci"}},
    {864, 1256, 0x00, {"\xA3\x94", "\xC0\x80", "\xDE\xDD", "\xBF \xAC \xBB"},
     {"£½", "¢°", "×÷", "؟ ، ؛"}},
    {865, 1252, 0x66, {"\x8FS", "\x92\x42LE", "\x9DRE", "Bl\x86\x62\x91rsyltet\x9By, takk"},
     {"ÅS", "ÆBLE", "ØRE", "Blåbærsyltetøy, takk"}},
    {869, 1253, 0x00, {"\xA4\xAC\xAA\xB8\xA4", "\xCF\xC6\xA4\xC7\xD0\xAA", "\xD5\xB7\xA8\xA6\xA4", "\xB5\xD6\xE5\xE1\xE6\x9D\xEB\xD6, \xE4\xA2\xEC\xE6\xDE"},
     {"ΑΘΗΝΑ", "ΣΠΑΡΤΗ", "ΩΜΕΓΑ", "Καλημέρα, κόσμε"}},
    {874, 874, 0x50, {"\xA2\xCD\xBA\xA4\xD8\xB3", "\xC0\xD2\xC9\xD2", "\xCA\xC7\xD1\xCA\xB4\xD5", "\xCA\xC7\xD1\xCA\xB4\xD5, \xA4\xC3\xD1\xBA"},
     {"ขอบคุณ", "ภาษา", "สวัสดี", "สวัสดี, ครับ"}},
    {1258, 1258, 0x00, {"HA\xCC N\xD4\xF2I", "SA\xCCI GO\xCCN", "VI\xCA\xF2T", "Xin cha\xCCo, ba\xF2n"},
     {"HA\u0300 NÔ\u0323I", "SA\u0300I GO\u0300N", "VIÊ\u0323T", "Xin cha\u0300o, ba\u0323n"}},
    {437, 1252, 0x03, {"\xC4RGER", "\xC9\x43OLE", "\xD1O\xD1O", "\xC7\x61 va, gar\xE7on"},
     {"ÄRGER", "ÉCOLE", "ÑOÑO", "Ça va, garçon"}},
    {852, 1250, 0xC8, {"\x8CWI\xCATY", "\xA3UKASZ", "\xAF\xD3\xA3W", "Za\xBF\xF3\xB3\xE6, g\xEA\x9Cl\xB9"},
     {"ŚWIĘTY", "ŁUKASZ", "ŻÓŁW", "Zażółć, gęślą"}},
    {866, 1251, 0xC9, {"\xC6\xD3\xCA\xCE\xC2", "\xCF\xC5\xD2\xD0\xCE\xC2", "\xDF\xCA\xCE\xC2\xCB\xC5\xC2", "\xCF\xF0\xE8\xE2\xE5\xF2, \xEC\xE8\xF0"},
     {"ЖУКОВ", "ПЕТРОВ", "ЯКОВЛЕВ", "Привет, мир"}},
    {737, 1253, 0xCB, {"\xC1\xC8\xC7\xCD\xC1", "\xD3\xD0\xC1\xD1\xD4\xC7", "\xD9\xCC\xC5\xC3\xC1", "\xCA\xE1\xEB\xE7\xEC\xDD\xF1\xE1, \xEA\xFC\xF3\xEC\xE5"},
     {"ΑΘΗΝΑ", "ΣΠΑΡΤΗ", "ΩΜΕΓΑ", "Καλημέρα, κόσμε"}},
    {857, 1254, 0xCA, {"\xD0\xDCL", "\xDDSTANBUL", "\xDE\x45KER", "I\xFE\xFDk ve g\xFC\xE7"},
     {"ĞÜL", "İSTANBUL", "ŞEKER", "Işık ve güç"}},
    {862, 1255, 0x7D, {"\xE0\xE1\xE2", "\xF9\xEC\xE5\xED", "\xFA\xE5\xE3\xE4", "\xF9\xEC\xE5\xED, \xF2\xE5\xEC\xED"},
     {"אבג", "שלום", "תודה", "שלום, עולם"}},
    {720, 1256, 0x7E, {"\xD3\xE1\xC7\xE3", "\xDF\xCA\xC7\xC8", "\xE3\xCF\xED\xE4\xC9", "\xE3\xD1\xCD\xC8\xC7 \xC8\xC7\xE1\xDA\xC7\xE1\xE3"},
     {"سلام", "كتاب", "مدينة", "مرحبا بالعالم"}},
    {775, 1257, 0xCC, {"\xC0\xDEUOLAS", "\xD0IAULIAI", "\xDE\x41LGIRIS", "A\xE8i\xFB, labai gerai"},
     {"ĄŽUOLAS", "ŠIAULIAI", "ŽALGIRIS", "Ačiū, labai gerai"}},
    {932, 932, 0x13, {"\x8B\x9E\x93s", "\x91\xE5\x8D\xE3", "\x93\x8C\x8B\x9E", "\x82\xB1\x82\xF1\x82\xC9\x82\xBF\x82\xCD\x81\x41\x90\xA2\x8A\x45"},
     {"京都", "大阪", "東京", "こんにちは、世界"}},
    {936, 936, 0x7A, {"\xB1\xB1\xBE\xA9", "\xB9\xE3\xD6\xDD", "\xC9\xCF\xBA\xA3", "\xC4\xE3\xBA\xC3\xA3\xAC\xCA\xC0\xBD\xE7"},
     {"北京", "广州", "上海", "你好，世界"}},
    {949, 949, 0x79, {"\xB4\xEB\xB1\xB8", "\xBA\xCE\xBB\xEA", "\xBC\xAD\xBF\xEF", "\xBE\xC8\xB3\xE7\xC7\xCF\xBC\xBC\xBF\xE4, \xBC\xBC\xB0\xE8"},
     {"대구", "부산", "서울", "안녕하세요, 세계"}},
    {950, 950, 0x78, {"\xB0\xAA\xB6\xAF", "\xBBO\xA4\xA4", "\xBBO\xA5_", "\xA7\x41\xA6n\xA1\x41\xA5@\xAC\xC9"},
     {"高雄", "臺中", "臺北", "你好，世界"}},
};
// clang-format on

TEST(CodePagesOfEachPair, TextsMemosRangesAndLookupsPrintAsUtf8) {
    int ran = 0;
    for (const PageCase &c : kPageCases) {
        std::string pair;
        if (!InForce(c.oem, c.ansi, &pair)) continue;
        ++ran;
        SCOPED_TRACE(testing::Message()
                     << c.oem << "," << c.ansi << " language driver 0x" << std::hex << (int)c.language_driver);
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
        const std::string memo = c.utf8[3].find(',') == std::string::npos ? c.utf8[3] : Quoted(c.utf8[3]);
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

/* A field of a double-byte page that ends with a lead byte (its writer cut
 * the text inside a character, or blanks followed it) prints the whole
 * characters before it and U+FFFD, never half a character; a lead byte
 * whose next byte makes no character gives U+FFFD and that byte. */
TEST(CodePagesOfEachPair, ATwoByteCharacterCutAtTheFieldsEndPrintsAsAReplacementCharacter) {
    struct Case {
        unsigned page;
        std::string stored;  // NAME C(6)
        std::string utf8;
    } cases[] = {
        {932, "\x93\x8C\x8B\x9E\x93s", "\u6771\u4EAC\u90FD"},  // whole: 東京都
        {932, "\x93\x8C\x8B\x9E\x93", "\u6771\u4EAC\uFFFD"},
        {932, "A\x93\x8C\x93  ", "A\u6771\uFFFD"},  // the blanks after it are trimmed
        {932, "\x85\x40\x41\x42", "\uFFFD@AB"},     // 0x8540 is no character
        {936, "\xB1\xB1\xBE\xA9\xC9", "\u5317\u4EAC\uFFFD"},
        {949, "\xBC\xAD\xBF\xEF\xBA", "\uC11C\uC6B8\uFFFD"},
        {950, "\xB0\xAA\xB6\xAF\xBB", "\u9AD8\u96C4\uFFFD"},
    };
    int ran = 0;
    for (const Case &c : cases) {
        std::string pair;
        if (!InForce(c.page, c.page, &pair)) continue;
        ++ran;
        SCOPED_TRACE(testing::Message() << c.page << " " << c.utf8);
        ScratchDir dir;
        DbfWriter w;
        w.language_driver = c.page == 932 ? 0x13 : c.page == 936 ? 0x4D : c.page == 949 ? 0x4E : 0x4F;
        w.Field("NAME", 'C', 6).Record({c.stored});
        w.Write(dir.File("t.dbf"));
        ToolRun r = RunXbdump(pair + Quoted(dir.File("t.dbf")));
        EXPECT_EQ(0, r.status);
        EXPECT_EQ("NAME\n" + c.utf8 + "\n", r.out);
    }
    if (ran == 0) GTEST_SKIP() << "the system's pages " << GetOEMCP() << "," << GetACP() << " are single-byte";
}

/* A double-byte table long enough for xbdump's worker threads to format
 * batches at once, each batch meeting lead bytes the others have not:
 * every record prints as the page converts it, in every run. */
TEST(CodePagesOfEachPair, ALongDoubleByteTablePrintsTheSameAsThePageConvertsIt) {
    std::string pair;
    if (!InForce(932, 932, &pair)) GTEST_SKIP() << "932 cannot be put in force here";
    ScratchDir dir;
    DbfWriter w;
    w.language_driver = 0x13;
    w.Field("NAME", 'C', 2);
    std::string expected = "NAME\n";
    for (int i = 0; i < 40000; ++i) {
        // Rows 0x89 to 0x97 of the first level of kanji, every code assigned.
        const char code[2] = {(char)(0x89 + (i / 2048 + i) % 15), (char)(0x9F + i % 20)};
        w.Record({std::string(code, 2)});
        WCHAR wide = 0;
        ASSERT_EQ(1, MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, code, 2, &wide, 1));
        expected += {(char)(0xE0 | (wide >> 12)), (char)(0x80 | ((wide >> 6) & 0x3F)), (char)(0x80 | (wide & 0x3F)),
                     '\n'};
    }
    w.Write(dir.File("t.dbf"));
    for (int run = 0; run < 3; ++run) {
        ToolRun r = RunXbdump(pair + Quoted(dir.File("t.dbf")));
        ASSERT_EQ(0, r.status) << r.out.substr(0, 200);
        ASSERT_EQ(expected, r.out) << "run " << run;
    }
}

/* --- tables another program's writer makes ------------------------------- */

std::string HexOf(const std::string &text) {
    static const char digits[] = "0123456789abcdef";
    std::string h;
    for (unsigned char c : text) h += {digits[c >> 4], digits[c & 15]};
    return h;
}

std::string Unhex(const std::string &hex) {
    std::string b;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) b += (char)strtol(hex.substr(i, 2).c_str(), nullptr, 16);
    return b;
}

/* Runs tests/data/codepage_peer.py with /usr/bin/python3; its result lines,
 * or none (why says why). */
std::vector<std::string> RunCodePagePeer(const PeerDir &dir, const std::string &args, std::string *why) {
    const std::string result = dir.here + (dir.here[0] == '/' ? "/" : "\\") + "result.txt";
    std::string command = std::string("/usr/bin/python3 ") + XB_SOURCE_DIR + "/tests/data/codepage_peer.py " +
                          dir.peer + " " + args;
#ifdef _WIN32
    // A Unix program started from here runs on its own: its output appears
    // whole when it is done.
    command = "start /wait /unix " + command;
    int rc = system(command.c_str());
    for (int i = 0; i < 600 && !FileExists(result); ++i) Sleep(50);
#else
    int rc = system(command.c_str());
#endif
    std::vector<std::string> lines;
    std::ifstream in(result);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    if (lines.size() == 1 && lines[0] == "NOMODULE") {
        *why = "the dbf module is missing from /usr/bin/python3 (Debian package python3-dbf)";
        return {};
    }
    if (lines.empty() || lines.back() != "END") {
        *why = "the peer writer did not finish (exit " + std::to_string(rc) +
               "): " + (lines.empty() ? std::string("no output") : lines[0]);
        return {};
    }
    lines.pop_back();
    return lines;
}

/* Each page python3-dbf writes (its own language driver byte for it), a
 * table with a name and a memo, read under the pair that page belongs to:
 * xbdump prints what python3-dbf's reader decodes. The Macintosh pages it
 * also writes are pages the driver delivers as stored (CodePageNames). */
TEST(CodePagesOfEachPair, TablesPython3DbfWritesReadAsItDecodesThem) {
#ifdef _WIN32
    if (!FileExists("Z:\\usr\\bin\\python3")) GTEST_SKIP() << "/usr/bin/python3 is absent";
#else
    if (!FileExists("/usr/bin/python3")) GTEST_SKIP() << "/usr/bin/python3 is absent";
#endif
    struct Case {
        const char *codec;
        unsigned oem, ansi;
        std::string name, memo;
    } cases[] = {
        {"cp437", 437, 1252, "Ärger", "Ça va garçon"},
        {"cp850", 850, 1252, "Müller", "déjà vu señor"},
        {"cp852", 852, 1250, "Świętość", "Zażółć gęślą jaźń"},
        {"cp866", 866, 1251, "Жуков", "Привет мир"},
        {"cp857", 857, 1254, "İstanbul", "Işık ve güç"},
        {"cp737", 737, 1253, "Αθήνα", "Καλημέρα κόσμε"},
        {"cp860", 860, 1252, "João", "Olá coração"},
        {"cp861", 861, 1252, "Þórður", "Góðan daginn"},
        {"cp863", 863, 1252, "Élève", "Très bien"},
        {"cp865", 865, 1252, "Blåbær", "Ærø og Øresund"},
        {"cp874", 874, 874, "สวัสดี", "ขอบคุณ ครับ"},
        {"cp1250", 852, 1250, "Świętość", "Zażółć gęślą jaźń"},
        {"cp1251", 866, 1251, "Жуков", "Привет мир"},
        {"cp1252", 850, 1252, "Müller", "déjà vu señor"},
        {"cp1253", 737, 1253, "Αθήνα", "Καλημέρα κόσμε"},
        {"cp1254", 857, 1254, "İstanbul", "Işık ve güç"},
        {"cp1255", 862, 1255, "שלום", "שלום עולם"},
        {"cp1256", 720, 1256, "سلام", "مرحبا بالعالم"},
        {"cp932", 932, 932, "東京", "こんにちは 世界"},
        {"cp936", 936, 936, "北京", "你好 世界"},
        {"cp949", 949, 949, "서울", "안녕하세요 세계"},
        {"cp950", 950, 950, "臺北", "你好 世界"},
    };
    std::vector<const Case *> chosen;
    std::string args;
    for (const Case &c : cases) {
        std::string pair;
        if (!InForce(c.oem, c.ansi, &pair)) continue;
        chosen.push_back(&c);
        args += std::string(c.codec) + " " + HexOf(c.name) + " " + HexOf(c.memo) + " ";
    }
    if (chosen.empty()) GTEST_SKIP() << "no case for the system's code page pair " << GetOEMCP() << "," << GetACP();
    PeerDir dir = MakePeerDir("xbcp");
    std::string why;
    std::vector<std::string> lines = RunCodePagePeer(dir, args, &why);
    if (lines.empty()) {
        std::filesystem::remove_all(dir.here);
        if (why.find("missing") != std::string::npos) GTEST_SKIP() << why;
        FAIL() << why;
    }
    ASSERT_EQ(chosen.size(), lines.size());
    for (size_t i = 0; i < chosen.size(); ++i) {
        const Case &c = *chosen[i];
        SCOPED_TRACE(testing::Message() << c.codec << ": " << lines[i]);
        std::vector<std::string> parts;
        std::stringstream line(lines[i]);
        for (std::string p; std::getline(line, p, '\t');) parts.push_back(p);
        ASSERT_EQ(4u, parts.size());
        ASSERT_EQ(c.codec, parts[0]);
        // The peer's own reading; the texts given come back from it.
        EXPECT_EQ(c.name, Unhex(parts[2]));
        EXPECT_EQ(c.memo, Unhex(parts[3]));
        std::string pair;
        InForce(c.oem, c.ansi, &pair);
        const std::string table = dir.here + (dir.here[0] == '/' ? "/" : "\\") + c.codec + ".dbf";
        ToolRun r = RunXbdump(pair + "--fields NAME,NOTES " + Quoted(table));
        EXPECT_EQ(0, r.status);
        EXPECT_EQ("NAME,NOTES\n" + Unhex(parts[2]) + "," + Unhex(parts[3]) + "\n", r.out);
    }
    std::filesystem::remove_all(dir.here);
}

/* --- the page a header names ----------------------------------------------- */

/* --describe names the page of each language driver byte: the DOS and
 * Windows pages, and the pages no Windows system has (which the driver
 * cannot convert). */
TEST(CodePageNames, DescribeNamesThePageOfEachLanguageDriver) {
    struct Case {
        uint8_t language_driver;
        const char *named;
    } cases[] = {
        {0x65, "code page: 866, OEM (language driver 0x65)"},  // Russian MS-DOS
        {0x66, "code page: 865, OEM (language driver 0x66)"},  // Nordic MS-DOS
        {0x6A, "code page: 737, OEM (language driver 0x6A)"},
        {0x4D, "code page: 936, OEM (language driver 0x4D)"},
        {0x7B, "code page: 932, ANSI (language driver 0x7B)"},
        {0x7C, "code page: 874, ANSI (language driver 0x7C)"},
        {0xCC, "code page: 1257, ANSI (language driver 0xCC)"},
        {0x68, "code page: 895, Kamenick\u00FD, not a Windows page (language driver 0x68)"},
        {0x69, "code page: 620, Mazovia, not a Windows page (language driver 0x69)"},
        {0x04, "code page: 10000, Macintosh Roman, not a Windows page (language driver 0x04)"},
        {0x96, "code page: 10007, Macintosh Cyrillic, not a Windows page (language driver 0x96)"},
        {0x97, "code page: 10029, Macintosh Central European, not a Windows page (language driver 0x97)"},
        {0x98, "code page: 10006, Macintosh Greek, not a Windows page (language driver 0x98)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "language driver 0x" << std::hex << (int)c.language_driver);
        ScratchDir dir;
        DbfWriter w;
        w.language_driver = c.language_driver;
        w.Field("NAME", 'C', 4).Record({"A"});
        w.Write(dir.File("t.dbf"));
        ToolRun d = RunXbdump("--describe " + Quoted(dir.File("t.dbf")));
        EXPECT_EQ(0, d.status);
        EXPECT_NE(std::string::npos, d.out.find(std::string(c.named) + "\n")) << d.out;
    }
}

/* A table in a page Windows does not have: its texts, memos and keys are
 * delivered and searched as stored (here read through the ANSI page 1252,
 * where 0xE1 is a-acute; converted from OEM 437 it would be sharp s), and
 * a read notes that the driver cannot convert them. */
TEST(CodePageNames, TextsOfAPageWindowsLacksAreDeliveredAsStoredWithANote) {
    std::string pair;
    if (!InForce(437, 1252, &pair)) GTEST_SKIP() << "the case is for the pair 437,1252";
    for (uint8_t language_driver : {0x68, 0x04}) {
        SCOPED_TRACE(testing::Message() << "language driver 0x" << std::hex << (int)language_driver);
        ScratchDir dir;
        DbfWriter w;
        w.version = 0x83;
        w.language_driver = language_driver;
        w.Field("NAME", 'C', 6).Field("NOTES", 'M', 10);
        Dbt3Writer dbt;
        w.Record({"K\xE1men", std::to_string(dbt.Add(BytesOf("\xE1")))});
        w.Write(dir.File("t.dbf"));
        WriteBytes(dir.File("t.dbt"), dbt.Build());
        NtxHeaderFields h;
        WriteBytes(dir.File("t.ntx"), NtxWriteKeys(h, {{"K\xE1men ", 1}}));
        ToolRun r = RunXbdump(pair + "--find-index --from K\u00E1men --to K\u00E1men " + Quoted(dir.File("t.dbf")));
        EXPECT_EQ(0, r.status);
        EXPECT_NE(std::string::npos, r.out.find("NAME,NOTES\nK\u00E1men,\u00E1\n")) << r.out;
        EXPECT_NE(std::string::npos, r.out.find("which the driver cannot convert: texts are delivered as stored\n"))
            << r.out;
    }
}

#ifndef _WIN32
/* --codepage takes the pairs a system has and refuses the others: a
 * double-byte page with another page, an ANSI page that is no ANSI page, a
 * page the tables lack. */
TEST(CodePageNames, TheLinuxBuildRefusesPairsNoSystemHas) {
    for (const char *pair : {"932,1252", "437,932", "437,866", "858,1252", "620,1250"}) {
        SCOPED_TRACE(pair);
        ScratchDir dir;
        DbfWriter w;
        w.Field("NAME", 'C', 4).Record({"A"});
        w.Write(dir.File("t.dbf"));
        ToolRun r = RunXbdump(std::string("--codepage ") + pair + " " + Quoted(dir.File("t.dbf")));
        EXPECT_EQ(2, r.status);
        EXPECT_NE(std::string::npos, r.out.find("not a supported pair")) << r.out;
    }
}
#endif

}  // namespace
