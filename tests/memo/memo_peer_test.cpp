/* Memo files written by other programs: the real DBT and FPT files read
 * back every memo that their tables reference, byte for byte as Debian's
 * python3-dbfread reads them; DBT files that python3-dbf writes at run time
 * (dBASE III and Clipper tables) give back the texts it was given. */
#include "engine.h"
#include "memo.h"
#include "memo_writer.h"
#include "support.h"

#include <map>
#include <sstream>
#include <string>

using namespace xbtest;

namespace {

// Reads memo files through the engine and compares the bytes with those an independent reader or
// writer has for them. ReadAllMemos gathers a real file's memos as a map from block to hex, and
// ParseDump turns the peer's output into the same kind of map, so the two compare block by block.
// The second test goes the other way: it hands texts to a writer as hex lines, then follows the
// references in the resulting table to the blocks. The engine has to be initialised before a file
// is opened, which SetUp does.
class MemoPeer : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(0, EngineInit(255, 256)); }
    void TearDown() override { EngineShutdown(); }
};

typedef std::map<int32_t, std::string> MemoDump;  // block -> bytes in hex

// Splits lines of the form block, tab, hex: "5", a tab and "6869" become dump[5] = "6869". An
// empty memo has nothing after the tab and is kept as an empty string. A line without a tab fails
// the test, but the remaining lines are still parsed.
MemoDump ParseDump(const std::string &text) {
    MemoDump dump;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        size_t tab = line.find('\t');
        if (tab == std::string::npos) {
            ADD_FAILURE() << "peer line: " << line;
            continue;
        }
        dump[std::stoi(line.substr(0, tab))] = line.substr(tab + 1);
    }
    return dump;
}

struct RealMemo {
    const char *table;
    const char *memo;
    bool fpt;
    size_t min_memos;  // memos that the table is known to reference
};

/* Every memo that the table's records reference, read through the engine. */
MemoDump ReadAllMemos(const std::string &root, const RealMemo &m) {
    MemoDump dump;
    std::vector<MemoFieldRef> refs = ReadMemoRefs(root + m.table);
    int32_t h = -1;
    std::string memo_path = root + m.memo;
    int32_t status = m.fpt ? FptOpen(&h, memo_path.c_str(), 0x500) : DbtOpen(&h, memo_path.c_str(), 0x501);
    EXPECT_EQ(0, status) << m.memo;
    // Without a handle there is nothing to read or close; the empty map then also fails the
    // caller's min_memos check.
    if (status != 0) return dump;
    for (const MemoFieldRef &r : refs) {
        // Block numbers below 1 mean that the record has no memo. A block shared by several
        // records is read once, since the map has one entry for it.
        if (r.block < 1 || dump.count(r.block)) continue;
        char *data = nullptr;
        uint32_t length = 0;
        status = m.fpt ? FptRead(h, r.block, &data, 65535, &length) : DbtRead(h, r.block, &data, &length);
        EXPECT_EQ(0, status) << m.memo << " record " << r.record << " " << r.field << " block " << r.block;
        if (status != 0) {
            EngineSetStatus(0);
            continue;
        }
        // The hex copy has to be made before EngineFree releases the buffer.
        dump[r.block] = HexOf((const uint8_t *)data, length);
        EngineFree(data);
    }
    EXPECT_EQ(0, m.fpt ? FptClose(h) : DbtClose(h));
    return dump;
}

}  // namespace

