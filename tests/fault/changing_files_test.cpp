/* A host keeps a table open while other programs change its files, and
 * every answer is compared with a fresh open of the changed files.
 *
 * Each writer action (a record changed in place, a deletion mark set or
 * cleared, a record appended with the count written before or after it,
 * ZAP, PACK, a memo rewritten elsewhere, the memo file packed in place) is
 * made between two reads on one context and during a read, for every memo
 * layout, in record order and through every index kind. The writer
 * rewrites the indexes with the table, as xBase programs keep them. The
 * model below says what each file holds; the files are written by the
 * project's writers.
 *
 * - A read begun after the change gives exactly what a fresh open gives.
 * - A read under way delivers, after the change, only records as the files
 *   held them before or after it at their record numbers (record order) or
 *   the records a fresh read gives after the key it stood on (index
 *   order); it may fail with a message instead. No record comes twice and
 *   a memo is always its own record's. */
#include "cdx_writer.h"
#include "context.h"
#include "dbf_writer.h"
#include "../driver/index_host.h"
#include "mdx_writer.h"
#include "memo_writer.h"
#include "ntx_writer.h"
#include "support.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

using namespace xbtest;

namespace {

enum { kNameLength = 12, kCityLength = 10, kInitialRecords = 40 };

/* What the files hold. */
struct Model {
    struct Rec {
        int id;
        std::string name, city;
        bool deleted;
        int memo;  // into memos, -1 none
    };
    std::vector<Rec> recs;
    std::vector<std::string> memos;  // in the memo file's order
    // Half steps of an append: the header counts one record more than the
    // file holds (count before the record), or one less (count after).
    int count_offset = 0;
    bool cut_last = false;
    // How the writer builds the index: keys per page, the key (NAME or
    // CITY), the order, and a tag of CITY before (-1) or after (+1) the
    // chosen one in MDX and CDX files.
    int fill = 4;
    bool city_key = false;
    bool descending = false;
    int extra_tag = 0;
};

std::string NameOf(int id) {
    char b[32];
    // Keys in an order unrelated to the record order.
    snprintf(b, sizeof b, "N%04d", (id * 37) % 1000);
    return b;
}
std::string MemoOf(int id, int version) {
    std::string t = "memo of record " + std::to_string(id) + " v" + std::to_string(version) + ":";
    for (int k = 0; k < (id * 53) % 700; ++k) t += (char)('a' + (id + k) % 26);
    return t;
}
/* The record a memo text belongs to. */
int MemoOwner(const std::string &text) {
    int id = -1;
    return sscanf(text.c_str(), "memo of record %d", &id) == 1 ? id : -1;
}

Model Initial() {
    Model m;
    for (int id = 1; id <= kInitialRecords; ++id) {
        int memo = -1;
        if (id % 4 != 0) {
            memo = (int)m.memos.size();
            m.memos.push_back(MemoOf(id, 1));
        }
        m.recs.push_back({id, NameOf(id), "CITY" + std::to_string(id), id % 7 == 0, memo});
    }
    return m;
}

enum class Memo { kDbt3, kDbt4, kFpt };
enum class Index { kNone, kNdx, kMdx, kNtx, kIdx, kCdx };

struct Layout {
    const char *what;
    Memo memo;
    Index index;
    bool upper = false;  // the key is UPPER(NAME), an expression
};

const char *MemoFile(Memo m) { return m == Memo::kFpt ? "T.FPT" : "T.DBT"; }
const char *IndexFile(Index i) {
    switch (i) {
    case Index::kNdx: return "T.NDX";
    case Index::kMdx: return "T.MDX";
    case Index::kNtx: return "T.NTX";
    case Index::kIdx: return "T.IDX";
    case Index::kCdx: return "T.CDX";
    default: return "";
    }
}

std::string Padded(const std::string &s, size_t n) {
    return s.size() >= n ? s.substr(0, n) : s + std::string(n - s.size(), ' ');
}

/* The records the table holds: those its count and its file both have. */
size_t RecordsThere(const Model &m) {
    return m.cut_last ? m.recs.size() - 1 : m.recs.size() + (m.count_offset < 0 ? m.count_offset : 0);
}

/* The keys of the model's records in file order, deleted ones included;
 * the writer updates the index last, once the record is in the table. */
std::vector<std::pair<std::string, uint32_t>> Keys(const Model &m, bool city, bool descending) {
    std::vector<std::pair<std::string, uint32_t>> keys;
    const size_t length = city ? kCityLength : kNameLength;
    for (size_t i = 0; i < RecordsThere(m); ++i)
        keys.push_back({Padded(city ? m.recs[i].city : m.recs[i].name, length), (uint32_t)i + 1});
    std::sort(keys.begin(), keys.end());
    if (descending) std::reverse(keys.begin(), keys.end());
    return keys;
}

/* The index of the model's records as the writer builds it. */
Bytes IndexBytes(Index kind, const Model &m, bool upper) {
    const int length = m.city_key ? kCityLength : kNameLength;
    const char *expression = m.city_key ? "CITY" : upper ? "UPPER(NAME)" : "NAME";
    // dBASE and Clipper files keep descending keys in reading order.
    const auto keys = Keys(m, m.city_key, m.descending && kind != Index::kIdx && kind != Index::kCdx);
    switch (kind) {
    case Index::kNdx: {
        NdxContents c;
        c.key_length = (uint16_t)length;
        c.expression = expression;
        c.fill = m.fill;
        for (const auto &k : keys) c.entries.push_back({DbaseCharKey(k.first, (size_t)length), k.second});
        return BuildNdx(c).bytes;
    }
    case Index::kMdx: {
        MdxContents c;
        c.page_units = 1;
        MdxTagContents t;
        t.name = "NAME";
        t.expression = expression;
        t.key_length = (uint16_t)length;
        t.fill = m.fill;
        if (m.descending) t.switches |= 0x08;
        for (const auto &k : keys) t.entries.push_back({DbaseCharKey(k.first, (size_t)length), k.second});
        MdxTagContents city = t;
        city.name = "CITY";
        city.expression = "CITY";
        city.key_length = kCityLength;
        city.switches = 0x10;
        city.entries.clear();
        for (const auto &k : Keys(m, true, false))
            city.entries.push_back({DbaseCharKey(k.first, kCityLength), k.second});
        if (m.extra_tag < 0) c.tags.push_back(city);
        c.tags.push_back(t);
        if (m.extra_tag > 0) c.tags.push_back(city);
        return BuildMdx(c).bytes;
    }
    case Index::kNtx: {
        NtxHeaderFields h;
        h.key_size = length;
        h.expression = expression;
        h.descending = m.descending;
        std::vector<NtxKey> list;
        for (const auto &k : keys) list.push_back({k.first, k.second});
        return NtxWriteKeys(h, list, m.fill);
    }
    case Index::kIdx:
    case Index::kCdx: {
        CdxWriterTag t;
        t.name = "NAME";
        t.expression = expression;
        t.key_length = length;
        t.keys_per_leaf = m.fill;
        t.keys_per_inner = 3;
        t.descending = m.descending;
        for (const auto &k : keys) t.keys.push_back({k.first, k.second});
        if (kind == Index::kIdx) return WriteCompactIdx(t).bytes;
        CdxWriterTag city = t;
        city.name = "CITY";
        city.expression = "CITY";
        city.key_length = kCityLength;
        city.descending = false;
        city.keys.clear();
        for (const auto &k : Keys(m, true, false)) city.keys.push_back({k.first, k.second});
        std::vector<CdxWriterTag> tags;
        if (m.extra_tag < 0) tags.push_back(city);
        tags.push_back(t);
        if (m.extra_tag > 0) tags.push_back(city);
        return WriteCdx(tags).bytes;
    }
    default: return Bytes();
    }
}

/* Writes over the files in place, as the programs that change them do: the
 * same files, cut where they got shorter. */
void WriteInPlace(const std::string &path, const Bytes &bytes) {
    FILE *f = fopen(path.c_str(), "r+b");
    if (!f) f = fopen(path.c_str(), "w+b");
    ASSERT_TRUE(f) << path;
    ASSERT_EQ(bytes.size(), fwrite(bytes.data(), 1, bytes.size(), f));
    ASSERT_EQ(0, fclose(f));
    Bytes now = ReadBytes(path);
    if (now.size() > bytes.size()) WriteBytes(path, bytes);  // cut: the file as written
}

void WriteFiles(const ScratchDir &dir, const Layout &layout, const Model &m) {
    DbfWriter table;
    table.version = layout.memo == Memo::kDbt3 ? 0x83 : layout.memo == Memo::kDbt4 ? 0x8B : 0xF5;
    table.Field("ID", 'N', 6)
        .Field("NAME", 'C', kNameLength)
        .Field("CITY", 'C', kCityLength)
        .Field("NOTES", 'M', 10);
    Dbt3Writer dbt3;
    Dbt4Writer dbt4(64);
    FptWriter fpt(64);
    std::vector<uint32_t> blocks;
    for (const std::string &text : m.memos) {
        const Bytes b = BytesOf(text);
        blocks.push_back(layout.memo == Memo::kDbt3   ? dbt3.Add(b)
                         : layout.memo == Memo::kDbt4 ? dbt4.Add(b)
                                                      : fpt.Add(b));
    }
    for (const Model::Rec &r : m.recs)
        table.Record(
            {std::to_string(r.id), r.name, r.city, r.memo < 0 ? "" : std::to_string(blocks[(size_t)r.memo])},
            r.deleted);
    table.record_count = (int64_t)m.recs.size() + m.count_offset;
    Bytes bytes = table.Build();
    if (m.cut_last) bytes.resize(bytes.size() - (size_t)table.ComputedRecordLength());
    const Bytes memo = layout.memo == Memo::kDbt3   ? dbt3.Build()
                       : layout.memo == Memo::kDbt4 ? dbt4.Build()
                                                    : fpt.Build();
    // Memos first, then the table, then its index: a record never names a
    // memo that is not there yet.
    WriteInPlace(dir.File(MemoFile(layout.memo)), memo);
    WriteInPlace(dir.File("T.DBF"), bytes);
    if (layout.index != Index::kNone)
        WriteInPlace(dir.File(IndexFile(layout.index)), IndexBytes(layout.index, m, layout.upper));
}

/* One record as the host received it. */
struct Row {
    int id;
    std::string name, city, memo;
    bool operator==(const Row &o) const { return id == o.id && name == o.name && city == o.city && memo == o.memo; }
};
std::string Show(const Row &r) {
    return std::to_string(r.id) + "/" + r.name + "/" + r.city + "/" + r.memo.substr(0, 20);
}

/* The rows a sound reader gives for the model, in reading order. */
std::vector<Row> Expected(const Model &m, bool index_order) {
    std::vector<Row> rows;
    for (size_t i = 0; i < RecordsThere(m); ++i) {
        const Model::Rec &r = m.recs[i];
        if (!r.deleted) rows.push_back({r.id, r.name, r.city, r.memo < 0 ? "" : m.memos[(size_t)r.memo]});
    }
    if (index_order) {
        const bool city = m.city_key;
        std::stable_sort(rows.begin(), rows.end(),
                         [city](const Row &a, const Row &b) { return city ? a.city < b.city : a.name < b.name; });
        if (m.descending) std::reverse(rows.begin(), rows.end());
    }
    return rows;
}

/* A host context reading the table through the exports. */
class Reader {
public:
    Reader(DriverHost &host, const ScratchDir &dir, const Layout &layout, bool references)
        : host_(host), ih_(host), layout_(layout), references_(references) {
        const std::string table = dir.File("T.DBF");
        uint32_t opened = 0;
        if (layout.index == Index::kNone) {
            ctx_ = ih_.OpenFound(table, &opened);
            fields_ = ctx_ ? ih_.Fields(ctx_) : nullptr;
        } else {
            const std::string entry = layout.index == Index::kMdx || layout.index == Index::kCdx
                                          ? "NAME"
                                          : IndexFile(layout.index);
            ctx_ = ih_.OpenThrough(table, IndexFile(layout.index), entry, &fields_, &indexes_, &opened);
            if (indexes_) indexes_->chosen = (uint16_t)IndexHost::EntryNamed(indexes_, entry);
        }
        // A table whose count was written before its record is cut short
        // at that moment: the open says so and the table is open.
        EXPECT_TRUE(opened == 0 ||
                    (opened == 1 && strcmp(ih_.msg, "xBase warning: File length is incorrect.") == 0))
            << ih_.msg;
    }
    ~Reader() {
        if (prepared_) host_.Call("TermDataFileForReading", ctx_, ih_.msg);
        if (fields_) ih_.FreeFields(fields_);
        if (indexes_) ih_.FreeIndexes(indexes_);
        ih_.Close(ctx_);
    }
    bool ok() const { return ctx_ && fields_ && fields_->field_count == 4; }
    const char *msg() const { return ih_.msg; }

