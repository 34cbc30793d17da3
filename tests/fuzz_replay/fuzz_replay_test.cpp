/* The fuzz harness outside libFuzzer: every saved input that once found a
 * fault (fuzz/regressions/KIND/) runs again through the same reader code and
 * must end without one; and the files the test writers make run through it
 * as well, where every one must open. With XB_FUZZ_SEED_DIR set, the
 * writers' files are also saved there as seeds of the fuzz corpora. */
#include "cdx_writer.h"
#include "dbf.h"
#include "dbf_writer.h"
#include "engine.h"
#include "fuzz_harness.h"
#include "mdx_writer.h"
#include "memo_writer.h"
#include "ntx_writer.h"
#include "people_writer.h"
#include "support.h"

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

using namespace xbtest;
using namespace xbfuzz;

namespace {

namespace fs = std::filesystem;

Bytes ToBytes(const std::string &s) { return Bytes(s.begin(), s.end()); }
std::string ToString(const Bytes &b) { return std::string(b.begin(), b.end()); }

struct Seed {
    std::string kind;  // a FuzzKindName, "driver", "cycle" or "change"
    std::string name;
    Bytes bytes;
};

FuzzResult RunKind(const std::string &kind, const std::string &dir, const Bytes &b) {
    const uint8_t *data = b.empty() ? nullptr : b.data();
    if (kind == "driver") return FuzzRunDriver(dir.c_str(), data, b.size());
    if (kind == "cycle") return FuzzRunCycle(dir.c_str(), data, b.size());
    if (kind == "change") return FuzzRunChange(dir.c_str(), data, b.size());
    for (int k = 0; k < kFuzzKindCount; ++k)
        if (kind == FuzzKindName((FuzzKind)k)) return FuzzRun((FuzzKind)k, dir.c_str(), data, b.size());
    FuzzResult r;
    r.fault = true;
    r.what = "no such kind: " + kind;
    return r;
}

std::vector<CdxKey> Fruits(bool unique_records = true) {
    std::vector<CdxKey> keys;
    uint32_t rec = 1;
    for (const char *k : {"APPLE", "APRICOT", "BANANA", "CHERRY", "DATE", "FIG", "GRAPE", "KIWI", "LEMON", "LIME",
                          "MANGO", "MELON", "OLIVE", "PEACH", "PEAR", "PLUM"})
        keys.push_back(CdxKey{k, unique_records ? rec++ : 1});
    return keys;
}

std::vector<Seed> WriterSeeds() {
    std::vector<Seed> out;
    // Tables: text, numbers, dates, logicals, memo references, raw fields.
    DbfWriter plain;
    plain.Field("NAME", 'C', 12).Field("QTY", 'N', 6, 2).Field("DAY", 'D', 8).Field("OK", 'L', 1);
    plain.Record({"ALPHA", "1.50", "20240101", "T"}).Record({"BETA", "-2", "        ", "?"}, true);
    plain.Record({"GAMMA", "", "19991231", "F"});
    out.push_back({"dbf", "plain", plain.Build()});
    DbfWriter memo;
    memo.version = 0x83;
    memo.Field("ID", 'N', 4).Field("NOTE", 'M', 10);
    memo.Record({"1", "1"}).Record({"2", "3"}).Record({"3", ""});
    out.push_back({"dbf", "memo", memo.Build()});
    DbfWriter raw;
    raw.terminator = DbfTerminator::kSlot;
    raw.Field("A", kDbfRaw8, 8).Field("B", 0x02, 4).Field("C", 0x05, 2).Field("T", 'C', 300);
    raw.Record({"12345678", "abcd", "xy", "long text"});
    out.push_back({"dbf", "raw", raw.Build()});

    // Memo files of both DBT layouts and an FPT.
    Dbt3Writer d3;
    d3.Add(BytesOf("first memo"));
    d3.Add(Bytes(1500, 'x'));
    d3.AddRaw(BytesOf("no end marker"), false);
    out.push_back({"dbt", "dbase3", d3.Build()});
    Dbt4Writer d4(1024);
    d4.Add(BytesOf("dBASE IV memo"));
    d4.Add(Bytes(3000, 'y'));
    d4.AddRaw(0x7FFFFFFF, BytesOf("lying length"));
    out.push_back({"dbt", "dbase4", d4.Build()});
    FptWriter fpt(64);
    fpt.Add(BytesOf("FoxPro memo"));
    fpt.Add(Bytes(200, 'z'), FptWriter::kPicture);
    fpt.AddRaw(0xFFFFFFF0u, BytesOf("lying length"));
    out.push_back({"fpt", "fpt64", fpt.Build()});
    out.push_back(
        {"driver", "table-dbt", ToBytes(FuzzDriverInput(ToString(memo.Build()), ToString(d3.Build()), 1))});
    out.push_back(
        {"driver", "table-fpt", ToBytes(FuzzDriverInput(ToString(memo.Build()), ToString(fpt.Build()), 2))});
    out.push_back({"driver", "plain", ToBytes(FuzzDriverInput(ToString(plain.Build()), "", 0))});

    // dBASE indexes.
    std::vector<std::string> texts;
    for (const CdxKey &k : Fruits()) texts.push_back(k.key);
    std::vector<DbaseIndexEntry> entries;
    for (size_t i = 0; i < texts.size(); ++i) entries.push_back({DbaseCharKey(texts[i], 10), (uint32_t)(i + 1)});
    NdxContents ndx;
    ndx.entries = entries;
    ndx.fill = 3;
    out.push_back({"ndx", "char", BuildNdx(ndx).bytes});
    NdxContents ndxn;
    ndxn.key_length = 8;
    ndxn.key_type = 1;
    for (int i = 0; i < 20; ++i) ndxn.entries.push_back({DbaseDoubleKey(i * 1.5 - 3), (uint32_t)(i + 1)});
    ndxn.fill = 4;
    out.push_back({"ndx", "number", BuildNdx(ndxn).bytes});
    MdxContents mdx;
    MdxTagContents t1;
    t1.name = "NAME";
    t1.entries = entries;
    t1.fill = 3;
    MdxTagContents t2;
    t2.name = "QTY";
    t2.type = 'N';
    t2.key_length = 12;
    for (int i = 0; i < 12; ++i) t2.entries.push_back({DbasePackedKey(i * 10.0), (uint32_t)(i + 1)});
    t2.fill = 2;
    MdxTagContents t3 = t1;
    t3.name = "DESC";
    t3.switches = 0x18;
    std::reverse(t3.entries.begin(), t3.entries.end());
    mdx.tags = {t1, t2, t3};
    out.push_back({"mdx", "three-tags", BuildMdx(mdx).bytes});

    // Clipper.
    NtxHeaderFields nh;
    std::vector<NtxKey> nkeys;
    for (const CdxKey &k : Fruits()) nkeys.push_back(NtxKey{k.key, k.record});
    out.push_back({"ntx", "char", NtxWriteKeys(nh, nkeys, 3)});
    NtxHeaderFields nd = nh;
    nd.descending = true;
    nd.unique = true;
    std::vector<NtxKey> rkeys(nkeys.rbegin(), nkeys.rend());
    out.push_back({"ntx", "descending", NtxWriteKeys(nd, rkeys, 4)});

    // FoxPro.
    CdxWriterTag tag;
    tag.name = "FRUIT";
    tag.expression = "UPPER(FRUIT)";
    tag.keys = Fruits();
    tag.keys_per_leaf = 3;
    tag.keys_per_inner = 2;
    out.push_back({"idx", "compact", WriteCompactIdx(tag).bytes});
    out.push_back({"idx", "standard", WriteStandardIdx(tag).bytes});
    CdxWriterTag dup = tag;
    dup.keys = Fruits(false);
    dup.descending = true;
    out.push_back({"idx", "compact-descending", WriteCompactIdx(dup).bytes});
    CdxWriterTag other = tag;
    other.name = "OTHER";
    other.descending = true;
    other.unique = true;
    out.push_back({"cdx", "two-tags", WriteCdx({tag, other}, 1).bytes});

    // The personnel table with memos, and its indexes of every kind: text,
    // date and number keys, ascending and descending (a DBT beside the
    // dBASE and Clipper indexes, an FPT beside the FoxPro ones), for the
    // cycle and for the cycle while the files change (a script of each
    // change, PACK both ways and each way of appending).
    ScratchDir people;
    const std::string script(
        "\x12\x03\x00\x07"   // records 3 and 7 swapped
        "\x0C\x58\x02\x00"   // a byte of the index
        "\x59\x01\x00\x00"   // PACK, as many records appended after it
        "\x11\x00\x00\x00"   // PACK
        "\x13\x04\x00\x00"   // a record appended
        "\x53\x02\x00\x00"   // the count raised before its bytes
        "\x16\x01\x00\x02"   // two index pages swapped
        "\x20\x01\x00\x00"   // the count dropped
        "\x1F\x02\x00\x00"   // the memo file cut
        "\x15\xBC\x02\x00",  // the index cut
        40);
    for (uint32_t kind = kPeopleNdx; kind <= kPeopleCdx; ++kind) {
        const int memo_kind = kind >= kPeopleIdx ? 2 : 1;
        Dbt3Writer dbt;
        FptWriter fpt(64);
        DbfWriter w;
        w.version = memo_kind == 1 ? 0x83 : 0xF5;
        w.Field("ID", 'N', 3).Field("NAME", 'C', 10).Field("QTY", 'N', 5).Field("HIRED", 'D', 8);
        w.Field("ACTIVE", 'L', 1).Field("NOTES", 'M', 10);
        for (const Person &p : People()) {
            char day[16];
            snprintf(day, sizeof day, "%04d%02d%02d", p.y, p.m, p.d);
            std::string block;
            if (p.id % 3 != 0) {
                const Bytes text = BytesOf("notes of " + p.name + " " + std::string((size_t)p.id * 40, 'n'));
                block = std::to_string(memo_kind == 1 ? dbt.Add(text) : fpt.Add(text));
            }
            w.Record({std::to_string(p.id), p.name, std::to_string(p.qty), day, p.active ? "T" : "F", block},
                     p.deleted);
        }
        WritePeopleIndexes(people.path(), kind, 3);
        const char *file = kind == kPeopleNdx   ? "HIRED.NDX"
                           : kind == kPeopleMdx ? "PEOPLE.MDX"
                           : kind == kPeopleNtx ? "NAME.NTX"
                           : kind == kPeopleIdx ? "HIRED.IDX"
                                                : "PEOPLE.CDX";
        const std::string table = ToString(w.Build()), index = ToString(ReadBytes(people.File(file)));
        const std::string memo = ToString(memo_kind == 1 ? dbt.Build() : fpt.Build());
        const int index_kind = (int)kind - 1;
        out.push_back({"cycle", std::string("people-") + file,
                       ToBytes(FuzzCycleInput(table, memo, memo_kind, index, index_kind))});
        out.push_back({"change", std::string("people-") + file,
                       ToBytes(FuzzChangeInput(table, memo, memo_kind, index, index_kind, script))});
    }
    return out;
}

}  // namespace

