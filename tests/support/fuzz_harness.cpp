/* The readers over arbitrary file bytes, shared by the fuzz targets and the
 * replay test: each kind's file is opened as the driver opens it, described,
 * read in full both ways and searched for keys taken from the file itself.
 * Key and value buffers are allocated at their exact sizes so that a write
 * past them is seen by the address checker. */
#include "fuzz_harness.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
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
    return s == kErrFilePosition;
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

/* The room a field's value takes, as the engine writes it: texts with their
 * zero byte, a Visual FoxPro date-time as its text; 'B' is a block number
 * in dBASE tables and a double in Visual FoxPro ones. */
size_t ValueSize(const DbfFieldInfo &f) {
    switch (f.type) {
    case 'C':
    case 'V': return (size_t)f.length + 1;
    case 'D': return kDbfDateValueSize;
    case 'T': return kDbfDateTimeTextSize;
    case 'N':
    case 'F': return kDbfNumberValueSize;
    case 'M': return kDbfMemoValueSize;
    case 'L': return kDbfLogicalValueSize;
    default: return 8;  // doubles, currency, integers, block numbers
    }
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

    std::vector<std::vector<uint8_t>> values(fields.size());
    for (size_t i = 0; i < fields.size(); ++i) values[i].resize(ValueSize(fields[i]));
    auto read_one = [&](int32_t r) {
        int32_t s = run.Check(DbfReadRecord(h, r), "DbfReadRecord");
        if (s < 0) return;
        for (int32_t i = 0; i < rec.field_count; ++i) {
            std::vector<uint8_t> &v = values[(size_t)i];
            std::fill(v.begin(), v.end(), 0xA5);
            int32_t fs = run.Check(DbfGetField(h, i, v.data()), "DbfGetField");
            const char type = fields[(size_t)i].type;
            if (fs >= 0 && type == 'C' && v.back() != 0) run.Fault("character value unterminated");
            if (fs >= 0 && (type == 'V' || type == 'T') && !memchr(v.data(), 0, v.size()))
                run.Fault("text value unterminated");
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
                const long cap = (long)table_size + 16;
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

/* Marks every field for reading (memo fields when a memo file is there),
 * each in host-length bytes of its own; the record size. */
size_t MarkAll(HostFileInfo *info, bool memo_attached) {
    size_t size = 0;
    info->read_count = 0;
    for (uint16_t i = 0; i < info->field_count; ++i) {
        HostFieldInfo &f = info->fields[i];
        f.read_mark = 0;
        f.link_mark = 0;
        const bool memo = f.host_type == kHostTextMemo || f.host_type == kHostBinaryMemo;
        if (memo && !memo_attached) continue;
        f.read_mark = 1;
        f.host_position = (uint16_t)size;
        size += f.host_length;
        ++info->read_count;
    }
    return size ? size : 1;
}

/* Reads until no record comes; keeps the first records' host values. */
void ReadRecords(Run &run, HostCalls &call, DataFileContext *ctx, HostFileInfo *info, size_t record_size, long cap,
                 std::vector<std::vector<uint8_t>> *kept) {
    std::vector<uint8_t> record(record_size);
    std::vector<uint16_t> nulls((size_t)info->field_count + 1);
    for (long reads = 0;; ++reads) {
        uint16_t got = 0;
        int32_t skipped = 0;
        if (call(ReadNextRecurringRecordVer15(ctx, record.data(), nulls.data(), nullptr, nullptr, &got, &skipped,
                                              call.msg),
                 "ReadNextRecurringRecordVer15") != kResultOk ||
            got == 0)
            break;
        if (reads > cap) {
            run.Fault("reading does not end");
            break;
        }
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
        const long cap = (long)table_size + 16;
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

/* Open with a named index, describe fields and indexes, then for each of
 * the first index entries: open with it chosen, read in index order, read
 * a range between values of records read, look up values of records read,
 * close. */
void IndexCycle(Run &run, const std::string &path, const std::string &index_path, size_t table_size) {
    HostCalls call(run);
    if (call(OpenSession(call.msg), "OpenSession") != kResultOk) {
        run.Fault("session start");
        return;
    }
    const long cap = (long)table_size + 16;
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
    for (uint16_t e = 0; fields && indexes && e < indexes->count && e < 4; ++e) {
        indexes->chosen = e;
        ctx = nullptr;
        if (call(OpenDataFileAndIndexChoiceVer113(path.c_str(), nullptr, indexes, &ctx, nullptr, nullptr, nullptr,
                                                  nullptr, nullptr, call.msg),
                 "OpenDataFileAndIndexChoiceVer113") != kResultOk ||
            !ctx) {
            if (ctx) call(CloseDataFile(&ctx, call.msg), "CloseDataFile");
            continue;
        }
        const size_t record_size = MarkAll(fields, ctx->memo_kind != kMemoNone);
        uint16_t used = 0;
        std::vector<std::vector<uint8_t>> kept;
        if (call(InitDataFileForReadingVer17(ctx, fields, indexes, nullptr, 0, &used, call.msg),
                 "InitDataFileForReadingVer17") == kResultOk) {
            ReadRecords(run, call, ctx, fields, record_size, cap, &kept);
            call(TermDataFileForReading(ctx, call.msg), "TermDataFileForReading");
        }
        const HostIndexEntry &entry = indexes->entries[e];
        const int key_field = entry.key_field_count > 0 && entry.key_fields ? entry.key_fields[0] : -1;
        if (key_field >= 0 && key_field < fields->field_count && fields->fields[key_field].read_mark &&
            !kept.empty()) {
            const HostFieldInfo &kf = fields->fields[key_field];
            // A range between the key values of the first and the last record
            // kept, then one with only a lower bound.
            for (int variant = 0; variant < 2; ++variant) {
                HostValuePair pair = {};
                pair.low = kept.front().data() + kf.host_position;
                pair.low_included = 1;
                pair.high = variant ? nullptr : kept.back().data() + kf.host_position;
                pair.high_included = (uint16_t)variant;
                HostRangeRequest request = {};
                request.has_condition = 1;
                request.condition_kind = kRangeBetween;
                request.values = &pair;
                void *requests[1] = {&request};
                used = 0;
                if (call(InitDataFileForReadingVer17(ctx, fields, indexes, requests, 1, &used, call.msg),
                         "InitDataFileForReadingVer17") == kResultOk) {
                    ReadRecords(run, call, ctx, fields, record_size, cap, nullptr);
                    call(TermDataFileForReading(ctx, call.msg), "TermDataFileForReading");
                }
            }
            // Lookups of the kept records' key values.
            uint16_t request[2] = {1, 0};
            for (uint16_t trim : {0, 1}) {
                uint16_t description[2] = {0, trim};
                if (call(InitDataFileAndIndexForReadV115(ctx, fields, request, description, call.msg),
                         "InitDataFileAndIndexForReadV115") != kResultOk)
                    continue;
                for (const std::vector<uint8_t> &k : kept) {
                    // The value as the host passes it: text zero-terminated,
                    // other types in their host bytes with room to spare.
                    std::vector<char> value((size_t)kf.host_length + 9, 0);
                    memcpy(value.data(), k.data() + kf.host_position, kf.host_length);
                    value[kf.host_length] = 0;
                    std::vector<uint8_t> record(record_size);
                    std::vector<uint16_t> nulls((size_t)fields->field_count + 1);
                    for (long n = 0;; ++n) {
                        uint16_t got = 0;
                        if (call(LookupMatchingRecurringRecVer15(ctx, value.data(), nullptr, kf.xbase_type,
                                                                 (uint16_t)(n == 0), record.data(), nulls.data(),
                                                                 nullptr, nullptr, &got, call.msg),
                                 "LookupMatchingRecurringRecVer15") != kResultOk ||
                            !got)
                            break;
                        if (n > cap) {
                            run.Fault("lookup does not end");
                            break;
                        }
                    }
                }
                call(TermDataFileForReading(ctx, call.msg), "TermDataFileForReading");
            }
        }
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

FuzzResult FuzzRunCycle(const char *dir, const uint8_t *data, size_t size) {
    Run run(dir, data, size);
    if (size < 9) return run.result;
    static const char *const kIndexNames[] = {"DRIVER.NDX", "DRIVER.MDX", "DRIVER.NTX", "DRIVER.IDX", "DRIVER.CDX"};
    const int memo_kind = data[0] & 3;
    const int index_kind = ((data[0] >> 2) & 7) % 5;  // NDX, MDX, NTX, IDX, CDX
    size_t rest = size - 9;
    const size_t table_size = std::min<size_t>(GetLE32(data + 1), rest);
    rest -= table_size;
    const size_t memo_size = std::min<size_t>(GetLE32(data + 5), rest);
    rest -= memo_size;
    const uint8_t *table = data + 9, *memo = table + table_size, *index = memo + memo_size;
    std::string path = run.Write("DRIVER.DBF", table, table_size);
    std::string dbt = run.Write("DRIVER.DBT", memo, memo_kind & 1 ? memo_size : 0);
    std::string fpt = run.Write("DRIVER.FPT", memo, memo_kind & 2 ? memo_size : 0);
    if (!(memo_kind & 1)) remove(dbt.c_str());
    if (!(memo_kind & 2)) remove(fpt.c_str());
    // Only this input's index file lies beside the table.
    for (const char *name : kIndexNames) {
        std::string p = run.Write(name, nullptr, 0);
        remove(p.c_str());
    }
    std::string index_path = run.Write(kIndexNames[index_kind], index, rest);
    if (!run.result.fault) IndexCycle(run, path, index_path, table_size);
    return run.result;
}

}  // namespace xbfuzz