    uint32_t Prepare() {
        if (prepared_) host_.Call("TermDataFileForReading", ctx_, ih_.msg);
        prepared_ = false;
        uint16_t at = 0;
        for (uint16_t i = 0; i < 4; ++i) {
            HostFieldInfo &f = fields_->fields[i];
            f.read_mark = 1;
            f.link_mark = 0;
            if (i == 0) f.host_type = kHostInteger;
            if (i == 3) {
                // The memo as a reference fetched at once, or its text with the record.
                f.host_type = references_ ? kHostTextMemo : kHostText;
                f.host_length = references_ ? 6 : 4;
            }
            f.host_position = at;
            at = (uint16_t)(at + f.host_length + 1);
        }
        fields_->read_count = 4;
        fields_->link_count = 0;
        uint16_t used = 0;
        const uint32_t r = host_.Call("InitDataFileForReadingVer17", ctx_, fields_, (const HostIndexInfo *)indexes_,
                                      (void *const *)nullptr, (uint16_t)0, &used, ih_.msg);
        prepared_ = r == 0;
        return r;
    }

    /* The next record: result, got, and the row. */
    uint32_t Next(bool *got, Row *row) {
        uint8_t record[512] = {};
        uint16_t nulls[8] = {};
        uint16_t g = 0;
        int32_t skipped = 0;
        *got = false;
        uint32_t r = host_.Call("ReadNextRecurringRecordVer15", ctx_, record, nulls, (uint8_t *)nullptr,
                                (uint16_t *)nullptr, &g, &skipped, ih_.msg);
        if (r != 0 || g == 0) return r;
        *got = true;
        const HostFieldInfo *f = fields_->fields;
        memcpy(&row->id, record + f[0].host_position, 4);
        row->name = (const char *)record + f[1].host_position;
        row->city = (const char *)record + f[2].host_position;
        row->memo.clear();
        const uint8_t *memo = record + f[3].host_position;
        uintptr_t text = 0;
        if (references_) {
            if (!nulls[3]) r = host_.Call("FetchPersistentMemoField", ctx_, (const void *)memo, &text, ih_.msg);
            if (r != 0) return r;
            if (text) row->memo = (const char *)text;
            host_.Call("FreePersistentMemoField", nullptr, &text, ih_.msg);
        } else {
            EXPECT_EQ(0u, host_.Call("FetchMemoField", (const void *)memo, &text, ih_.msg));
            if (text) row->memo = (const char *)text;
            host_.Call("FreeMemoField", &text, ih_.msg);
        }
        return 0;
    }

