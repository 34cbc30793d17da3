/* The readers over arbitrary file bytes, shared by the fuzz targets and the
 * replay test: each kind's file is opened as the driver opens it, described,
 * read in full both ways and searched for keys taken from the file itself.
 * Key and value buffers are allocated at their exact sizes so that a write
 * past them is seen by the address checker. */
#include "fuzz_harness.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "cdx.h"
#include "context.h"
#include "dbf.h"
#include "engine.h"
#include "exports.h"
#include "mdx.h"
#include "memo.h"
#include "ntx.h"

namespace xbfuzz {

namespace {

struct KindInfo {
    const char *name;
    const char *file;
};

const KindInfo kKinds[kFuzzKindCount] = {
    {"dbf", "FUZZ.DBF"}, {"dbt", "FUZZ.DBT"}, {"fpt", "FUZZ.FPT"}, {"ndx", "FUZZ.NDX"},
    {"mdx", "FUZZ.MDX"}, {"ntx", "FUZZ.NTX"}, {"idx", "FUZZ.IDX"}, {"cdx", "FUZZ.CDX"},
};

/* Every status an engine operation may give back. */
bool KnownStatus(int32_t s) {
    if (s == 0) return true;
    if (s >= kWarnDeleted && s <= kWarnCompositeEmpty) return true;
    if (s >= kErrGlobalLock && s <= kErrFileWrite) return true;
    return s == kErrFilePosition || s == kErrDbase2Table || s == kErrIndexKeyChanged;
}

/* The per-input state: the folder, the fault found first. */
class Run {
public:
    Run(const char *dir, const uint8_t *data, size_t size) : dir_(dir), data_(data), size_(size) {
        // A walk can meet no more keys than the file can hold.
        step_cap_ = 64 * (long)size + 1024;
    }

    FuzzResult result;

    std::string Write(const char *name, const uint8_t *data, size_t size) {
        std::string path = dir_;
        if (!path.empty() && path.back() != '/' && path.back() != '\\') path += '/';
        path += name;
        FILE *f = fopen(path.c_str(), "wb");
        if (!f) {
            Fault("cannot write " + path);
            return path;
        }
        if (size && fwrite(data, 1, size, f) != size) Fault("cannot write " + path);
        fclose(f);
        return path;
    }

    void Fault(const std::string &what) {
        if (result.fault) return;
        result.fault = true;
        result.what = what;
    }

    /* Records a status; gives it back. */
    int32_t Check(int32_t status, const char *op) {
        if (!KnownStatus(status)) Fault(std::string(op) + " gave the unknown status " + std::to_string(status));
        return status;
    }