TEST(FuzzReplay, SavedFaultInputsEndWithoutAFault) {
    const fs::path root = fs::path(XB_SOURCE_DIR) / "fuzz" / "regressions";
    ASSERT_TRUE(fs::is_directory(root)) << root.string();
    ScratchDir dir;
    int replayed = 0;
    for (const auto &kind_dir : fs::directory_iterator(root)) {
        if (!kind_dir.is_directory()) continue;
        std::vector<fs::path> files;
        for (const auto &f : fs::directory_iterator(kind_dir.path()))
            if (f.is_regular_file()) files.push_back(f.path());
        std::sort(files.begin(), files.end());
        for (const fs::path &f : files) {
            FuzzResult r = RunKind(kind_dir.path().filename().string(), dir.path(), ReadBytes(f.string()));
            EXPECT_FALSE(r.fault) << f.string() << ": " << r.what;
            ++replayed;
        }
    }
    EXPECT_GT(replayed, 0) << "no saved inputs under " << root.string();
}

TEST(FuzzReplay, WriterFilesOpenAndReadWithoutAFault) {
    ScratchDir dir;
    const char *seed_dir = getenv("XB_FUZZ_SEED_DIR");
    for (const Seed &s : WriterSeeds()) {
        FuzzResult r = RunKind(s.kind, dir.path(), s.bytes);
        EXPECT_FALSE(r.fault) << s.kind << " " << s.name << ": " << r.what;
        EXPECT_EQ(0, r.open_status) << s.kind << " " << s.name;
        if (seed_dir && *seed_dir) {
            fs::create_directories(fs::path(seed_dir) / s.kind);
            WriteBytes((fs::path(seed_dir) / s.kind / ("writer-" + s.name)).string(), s.bytes);
        }
    }
}