    /* Reads on to the end: the rows, and the result that ended the read. */
    uint32_t Rest(std::vector<Row> *rows) {
        for (int guard = 0; guard < 1000; ++guard) {
            bool got = false;
            Row row;
            const uint32_t r = Next(&got, &row);
            if (r != 0 || !got) return r;
            rows->push_back(row);
        }
        ADD_FAILURE() << "the read does not end";
        return 0;
    }

    /* A lookup context: every key of keys looked up, each as a first call
     * and then on to the last match; the rows of all of them. */
    uint32_t PrepareLookups() { return ih_.PrepareLookups(ctx_, fields_, 1); }
    uint32_t LookUp(const std::vector<std::string> &keys, std::vector<HostRow> *rows) {
        for (const std::string &k : keys) {
            const uint32_t r = ih_.Lookup(ctx_, fields_, HostText(k), 'C', rows);
            if (r != 0) return r;
            rows->push_back({"--"});
        }
        return 0;
    }

    int32_t Count() {
        int32_t n = -1;
        EXPECT_EQ(0u, host_.Call("NRecurringRecordsToRead", ctx_, &n, ih_.msg)) << ih_.msg;
        return n;
    }

private:
    DriverHost &host_;
    IndexHost ih_;
    Layout layout_;
    bool references_;
    DataFileContext *ctx_ = nullptr;
    HostFileInfo *fields_ = nullptr;
    HostIndexInfo *indexes_ = nullptr;
    bool prepared_ = false;
};

/* A fresh open of the files as they are: every row. */
std::vector<Row> Fresh(DriverHost &host, const ScratchDir &dir, const Layout &layout, bool references,
                       uint32_t *result) {
    Reader fresh(host, dir, layout, references);
    std::vector<Row> rows;
    *result = 99;
    if (!fresh.ok()) return rows;
    *result = fresh.Prepare();
    if (*result == 0) *result = fresh.Rest(&rows);
    return rows;
}

struct Action {
    const char *what;
    bool renumbers;  // records leave the table: record numbers name other records afterwards
    std::function<void(Model &)> change;
    bool index_only = false;    // a change of the index alone
    bool refused = false;       // the index no longer gives the key the context was opened with
    bool tags_only = false;     // MDX and CDX files only
    bool ordered_only = false;  // files that keep an order flag (not NDX)
};

std::vector<Action> Actions() {
    return {
        {"a record changed in place", false,
         [](Model &m) {
             m.recs[5].city = "CHANGED";
             m.recs[20].city = "ALSO";
         }},
        {"a deletion mark set", false,
         [](Model &m) {
             m.recs[8].deleted = true;
             m.recs[30].deleted = true;
         }},
        {"a deletion mark cleared", false,
         [](Model &m) {
             m.recs[13].deleted = false;
             m.recs[34].deleted = false;
         }},
        {"a key moved, and a record appended", false,
         [](Model &m) {
             // The index grows with the record, so that its header shows
             // the rewrite.
             m.recs[9].name = "A0000";
             m.recs[25].name = "Z9999";
             m.recs[1].name = "N0500";
             m.memos.push_back(MemoOf(41, 1));
             m.recs.push_back({41, NameOf(41), "NEW", false, (int)m.memos.size() - 1});
         }},
        {"a record appended, the count written before it", false,
         [](Model &m) {
             m.memos.push_back(MemoOf(41, 1));
             m.recs.push_back({41, NameOf(41), "NEW", false, (int)m.memos.size() - 1});
             m.cut_last = true;
         }},
        {"a record appended, the count written after it", false,
         [](Model &m) {
             m.memos.push_back(MemoOf(41, 1));
             m.recs.push_back({41, NameOf(41), "NEW", false, (int)m.memos.size() - 1});
             m.count_offset = -1;
         }},
        {"a record appended whole", false,
         [](Model &m) {
             m.memos.push_back(MemoOf(41, 1));
             m.recs.push_back({41, NameOf(41), "NEW", false, (int)m.memos.size() - 1});
         }},
        {"ZAP", true,
         [](Model &m) {
             m.recs.clear();
             m.memos.clear();
         }},
        {"PACK (the indexes rebuilt)", true,
         [](Model &m) {
             std::vector<Model::Rec> kept;
             for (const Model::Rec &r : m.recs)
                 if (!r.deleted) kept.push_back(r);
             m.recs = kept;
         }},
        {"a memo rewritten at the end of the memo file", false,
         [](Model &m) {
             for (int k : {6, 22}) {
                 m.memos.push_back(MemoOf(m.recs[(size_t)k].id, 2));
                 m.recs[(size_t)k].memo = (int)m.memos.size() - 1;
             }
         }},
        {"the memo file packed in place", false,
         [](Model &m) {
             // Only the memos records hold, last record's first: every block
             // now holds another record's memo than before.
             std::vector<std::string> packed;
             for (size_t i = m.recs.size(); i-- > 0;) {
                 Model::Rec &r = m.recs[i];
                 if (r.memo < 0) continue;
                 packed.push_back(m.memos[(size_t)r.memo]);
                 r.memo = (int)packed.size() - 1;
             }
             m.memos = packed;
         }},
        {"REINDEX, the same key in pages of other sizes", false, [](Model &m) { m.fill = 3; }, true},
        {"REINDEX on another key", false, [](Model &m) { m.city_key = true; }, true, true},
        {"REINDEX descending", false, [](Model &m) { m.descending = true; }, true, true, false, true},
        {"a tag added before the chosen one", false, [](Model &m) { m.extra_tag = -1; }, true, false, true},
        {"a tag added after the chosen one", false, [](Model &m) { m.extra_tag = 1; }, true, false, true},
    };
}

std::vector<Layout> Layouts() {
    return {
        {"dBASE III memo, record order", Memo::kDbt3, Index::kNone},
        {"dBASE IV memo, record order", Memo::kDbt4, Index::kNone},
        {"FoxPro memo, record order", Memo::kFpt, Index::kNone},
        {"dBASE III memo, NDX order", Memo::kDbt3, Index::kNdx},
        {"dBASE IV memo, MDX order", Memo::kDbt4, Index::kMdx},
        {"dBASE III memo, NTX order", Memo::kDbt3, Index::kNtx},
        {"FoxPro memo, IDX order", Memo::kFpt, Index::kIdx},
        {"FoxPro memo, CDX order", Memo::kFpt, Index::kCdx},
        {"dBASE III memo, NTX order on UPPER(NAME)", Memo::kDbt3, Index::kNtx, true},
        {"FoxPro memo, CDX order on UPPER(NAME)", Memo::kFpt, Index::kCdx, true},
    };
}

/* Checks a read under way against the files before and after the change:
 * the rows it delivered after the change, and the result that ended it. */
void CheckReadUnderWay(const Layout &layout, const Action &action, const Model &before, const Model &after,
                       const std::vector<Row> &delivered_before, const std::vector<Row> &rows, uint32_t result,
                       const std::vector<Row> &fresh) {
    std::set<int> ids;
    for (const Row &r : delivered_before) ids.insert(r.id);
    for (const Row &r : rows) {
        EXPECT_TRUE(ids.insert(r.id).second) << "record " << r.id << " delivered twice";
        if (!r.memo.empty()) {
            EXPECT_EQ(r.id, MemoOwner(r.memo)) << "record " << r.id << " got another record's memo";
        }
    }
    const Row &last = delivered_before.back();
    if (layout.index != Index::kNone) {
        // The records a fresh read gives after the key the read stood on,
        // but for those the read delivered already (a key moved on).
        std::set<int> delivered;
        for (const Row &r : delivered_before) delivered.insert(r.id);
        std::vector<Row> after_last;
        for (const Row &r : fresh)
            if (r.name > last.name && !delivered.count(r.id)) after_last.push_back(r);
        if (result == 0) {
            EXPECT_EQ(after_last.size(), rows.size());
            for (size_t i = 0; i < rows.size() && i < after_last.size(); ++i)
                EXPECT_EQ(Show(after_last[i]), Show(rows[i])) << "row " << i << " after the change";
        } else {
            // A failure may come after some of them.
            for (size_t i = 0; i < rows.size() && i < after_last.size(); ++i)
                EXPECT_EQ(Show(after_last[i]), Show(rows[i])) << "row " << i << " after the change";
        }
        return;
    }
    // Record order: each record at its number as the files held it before
    // or after the change; a change that took records out of the table may
    // end the read with a message only.
    const std::vector<Row> old_rows = Expected(before, false), new_rows = Expected(after, false);
    auto state = [](const Model &m, int number, Row *row) {
        // false: no live record there
        if (number < 1 || (size_t)number > RecordsThere(m)) return false;
        const Model::Rec &r = m.recs[(size_t)number - 1];
        if (r.deleted) return false;
        *row = {r.id, r.name, r.city, r.memo < 0 ? "" : m.memos[(size_t)r.memo]};
        return true;
    };
    int number = last.id;  // record numbers equal ids before the change
    size_t k = 0;
    const int end = (int)std::max(before.recs.size(), after.recs.size());
    for (++number; number <= end && k < rows.size(); ++number) {
        Row was, now;
        const bool had = state(before, number, &was), has = !action.renumbers && state(after, number, &now);
        if ((had && rows[k] == was) || (has && rows[k] == now)) {
            ++k;
            continue;
        }
        if (had && !action.renumbers && has) {
            ADD_FAILURE() << "record " << number << ": " << Show(rows[k]) << " is neither " << Show(was) << " nor "
                          << Show(now);
            return;
        }
    }
    EXPECT_EQ(rows.size(), k) << "rows after the change that no file held at their number, from "
                              << Show(rows[k < rows.size() ? k : 0]);
    if (action.renumbers) {
        // Records left the table: the read may not end as if it were whole.
        if (result == 0) {
            std::vector<Row> after_last;
            for (const Row &r : new_rows)
                if (r.id > last.id) after_last.push_back(r);
            EXPECT_EQ(after_last.size(), rows.size()) << "the read ended without a message";
        }
    } else {
        EXPECT_EQ(0u, result);
    }
    (void)old_rows;
}

}  // namespace