    const uint8_t *data() const { return data_; }
    size_t size() const { return size_; }
    long step_cap() const { return step_cap_; }

private:
    std::string dir_;
    const uint8_t *data_;
    size_t size_;
    long step_cap_;
};

/* The kinds of the handles still open, e.g. "1 (kinds 7)". */
std::string OpenKinds() {
    std::string kinds;
    for (int32_t h = 0; h < EngineSlotCount(); ++h)
        if (EngineSlotKindOf(h) != kSlotFree)
            kinds += (kinds.empty() ? "" : " ") + std::to_string(EngineSlotKindOf(h));
    return std::to_string(EngineOpenCount()) + " (kinds " + kinds + ")";
}

/* --- tables --------------------------------------------------------------- */

/* The room a field's value takes, by the form the open gave the field
 * (its letter alone does not say it: 'B' is a block number, a Visual
 * FoxPro double or another table's double; '@' a level 7 timestamp or a
 * day and milliseconds; 'I' little-endian or level 7's big-endian): texts
 * with their zero byte, date-times as their text. */
size_t ValueSize(const DbfFieldDesc &f) {
    switch (f.form) {
    case kDbfFormLeInteger:
    case kDbfFormBeInteger:
    case kDbfFormBlock4:
    case kDbfFormTextBlock: return 4;
    case kDbfFormLeDouble:
    case kDbfFormBeDouble:
    case kDbfFormCurrency: return 8;
    case kDbfFormDayAndMs:
    case kDbfFormBeTimestamp: return kDbfDateTimeTextSize;
    case kDbfFormVarchar: return (size_t)f.length + 1;
    case kDbfFormNothing: return 0;
    case kDbfFormUnknown: return 1;
    default: break;
    }
    switch ((uint8_t)f.type) {
    case 'C': return (size_t)f.length + 1;
    case 'D': return kDbfDateValueSize;
    case 'N':
    case 'F': return kDbfNumberValueSize;
    case 'M':
    case 'B': return kDbfMemoValueSize;
    case 'L': return kDbfLogicalValueSize;
    case kDbfRaw8: return 8;
    case kDbfRaw4a:
    case kDbfRaw4b:
    case kDbfRaw4c: return 4;
    case kDbfRaw2a:
    case kDbfRaw2b: return 2;
    default: return 0;
    }
}

/* Whether a field's value is a zero-terminated text, and whether its
 * terminator is its last byte. */
bool TextForm(const DbfFieldDesc &f, bool *last) {
    *last = f.form == kDbfFormLetter && f.type == 'C';
    return *last || f.form == kDbfFormVarchar || f.form == kDbfFormDayAndMs || f.form == kDbfFormBeTimestamp;
}

void ReadTable(Run &run, int32_t h) {
    DbfTableInfo table = {};
    run.Check(DbfGetTableInfo(h, &table), "DbfGetTableInfo");
    DbfRecordInfo rec = {};
    if (run.Check(DbfGetRecordInfo(h, &rec), "DbfGetRecordInfo") != 0) return;
    if (rec.field_count < 0 || rec.field_count > 0x7FFF) {
        run.Fault("field count " + std::to_string(rec.field_count));
        return;
    }
    std::vector<DbfFieldInfo> fields((size_t)rec.field_count + 1);
    int32_t longest = 0;
    if (run.Check(DbfGetFieldInfo(h, &longest, fields.data()), "DbfGetFieldInfo") != 0) return;
    fields.resize((size_t)rec.field_count);
    for (int32_t i = 0; i < rec.field_count; ++i) {
        if (!memchr(fields[(size_t)i].name, 0, sizeof fields[(size_t)i].name)) run.Fault("field name unterminated");
        int32_t number = -1;
        run.Check(DbfFieldNumber(h, &number, fields[(size_t)i].name), "DbfFieldNumber");
    }
    int32_t number = -1;
    run.Check(DbfFieldNumber(h, &number, "NO_SUCH_FLD"), "DbfFieldNumber");
    for (int32_t n : {-1, 0, rec.field_count - 1, rec.field_count})
        run.Check(DbfCheckFieldNumber(h, n), "DbfCheckFieldNumber");

    int32_t count = 0;
    run.Check(DbfGetRecordCount(h, &count), "DbfGetRecordCount");
    // Records the file can hold, and one past them: more reads than that
    // meet the end of the file.
    const int32_t length = rec.record_length > 0 ? rec.record_length : 1;
    const int32_t reachable = (int32_t)std::min<int64_t>(count, (int64_t)run.size() / length + 2);

    // Each value in a buffer of exactly its room, so that a write past it
    // is seen; sized once as DbfGetField fills it and once, a byte short,
    // as DbfGetFieldSized must refuse it.
    const DbfTable *t = (const DbfTable *)EngineSlotRecord(h, kSlotDbf);
    if (!t) {
        run.Fault("open table without its record");
        return;
    }
    auto read_one = [&](int32_t r) {
        int32_t s = run.Check(DbfReadRecord(h, r), "DbfReadRecord");
        if (s < 0) return;
        for (int32_t i = 0; i < rec.field_count && i < t->field_count; ++i) {
            const DbfFieldDesc &f = t->fields[i];
            const size_t size = ValueSize(f);
            std::unique_ptr<uint8_t[]> v(new uint8_t[size]);
            memset(v.get(), 0xA5, size);
            int32_t fs = run.Check(DbfGetField(h, i, v.get()), "DbfGetField");
            bool last = false;
            if (fs >= 0 && TextForm(f, &last) && size > 0 && (last ? v[size - 1] != 0 : !memchr(v.get(), 0, size)))
                run.Fault("text value unterminated");
            if (size == 0) continue;
            std::unique_ptr<uint8_t[]> small(new uint8_t[size - 1]);
            fs = run.Check(DbfGetFieldSized(h, i, small.get(), (int32_t)size - 1), "DbfGetFieldSized");
            if (fs != kErrFieldLength) run.Fault("a value took a room a byte short of its form's");
            EngineSetStatus(0);
        }
    };
    for (int32_t r = 1; r <= reachable; ++r) read_one(r);
    for (int32_t r = reachable; r >= 1; --r) read_one(r);
    for (int32_t r : {0, -1, count + 1, INT32_MAX}) read_one(r);

    // A smaller read block, then a larger one, and the table read again.
    for (int32_t want : {1, 3}) {
        int32_t c = want;
        run.Check(DbfResizeBuffer(h, &c, 0), "DbfResizeBuffer");
        c = 0;
        run.Check(DbfResizeBuffer(h, &c, 1), "DbfResizeBuffer");
        for (int32_t r = std::min(reachable, 8); r >= 1; --r) read_one(r);
    }
}

void RunDbf(Run &run, const std::string &path) {
    for (uint32_t access : {(uint32_t)kDbfAccessDriver, 0x505u, 0x509u}) {
        int32_t h = -1;
        uint8_t memo = 0;
        int32_t s = run.Check(DbfOpen(&h, path.c_str(), access, &memo), "DbfOpen");
        if (access == kDbfAccessDriver) run.result.open_status = s;
        if (s < 0) {
            if (h != -1 && EngineSlotKindOf(h) == kSlotDbf) run.Fault("failed open left a table open");
            continue;
        }
        ReadTable(run, h);
        run.Check(DbfClose(h), "DbfClose");
    }
}

/* --- memo files ------------------------------------------------------------- */

/* Blocks worth reading: the first ones, the last ones the file holds, the
 * numbers the file's first bytes name, and some outside the file. */
std::vector<int32_t> MemoBlocks(Run &run, int32_t block_count) {
    std::set<int32_t> blocks;
    for (int32_t b = 0; b < 40; ++b) blocks.insert(b);
    for (int32_t b = block_count - 4; b <= block_count + 1; ++b) blocks.insert(b);
    for (size_t at = 0; at + 4 <= run.size() && at < 16; at += 4) {
        blocks.insert((int32_t)GetLE32(run.data() + at));
        blocks.insert((int32_t)GetBE32(run.data() + at));
    }
    for (int32_t b : {-1, INT32_MAX, INT32_MIN, 0x00800000, 0x7FFFFF}) blocks.insert(b);
    return std::vector<int32_t>(blocks.begin(), blocks.end());
}

void RunDbt(Run &run, const std::string &path) {
    for (uint32_t access : {0x501u, 0x502u, 0x500u}) {
        int32_t h = -1;
        int32_t s = run.Check(DbtOpen(&h, path.c_str(), access), "DbtOpen");
        if (access == 0x501u) run.result.open_status = s;
        if (s < 0) continue;
        DbtFile *f = (DbtFile *)EngineSlotRecord(h, kSlotDbt);
        if (!f) {
            run.Fault("open DBT without its record");
            continue;
        }
        for (int32_t b : MemoBlocks(run, f->block_count)) {
            char *text = nullptr;
            uint32_t length = 0xFFFFFFFFu;
            int32_t rs = run.Check(DbtRead(h, b, &text, &length), "DbtRead");
            if (text) {
                if (text[length] != '\0') run.Fault("DBT text unterminated");
                EngineFree(text);
            } else if (length != 0) {
                run.Fault("DBT length without text");
            }
            (void)rs;
        }
        run.Check(DbtClose(h), "DbtClose");
    }
}

void RunFpt(Run &run, const std::string &path) {
    int32_t h = -1;
    int32_t s = run.Check(FptOpen(&h, path.c_str(), 0x500), "FptOpen");
    run.result.open_status = s;
    if (s < 0) return;
    FptFile *f = (FptFile *)EngineSlotRecord(h, kSlotFpt);
    if (!f) {
        run.Fault("open FPT without its record");
        return;
    }
    const int32_t size_blocks = f->block_size > 0
                                    ? (int32_t)std::min<int64_t>((int64_t)run.size() / f->block_size, INT32_MAX)
                                    : 0;
    for (int32_t b : MemoBlocks(run, size_blocks)) {
        for (int32_t max : {INT32_MAX, 7, 0}) {
            char *data = nullptr;
            uint32_t length = 0xFFFFFFFFu;
            run.Check(FptRead(h, b, &data, max, &length), "FptRead");
            if (data) {
                if (max >= 0 && length > (uint32_t)max) run.Fault("FPT memo longer than asked for");
                if (data[length] != '\0') run.Fault("FPT memo unterminated");
                EngineFree(data);
            } else if (length != 0) {
                run.Fault("FPT length without data");
            }
        }
    }
    run.Check(FptClose(h), "FptClose");
}

/* --- indexes ---------------------------------------------------------------- */

/* The operations of one index kind on one tag handle. */
struct IndexOps {
    int32_t (*first)(int32_t, char *, int32_t *);
    int32_t (*next)(int32_t, char *, int32_t *);
    int32_t (*prev)(int32_t, char *, int32_t *);
    int32_t (*seek)(int32_t, char *, int32_t *, int32_t);
    const IndexCursor *(*cursor)(int32_t);  // the cursor of the handle, null for none
};

const IndexCursor *DbaseCursor(int32_t h) {
    MdxFile *f = nullptr;
    MdxTag *t = nullptr;
    return MdxCheckTag(h, &f, &t) == 0 ? &t->cursor : nullptr;
}
const IndexCursor *NtxCursor(int32_t h) {
    NtxFile *ntx = (NtxFile *)EngineSlotRecord(h, kSlotNtx);
    return ntx ? &ntx->cursor : nullptr;
}
const IndexCursor *FoxCursor(int32_t h) {
    CdxFile *f = nullptr;
    CdxTag *t = nullptr;
    return CdxResolve(h, &f, &t) == 0 ? &t->cursor : nullptr;
}

int32_t NtxFirst(int32_t h, char *k, int32_t *r) { return NtxKeyFirst(h, k, r); }
int32_t NtxNext(int32_t h, char *k, int32_t *r) { return NtxKeyNext(h, k, r); }
int32_t NtxPrev(int32_t h, char *k, int32_t *r) { return NtxKeyPrev(h, k, r); }
int32_t NtxSeek(int32_t h, char *k, int32_t *r, int32_t m) { return NtxKeySeek(h, k, r, m); }

const IndexOps kNdxOps = {NdxKeyFirst, NdxKeyNext, NdxKeyPrev, NdxKeySeek, DbaseCursor};
const IndexOps kMdxOps = {MdxKeyFirst, MdxKeyNext, MdxKeyPrev, MdxKeySeek, DbaseCursor};
const IndexOps kNtxOps = {NtxFirst, NtxNext, NtxPrev, NtxSeek, NtxCursor};
const IndexOps kIdxOps = {IdxKeyFirst, IdxKeyNext, IdxKeyPrev, IdxKeySeek, FoxCursor};
const IndexOps kCdxOps = {CdxKeyFirst, CdxKeyNext, CdxKeyPrev, CdxKeySeek, FoxCursor};

/* Walks a tag first to last and last to first, then searches keys met on
 * the way, keys next to them and bytes of the file, in both modes, and
 * steps from where each search ended. key_length is what the description
 * gives; buffers hold key length + 1 bytes. */
void WalkTag(Run &run, const IndexOps &ops, int32_t tag, int32_t key_length, const char *what) {
    if (key_length < 1 || key_length > 255) return;  // the opener refused or the length is the reader's
    const size_t room = (size_t)key_length + 1;
    std::vector<char> key(room);
    std::vector<std::string> met;
    int32_t record = 0;
    // A walk delivers each entry of the file once, in whatever order its
    // keys are: a tree whose pages are reached twice (shared between
    // parents, or in a cycle) must end with its status before a record
    // comes again from the same entry of the same page. (A damaged page may
    // hold the same record and key in several entries; those are entries
    // of their own.)
    auto walk = [&](int32_t (*step)(int32_t, char *, int32_t *), int32_t status, const char *dir) {
        long steps = 0;
        std::set<std::pair<uint32_t, int32_t>> delivered;
        while (status == 0) {
            if ((long)met.size() < 8 || steps % 97 == 0) met.push_back(std::string(key.data(), (size_t)key_length));
            const IndexCursor *c = ops.cursor(tag);
            if (c && c->level >= 0 && !delivered.insert({c->path[c->level].page, c->path[c->level].entry}).second) {
                run.Fault(std::string(what) + ": walk " + dir + " delivers record " + std::to_string(record) +
                          " twice from one entry");
                return;
            }
            if (++steps > run.step_cap()) {
                run.Fault(std::string(what) + ": walk " + dir + " does not end");
                return;
            }
            status = run.Check(step(tag, key.data(), &record), dir);
        }
    };
    walk(ops.next, run.Check(ops.first(tag, key.data(), &record), "first"), "next");
    // From the end the walk went to, back to the start.
    walk(ops.prev, run.Check(ops.prev(tag, key.data(), &record), "prev"), "prev");
    walk(ops.next, run.Check(ops.next(tag, key.data(), &record), "next"), "next");

    std::vector<std::string> probes = met;
    for (const std::string &m : met) {
        std::string up = m;
        if (!up.empty()) up.back() = (char)(up.back() + 1);
        probes.push_back(up);
        probes.push_back(m.substr(0, m.size() / 2));
    }
    for (size_t at = 0; at < run.size() && probes.size() < 40; at += 97)
        probes.push_back(
            std::string((const char *)run.data() + at, std::min<size_t>(run.size() - at, (size_t)key_length)));
    probes.push_back("");
    probes.push_back(std::string((size_t)key_length, '\xFF'));
    for (const std::string &p : probes) {
        for (int32_t mode : {1, 3}) {
            std::fill(key.begin(), key.end(), 0);
            memcpy(key.data(), p.data(), std::min(p.size(), (size_t)key_length));
            record = 0;
            // Position searches past the last key end with the reader's own 100.
            const int32_t st = ops.seek(tag, key.data(), &record, mode);
            if (!(mode == 3 && st == 100)) run.Check(st, "seek");
            for (int i = 0; i < 3; ++i) run.Check(ops.next(tag, key.data(), &record), "next");
            for (int i = 0; i < 5; ++i) run.Check(ops.prev(tag, key.data(), &record), "prev");
        }
    }
}

void RunNdx(Run &run, const std::string &path) {
    int32_t h = -1;
    int32_t s = run.Check(NdxOpen(&h, path.c_str(), 0x500), "NdxOpen");
    run.result.open_status = s;
    if (s < 0) return;
    NdxInfoRecord info = {};
    run.Check(NdxInfo(h, &info), "NdxInfo");
    std::vector<char> expr(kMdxMaxExpression + 1);
    run.Check(NdxKeyExpression(h, expr.data()), "NdxKeyExpression");
    int16_t buffers = 0;
    run.Check(NdxSetBuffers(h, &buffers, 1), "NdxSetBuffers");
    WalkTag(run, kNdxOps, h, info.key_length, "ndx");
    buffers = kMdxMinBuffers;
    run.Check(NdxSetBuffers(h, &buffers, 0), "NdxSetBuffers");
    WalkTag(run, kNdxOps, h, info.key_length, "ndx, fewest buffers");
    run.Check(NdxClose(h), "NdxClose");
}

void RunMdx(Run &run, const std::string &path) {
    int32_t h = -1;
    int32_t s = run.Check(MdxOpen(&h, path.c_str(), 0x500), "MdxOpen");
    run.result.open_status = s;
    if (s < 0) return;
    MdxInfoRecord info = {};
    run.Check(MdxInfo(h, &info), "MdxInfo");
    const int32_t tags = std::min<int32_t>(std::max<int32_t>(info.tag_count, 0), kMdxTagSlots);
    for (int32_t n = 0; n <= tags + 1; ++n) {
        int32_t tag = -1;
        if (run.Check(MdxTagOpenByNumber(&tag, h, n), "MdxTagOpenByNumber") != 0) continue;
        MdxTagInfoRecord ti = {};
        run.Check(MdxTagInfo(tag, &ti), "MdxTagInfo");
        std::vector<char> expr(kMdxMaxExpression + 1);
        run.Check(MdxKeyExpression(tag, expr.data()), "MdxKeyExpression");
        WalkTag(run, kMdxOps, tag, ti.key_length, "mdx tag");
        if (n % 2) run.Check(MdxTagClose(tag), "MdxTagClose");  // the others close with the file
    }
    int32_t tag = -1;
    run.Check(MdxTagOpen(&tag, h, "NO_SUCH"), "MdxTagOpen");
    run.Check(MdxClose(h), "MdxClose");
}

void RunNtx(Run &run, const std::string &path) {
    int32_t h = -1;
    int32_t s = run.Check(NtxOpen(&h, path.c_str(), 1280), "NtxOpen");
    run.result.open_status = s;
    if (s < 0) return;
    NtxInfoRecord info = {};
    run.Check(NtxInfo(h, &info), "NtxInfo");
    std::vector<char> expr(kNtxExpressionRoom + 1);
    run.Check(NtxKeyExpression(h, expr.data()), "NtxKeyExpression");
    NtxFile *f = (NtxFile *)EngineSlotRecord(h, kSlotNtx);
    WalkTag(run, kNtxOps, h, f ? f->key_size : info.key_length, "ntx");
    uint16_t buffers = kNtxMinBuffers;
    run.Check(NtxSetBuffers(h, &buffers, 0), "NtxSetBuffers");
    WalkTag(run, kNtxOps, h, f ? f->key_size : info.key_length, "ntx, fewest buffers");
    if (f && f->key_size > 0) {
        std::vector<char> key((size_t)f->key_size + 1);
        run.Check(NtxKeyFromNumber(h, key.data(), 12.5), "NtxKeyFromNumber");
    }
    run.Check(NtxClose(h), "NtxClose");
}

void RunIdx(Run &run, const std::string &path) {
    int32_t h = -1;
    int32_t s = run.Check(IdxOpen(&h, path.c_str(), 0x500), "IdxOpen");
    run.result.open_status = s;
    if (s < 0) return;
    IdxInfoRecord info = {};
    run.Check(IdxInfo(h, &info), "IdxInfo");
    std::vector<char> expr(kCdxMaxExpression + 1);
    run.Check(IdxKeyExpression(h, expr.data()), "IdxKeyExpression");
    run.Check(IdxSetKeyType(h, 'C'), "IdxSetKeyType");
    WalkTag(run, kIdxOps, h, info.key_length, "idx");
    int32_t buffers = kCdxMinBuffers;
    run.Check(IdxSetBuffers(h, &buffers, 0), "IdxSetBuffers");
    run.Check(IdxSetKeyType(h, 'N'), "IdxSetKeyType");
    WalkTag(run, kIdxOps, h, info.key_length, "idx, fewest buffers");
    run.Check(IdxClose(h), "IdxClose");
}

void RunCdx(Run &run, const std::string &path) {
    int32_t h = -1;
    int32_t s = run.Check(CdxOpen(&h, path.c_str(), 0x500), "CdxOpen");
    run.result.open_status = s;
    if (s < 0) return;
    int32_t count = 0;
    CdxTagListEntry *list = nullptr;
    std::vector<std::string> names;
    if (run.Check(CdxTagList(h, &count, &list), "CdxTagList") == 0 && list) {
        for (int32_t i = 1; i <= count && i < 4096; ++i) {
            if (!memchr(list[i].name, 0, sizeof list[i].name)) run.Fault("tag name unterminated");
            else
                names.push_back(list[i].name);
        }
    }
    if (list) EngineFree(list);
    names.push_back("NO_SUCH");
    int opened = 0;
    for (const std::string &name : names) {
        int32_t tag = -1;
        if (run.Check(CdxTagOpen(&tag, h, name.c_str()), "CdxTagOpen") != 0) continue;
        CdxTagInfoRecord ti = {};
        run.Check(CdxTagInfo(tag, &ti), "CdxTagInfo");
        std::vector<char> expr(kCdxMaxExpression + 1);
        run.Check(CdxKeyExpression(tag, expr.data()), "CdxKeyExpression");
        run.Check(CdxSetKeyType(tag, ti.key_type), "CdxSetKeyType");
        WalkTag(run, kCdxOps, tag, ti.key_length, "cdx tag");
        if (++opened % 2) run.Check(CdxTagClose(tag), "CdxTagClose");
    }
    run.Check(CdxClose(h), "CdxClose");
}

}  // namespace

const char *FuzzKindName(FuzzKind kind) { return kKinds[kind].name; }
const char *FuzzFileName(FuzzKind kind) { return kKinds[kind].file; }

namespace {

void RunOnPath(Run &run, FuzzKind kind, const std::string &path) {
    if (EngineInit(255, 256) != 0) {
        run.Fault("engine start");
        return;
    }
    switch (kind) {
    case kFuzzDbf: RunDbf(run, path); break;
    case kFuzzDbt: RunDbt(run, path); break;
    case kFuzzFpt: RunFpt(run, path); break;
    case kFuzzNdx: RunNdx(run, path); break;
    case kFuzzMdx: RunMdx(run, path); break;
    case kFuzzNtx: RunNtx(run, path); break;
    case kFuzzIdx: RunIdx(run, path); break;
    case kFuzzCdx: RunCdx(run, path); break;
    default: break;
    }
    if (EngineOpenCount() != 0) run.Fault("files left open: " + OpenKinds());
    EngineShutdown();
}

std::vector<uint8_t> FileBytes(const char *path) {
    std::vector<uint8_t> bytes;
    FILE *f = fopen(path, "rb");
    if (!f) return bytes;
    uint8_t chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
    fclose(f);
    return bytes;
}

}  // namespace

FuzzResult FuzzRun(FuzzKind kind, const char *dir, const uint8_t *data, size_t size) {
    Run run(dir, data, size);
    std::string path = run.Write(kKinds[kind].file, data, size);
    if (!run.result.fault) RunOnPath(run, kind, path);
    return run.result;
}

FuzzResult FuzzReadFile(FuzzKind kind, const char *path) {
    std::vector<uint8_t> bytes = FileBytes(path);
    Run run("", bytes.data(), bytes.size());
    RunOnPath(run, kind, path);
    return run.result;
}

/* --- the driver --------------------------------------------------------------- */

std::string FuzzDriverInput(const std::string &table, const std::string &memo, int memo_kind) {
    std::string out;
    out += (char)memo_kind;
    const uint32_t n = (uint32_t)table.size();
    for (int i = 0; i < 4; ++i) out += (char)(n >> (8 * i));
    return out + table + memo;
}

namespace {

void StaleHost(Run &run, const std::string &path, const std::vector<uint8_t> &rebuilt, HostFileInfo *kept,
               size_t table_size);

/* Open, describe, read every record in record order, close; then, when
 * a rebuilt table is given, the host that kept the description reads it. */
void DriverCycle(Run &run, const std::string &path, size_t table_size,
                 const std::vector<uint8_t> *rebuilt = nullptr) {
    char msg[kHostMessageSize + 1];
    msg[kHostMessageSize] = '\x5A';
    auto check_msg = [&](DriverResult r, const char *op) {
        if (r > kResultNotSupported) run.Fault(std::string(op) + " gave the result " + std::to_string(r));
        if (msg[kHostMessageSize] != '\x5A') run.Fault(std::string(op) + " wrote past the message buffer");
        if (r == kResultMessage && !memchr(msg, 0, kHostMessageSize))
            run.Fault(std::string(op) + ": message unterminated");
        return r;
    };
    if (check_msg(OpenSession(msg), "OpenSession") != kResultOk) {
        run.Fault("session start");
        return;
    }
    uint16_t recognized = 0;
    DataFileContext *ctx = nullptr;
    DriverResult r = check_msg(OpenDataFileIfRecognizedVer113(path.c_str(), 1, &recognized, &ctx, nullptr, nullptr,
                                                              nullptr, nullptr, nullptr, nullptr, nullptr, msg),
                               "OpenDataFileIfRecognizedVer113");
    run.result.open_status = (int32_t)r;
    if (r != kResultOk && ctx) {
        // Opened with the memo message: the host closes the context.
        check_msg(CloseDataFile(&ctx, msg), "CloseDataFile");
    }
    if (r == kResultOk && ctx) {
        HostFileInfo *info = nullptr;
        if (check_msg(FetchDataFileInfo(ctx, nullptr, &info, msg), "FetchDataFileInfo") == kResultOk && info) {
            // Every field read, each in host-length bytes of its own in the
            // record buffer, as the host lays out its record.
            size_t record_size = 0;
            info->read_count = 0;
            for (uint16_t i = 0; i < info->field_count; ++i) {
                HostFieldInfo &f = info->fields[i];
                // Memo fields only when a memo file is attached.
                const bool memo = f.host_type == kHostTextMemo || f.host_type == kHostBinaryMemo;
                if (memo && ctx->memo_kind == kMemoNone) continue;
                f.read_mark = 1;
                f.host_position = (uint16_t)record_size;
                record_size += f.host_length;
                ++info->read_count;
            }
            if (record_size == 0) record_size = 1;
            uint16_t used = 0;
            if (check_msg(InitDataFileForReadingVer17(ctx, info, nullptr, nullptr, 0, &used, msg),
                          "InitDataFileForReadingVer17") == kResultOk) {
                int32_t n = 0;
                check_msg(NRecurringRecordsToRead(ctx, &n, msg), "NRecurringRecordsToRead");
                std::vector<uint8_t> record(record_size);
                std::vector<uint16_t> nulls((size_t)info->field_count + 1);
                long reads = 0;
                const long long cap = (long long)table_size + 16;
                for (;;) {
                    uint16_t got = 0;
                    int32_t skipped = 0;
                    DriverResult rr = check_msg(ReadNextRecurringRecordVer15(ctx, record.data(), nulls.data(),
                                                                             nullptr, nullptr, &got, &skipped, msg),
                                                "ReadNextRecurringRecordVer15");
                    if (rr != kResultOk || got == 0) break;
                    if (++reads > cap) {
                        run.Fault("reading does not end");
                        break;
                    }
                    // The memo texts and binary blocks the references name,
                    // fetched and given back as the host does.
                    for (uint16_t i = 0; i < info->field_count; ++i) {
                        const HostFieldInfo &f = info->fields[i];
                        if (!f.read_mark || (f.host_type != kHostTextMemo && f.host_type != kHostBinaryMemo))
                            continue;
                        uintptr_t value = 0;
                        if (check_msg(FetchPersistentMemoField(ctx, record.data() + f.host_position, &value, msg),
                                      "FetchPersistentMemoField") == kResultOk)
                            check_msg(FreePersistentMemoField(nullptr, &value, msg), "FreePersistentMemoField");
                    }
                }
                check_msg(TermDataFileForReading(ctx, msg), "TermDataFileForReading");
            }
        }
        check_msg(CloseDataFile(&ctx, msg), "CloseDataFile");
        if (info && rebuilt && !rebuilt->empty()) StaleHost(run, path, *rebuilt, info, table_size);
        if (info) check_msg(FreeDataFileInfo(&info, msg), "FreeDataFileInfo");
    }
    if (EngineOpenCount() != 0) run.Fault("files left open: " + OpenKinds());
    TermSession(nullptr);
}

/* The host's checks of every driver answer: a result it knows, a message
 * within its buffer. */
struct HostCalls {
    Run &run;
    char msg[kHostMessageSize + 1];
    explicit HostCalls(Run &r) : run(r) { msg[kHostMessageSize] = '\x5A'; }
    DriverResult operator()(DriverResult r, const char *op) {
        if (r > kResultNotSupported) run.Fault(std::string(op) + " gave the result " + std::to_string(r));
        if (msg[kHostMessageSize] != '\x5A') run.Fault(std::string(op) + " wrote past the message buffer");
        if (r == kResultMessage && !memchr(msg, 0, kHostMessageSize))
            run.Fault(std::string(op) + ": message unterminated");
        return r;
    }
};

/* The host value type each field was described with when it is a memo
 * (13 text, 14 binary), else 0. */
std::vector<uint16_t> MemoTypes(const HostFileInfo *info) {
    std::vector<uint16_t> types(info->field_count, 0);
    for (uint16_t i = 0; i < info->field_count; ++i) {
        const uint16_t t = info->fields[i].host_type;
        if (t == kHostTextMemo || t == kHostBinaryMemo) types[i] = t;
    }
    return types;
}

/* Marks every field for reading (memo fields when a memo file is there:
 * as the references they were described as, or as the texts read with
 * the record, 4 bytes holding the text's address), each in host-length
 * bytes of its own; the record size. */
size_t MarkAll(HostFileInfo *info, bool memo_attached, const std::vector<uint16_t> &memo_types = {},
               bool memo_texts = false) {
    size_t size = 0;
    info->read_count = 0;
    for (uint16_t i = 0; i < info->field_count; ++i) {
        HostFieldInfo &f = info->fields[i];
        f.read_mark = 0;
        f.link_mark = 0;
        const uint16_t memo_type = i < memo_types.size() ? memo_types[i] : 0;
        if (memo_type) {
            f.host_type = memo_texts ? (uint16_t)kHostText : memo_type;
            f.host_length = memo_texts ? 4 : 6;
        }
        const bool memo = memo_type || f.host_type == kHostTextMemo || f.host_type == kHostBinaryMemo;
        if (memo && !memo_attached) continue;
        f.read_mark = 1;
        f.host_position = (uint16_t)size;
        size += f.host_length;
        ++info->read_count;
    }
    return size ? size : 1;
}

/* Another program that changes the files between the host's calls. */
class Changer;
void Tick(Changer *changer);

/* The memos of the record just delivered, given back as the host does: a
 * text read with the record through FetchMemoField and FreeMemoField, a
 * reference through FetchPersistentMemoField and FreePersistentMemoField. */
void TakeMemos(HostCalls &call, DataFileContext *ctx, const HostFileInfo *info,
               const std::vector<uint16_t> &memo_types, uint8_t *record, Changer *changer) {
    for (uint16_t i = 0; i < info->field_count && i < memo_types.size(); ++i) {
        const HostFieldInfo &f = info->fields[i];
        if (!memo_types[i] || !f.read_mark) continue;
        uintptr_t value = 0;
        if (f.host_type == kHostText) {
            if (call(FetchMemoField(record + f.host_position, &value, call.msg), "FetchMemoField") == kResultOk)
                call(FreeMemoField(&value, call.msg), "FreeMemoField");
            continue;
        }
        Tick(changer);
        if (call(FetchPersistentMemoField(ctx, record + f.host_position, &value, call.msg),
                 "FetchPersistentMemoField") == kResultOk)
            call(FreePersistentMemoField(nullptr, &value, call.msg), "FreePersistentMemoField");
    }
}

/* Reads until no record comes, the first record also with
 * ReadFlatRecordVer15; keeps the first records' host values. */
void ReadRecords(Run &run, HostCalls &call, DataFileContext *ctx, HostFileInfo *info, size_t record_size,
                 long long cap, std::vector<std::vector<uint8_t>> *kept,
                 const std::vector<uint16_t> &memo_types = {}, Changer *changer = nullptr, bool flat = false) {
    std::vector<uint8_t> record(record_size);
    std::vector<uint16_t> nulls((size_t)info->field_count + 1);
    for (long reads = 0;; ++reads) {
        uint16_t got = 0;
        int32_t skipped = 0;
        Tick(changer);
        DriverResult r = flat && reads < 2
                             ? call(ReadFlatRecordVer15(ctx, record.data(), nulls.data(), nullptr, nullptr, &got,
                                                        call.msg),
                                    "ReadFlatRecordVer15")
                             : call(ReadNextRecurringRecordVer15(ctx, record.data(), nulls.data(), nullptr, nullptr,
                                                                 &got, &skipped, call.msg),
                                    "ReadNextRecurringRecordVer15");
        if (r != kResultOk || got == 0) break;
        if (reads > cap) {
            run.Fault("reading does not end");
            break;
        }
        TakeMemos(call, ctx, info, memo_types, record.data(), changer);
        if (kept && kept->size() < 4) kept->push_back(record);
    }
}

/* The table as another program rebuilt it after the host described it:
 * one field changed (the selector names the field and the change: 35
 * bytes wider, or narrower when it cannot grow; two decimals more; another
 * type letter), the records laid out again for it (a wider field padded
 * with blanks, a narrower one cut). Empty when the header holds no field. */
std::vector<uint8_t> RebuiltTable(const uint8_t *table, size_t size, unsigned selector) {
    if (size < 32) return {};
    const size_t header = std::min<size_t>(GetLE16(table + 8), size);
    size_t fields = 0;
    while (32 + 32 * (fields + 1) <= header && table[32 + 32 * fields] != 0x0D) ++fields;
    if (fields == 0) return {};
    const size_t chosen = selector % fields;
    size_t offset = 1;  // of the chosen field in a record
    for (size_t i = 0; i < chosen; ++i) offset += table[32 + 32 * i + 16];
    std::vector<uint8_t> out(table, table + header);
    uint8_t *d = out.data() + 32 + 32 * chosen;
    int delta = 0;
    switch ((selector / fields) % 3) {
    case 0:
        delta = d[16] <= 220 ? 35 : -35;
        d[16] = (uint8_t)(d[16] + delta);
        break;
    case 1: d[17] = (uint8_t)(d[17] + 2); break;
    default: d[11] = d[11] == 'C' ? 'N' : 'C'; break;
    }
    const size_t old_record = GetLE16(table + 10);
    const size_t record = (size_t)std::max<int>((int)old_record + delta, 1);
    out[10] = (uint8_t)record;
    out[11] = (uint8_t)(record >> 8);
    // The records the file holds, each laid out again to the new length;
    // what follows them (the end-of-file byte) is kept.
    const size_t old_end = std::min(offset + (size_t)(d[16] - delta), old_record);  // of the field
    const size_t new_end = std::min(offset + (size_t)d[16], old_end);               // of what is kept of it
    size_t at = header;
    for (; old_record > 0 && at + old_record <= size; at += old_record) {
        const uint8_t *r = table + at;
        std::vector<uint8_t> rec(r, r + new_end);
        if (delta > 0) rec.insert(rec.end(), (size_t)delta, ' ');
        rec.insert(rec.end(), r + old_end, r + old_record);
        rec.resize(record, ' ');
        out.insert(out.end(), rec.begin(), rec.end());
    }
    out.insert(out.end(), table + at, table + size);
    return out;
}

/* A host that described the table, kept the description while the table
 * was rebuilt, and prepares a read of every field with it (the text and
 * number fields also as link fields, the others read), each value with
 * guard bytes after the place it sized. A field whose description the
 * table no longer matches must be refused before anything is read; what
 * is read stays inside the places. */
void StaleHost(Run &run, const std::string &path, const std::vector<uint8_t> &rebuilt, HostFileInfo *kept,
               size_t table_size) {
    HostCalls call(run);
    run.Write(path.substr(path.find_last_of("/\\") + 1).c_str(), rebuilt.data(), rebuilt.size());
    if (run.result.fault) return;
    uint16_t recognized = 0;
    DataFileContext *ctx = nullptr;
    if (call(OpenDataFileIfRecognizedVer113(path.c_str(), 1, &recognized, &ctx, nullptr, nullptr, nullptr, nullptr,
                                            nullptr, nullptr, nullptr, call.msg),
             "OpenDataFileIfRecognizedVer113") != kResultOk ||
        !ctx) {
        if (ctx) call(CloseDataFile(&ctx, call.msg), "CloseDataFile");
        return;
    }
    HostFileInfo *now = nullptr;
    if (call(FetchDataFileInfo(ctx, nullptr, &now, call.msg), "FetchDataFileInfo") != kResultOk || !now) {
        call(CloseDataFile(&ctx, call.msg), "CloseDataFile");
        return;
    }
    const size_t kGuard = 8;
    const uint8_t kGuardByte = 0xA5;
    size_t record_size = 0, link_size = 0;
    bool changed = false;
    kept->read_count = kept->link_count = 0;
    for (uint16_t i = 0; i < kept->field_count; ++i) {
        HostFieldInfo &f = kept->fields[i];
        const bool memo = f.host_type == kHostTextMemo || f.host_type == kHostBinaryMemo;
        f.read_mark = !memo || ctx->memo_kind != kMemoNone;
        f.link_mark = f.xbase_type == 'C' || f.xbase_type == 'N';
        f.host_position = (uint16_t)record_size;
        f.link_position = (uint16_t)link_size;
        if (f.read_mark) record_size += f.host_length + kGuard, ++kept->read_count;
        if (f.link_mark) link_size += (size_t)f.value_size + 1 + kGuard, ++kept->link_count;
        if ((f.read_mark || f.link_mark) && i < now->field_count) {
            const HostFieldInfo &t = now->fields[i];
            changed |= f.xbase_type != t.xbase_type || f.value_size != t.value_size || f.decimals != t.decimals ||
                       f.position != t.position;
        }
    }
    changed |= kept->field_count > now->field_count;
    call(FreeDataFileInfo(&now, call.msg), "FreeDataFileInfo");
    uint16_t used = 0;
    if (call(InitDataFileForReadingVer17(ctx, kept, nullptr, nullptr, 0, &used, call.msg),
             "InitDataFileForReadingVer17") == kResultOk) {
        if (changed) run.Fault("a description the rebuilt table no longer matches was taken");
        std::vector<uint8_t> record(record_size + 1, kGuardByte), link(link_size + 1, kGuardByte);
        std::vector<uint16_t> nulls((size_t)kept->field_count + 1), link_nulls((size_t)kept->field_count + 1);
        const long long cap = (long long)table_size + 16;
        for (long reads = 0; !run.result.fault; ++reads) {
            uint16_t got = 0;
            int32_t skipped = 0;
            if (call(ReadNextRecurringRecordVer15(ctx, record.data(), nulls.data(), link.data(), link_nulls.data(),
                                                  &got, &skipped, call.msg),
                     "ReadNextRecurringRecordVer15") != kResultOk ||
                !got)
                break;
            if (reads > cap) run.Fault("reading does not end");
            for (uint16_t i = 0; i < kept->field_count; ++i) {
                const HostFieldInfo &f = kept->fields[i];
                const size_t read_end = (size_t)f.host_position + f.host_length;
                const size_t link_end = (size_t)f.link_position + f.value_size + 1;
                for (size_t g = 0; g < kGuard; ++g) {
                    if (f.read_mark && record[read_end + g] != kGuardByte)
                        run.Fault("a read wrote past the host's place of field " + std::to_string(i));
                    if (f.link_mark && link[link_end + g] != kGuardByte)
                        run.Fault("a read wrote past the link place of field " + std::to_string(i));
                }
            }
            // Memo references fetched and given back.
            for (uint16_t i = 0; i < kept->field_count; ++i) {
                const HostFieldInfo &f = kept->fields[i];
                if (!f.read_mark || (f.host_type != kHostTextMemo && f.host_type != kHostBinaryMemo)) continue;
                uintptr_t value = 0;
                if (call(FetchPersistentMemoField(ctx, record.data() + f.host_position, &value, call.msg),
                         "FetchPersistentMemoField") == kResultOk)
                    call(FreePersistentMemoField(nullptr, &value, call.msg), "FreePersistentMemoField");
            }
        }
        call(TermDataFileForReading(ctx, call.msg), "TermDataFileForReading");
    }
    call(CloseDataFile(&ctx, call.msg), "CloseDataFile");
}

/* The files another program changes, and what it does to them: each step
 * of the script is 4 bytes (what and when, two bytes of place, one of
 * value), taken before the host's next read, fetch or lookup call once its
 * wait is over. The table's changes keep its header's layout (PACK, records
 * swapped, appended, the count dropped); the index and memo files are cut
 * or have bytes and pages changed. Each file is written over in place, and
 * written anew where it gets shorter, as the writers of these files do. */
class Changer {
public:
    Changer(Run &run, std::string table, std::string memo, std::string index, const uint8_t *script, size_t size)
        : run_(run),
          table_(std::move(table)),
          memo_(std::move(memo)),
          index_(std::move(index)),
          script_(script),
          size_(size / 4 * 4) {}