TEST_F(MemoPeer, RealMemoFilesReadAsTheIndependentReaderReadsThem) {
    XB_REAL_FIXTURE(root, "");
    const RealMemo files[] = {
        {"dbase3memo/PRODUCTS.DBF", "dbase3memo/PRODUCTS.DBT", false, 67},
        {"dbase3memo2/TEST.DBF", "dbase3memo2/TEST.DBT", false, 3},
        {"foxpro2/PEOPLE.DBF", "foxpro2/PEOPLE.FPT", true, 200},
        {"foxpro5/AFOX5.DBF", "foxpro5/AFOX5.FPT", true, 4},
        {"vfp-cdx/calls.dbf", "vfp-cdx/calls.FPT", true, 10},
        {"vfp-cdx/contacts.dbf", "vfp-cdx/contacts.FPT", true, 2},
    };
    bool compared = false;
    for (const RealMemo &m : files) {
        MemoDump ours = ReadAllMemos(root, m);
        // This lower bound is checked before the peer is run, so the engine's reading is tested
        // even where Python is missing.
        EXPECT_GE(ours.size(), m.min_memos) << m.memo;
        std::string peer_out;
        if (!RunMemoPeer("memos '" + root + m.table + "'", &peer_out)) continue;
        compared = true;
        MemoDump peer = ParseDump(peer_out);
        // Equal sizes, together with the loop below finding each peer block in ours, mean that
        // neither side has a block the other lacks.
        EXPECT_EQ(peer.size(), ours.size()) << m.memo;
        for (const auto &p : peer) {
            auto it = ours.find(p.first);
            if (it == ours.end()) {
                ADD_FAILURE() << m.memo << ": block " << p.first << " not read";
                continue;
            }
            EXPECT_EQ(p.second, it->second) << m.memo << " block " << p.first;
        }
    }
    // The skip applies when no file at all could be compared; a single comparison is enough for an
    // ordinary result.
    if (!compared)
        GTEST_SKIP() << "the memos were read, but the Python peer (python3-dbfread) "
                        "cannot be run on this target to compare them";
}

TEST_F(MemoPeer, Dbase3AndClipperTablesWrittenByPython3DbfReadBack) {
    std::vector<Bytes> texts = {
        BytesOf("hello\r\nworld"),         Bytes(600, 'x'), Bytes(), BytesOf("tab\there"),
        BytesOf("Line one\x8d\nline two"),
    };
    // The 128 bytes from 0x80 to 0xFF must come back unchanged, without a character set
    // conversion.
    Bytes high;
    for (int c = 0x80; c <= 0xFF; ++c) high.push_back((uint8_t)c);
    texts.push_back(high);
    // With 600 and 1500 bytes, two of the texts run over the end of a 512-byte block. This one
    // cycles through the printable characters 0x20 to 0x7E, so it has no 0x1A, the byte that ends
    // a dBASE III memo.
    Bytes long_text;
    for (int i = 0; i < 1500; ++i) long_text.push_back((uint8_t)(0x20 + i % 95));
    texts.push_back(long_text);

    for (const char *kind : {"db3", "clp"}) {
        ScratchDir dir;
        std::string hexes;
        // Hex keeps one text per line even when the text holds line breaks, and the empty text
        // becomes an empty line, so line numbers match text indexes.
        for (const Bytes &t : texts) hexes += HexOf(t.data(), t.size()) + "\n";
        WriteText(dir.File("texts.hex"), hexes);
        std::string table = dir.File(std::string("t_") + kind + ".dbf");
        std::string out;
        std::string args = std::string("write ") + kind + " '" + table + "' '" + dir.File("texts.hex") + "'";
        if (!RunMemoPeer(args, &out)) GTEST_SKIP() << "the Python peer (python3-dbf) cannot be run on this target";

        std::vector<MemoFieldRef> refs = ReadMemoRefs(table);
        // Below, refs[i] is paired with texts[i], which needs exactly one memo reference per
        // record, in record order.
        ASSERT_EQ(texts.size(), refs.size()) << kind;
        int32_t h = -1;
        std::string memo = dir.File(std::string("t_") + kind + ".dbt");
        // Its header has no dBASE IV block size: the dBASE IV layout is
        // refused, so that a reader trying it first falls back.
        EXPECT_EQ(kErrPageSize, DbtOpen(&h, memo.c_str(), 0x502)) << kind;
        EngineSetStatus(0);
        ASSERT_EQ(0, DbtOpen(&h, memo.c_str(), 0x501)) << kind;
        for (size_t i = 0; i < refs.size(); ++i) {
            Bytes got;
            // An empty text may have no block at all. Then nothing is read and got stays empty,
            // which is what the comparison expects.
            if (refs[i].block >= 1) {
                char *text = nullptr;
                uint32_t length = 0;
                ASSERT_EQ(0, DbtRead(h, refs[i].block, &text, &length)) << kind << " record " << i + 1;
                got.assign(text, text + length);
                EngineFree(text);
            }
            EXPECT_EQ(texts[i], got) << kind << " record " << i + 1;
        }
        EXPECT_EQ(0, DbtClose(h));
    }
}