TEST(ChangingFiles, EachWriterActionBetweenTwoReadsAndDuringOneIsAnsweredFromTheFiles) {
    DriverHost host;
    ASSERT_TRUE(host.loaded());
    char msg[kHostMessageSize] = "";
    ASSERT_EQ(0u, host.Call("OpenSession", msg));
    for (const Layout &layout : Layouts()) {
        for (const Action &action : Actions()) {
            if (action.index_only && layout.index == Index::kNone) continue;
            if (action.tags_only && layout.index != Index::kMdx && layout.index != Index::kCdx) continue;
            if (action.ordered_only && layout.index == Index::kNdx) continue;
            for (bool during : {false, true}) {
                for (bool references : {false, true}) {
                    SCOPED_TRACE(std::string(layout.what) + ", " + action.what +
                                 (during ? ", during a read" : ", between two reads") +
                                 (references ? ", memo references" : ", memo texts"));
                    ScratchDir dir;
                    const Model before = Initial();
                    Model after = before;
                    action.change(after);
                    WriteFiles(dir, layout, before);
                    Reader reader(host, dir, layout, references);
                    ASSERT_TRUE(reader.ok()) << reader.msg();
                    const bool index_order = layout.index != Index::kNone;
                    ASSERT_EQ(0u, reader.Prepare()) << reader.msg();
                    std::vector<Row> first;
                    if (during) {
                        for (int i = 0; i < 3; ++i) {
                            bool got = false;
                            Row row;
                            ASSERT_EQ(0u, reader.Next(&got, &row)) << reader.msg();
                            ASSERT_TRUE(got);
                            first.push_back(row);
                        }
                    } else {
                        ASSERT_EQ(0u, reader.Rest(&first)) << reader.msg();
                        const std::vector<Row> expected = Expected(before, index_order);
                        ASSERT_EQ(expected.size(), first.size());
                    }
                    WriteFiles(dir, layout, after);
                    uint32_t fresh_result = 99;
                    const std::vector<Row> fresh = Fresh(host, dir, layout, references, &fresh_result);
                    // The writer wrote what the model says: a fresh open reads it.
                    ASSERT_EQ(0u, fresh_result);
                    const std::vector<Row> expected = Expected(after, index_order);
                    ASSERT_EQ(expected.size(), fresh.size());
                    for (size_t i = 0; i < expected.size(); ++i)
                        ASSERT_EQ(Show(expected[i]), Show(fresh[i])) << "row " << i;

                    if (action.refused) {
                        // The context was told of another key: its reads
                        // fail with the engine's message, a read begun now
                        // as well as one under way.
                        std::vector<Row> rows;
                        uint32_t result = during ? reader.Rest(&rows) : reader.Prepare();
                        if (result == 0) result = reader.Rest(&rows);
                        EXPECT_EQ(1u, result);
                        EXPECT_NE(nullptr, strstr(reader.msg(), "another key")) << reader.msg();
                        std::set<int> ids;
                        for (const Row &r : first) ids.insert(r.id);
                        for (const Row &r : rows) {
                            EXPECT_TRUE(!during || ids.insert(r.id).second) << "record " << r.id << " twice";
                            EXPECT_TRUE(r.memo.empty() || r.id == MemoOwner(r.memo)) << "record " << r.id;
                        }
                        EXPECT_NE(0u, reader.Prepare());
                        continue;
                    }
                    if (!during) {
                        // A new read on the same context: what a fresh open gives.
                        ASSERT_EQ(0u, reader.Prepare()) << reader.msg();
                        std::vector<Row> rows;
                        EXPECT_EQ(0u, reader.Rest(&rows)) << reader.msg();
                        EXPECT_EQ(fresh.size(), rows.size());
                        for (size_t i = 0; i < rows.size() && i < fresh.size(); ++i)
                            EXPECT_EQ(Show(fresh[i]), Show(rows[i])) << "row " << i;
                        if (!index_order) {
                            const size_t count = after.recs.size() + after.count_offset;
                            EXPECT_EQ((int32_t)count, reader.Count());
                        }
                        continue;
                    }
                    std::vector<Row> rows;
                    const uint32_t result = reader.Rest(&rows);
                    CheckReadUnderWay(layout, action, before, after, first, rows, result, fresh);
                    // And a read begun now is the fresh one.
                    ASSERT_EQ(0u, reader.Prepare()) << reader.msg();
                    std::vector<Row> again;
                    EXPECT_EQ(0u, reader.Rest(&again)) << reader.msg();
                    EXPECT_EQ(fresh.size(), again.size());
                    for (size_t i = 0; i < again.size() && i < fresh.size(); ++i)
                        EXPECT_EQ(Show(fresh[i]), Show(again[i])) << "row " << i;
                }
            }
        }
    }
    host.Call("TermSession", nullptr);
}