    /* Before a host call: the next step, when its wait is over. */
    void Tick() {
        if (at_ >= size_) return;
        if (wait_ < 0) wait_ = (script_[at_] >> 3) & 7;
        if (wait_-- > 0) return;
        const uint8_t what = script_[at_];
        const uint32_t place = (uint32_t)script_[at_ + 1] | (uint32_t)script_[at_ + 2] << 8;
        const uint8_t value = script_[at_ + 3];
        at_ += 4;
        wait_ = -1;
        Apply(what & 7, what >> 6, place, value);
    }

    size_t steps() const { return size_ / 4; }

private:
    static std::vector<uint8_t> Read(const std::string &path) {
        std::vector<uint8_t> bytes;
        if (path.empty()) return bytes;
        FILE *f = fopen(path.c_str(), "rb");
        if (!f) return bytes;
        uint8_t chunk[4096];
        size_t n;
        while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
        fclose(f);
        return bytes;
    }
    void Write(const std::string &path, const std::vector<uint8_t> &bytes, size_t before) {
        if (path.empty()) return;
        FILE *f = fopen(path.c_str(), bytes.size() < before ? "wb" : "r+b");
        if (!f) return;
        if (!bytes.empty() && fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size())
            run_.Fault("cannot write " + path);
        fclose(f);
    }