TEST(ChangingFiles, EachWriterActionBetweenTwoLookupsIsAnsweredFromTheFiles) {
    // A linked table looked up for hours: each new lookup is answered from
    // the files as they are, as a fresh open answers it.
    DriverHost host;
    ASSERT_TRUE(host.loaded());
    char msg[kHostMessageSize] = "";
    ASSERT_EQ(0u, host.Call("OpenSession", msg));
    // The first key's record is also the last one read before the change.
    const std::vector<std::string> keys = {NameOf(6), NameOf(10), NameOf(14), NameOf(21),
                                           NameOf(2), "A0000",    NameOf(41), NameOf(6)};
    for (const Layout &layout : Layouts()) {
        if (layout.index == Index::kNone) continue;
        for (const Action &action : Actions()) {
            if (action.tags_only && layout.index != Index::kMdx && layout.index != Index::kCdx) continue;
            if (action.ordered_only && layout.index == Index::kNdx) continue;
            SCOPED_TRACE(std::string(layout.what) + ", " + action.what);
            ScratchDir dir;
            const Model before = Initial();
            Model after = before;
            action.change(after);
            WriteFiles(dir, layout, before);
            Reader reader(host, dir, layout, false);
            ASSERT_TRUE(reader.ok()) << reader.msg();
            ASSERT_EQ(0u, reader.PrepareLookups()) << reader.msg();
            std::vector<HostRow> first;
            ASSERT_EQ(0u, reader.LookUp(keys, &first)) << reader.msg();
            WriteFiles(dir, layout, after);
            std::vector<HostRow> rows;
            const uint32_t result = reader.LookUp(keys, &rows);
            if (action.refused) {
                EXPECT_EQ(1u, result);
                EXPECT_NE(nullptr, strstr(reader.msg(), "another key")) << reader.msg();
                continue;
            }
            EXPECT_EQ(0u, result) << reader.msg();
            Reader fresh(host, dir, layout, false);
            ASSERT_TRUE(fresh.ok()) << fresh.msg();
            ASSERT_EQ(0u, fresh.PrepareLookups()) << fresh.msg();
            std::vector<HostRow> expected;
            ASSERT_EQ(0u, fresh.LookUp(keys, &expected)) << fresh.msg();
            EXPECT_EQ(expected, rows);
        }
    }
    host.Call("TermSession", nullptr);
}