    void Apply(int what, int variant, uint32_t place, uint8_t value) {
        if (what <= 3) {
            ChangeTable(what, variant, place, value);
            return;
        }
        const std::string &path = what == 7 ? memo_ : index_;
        std::vector<uint8_t> bytes = Read(path);
        const size_t before = bytes.size();
        if (bytes.empty()) return;
        switch (what) {
        case 4: bytes[(place | (size_t)value << 16) % bytes.size()] ^= (uint8_t)(value | 1); break;  // a byte
        case 5: bytes.resize((place | (size_t)value << 16) % bytes.size()); break;                   // cut
        case 6: {  // two pages swapped
            const size_t page = variant & 1 ? 1024 : 512, pages = bytes.size() / page;
            if (pages < 2) return;
            const size_t x = place % pages, y = value % pages;
            for (size_t k = 0; k < page; ++k) std::swap(bytes[x * page + k], bytes[y * page + k]);
            break;
        }
        default:  // the memo file cut, or a byte of it changed
            if (variant & 1) bytes[(place | (size_t)value << 16) % bytes.size()] ^= 0x5A;
            else
                bytes.resize(((size_t)place * 64) % bytes.size());
            break;
        }
        Write(path, bytes, before);
    }

    void ChangeTable(int what, int variant, uint32_t place, uint8_t value) {
        std::vector<uint8_t> bytes = Read(table_);
        const size_t before = bytes.size();
        if (bytes.size() < 32) return;
        const size_t header = GetLE16(bytes.data() + 8), length = GetLE16(bytes.data() + 10);
        if (length == 0 || header > bytes.size()) return;
        const uint32_t count = GetLE32(bytes.data() + 4);
        size_t held = (bytes.size() - header) / length;  // the records the file holds
        if (held > count) held = count;
        auto record = [&](size_t i) { return bytes.begin() + (ptrdiff_t)(header + i * length); };
        auto set_count = [&](uint32_t n) {
            for (int i = 0; i < 4; ++i) bytes[4 + i] = (uint8_t)(n >> (8 * i));
        };
        switch (what) {
        case 0:  // the count drops
            set_count(count > (uint32_t)(place % 4 + 1) ? count - (place % 4 + 1) : 0);
            break;
        case 1: {  // PACK: the deleted records (or one) go; with records appended after, as many as went
            if (held == 0) return;
            std::vector<uint8_t> kept, gone;
            for (size_t i = 0; i < held; ++i) {
                const bool remove = *record(i) != ' ' || (i == place % held && !(variant & 2));
                (remove ? gone : kept)
                    .insert((remove ? gone : kept).end(), record(i), record(i) + (ptrdiff_t)length);
            }
            if (variant & 1) kept.insert(kept.end(), gone.begin(), gone.end());
            std::vector<uint8_t> rest(bytes.begin() + (ptrdiff_t)(header + held * length), bytes.end());
            bytes.resize(header);
            bytes.insert(bytes.end(), kept.begin(), kept.end());
            bytes.insert(bytes.end(), rest.begin(), rest.end());
            set_count((uint32_t)(kept.size() / length));
            // The appended ones are live records.
            if (variant & 1)
                for (size_t i = kept.size() / length - gone.size() / length; i < kept.size() / length; ++i)
                    *record(i) = ' ';
            break;
        }
        case 2: {  // two records swapped
            if (held < 2) return;
            const size_t x = place % held, y = value % held;
            std::swap_ranges(record(x), record(x) + (ptrdiff_t)length, record(y));
            break;
        }
        default: {  // a record appended: whole, the count before its bytes, or its bytes before the count
            if (held == 0) return;
            std::vector<uint8_t> copy(record(place % held), record(place % held) + (ptrdiff_t)length);
            copy[0] = ' ';
            if (variant != 1) bytes.insert(record(held), copy.begin(), copy.end());
            if (variant != 2) set_count((uint32_t)held + 1);
            break;
        }
        }
        Write(table_, bytes, before);
    }

    Run &run_;
    std::string table_, memo_, index_;
    const uint8_t *script_;
    size_t size_, at_ = 0;
    int wait_ = -1;
};

void Tick(Changer *changer) {
    if (changer) changer->Tick();
}

/* A range request over one field's host values; either bound may be left
 * out. */
struct RangeOf {
    HostValuePair pair = {};
    HostRangeRequest request = {};
    void *requests[1] = {nullptr};
    RangeOf(const uint8_t *low, bool low_in, const uint8_t *high, bool high_in) {
        pair.low = (void *)low;
        pair.low_included = low_in;
        pair.high = (void *)high;
        pair.high_included = high_in;
        request.has_condition = 1;
        request.condition_kind = kRangeBetween;
        request.values = &pair;
        requests[0] = &request;
    }
};

/* Looks a value up, first call and then on to the last match. */
void LookUp(Run &run, HostCalls &call, DataFileContext *ctx, HostFileInfo *fields, size_t record_size,
            long long cap, const std::vector<char> &value, char type, Changer *changer) {
    std::vector<uint8_t> record(record_size);
    std::vector<uint16_t> nulls((size_t)fields->field_count + 1);
    for (long n = 0;; ++n) {
        uint16_t got = 0;
        Tick(changer);
        if (call(LookupMatchingRecurringRecVer15(ctx, (char *)value.data(), nullptr, type, (uint16_t)(n == 0),
                                                 record.data(), nulls.data(), nullptr, nullptr, &got, call.msg),
                 "LookupMatchingRecurringRecVer15") != kResultOk ||
            !got)
            break;
        if (n > cap) {
            run.Fault("lookup does not end");
            break;
        }
    }
}

/* The index entries the cycle goes through, from the first. */
enum { kCycleEntries = 12 };

/* Open with a named index, describe fields and indexes, then for each of
 * the first index entries: open with it chosen, read in index order (memo
 * texts with the records, the first record also as the flat read), read it
 * again with memo references fetched, read ranges between values of
 * records read (bounds included or not, and one bound only), look up those
 * values, values next to them that the index may not hold, dates and
 * numbers, close; every other entry with the page caches at their fewest
 * buffers. With a changer, another program changes the files between the
 * calls, and the table is read in record order first. */
void IndexCycle(Run &run, const std::string &path, const std::string &index_path, size_t table_size,
                Changer *changer = nullptr) {
    HostCalls call(run);
    if (call(OpenSession(call.msg), "OpenSession") != kResultOk) {
        run.Fault("session start");
        return;
    }
    // Appended records and pages swapped in add to what a read meets.
    const long long cap = (long long)table_size + 16 + (changer ? (long long)changer->steps() * 4 * 65536 : 0);
    uint16_t recognized = 0;
    DataFileContext *ctx = nullptr;
    DriverResult r = call(
        OpenDataAndIndexFileIfRecogV113(path.c_str(), index_path.c_str(), &recognized, &ctx, nullptr, nullptr,
                                        nullptr, nullptr, nullptr, nullptr, call.msg),
        "OpenDataAndIndexFileIfRecogV113");
    run.result.open_status = (int32_t)r;
    HostFileInfo *fields = nullptr;
    HostIndexInfo *indexes = nullptr;
    // A table whose memo file cannot be opened comes with its context and
    // the memo message (result 1): the host closes that context too.
    if (ctx) {
        if (r == kResultOk) {
            call(FetchDataFileInfo(ctx, nullptr, &fields, call.msg), "FetchDataFileInfo");
            if (fields) call(FetchDataFileIndexInfo(ctx, fields, &indexes, call.msg), "FetchDataFileIndexInfo");
        }
        call(CloseDataFile(&ctx, call.msg), "CloseDataFile");
    }
    if (EngineOpenCount() != 0)
        run.Fault("files left open after the named open (result " + std::to_string(r) + ", recognized " +
                  std::to_string(recognized) + ", " + call.msg + "): " + OpenKinds());
    const std::vector<uint16_t> memo_types = fields ? MemoTypes(fields) : std::vector<uint16_t>();
    if (fields && changer) {
        // Record order, memo texts with the records and then references,
        // while the files change.
        ctx = nullptr;
        if (call(OpenDataFileIfRecognizedVer113(path.c_str(), 0, &recognized, &ctx, nullptr, nullptr, nullptr,
                                                nullptr, nullptr, nullptr, nullptr, call.msg),
                 "OpenDataFileIfRecognizedVer113") == kResultOk &&
            ctx) {
            for (bool texts : {true, false}) {
                const size_t record_size = MarkAll(fields, ctx->memo_kind != kMemoNone, memo_types, texts);
                uint16_t used = 0;
                if (call(InitDataFileForReadingVer17(ctx, fields, nullptr, nullptr, 0, &used, call.msg),
                         "InitDataFileForReadingVer17") != kResultOk)
                    continue;
                ReadRecords(run, call, ctx, fields, record_size, cap, nullptr, memo_types, changer, texts);
                call(TermDataFileForReading(ctx, call.msg), "TermDataFileForReading");
            }
        }
        if (ctx) call(CloseDataFile(&ctx, call.msg), "CloseDataFile");
    }
    for (uint16_t e = 0; fields && indexes && e < indexes->count && e < kCycleEntries; ++e) {
        indexes->chosen = e;
        ctx = nullptr;
        if (call(OpenDataFileAndIndexChoiceVer113(path.c_str(), nullptr, indexes, &ctx, nullptr, nullptr, nullptr,
                                                  nullptr, nullptr, call.msg),
                 "OpenDataFileAndIndexChoiceVer113") != kResultOk ||
            !ctx) {
            if (ctx) call(CloseDataFile(&ctx, call.msg), "CloseDataFile");
            continue;
        }
        // Every other entry with the caches at their fewest buffers, so that
        // pages leave them while they are walked.
        const uint32_t budget = e % 2 ? CacheSetBudget(0) : 0;
        const bool attached = ctx->memo_kind != kMemoNone;
        uint16_t used = 0;
        std::vector<std::vector<uint8_t>> kept;
        size_t record_size = MarkAll(fields, attached, memo_types, true);
        if (call(InitDataFileForReadingVer17(ctx, fields, indexes, nullptr, 0, &used, call.msg),
                 "InitDataFileForReadingVer17") == kResultOk) {
            ReadRecords(run, call, ctx, fields, record_size, cap, nullptr, memo_types, changer, true);
            call(TermDataFileForReading(ctx, call.msg), "TermDataFileForReading");
        }
        record_size = MarkAll(fields, attached, memo_types, false);
        if (call(InitDataFileForReadingVer17(ctx, fields, indexes, nullptr, 0, &used, call.msg),
                 "InitDataFileForReadingVer17") == kResultOk) {
            ReadRecords(run, call, ctx, fields, record_size, cap, &kept, memo_types, changer);
            call(TermDataFileForReading(ctx, call.msg), "TermDataFileForReading");
        }
        const HostIndexEntry &entry = indexes->entries[e];
        const int key_field = entry.key_field_count > 0 && entry.key_fields ? entry.key_fields[0] : -1;
        if (key_field >= 0 && key_field < fields->field_count && fields->fields[key_field].read_mark &&
            !kept.empty()) {
            const HostFieldInfo &kf = fields->fields[key_field];
            const uint8_t *low = kept.front().data() + kf.host_position,
                          *high = kept.back().data() + kf.host_position;
            // Between the first and the last record kept, each bound
            // included or not, then each bound alone.
            const RangeOf ranges[] = {{low, true, high, true},
                                      {low, false, high, true},
                                      {low, true, high, false},
                                      {nullptr, true, high, true},
                                      {low, true, nullptr, false}};
            for (const RangeOf &range : ranges) {
                used = 0;
                if (call(InitDataFileForReadingVer17(ctx, fields, indexes, range.requests, 1, &used, call.msg),
                         "InitDataFileForReadingVer17") == kResultOk) {
                    ReadRecords(run, call, ctx, fields, record_size, cap, nullptr, memo_types, changer);
                    call(TermDataFileForReading(ctx, call.msg), "TermDataFileForReading");
                }
            }
            // The values to look up, as the host passes them: text
            // zero-terminated, other types in their host bytes with room to
            // spare. The kept records' values, the same with their last
            // byte changed and their text made longer (values the index may
            // not hold), an empty text, dates and numbers.
            std::vector<std::pair<std::vector<char>, char>> values;
            for (const std::vector<uint8_t> &k : kept) {
                std::vector<char> value((size_t)kf.host_length + 9, 0);
                memcpy(value.data(), k.data() + kf.host_position, kf.host_length);
                value[kf.host_length] = 0;
                values.push_back({value, kf.xbase_type});
                std::vector<char> other = value;
                const size_t n = kf.host_type == kHostText ? strnlen(other.data(), kf.host_length) : kf.host_length;
                if (n > 0) other[n - 1] = (char)(other[n - 1] + 1);
                values.push_back({other, kf.xbase_type});
                if (kf.host_type == kHostText && n < kf.host_length) {
                    other = value;
                    other[n] = '~';
                    values.push_back({other, kf.xbase_type});
                }
            }
            values.push_back({std::vector<char>(16, 0), 'C'});
            for (const char *date : {"20000101", "19991231", "00000000"}) {
                std::vector<char> v(16, 0);
                memcpy(v.data(), date, 8);
                values.push_back({v, 'D'});
            }
            for (double number : {0.0, 1.5, -3.0, 1e300}) {
                std::vector<char> v(16, 0);
                memcpy(v.data(), &number, sizeof number);
                values.push_back({v, 'N'});
            }
            uint16_t request[2] = {1, 0};
            for (uint16_t trim : {0, 1}) {
                uint16_t description[2] = {0, trim};
                if (call(InitDataFileAndIndexForReadV115(ctx, fields, request, description, call.msg),
                         "InitDataFileAndIndexForReadV115") != kResultOk)
                    continue;
                for (const auto &v : values)
                    LookUp(run, call, ctx, fields, record_size, cap, v.first, v.second, changer);
                call(TermDataFileForReading(ctx, call.msg), "TermDataFileForReading");
            }
        }
        if (e % 2) CacheSetBudget(budget);
        call(CloseDataFile(&ctx, call.msg), "CloseDataFile");
        if (EngineOpenCount() != 0) {
            run.Fault("files left open after entry " + std::to_string(e) + ": " + OpenKinds());
            break;
        }
    }
    if (indexes) call(FreeDataFileIndexInfo(&indexes, call.msg), "FreeDataFileIndexInfo");
    if (fields) call(FreeDataFileInfo(&fields, call.msg), "FreeDataFileInfo");
    if (EngineOpenCount() != 0) run.Fault("files left open: " + OpenKinds());
    TermSession(nullptr);
}

}  // namespace

FuzzResult FuzzRunDriver(const char *dir, const uint8_t *data, size_t size) {
    Run run(dir, data, size);
    if (size < 5) return run.result;
    const int memo_kind = data[0] & 3;
    const size_t table_size = std::min<size_t>(GetLE32(data + 1), size - 5);
    const uint8_t *table = data + 5;
    const uint8_t *memo = table + table_size;
    const size_t memo_size = size - 5 - table_size;
    std::string path = run.Write("DRIVER.DBF", table, table_size);
    // The memo file of the other kind is removed so that only one is found.
    std::string dbt = run.Write("DRIVER.DBT", memo, memo_kind & 1 ? memo_size : 0);
    std::string fpt = run.Write("DRIVER.FPT", memo, memo_kind & 2 ? memo_size : 0);
    if (!(memo_kind & 1)) remove(dbt.c_str());
    if (!(memo_kind & 2)) remove(fpt.c_str());
    const std::vector<uint8_t> rebuilt = RebuiltTable(table, table_size, data[0] >> 2);
    if (!run.result.fault) DriverCycle(run, path, table_size, &rebuilt);
    return run.result;
}

FuzzResult FuzzReadTableThroughDriver(const char *table_path) {
    std::vector<uint8_t> bytes = FileBytes(table_path);
    Run run("", bytes.data(), bytes.size());
    DriverCycle(run, table_path, bytes.size());
    return run.result;
}

std::string FuzzCycleInput(const std::string &table, const std::string &memo, int memo_kind,
                           const std::string &index, int index_kind) {
    std::string out;
    out += (char)((memo_kind & 3) | ((index_kind & 7) << 2));
    const uint32_t n = (uint32_t)table.size(), m = (uint32_t)memo.size();
    for (int i = 0; i < 4; ++i) out += (char)(n >> (8 * i));
    for (int i = 0; i < 4; ++i) out += (char)(m >> (8 * i));
    return out + table + memo + index;
}

namespace {

/* The files of a cycle or change input, written into the run's folder: a
 * kind byte (the memo kind in bits 0-1, the index kind in bits 2-4), the
 * sizes of the table and the memo and, where `sized_index`, of the index
 * (little-endian, 4 bytes each), then the bytes of each; the index takes
 * the rest unless it is sized, and what follows it is `after`. */
struct CycleFiles {
    std::string table, dbt, fpt, index;
    size_t table_size = 0;
    const uint8_t *after = nullptr;
    size_t after_size = 0;
    int memo_kind = 0;
};

bool LayOutCycleFiles(Run &run, const uint8_t *data, size_t size, bool sized_index, CycleFiles *out) {
    static const char *const kIndexNames[] = {"DRIVER.NDX", "DRIVER.MDX", "DRIVER.NTX", "DRIVER.IDX", "DRIVER.CDX"};
    const size_t head = sized_index ? 13 : 9;
    if (size < head) return false;
    out->memo_kind = data[0] & 3;
    const int index_kind = ((data[0] >> 2) & 7) % 5;  // NDX, MDX, NTX, IDX, CDX
    size_t rest = size - head;
    out->table_size = std::min<size_t>(GetLE32(data + 1), rest);
    rest -= out->table_size;
    const size_t memo_size = std::min<size_t>(GetLE32(data + 5), rest);
    rest -= memo_size;
    const size_t index_size = sized_index ? std::min<size_t>(GetLE32(data + 9), rest) : rest;
    rest -= index_size;
    const uint8_t *table = data + head, *memo = table + out->table_size, *index = memo + memo_size;
    out->after = index + index_size;
    out->after_size = rest;
    out->table = run.Write("DRIVER.DBF", table, out->table_size);
    out->dbt = run.Write("DRIVER.DBT", memo, out->memo_kind & 1 ? memo_size : 0);
    out->fpt = run.Write("DRIVER.FPT", memo, out->memo_kind & 2 ? memo_size : 0);
    if (!(out->memo_kind & 1)) remove(out->dbt.c_str());
    if (!(out->memo_kind & 2)) remove(out->fpt.c_str());
    // Only this input's index file lies beside the table.
    for (const char *name : kIndexNames) {
        std::string p = run.Write(name, nullptr, 0);
        remove(p.c_str());
    }
    out->index = run.Write(kIndexNames[index_kind], index, index_size);
    return true;
}

}  // namespace

FuzzResult FuzzRunCycle(const char *dir, const uint8_t *data, size_t size) {
    Run run(dir, data, size);
    CycleFiles f;
    if (!LayOutCycleFiles(run, data, size, false, &f)) return run.result;
    if (!run.result.fault) IndexCycle(run, f.table, f.index, f.table_size);
    return run.result;
}

std::string FuzzChangeInput(const std::string &table, const std::string &memo, int memo_kind,
                            const std::string &index, int index_kind, const std::string &script) {
    std::string out;
    out += (char)((memo_kind & 3) | ((index_kind & 7) << 2));
    for (uint32_t n : {(uint32_t)table.size(), (uint32_t)memo.size(), (uint32_t)index.size()})
        for (int i = 0; i < 4; ++i) out += (char)(n >> (8 * i));
    return out + table + memo + index + script;
}

FuzzResult FuzzRunChange(const char *dir, const uint8_t *data, size_t size) {
    Run run(dir, data, size);
    CycleFiles f;
    if (!LayOutCycleFiles(run, data, size, true, &f)) return run.result;
    Changer changer(run, f.table,
                    f.memo_kind & 1   ? f.dbt
                    : f.memo_kind & 2 ? f.fpt
                                      : "",
                    f.index, f.after, f.after_size);
    if (!run.result.fault) IndexCycle(run, f.table, f.index, f.table_size, &changer);
    return run.result;
}

}  // namespace xbfuzz
