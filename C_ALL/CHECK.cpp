/* The checker (check.h): a table's header, records and memo references,
 * and for each of its indexes the tree (walked by the family's key
 * operations, so with the index cursor's bounds), the order of the keys,
 * the records the entries name, and each entry's key against the key its
 * expression gives on its record (C_ALL/KEXPR). */
#define XB_MODULE "C_ALL/CHECK"
#include "check.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "cdx.h"
#include "dbf.h"
#include "engine.h"
#include "kexpr.h"
#include "mdx.h"
#include "memo.h"
#include "ntx.h"
#include "pcache.h"

namespace {

/* Every index file is opened as the driver opens it: read-only, shared. */
const uint32_t kIndexAccess = kAccessReadOnly | kAccessShared;
const uint32_t kDbtAccessDbase3 = kIndexAccess | kDbtLayoutDbase3;
const uint32_t kDbtAccessDbase4 = kIndexAccess | kDbtLayoutDbase4;

enum Phase : int32_t { kPhaseTable, kPhaseIndex, kPhaseMemo, kPhaseDone };

/* A memo reference of a record. */
struct MemoRef {
    int32_t block;
    int32_t record;
    int32_t field;
};

enum MemoKind : uint8_t { kNoMemo = 0, kMemoDbt = 3, kMemoFpt = 4 };

/* Memos are read through a window of this many bytes; an index's pages
 * through a page cache of at most this many (besides its buffer count). */
enum : int32_t { kMemoWindow = 65536, kCheckCacheBytes = 65536 };

/* Items kept while a tag is walked. */
struct ItemList {
    CheckItem *items;
    int32_t count;
};

struct TagCheck {
    CheckIndexReport report;
    int32_t handle;  // for the family's key operations; -1 when the tag is not open
    int32_t file;    // the index file, closed with the check when owns_file
    bool owns_file;
    KeyExpr expr;
    int32_t key_length;
    int32_t key_type;    // dBASE key type code (0 text)
    bool numeric;        // dBASE keys compared as numbers
    bool text;           // keys of text, which writers sort by collations
    bool check_missing;  // every live record must have an entry
    uint32_t *hashes;    // record n's key hash at [n]; 0: not known
    uint32_t *seen;      // one bit per record named by an entry
    ItemList damage, stale, breaks;
    uint32_t stale_count, damage_count, byte_breaks;
    uint32_t alive;  // the orders (bits of CheckOrder) that still explain the keys
    uint8_t prev[kKeyMaxLength + 8];
    int32_t prev_trim;
    bool has_prev;
    bool started;
};

}  // namespace

struct CheckRun {
    CheckTableReport table;
    CheckTableProblem problems[kCheckItemsKept];
    int32_t dbf;
    int32_t memo;
    uint8_t memo_kind;
    int16_t *memo_fields;
    int32_t memo_field_count;
    uint32_t *deleted;  // one bit per record
    int32_t readable;   // records read (a read failure ends the pass)
    MemoRef *refs;
    uint32_t ref_count, ref_room;
    TagCheck *tags;
    int32_t tag_count, tag_room;
    int32_t phase, group, record, tag_at;
    uint32_t memo_at;
    int32_t memo_prev_block, memo_prev_record;
    int64_t memo_end;  // the block after the last memo read
    int64_t memo_size;
    int32_t memo_block_size;
    FileHandle memo_file;
    int64_t memo_in_use;  // the blocks memos may lie in: below it, and in the file
    int8_t memo_layout;   // DBT: kDbtLayoutDbase3 or kDbtLayoutDbase4
    uint8_t *window;      // the memo file's bytes from window_start
    int64_t window_start;
    int32_t window_length;
    uint32_t done, total;
};

namespace {

bool Bit(const uint32_t *bits, int32_t n) { return (bits[n >> 5] >> (n & 31)) & 1; }
void SetBit(uint32_t *bits, int32_t n) { bits[n >> 5] |= 1u << (n & 31); }

void CopyText(char *out, size_t room, const char *text) {
    size_t n = strlen(text);
    if (n >= room) n = room - 1;
    memcpy(out, text, n);
    out[n] = '\0';
}

void AddProblem(CheckRun *run, const CheckTableProblem &p) {
    if (run->table.problems_kept < kCheckItemsKept) run->problems[run->table.problems_kept++] = p;
    ++run->table.problem_count;
}

CheckTableProblem Problem(int32_t kind) {
    CheckTableProblem p;
    memset(&p, 0, sizeof p);
    p.kind = kind;
    return p;
}

/* The name of a file beside the table, as the driver names it, with the
 * extension in the case of the table's own; false when the driver looks
 * for no such file (a table name without '.'), out then the whole path and
 * the extension, to name the file in a message. */
bool Beside(const char *table_path, const char *extension, char *out, size_t room) {
    const char *dot = strrchr(PathFileName(table_path), '.');
    const bool lower = dot && dot[1] >= 'a' && dot[1] <= 'z';
    const bool found = PathWithExtension(table_path, extension, out, room);
    if (!found && !dot && strlen(table_path) + strlen(extension) < room) {
        strcpy(out, table_path);
        strcat(out, extension);
    }
    const size_t n = strlen(out), e = strlen(extension);
    if (lower && n >= e)
        for (char *c = out + n - e; *c; ++c)
            if (*c >= 'A' && *c <= 'Z') *c = (char)(*c - 'A' + 'a');
    return found;
}

/* ---- the memo file ------------------------------------------------------- */

/* Opens the table's memo file as the driver does: a DBT (the dBASE IV
 * layout first for a table that says so), else an FPT. */
void OpenMemo(CheckRun *run, const char *table_path, uint8_t memo_flag, bool foxpro, bool container) {
    char dbt[kCheckNameRoom], fpt[kCheckNameRoom];
    const bool named = Beside(table_path, ".DBT", dbt, sizeof dbt);
    // A database container keeps its memos in a .DCT, an FPT by its layout.
    Beside(table_path, container ? ".DCT" : ".FPT", fpt, sizeof fpt);
    if (container) dbt[0] = '\0';
    int32_t h = -1;
    int32_t status = 0;
    const char *found = nullptr;
    if (!named) {
        // No memo file is looked for.
    } else if (dbt[0] && FileThere(dbt)) {
        found = dbt;
        status = DbtOpen(&h, dbt, memo_flag ? kDbtAccessDbase4 : kDbtAccessDbase3);
        if (status < 0 && memo_flag) status = DbtOpen(&h, dbt, kDbtAccessDbase3);
        if (status >= 0) run->memo_kind = kMemoDbt;
    } else if (fpt[0] && FileThere(fpt)) {
        found = fpt;
        status = FptOpen(&h, fpt, kIndexAccess);
        if (status >= 0) run->memo_kind = kMemoFpt;
    }
    EngineSetStatus(0);
    if (!found) {
        CheckTableProblem p = Problem(kTableMemoMissing);
        CopyText(p.name, sizeof p.name, PathFileName(foxpro ? fpt : dbt));
        AddProblem(run, p);
        return;
    }
    if (status < 0) {
        CheckTableProblem p = Problem(kTableMemoUnusable);
        p.status = status;
        CopyText(p.name, sizeof p.name, PathFileName(found));
        AddProblem(run, p);
        return;
    }
    run->memo = h;
}

/* The memo block number a memo field of the current record holds; 0 none. */
int32_t BlockOf(const DbfTable *t, const DbfFieldDesc &f) {
    const uint8_t *p = t->current + f.offset;
    if (t->vfp && DbfFlagBit(t, f.null_bit)) return 0;
    if (f.form == kDbfFormBlock4) return f.length >= 4 ? (int32_t)GetLE32(p) : 0;
    int32_t block = 0;
    DbfBlockNumberAt(p, f.length, &block);
    return block;
}

bool AddRef(CheckRun *run, int32_t block, int32_t record, int32_t field) {
    if (run->ref_count == run->ref_room) {
        const uint32_t room = run->ref_room ? run->ref_room * 2 : 1024;
        if (room > 0x7FFFFFFF / sizeof(MemoRef) || EngineRealloc(&run->refs, room * sizeof(MemoRef)) != 0) {
            EngineSetStatus(0);
            return false;
        }
        run->ref_room = room;
    }
    run->refs[run->ref_count++] = MemoRef{block, record, field};
    return true;
}

int CompareRefs(const void *a, const void *b) {
    const MemoRef &x = *(const MemoRef *)a, &y = *(const MemoRef *)b;
    if (x.block != y.block) return x.block < y.block ? -1 : 1;
    return x.record < y.record ? -1 : (x.record > y.record ? 1 : 0);
}

void MemoProblem(CheckRun *run, int32_t kind, const MemoRef &ref, int32_t status, int64_t number) {
    const DbfTable *t = (const DbfTable *)EngineSlotRecord(run->dbf, kSlotDbf);
    CheckTableProblem p = Problem(kind);
    p.record = ref.record;
    p.block = ref.block;
    p.status = status;
    p.number = number;
    if (t) CopyText(p.field, sizeof p.field, t->fields[ref.field].name);
    AddProblem(run, p);
}

/* The memo file's bytes at an offset, through one window that moves
 * forward as the references are taken in block order: *out and the bytes
 * available there (0 at the end of the file). */
int32_t MemoBytes(CheckRun *run, FileHandle file, int64_t offset, const uint8_t **out) {
    if (offset >= run->memo_size) return 0;
    if (offset < run->window_start || offset >= run->window_start + run->window_length) {
        int64_t n = run->memo_size - offset;
        if (n > kMemoWindow) n = kMemoWindow;
        if (FileReadAt(file, offset, run->window, (uint32_t)n) != 0) {
            EngineSetStatus(0);
            run->window_length = 0;
            return -1;
        }
        run->window_start = offset;
        run->window_length = (int32_t)n;
    }
    *out = run->window + (offset - run->window_start);
    return (int32_t)(run->window_start + run->window_length - offset);
}

/* The bytes a memo takes from its block on, as its layout gives them
 * (dBASE III: its text and the 0x1A that ends it; dBASE IV and FoxPro: the
 * block header and the length it gives); 0 with a status for a memo that
 * runs past the end of the file. */
int64_t MemoExtent(CheckRun *run, FileHandle file, int64_t at, int32_t *status) {
    const uint8_t *p = nullptr;
    *status = 0;
    if (run->memo_layout == kDbtLayoutDbase3) {
        for (int64_t pos = at;;) {
            const int32_t n = MemoBytes(run, file, pos, &p);
            if (n <= 0) {
                *status = n < 0 ? kErrFileRead : kErrCorrupted;  // no end marker before the end of the file
                return 0;
            }
            const uint8_t *end = (const uint8_t *)memchr(p, 0x1A, (size_t)n);
            if (end) return pos + (end - p) - at + 1;
            pos += n;
        }
    }
    uint8_t header[8];
    for (int32_t got = 0; got < 8;) {
        const int32_t n = MemoBytes(run, file, at + got, &p);
        if (n <= 0) {
            *status = kErrFileRead;
            return 0;
        }
        const int32_t take = n < 8 - got ? n : 8 - got;
        memcpy(header + got, p, (size_t)take);
        got += take;
    }
    int64_t bytes = 0;
    if (run->memo_kind == kMemoFpt) {
        const uint32_t length = GetBE32(header + 4);
        if (length & 0x80000000u) {
            *status = kErrCorrupted;
            return 0;
        }
        bytes = 8 + (int64_t)length;
    } else {
        const int32_t length = (int32_t)GetLE32(header + 4);  // counts its 8 header bytes
        bytes = length < 8 ? 8 : length;
    }
    if (at + bytes > run->memo_size) {
        *status = kErrFileRead;  // the memo is shorter in the file than its length says
        return 0;
    }
    return bytes;
}

/* One memo reference, in the order of the blocks: outside the memo file,
 * inside the memo the reference before names, or a memo that runs past
 * the end of the file; a memo found gives where the next one may start. */
void CheckRef(CheckRun *run, const MemoRef &ref) {
    const int32_t block_size = run->memo_block_size;
    if (block_size < 1 || ref.block == run->memo_prev_block) return;  // no blocks, or the same memo again
    const FileHandle file = run->memo_file;
    const int64_t in_use = run->memo_in_use;
    const int64_t at = (int64_t)ref.block * block_size;
    if (ref.block < 1 || ref.block >= in_use || at >= run->memo_size) {
        MemoProblem(run, kTableMemoOutside, ref, 0, in_use);
        return;
    }
    if (ref.block < run->memo_end) {
        MemoProblem(run, kTableMemoInside, ref, 0, run->memo_prev_record);
        return;
    }
    int32_t status = 0;
    const int64_t bytes = MemoExtent(run, file, at, &status);
    if (status < 0) {
        MemoProblem(run, kTableMemoUnreadable, ref, status, 0);
        return;
    }
    int64_t blocks = (bytes + block_size - 1) / block_size;
    if (blocks < 1) blocks = 1;
    run->memo_prev_block = ref.block;
    run->memo_prev_record = ref.record;
    run->memo_end = ref.block + blocks;
}

/* The memo phase begins: the references in block order, the file's size. */
void BeginMemos(CheckRun *run) {
    if (run->ref_count > 1) qsort(run->refs, run->ref_count, sizeof(MemoRef), CompareRefs);
    run->table.memo_references = (int32_t)run->ref_count;
    run->total += run->ref_count;
    if (run->memo_kind == kNoMemo || run->ref_count == 0) return;
    FileHandle file = XB_INVALID_FILE;
    if (run->memo_kind == kMemoDbt) {
        const DbtFile *d = (const DbtFile *)EngineSlotRecord(run->memo, kSlotDbt);
        file = d->file;
        run->memo_block_size = d->block_size;
        run->memo_layout = d->layout_code == kDbtLayoutDbase4 ? kDbtLayoutDbase4 : kDbtLayoutDbase3;
    } else {
        const FptFile *f = (const FptFile *)EngineSlotRecord(run->memo, kSlotFpt);
        file = f->file;
        run->memo_block_size = f->block_size;
        run->memo_layout = 0;
    }
    run->memo_file = file;
    if (FileSize(file, &run->memo_size) != 0 || EngineAlloc(&run->window, kMemoWindow) != 0) {
        EngineSetStatus(0);
        run->ref_count = 0;  // nothing to compare the references with
    }
    run->window_start = run->window_length = 0;
    // A DBT's memos lie in the blocks the file holds; an FPT's also below
    // its next free block.
    const int32_t block_size = run->memo_block_size;
    if (block_size < 1) return;
    run->memo_in_use = (run->memo_size + block_size - 1) / block_size;
    if (run->memo_kind == kMemoFpt) {
        const int64_t next_free = ((const FptFile *)EngineSlotRecord(run->memo, kSlotFpt))->next_free_block;
        if (next_free < run->memo_in_use) run->memo_in_use = next_free;
    }
}

/* ---- indexes --------------------------------------------------------------- */

TagCheck *NewTag(CheckRun *run) {
    if (run->tag_count == run->tag_room) {
        const int32_t room = run->tag_room ? run->tag_room * 2 : 8;
        if (EngineRealloc(&run->tags, (size_t)room * sizeof(TagCheck)) != 0) return nullptr;
        memset(run->tags + run->tag_room, 0, (size_t)(room - run->tag_room) * sizeof(TagCheck));
        run->tag_room = room;
    }
    TagCheck *t = &run->tags[run->tag_count++];
    memset(t, 0, sizeof *t);
    t->handle = -1;
    t->file = -1;
    t->report.page = -1;
    t->report.order = kOrderBytes;
    return t;
}

bool NamesAField(const DbfTable *table, const char *e) {
    for (const char *p = e; *p;) {
        const bool start = (*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z') || *p == '_';
        if (!start) {
            ++p;
            continue;
        }
        const char *name = p;
        while ((*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9') || *p == '_') ++p;
        const size_t n = (size_t)(p - name);
        for (int16_t i = 0; i < table->field_count; ++i) {
            const char *f = table->fields[i].name;
            const size_t m = strlen(f);
            if ((m == n || (n > 10 && m == 10)) && n >= m) {
                size_t k = 0;
                while (k < m && (f[k] == name[k] || f[k] == name[k] - 'a' + 'A')) ++k;
                if (k == m) return true;
            }
        }
    }
    return false;
}

/* A FOR clause that keeps out deleted records only: then every live record
 * still has its entry. */
bool OnlyLiveRecords(const char *condition) {
    char c[64];
    size_t n = 0;
    for (const char *p = condition; *p && n + 1 < sizeof c; ++p)
        if (*p != ' ') c[n++] = (*p >= 'a' && *p <= 'z') ? (char)(*p - 'a' + 'A') : *p;
    c[n] = '\0';
    return strcmp(c, "!DELETED()") == 0 || strcmp(c, ".NOT.DELETED()") == 0 || strcmp(c, "NOTDELETED()") == 0;
}

/* What the index file says of a tag, and its expression compiled. */
void DescribeTag(CheckRun *run, TagCheck *t) {
    CheckIndexReport &r = t->report;
    char expression[kCheckExpressionRoom + 64];
    expression[0] = '\0';
    KeyTarget target;
    target.kind = (uint8_t)r.kind;
    target.ntx_handle = -1;
    target.key_type = 0;
    int32_t status = 0;
    char condition[kCheckExpressionRoom];
    condition[0] = '\0';
    uint8_t options = 0;
    if (r.kind == kKeyNdx || r.kind == kKeyMdx) {
        MdxFile *f = nullptr;
        MdxTag *tag = nullptr;
        status = MdxCheckTag(t->handle, &f, &tag);
        if (status >= 0) {
            target.key_length = tag->key_length;
            target.key_type = tag->key_type;
            r.unique = (tag->flags & kMdxUnique) ? 1 : 0;
            r.descending = (tag->flags & kMdxDescending) ? 1 : 0;
            if (r.kind == kKeyMdx) CopyText(r.tag, sizeof r.tag, tag->name);
            if (strlen(tag->expression) < sizeof expression)
                CopyText(expression, sizeof expression, tag->expression);
        }
    } else if (r.kind == kKeyNtx) {
        NtxFile *n = (NtxFile *)EngineSlotRecord(t->handle, kSlotNtx);
        if (n) {
            target.key_length = n->key_size;
            target.ntx_handle = t->handle;
            r.unique = (n->flags & kNtxUnique) ? 1 : 0;
            r.descending = (n->flags & kNtxDescending) ? 1 : 0;  // the header's word, not DESCEND()
            if (n->expression && strlen(n->expression) < sizeof expression)
                CopyText(expression, sizeof expression, n->expression);
            // A FOR clause follows the header's fields.
            uint8_t text[kCheckExpressionRoom];
            if (FileReadAt(n->file, kNtxHeaderKeyForm, text, sizeof text) == 0) {
                text[sizeof text - 1] = 0;
                if (text[0] >= 0x20 && text[0] < 0x7F) CopyText(condition, sizeof condition, (const char *)text);
            }
            EngineSetStatus(0);
        }
    } else {
        CdxFile *f = nullptr;
        CdxTag *tag = nullptr;
        status = CdxResolve(t->handle, &f, &tag);
        if (status >= 0) {
            target.key_length = tag->key_length;
            r.unique = (tag->flags & kCdxTagUnique) ? 1 : 0;
            r.descending = tag->layout && (tag->flags & kCdxTagDescending) ? 1 : 0;
            if (tag->layout && (tag->flags & kCdxTagCollated)) r.left_out |= kLeftCollation;
            CopyText(r.tag, sizeof r.tag, tag->name);
            if (strlen(tag->expression) < sizeof expression)
                CopyText(expression, sizeof expression, tag->expression);
            // The options byte: a FOR clause, a candidate key; the FOR
            // clause's text after the key expression's.
            uint8_t header[kCdxPageSize * 2];
            const uint32_t n = tag->layout ? (uint32_t)sizeof header : (uint32_t)kCdxPageSize;
            if (FileReadAt(f->file, tag->header_offset, header, n) == 0) {
                options = header[kCdxHdrOptions];
                if (options & kCdxOptForClause) {
                    const char *text = nullptr;
                    size_t room = 0;
                    if (tag->layout) {
                        const size_t key_pool = GetLE16(header + kCdxHdrPoolLength);
                        if (key_pool < kCdxPageSize) {
                            text = (const char *)header + kCdxHdrPool + key_pool;
                            room = kCdxPageSize - key_pool;
                        }
                    } else {
                        text = (const char *)header + kCdxHdrStdExpression + kCdxMaxExpression;
                        room = kCdxMaxExpression;
                    }
                    if (text) {
                        char c[kCheckExpressionRoom];
                        const size_t m = strnlen(text, room < sizeof c - 1 ? room : sizeof c - 1);
                        memcpy(c, text, m);
                        c[m] = '\0';
                        CopyText(condition, sizeof condition, c);
                    }
                    if (!condition[0]) CopyText(condition, sizeof condition, "?");
                }
            }
            EngineSetStatus(0);
            // Visual FoxPro marks candidate (and primary) keys with 0x04.
            r.candidate = tag->layout && (options & 0x04) ? 1 : 0;
        }
    }
    EngineSetStatus(0);
    CopyText(r.expression, sizeof r.expression, expression);
    CopyText(r.condition, sizeof r.condition, condition);
    t->key_length = target.key_length;
    t->key_type = target.key_type;
    if (status < 0 || target.key_length < 1 || target.key_length > kKeyMaxLength) {
        r.verdict = kCheckNotChecked;
        r.reason = kReasonCannotOpen;
        r.status = status < 0 ? status : kErrKeyLength;
        return;
    }
    KeyExprCompile(run->dbf, expression, target, &t->expr);
    EngineSetStatus(0);
    const DbfTable *table = (const DbfTable *)EngineSlotRecord(run->dbf, kSlotDbf);
    if (!t->expr.built) {
        r.left_out |= kLeftKeys;
        if (!NamesAField(table, expression)) {
            r.verdict = kCheckNotChecked;
            r.reason = kReasonOtherTable;
            return;
        }
    }
    if (r.left_out & kLeftCollation) t->expr.built = 0;  // the keys are weights
    // How the keys compare: dBASE numbers by value, everything else by its
    // bytes, and text keys also by the orders writers sort text in.
    const bool dbase = r.kind == kKeyNdx || r.kind == kKeyMdx;
    t->numeric = dbase && t->key_type != 0;
    if (t->numeric && t->key_type != 1 && t->key_type != 'D' && t->key_type != 'F' && t->key_type != 'L' &&
        !(t->key_type >= 2 && t->key_type <= 6))
        r.left_out |= kLeftOrder;
    t->text = !t->numeric && (t->expr.form == kKeyFormText || t->expr.form == kKeyFormBinary);
    // The pad byte of compact FoxPro keys follows the key type.
    if (r.kind == kKeyIdx || r.kind == kKeyCdx) {
        const char type = t->expr.form == kKeyFormText || t->expr.form == kKeyFormBinary ? 'C'
                          : t->expr.form == kKeyFormInteger                              ? 'I'
                          : t->expr.form == kKeyFormLogical                              ? 'L'
                                                                                         : 'N';
        CdxSetKeyType(t->handle, type);
        EngineSetStatus(0);
    }
    t->check_missing = true;
    if (r.condition[0] && !OnlyLiveRecords(r.condition)) {
        r.left_out |= kLeftForClause;
        t->check_missing = false;
    }
    if (r.candidate) {
        r.left_out |= kLeftCandidate;
        t->check_missing = false;
    } else if (r.unique) {
        r.left_out |= kLeftUnique;
        t->check_missing = false;
    }
}

/* Statuses of an index whose header names a kind or form of index the
 * engine does not read, rather than one that is damaged. */
bool NotRead(int32_t status) {
    switch (status) {
    case kErrInvalidVersion:
    case kErrKeyType:
    case kErrKeyFormat:
    case kErrPageSize:
    case kErrKeyLength:
    case kErrMemory:
    case kErrNoHandles:
    case kErrCannotOpen: return true;
    default: return false;
    }
}

/* A file or tag that could not be opened: not checked when the engine does
 * not read its kind, else damaged, with the status. */
void Unopened(CheckRun *run, const char *path, int32_t kind, const char *tag_name, int32_t status) {
    TagCheck *t = NewTag(run);
    if (!t) return;
    CopyText(t->report.file, sizeof t->report.file, PathFileName(path));
    CopyText(t->report.tag, sizeof t->report.tag, tag_name);
    t->report.kind = kind;
    t->report.status = status;
    if (NotRead(status)) {
        t->report.verdict = kCheckNotChecked;
        t->report.reason = kReasonCannotOpen;
    } else {
        t->report.verdict = kCheckDamaged;
        t->report.problem_count = 1;
    }
}

/* The tags of an open index file, or the one named; -250 when the one
 * named is not there. */
int32_t AddTags(CheckRun *run, const char *path, int32_t kind, int32_t file, const char *wanted) {
    int32_t result = 0;
    bool owner_set = false;
    auto add = [&](int32_t handle, const char *name) {
        TagCheck *t = NewTag(run);
        if (!t) return;
        CopyText(t->report.file, sizeof t->report.file, PathFileName(path));
        CopyText(t->report.tag, sizeof t->report.tag, name);
        t->report.kind = kind;
        t->handle = handle;
        if (!owner_set) {
            t->file = file;
            t->owns_file = true;
            owner_set = true;
        }
        DescribeTag(run, t);
    };
    if (kind == kKeyMdx) {
        MdxFile *f = MdxFileOf(file);
        EngineSetStatus(0);
        const int32_t count = f ? f->tag_count : 0;
        bool found = false;
        for (int32_t n = 1; n <= count; ++n) {
            int32_t tag = -1;
            const int32_t status = MdxTagOpenByNumber(&tag, file, n);
            EngineSetStatus(0);
            char name[16];
            snprintf(name, sizeof name, "#%d", (int)n);
            MdxFile *mf = nullptr;
            MdxTag *mt = nullptr;
            if (status >= 0 && MdxCheckTag(tag, &mf, &mt) >= 0) CopyText(name, sizeof name, mt->name);
            EngineSetStatus(0);
            if (wanted && !SameLetters(name, wanted)) {
                if (status >= 0) MdxTagClose(tag);
                EngineSetStatus(0);
                continue;
            }
            found = true;
            if (status < 0) Unopened(run, path, kind, name, status);
            else
                add(tag, name);
        }
        if (wanted && !found) result = kErrTagName;
    } else if (kind == kKeyCdx) {
        int32_t count = 0;
        CdxTagListEntry *list = nullptr;
        const int32_t listed = CdxTagList(file, &count, &list);
        EngineSetStatus(0);
        if (listed < 0) {
            Unopened(run, path, kind, "", listed);
            count = 0;
        }
        bool found = listed < 0;  // no tag to look for
        for (int32_t i = 1; i <= count; ++i) {
            if (wanted && !SameLetters(list[i].name, wanted)) continue;
            found = true;
            int32_t tag = -1;
            const int32_t status = CdxTagOpen(&tag, file, list[i].name);
            EngineSetStatus(0);
            if (status < 0) Unopened(run, path, kind, list[i].name, status);
            else
                add(tag, list[i].name);
        }
        EngineFree(list);
        if (wanted && !found) result = kErrTagName;
    } else {
        add(file, "");
    }
    // A file none of whose tags was taken is closed now (also when the one
    // wanted is not there, or the tags could not be listed).
    if (!owner_set) {
        if (kind == kKeyNtx) NtxClose(file);
        else if (kind == kKeyNdx || kind == kKeyMdx)
            MdxClose(file);
        else
            CdxClose(file);
        EngineSetStatus(0);
    }
    return result;
}

int32_t OpenIndexOf(int32_t kind, const char *path, int32_t *out) {
    switch (kind) {
    case kKeyNdx: return NdxOpen(out, path, kIndexAccess);
    case kKeyMdx: return MdxOpen(out, path, kIndexAccess);
    case kKeyNtx: return NtxOpen(out, path, kIndexAccess);
    case kKeyIdx: return IdxOpen(out, path, kIndexAccess);
    default: return CdxOpen(out, path, kIndexAccess);
    }
}

/* The kind an index file's name gives; 0 for a name of no index kind. */
int32_t KindOfName(const char *path) {
    const char *dot = strrchr(PathFileName(path), '.');
    if (!dot) return 0;
    static const struct {
        const char *extension;
        int32_t kind;
    } kKinds[] = {{".MDX", kKeyMdx}, {".BDX", kKeyMdx}, {".NDX", kKeyNdx}, {".NTX", kKeyNtx},
                  {".IDX", kKeyIdx}, {".CDX", kKeyCdx}, {".DCX", kKeyCdx}};
    for (const auto &k : kKinds)
        if (SameLetters(dot, k.extension)) return k.kind;
    return 0;
}

/* The index is checked as it stands when the check opens it: its headers
 * are not read again before each page the walk reads (another program
 * that rewrote it during the check would make the walk find its place in
 * another tree, and the entries counted would be of two indexes). A walk
 * comes into each page once: the page cache keeps no more than its buffer
 * count and kCheckCacheBytes. */
void ReadAsItStands(int32_t kind, int32_t file) {
    uint32_t *flags = nullptr;
    PageCache *cache = nullptr;
    if (kind == kKeyNtx) {
        NtxFile *n = (NtxFile *)EngineSlotRecord(file, kSlotNtx);
        if (n) flags = &n->state_flags, cache = &n->cache;
    } else if (kind == kKeyNdx || kind == kKeyMdx) {
        MdxFile *f = (MdxFile *)EngineSlotRecord(file, kSlotMdx);
        if (f) flags = &f->state_flags, cache = &f->cache;
    } else {
        CdxFile *f = (CdxFile *)EngineSlotRecord(file, kSlotCdx);
        if (f) flags = &f->state_flags, cache = &f->cache;
    }
    if (flags) *flags &= ~(uint32_t)kStateStale;
    if (cache) PageCacheSetByteBound(cache, kCheckCacheBytes, kCheckCacheBytes);
}

/* Opens an index file and adds its tags: opened false when no file of that
 * name is there. */
int32_t AddIndex(CheckRun *run, const char *path, int32_t kind, const char *wanted, bool *opened) {
    *opened = false;
    if (!FileThere(path)) return 0;
    *opened = true;
    int32_t file = -1;
    int32_t status = -1;
    if (kind) {
        status = OpenIndexOf(kind, path, &file);
    } else {
        // A name of no index kind: each kind's opener in turn.
        static const int32_t kOrder[] = {kKeyMdx, kKeyNdx, kKeyIdx, kKeyCdx, kKeyNtx};
        for (int32_t k : kOrder) {
            status = OpenIndexOf(k, path, &file);
            EngineSetStatus(0);
            if (status >= 0) {
                kind = k;
                break;
            }
        }
        if (status < 0) kind = kKeyCdx;
    }
    EngineSetStatus(0);
    if (status < 0) {
        Unopened(run, path, kind, wanted ? wanted : "", status);
        return 0;
    }
    ReadAsItStands(kind, file);
    return AddTags(run, path, kind, file, wanted);
}

/* ---- the walk of one tag ---------------------------------------------------- */

/* Foldings of the orders writers sort text in: letters without case, and
 * with their accents (code pages 1252, and 437 and 850). */
struct Folds {
    uint8_t table[4][256];
    uint8_t fixed[256];  // 1: the byte folds to itself in every folding
};

const Folds &FoldTables() {
    static Folds folds;
    static bool made = false;
    if (made) return folds;
    for (int f = 0; f < 4; ++f)
        for (int c = 0; c < 256; ++c)
            folds.table[f][c] = (uint8_t)(f > 0 && c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    // Code page 1252: the letters with accents, upper and lower case.
    static const char kAnsi[] =
        "AAAAAAACEEEEIIII"   // C0-CF
        "DNOOOOO*OUUUUYTS"   // D0-DF
        "AAAAAAACEEEEIIII"   // E0-EF
        "DNOOOOO/OUUUUYTY";  // F0-FF
    for (int c = 0xC0; c <= 0xFF; ++c)
        if (kAnsi[c - 0xC0] >= 'A' && kAnsi[c - 0xC0] <= 'Z') folds.table[2][c] = (uint8_t)kAnsi[c - 0xC0];
    folds.table[2][0x8A] = folds.table[2][0x9A] = 'S';
    folds.table[2][0x8E] = folds.table[2][0x9E] = 'Z';
    folds.table[2][0x8C] = folds.table[2][0x9C] = 'O';
    folds.table[2][0x9F] = 'Y';
    // Code pages 437 and 850.
    static const struct {
        uint8_t c;
        char base;
    } kOem[] = {{0x80, 'C'}, {0x81, 'U'}, {0x82, 'E'}, {0x83, 'A'}, {0x84, 'A'}, {0x85, 'A'}, {0x86, 'A'},
                {0x87, 'C'}, {0x88, 'E'}, {0x89, 'E'}, {0x8A, 'E'}, {0x8B, 'I'}, {0x8C, 'I'}, {0x8D, 'I'},
                {0x8E, 'A'}, {0x8F, 'A'}, {0x90, 'E'}, {0x91, 'A'}, {0x92, 'A'}, {0x93, 'O'}, {0x94, 'O'},
                {0x95, 'O'}, {0x96, 'U'}, {0x97, 'U'}, {0x98, 'Y'}, {0x99, 'O'}, {0x9A, 'U'}, {0x9B, 'O'},
                {0x9D, 'O'}, {0xA0, 'A'}, {0xA1, 'I'}, {0xA2, 'O'}, {0xA3, 'U'}, {0xA4, 'N'}, {0xA5, 'N'},
                {0xB5, 'A'}, {0xB6, 'A'}, {0xB7, 'A'}, {0xC6, 'A'}, {0xC7, 'A'}, {0xD2, 'E'}, {0xD3, 'E'},
                {0xD4, 'E'}, {0xD6, 'I'}, {0xD7, 'I'}, {0xD8, 'I'}, {0xDE, 'I'}, {0xE0, 'O'}, {0xE1, 'S'},
                {0xE2, 'O'}, {0xE3, 'O'}, {0xE4, 'O'}, {0xE5, 'O'}, {0xE9, 'U'}, {0xEA, 'U'}, {0xEB, 'U'},
                {0xEC, 'Y'}, {0xED, 'Y'}};
    for (const auto &o : kOem) folds.table[3][o.c] = (uint8_t)o.base;
    for (int c = 0; c < 256; ++c) {
        bool fixed = true;
        for (int f = 0; f < 4; ++f) fixed = fixed && folds.table[f][c] == c;
        // A letter others fold to is no fixed point either.
        for (int f = 0; f < 4 && fixed; ++f)
            for (int x = 0; x < 256 && fixed; ++x) fixed = !(x != c && folds.table[f][x] == c);
        folds.fixed[c] = fixed ? 1 : 0;
    }
    made = true;
    return folds;
}

/* The length of a text key without its trailing blanks (or zero bytes). */
int32_t TrimmedLength(const uint8_t *key, int32_t n) {
    while (n > 0 && (key[n - 1] == ' ' || key[n - 1] == 0)) --n;
    return n;
}

/* The orders (bits of CheckOrder) in which key a does not come after key b. */
uint32_t OrdersHolding(const uint8_t *a, const uint8_t *b, int32_t n, int32_t trim_a, int32_t trim_b) {
    int32_t d = 0;
    while (d < n && a[d] == b[d]) ++d;
    if (d == n) return 0xFF;
    const Folds &folds = FoldTables();
    // Bytes no folding changes decide every order the way they decide
    // byte order.
    if (a[d] < b[d] && folds.fixed[a[d]] && folds.fixed[b[d]]) return 0xFF;
    const int32_t shorter = trim_a < trim_b ? trim_a : trim_b;
    uint32_t holds = 0;
    for (int f = 0; f < 4; ++f) {
        const uint8_t *fold = folds.table[f];
        int32_t i = d;
        while (i < n && fold[a[i]] == fold[b[i]]) ++i;
        const bool before = i == n || fold[a[i]] < fold[b[i]];
        if (before) holds |= 1u << f;
        if (before || i >= shorter) holds |= 1u << (f + 4);
    }
    return holds;
}

/* dBASE keys of numbers, compared as their values. */
int32_t CompareValues(const uint8_t *a, const uint8_t *b, int32_t type, int32_t n) {
    auto sign = [](double x, double y) { return x < y ? -1 : (x > y ? 1 : 0); };
    switch (type) {
    case 1:
    case 'D': {
        double x = 0, y = 0;
        if (n < 8) return 0;
        memcpy(&x, a, 8);
        memcpy(&y, b, 8);
        return sign(x, y);
    }
    case 2: {
        float x = 0, y = 0;
        if (n < 4) return 0;
        memcpy(&x, a, 4);
        memcpy(&y, b, 4);
        return sign(x, y);
    }
    case 3: return n < 4 ? 0 : sign((double)GetLE32(a), (double)GetLE32(b));
    case 5: return n < 2 ? 0 : sign((double)GetLE16(a), (double)GetLE16(b));
    case 4: return n < 4 ? 0 : sign((double)(int32_t)GetLE32(a), (double)(int32_t)GetLE32(b));
    case 6: return n < 2 ? 0 : sign((double)(int16_t)GetLE16(a), (double)(int16_t)GetLE16(b));
    case 'F': {
        // Packed decimal: the sign in byte 1, the exponent in byte 0, the
        // digits from byte 2 on; a zero is zero whatever its sign.
        if (n < 12) return 0;
        bool zero_a = true, zero_b = true;
        for (int32_t i = 2; i < n; ++i) zero_a = zero_a && a[i] == 0, zero_b = zero_b && b[i] == 0;
        const int32_t sa = zero_a ? 0 : ((a[1] & 0x80) ? -1 : 1), sb = zero_b ? 0 : ((b[1] & 0x80) ? -1 : 1);
        if (sa != sb) return sa < sb ? -1 : 1;
        if (sa == 0) return 0;
        int32_t r = (int32_t)a[0] - (int32_t)b[0];
        for (int32_t i = 2; r == 0 && i < n; ++i) r = (int32_t)a[i] - (int32_t)b[i];
        return sa < 0 ? -r : r;
    }
    case 'L': return (int32_t)a[0] - (int32_t)b[0];
    default: return 0;
    }
}

bool ItemRoom(ItemList *list) {
    if (list->count >= kCheckItemsKept) return false;
    if (!list->items && EngineAlloc(&list->items, sizeof(CheckItem) * kCheckItemsKept) != 0) {
        EngineSetStatus(0);
        return false;
    }
    return true;
}

void SetText(const KeyExpr &e, const uint8_t *key, char *out, uint8_t *form) {
    uint8_t as_text = 0;
    KeyExprText(e, key, out, kCheckTextRoom, &as_text);
    *form = as_text == 1 ? kTextCodePage : (as_text == 2 ? kTextNull : kTextAscii);
}

void AddItem(TagCheck *t, ItemList *list, int32_t kind, int32_t record, const uint8_t *key) {
    if (!ItemRoom(list)) return;
    CheckItem &item = list->items[list->count++];
    memset(&item, 0, sizeof item);
    item.kind = kind;
    item.record = record;
    if (key) SetText(t->expr, key, item.key, &item.key_form);
}

/* A 32-bit hash of a key, four bytes at a time. */
uint32_t HashKey(const uint8_t *k, int32_t n) {
    uint32_t h = 0x811C9DC5u ^ (uint32_t)n;
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        uint32_t w;
        memcpy(&w, k + i, 4);
        w *= 0xCC9E2D51u;
        w = (w << 15) | (w >> 17);
        h ^= w * 0x1B873593u;
        h = ((h << 13) | (h >> 19)) * 5u + 0xE6546B64u;
    }
    uint32_t w = 0;
    memcpy(&w, k + i, (size_t)(n - i));
    h ^= w * 0xCC9E2D51u;
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    return h | 1u;  // 0 stands for a key not known
}

/* One entry of the walk. */
void TakeEntry(CheckRun *run, TagCheck *t, const uint8_t *key, int32_t record) {
    CheckIndexReport &r = t->report;
    ++r.keys;
    const int32_t n = t->key_length;
    // The order: each key not after the next in the direction it is read.
    if (t->has_prev) {
        const uint8_t *a = r.descending ? key : t->prev, *b = r.descending ? t->prev : key;
        const int32_t c = t->numeric ? CompareValues(a, b, t->key_type, n) : memcmp(a, b, (size_t)n);
        if (c > 0) {
            ++t->byte_breaks;
            AddItem(t, &t->breaks, kItemOutOfOrder, record, key);
        }
        if (t->text && t->alive) {
            const int32_t trim = TrimmedLength(key, n);
            t->alive &= r.descending ? OrdersHolding(a, b, n, trim, t->prev_trim)
                                     : OrdersHolding(a, b, n, t->prev_trim, trim);
        }
    }
    memcpy(t->prev, key, (size_t)n);
    t->prev_trim = t->text ? TrimmedLength(key, n) : n;
    t->has_prev = true;
    // The record the entry names.
    if (record < 1 || record > run->table.records) {
        ++t->damage_count;
        AddItem(t, &t->damage, kItemPastCount, record, key);
        return;
    }
    if (record > run->readable) return;  // a record the file does not hold: no key to compare
    if (Bit(t->seen, record)) {
        ++t->damage_count;
        AddItem(t, &t->damage, kItemSecondEntry, record, key);
        return;
    }
    SetBit(t->seen, record);
    if (t->hashes && t->hashes[record] != 0) {
        uint8_t canon[kKeyMaxLength + 8];
        memcpy(canon, key, (size_t)n);
        KeyExprCanon(t->expr, canon);
        if (HashKey(canon, n) != t->hashes[record]) {
            ++t->stale_count;
            AddItem(t, &t->stale, kItemStale, record, key);
        }
    }
}

/* One key operation of the tag's family: the first entry, or the next. */
int32_t KeyStep(const TagCheck &t, bool first, char *key, int32_t *record) {
    switch (t.report.kind) {
    case kKeyNdx:
    case kKeyMdx: return first ? MdxKeyFirst(t.handle, key, record) : MdxKeyNext(t.handle, key, record);
    case kKeyNtx: return first ? NtxKeyFirst(t.handle, key, record) : NtxKeyNext(t.handle, key, record);
    default: return first ? CdxKeyFirst(t.handle, key, record) : CdxKeyNext(t.handle, key, record);
    }
}

/* Where the walk stood when it failed: the file offset of its page. */
int64_t FaultPage(const TagCheck &t) {
    uint32_t page = 0;
    const IndexCursor *cursor = nullptr;
    int64_t unit = 1;
    if (t.report.kind == kKeyNdx || t.report.kind == kKeyMdx) {
        MdxFile *f = nullptr;
        MdxTag *tag = nullptr;
        if (MdxCheckTag(t.handle, &f, &tag) >= 0) cursor = &tag->cursor;
        unit = kMdxUnit;
    } else if (t.report.kind == kKeyNtx) {
        NtxFile *n = (NtxFile *)EngineSlotRecord(t.handle, kSlotNtx);
        if (n) cursor = &n->cursor;
    } else {
        CdxFile *f = nullptr;
        CdxTag *tag = nullptr;
        if (CdxResolve(t.handle, &f, &tag) >= 0) cursor = &tag->cursor;
    }
    EngineSetStatus(0);
    if (!cursor || !CursorPositionPage(cursor, &page)) return -1;
    return (int64_t)page * unit;
}

/* Walks up to units entries of the tag; true when the walk is over. */
bool Walk(CheckRun *run, TagCheck *t, uint32_t *units) {
    char key[kKeyMaxLength + 8];
    while (*units > 0) {
        int32_t record = 0;
        memset(key, 0, (size_t)t->key_length + 1);
        const int32_t status = KeyStep(*t, !t->started, key, &record);
        EngineSetStatus(0);
        t->started = true;
        if (status == kWarnEmpty || status == kWarnNoMoreKeys) return true;
        if (status < 0) {
            t->report.status = status;
            t->report.page = FaultPage(*t);
            return true;
        }
        TakeEntry(run, t, (const uint8_t *)key, record);
        t->report.after_record = record;
        --*units;
        ++run->done;
    }
    return false;
}

/* The key a record's expression gives, as text, for an item. */
void FieldText(CheckRun *run, TagCheck *t, CheckItem *item) {
    if (!t->expr.built || item->record < 1 || item->record > run->readable) return;
    if (DbfReadRecord(run->dbf, item->record) < 0) {
        EngineSetStatus(0);
        return;
    }
    EngineSetStatus(0);
    const DbfTable *table = (const DbfTable *)EngineSlotRecord(run->dbf, kSlotDbf);
    uint8_t key[kKeyMaxLength + 8];
    if (!KeyExprBuild(t->expr, table, key)) return;
    SetText(t->expr, key, item->field, &item->field_form);
}

void FreeItems(ItemList *list) {
    EngineFree(list->items);
    list->items = nullptr;
    list->count = 0;
}

/* The end of a tag's walk: the records without an entry, the order, the
 * verdict, the items. */
void FinishTag(CheckRun *run, TagCheck *t) {
    CheckIndexReport &r = t->report;
    if (r.status < 0) {
        r.left_out |= kLeftAfterFailure;
    } else if (t->check_missing && t->seen) {
        for (int32_t n = 1; n <= run->readable; ++n) {
            if (Bit(t->seen, n) || Bit(run->deleted, n)) continue;
            ++t->damage_count;
            AddItem(t, &t->damage, kItemNoEntry, n, nullptr);
        }
    }
    if (t->byte_breaks == 0) {
        r.order = kOrderBytes;
    } else if (t->text && t->alive) {
        int32_t order = 1;
        while (!(t->alive & (1u << order))) ++order;
        r.order = order;
    } else {
        r.order = kOrderBroken;
        t->damage_count += t->byte_breaks;
        for (int32_t i = 0; i < t->breaks.count; ++i)
            if (ItemRoom(&t->damage)) t->damage.items[t->damage.count++] = t->breaks.items[i];
    }
    r.problem_count = (int32_t)(t->damage_count + t->stale_count) + (r.status < 0 ? 1 : 0);
    if (r.status < 0 || t->damage_count > 0) r.verdict = kCheckDamaged;
    else if (t->stale_count > 0)
        r.verdict = kCheckStale;
    else if (r.order != kOrderBytes)
        r.verdict = kCheckCollated;
    else
        r.verdict = kCheckOk;
    // The items: damage first, then the keys that differ from their records.
    for (int32_t i = 0; i < t->stale.count; ++i)
        if (ItemRoom(&t->damage)) t->damage.items[t->damage.count++] = t->stale.items[i];
    for (int32_t i = 0; i < t->damage.count; ++i) {
        CheckItem &item = t->damage.items[i];
        if (item.kind == kItemStale || item.kind == kItemNoEntry || item.kind == kItemSecondEntry)
            FieldText(run, t, &item);
    }
    r.item_count = t->damage.count;
    FreeItems(&t->stale);
    FreeItems(&t->breaks);
    EngineFree(t->hashes);
    EngineFree(t->seen);
    t->hashes = nullptr;
    t->seen = nullptr;
}

/* ---- the pass over the table -------------------------------------------------- */

bool InGroup(const CheckRun *run, int32_t i) { return i / kCheckTagsPerPass == run->group; }
int32_t GroupCount(const CheckRun *run) {
    const int32_t groups = (run->tag_count + kCheckTagsPerPass - 1) / kCheckTagsPerPass;
    return groups > 0 ? groups : 1;
}

bool Checkable(const TagCheck &t) { return t.handle >= 0 && t.report.verdict != kCheckNotChecked; }

/* The memory a group's tags need: a bit for each record, and a hash where
 * keys are built. */
void BeginGroup(CheckRun *run) {
    const size_t words = ((size_t)run->table.held + 32) / 32;
    for (int32_t i = 0; i < run->tag_count; ++i) {
        TagCheck &t = run->tags[i];
        if (!InGroup(run, i) || !Checkable(t)) continue;
        t.alive = 0xFE;
        if (EngineAlloc(&t.seen, words * sizeof(uint32_t)) != 0) {
            EngineSetStatus(0);
            t.report.verdict = kCheckNotChecked;
            t.report.reason = kReasonCannotOpen;
            t.report.status = kErrMemory;
            continue;
        }
        if (t.expr.built && EngineAlloc(&t.hashes, ((size_t)run->table.held + 1) * sizeof(uint32_t)) != 0) {
            EngineSetStatus(0);
            t.hashes = nullptr;
            t.report.left_out |= kLeftKeys;
        }
    }
}

/* Reads one record: its deletion mark and memo references (on the first
 * pass), and the key hash of each tag of the group. */
bool ReadOne(CheckRun *run, int32_t n) {
    const int32_t status = DbfReadRecord(run->dbf, n);
    EngineSetStatus(0);
    if (status < 0) {
        CheckTableProblem p = Problem(kTableUnreadable);
        p.record = n;
        p.status = status;
        AddProblem(run, p);
        return false;
    }
    const DbfTable *table = (const DbfTable *)EngineSlotRecord(run->dbf, kSlotDbf);
    if (run->group == 0) {
        if (status == kWarnDeleted) {
            SetBit(run->deleted, n);
            ++run->table.deleted;
        } else {
            ++run->table.live;
        }
        if (run->memo_kind != kNoMemo) {
            for (int32_t i = 0; i < run->memo_field_count; ++i) {
                const int32_t block = BlockOf(table, table->fields[run->memo_fields[i]]);
                if (block != 0) AddRef(run, block, n, run->memo_fields[i]);
            }
        }
    }
    uint8_t key[kKeyMaxLength + 8];
    for (int32_t i = 0; i < run->tag_count; ++i) {
        TagCheck &t = run->tags[i];
        if (!t.hashes || !InGroup(run, i)) continue;
        if (KeyExprBuild(t.expr, table, key)) {
            KeyExprCanon(t.expr, key);
            t.hashes[n] = HashKey(key, t.key_length);
        }
    }
    return true;
}

void CloseAll(CheckRun *run) {
    for (int32_t i = 0; i < run->tag_count; ++i) {
        TagCheck &t = run->tags[i];
        EngineFree(t.hashes);
        EngineFree(t.seen);
        FreeItems(&t.damage);
        FreeItems(&t.stale);
        FreeItems(&t.breaks);
    }
    for (int32_t i = 0; i < run->tag_count; ++i) {
        TagCheck &t = run->tags[i];
        if (!t.owns_file || t.file < 0) continue;
        if (t.report.kind == kKeyNtx) NtxClose(t.file);
        else if (t.report.kind == kKeyNdx || t.report.kind == kKeyMdx)
            MdxClose(t.file);
        else
            CdxClose(t.file);
    }
    if (run->memo_kind != kNoMemo) {
        if (run->memo_kind == kMemoDbt) DbtClose(run->memo);
        else
            FptClose(run->memo);
    }
    if (run->dbf >= 0) DbfClose(run->dbf);
    EngineFree(run->tags);
    EngineFree(run->refs);
    EngineFree(run->deleted);
    EngineFree(run->memo_fields);
    EngineFree(run->window);
    EngineSetStatus(0);
}

/* Statuses of a table that cannot be read at all: no such file, or no
 * table the engine reads (the failures the driver's open takes as "not a
 * table"); a header whose record length does not fit its fields is a
 * table's problem. */
bool CannotRead(int32_t status) {
    switch (status) {
    case kErrCannotOpen:
    case kErrFileNotFound:
    case kErrPathNotFound:
    case kErrAccessDenied:
    case kErrInvalidFilename:
    case kErrInvalidVersion:
    case kErrInvalidCommand:
    case kErrUnknownSwitch:
    case kErrMdxFlag:
    case kErrFieldType:
    case kErrFieldName:
    case kErrChangeDate:
    case kErrHeaderLength:
    case kErrReposition:
    case kErrFileRead:
    case kErrDbase2Table:
    case kErrNoHandles:
    case kErrMemory: return true;
    default: return false;
    }
}

bool IsFoxProTable(const DbfTable *t) {
    const uint8_t v = t->header[kDbfHdrVersion];
    return t->vfp || v == 0xF5 || v == 0xFB;
}

bool IsDbaseIndexTable(const DbfTable *t) {
    const uint8_t v = t->header[kDbfHdrVersion];
    return t->level7 || v == 0x8B || v == 0x7B || v == 0x43 || v == 0x63 || v == 0xCB || v == 0x8E;
}

}  // namespace

int32_t CheckOpen(CheckRun **out_run, const char *table_path, const char *index_path, const char *tag) {
    if (!out_run || !table_path) return XB_FAIL(kErrNullParameter);
    *out_run = nullptr;
    CheckRun *run = nullptr;
    if (EngineAlloc(&run, sizeof *run) != 0) return XB_PASS();
    run->dbf = -1;
    run->memo_prev_block = -1;
    CopyText(run->table.path, sizeof run->table.path, table_path);
    uint8_t memo_flag = 0;
    int32_t status = DbfOpen(&run->dbf, table_path, kDbfAccessDriver, &memo_flag);
    if (status < 0) {
        run->dbf = -1;
        if (CannotRead(status)) {
            EngineFree(run);
            return XB_PASS_STATUS(status);
        }
        EngineSetStatus(0);
        CheckTableProblem p = Problem(kTableRefused);
        p.status = status;
        AddProblem(run, p);
        run->phase = kPhaseDone;
        *out_run = run;
        return EngineSetStatus(0);
    }
    EngineSetStatus(0);
    DbfTable *t = (DbfTable *)EngineSlotRecord(run->dbf, kSlotDbf);
    run->table.records = t->record_count > 0 ? t->record_count : 0;
    run->table.stored_oem = 1;
    // The records the file holds.
    int64_t size = 0;
    int64_t held = run->table.records;
    if (FileSize(t->file, &size) == 0 && t->record_length > 0) {
        const int64_t room = size > t->header_length ? (size - t->header_length) / t->record_length : 0;
        if (room < held) held = room;
    }
    EngineSetStatus(0);
    // Records are read in file order through a read block of 64 KiB.
    int32_t per_block = t->record_length > 0 ? 65536 / t->record_length : 1;
    if (per_block < 1) per_block = 1;
    DbfResizeBuffer(run->dbf, &per_block, 0);
    EngineSetStatus(0);
    run->table.held = (int32_t)held;
    run->readable = run->table.held;
    if (held < run->table.records) {
        CheckTableProblem p = Problem(kTableCut);
        p.number = held;
        AddProblem(run, p);
    }
    if (EngineAlloc(&run->deleted, ((size_t)held + 32) / 32 * sizeof(uint32_t)) != 0) {
        CloseAll(run);
        EngineFree(run);
        return XB_PASS();
    }
    // Memo fields, and their file.
    if (t->has_memo) {
        for (int32_t i = 0; i < t->field_count; ++i) {
            DbfFieldKind kind = {};
            DbfGetFieldKind(run->dbf, i, &kind);
            if (kind.kind != kDbfKindTextMemo && kind.kind != kDbfKindBinaryMemo) continue;
            if (EngineRealloc(&run->memo_fields, sizeof(int16_t) * (size_t)(run->memo_field_count + 1)) != 0) break;
            run->memo_fields[run->memo_field_count++] = (int16_t)i;
        }
        EngineSetStatus(0);
        const char *dot = strrchr(PathFileName(table_path), '.');
        if (run->memo_field_count > 0)
            OpenMemo(run, table_path, memo_flag, IsFoxProTable(t) || (dot && SameLetters(dot, ".DBC")),
                     dot && SameLetters(dot, ".DBC"));
    }
    // The indexes.
    if (index_path) {
        bool opened = false;
        status = AddIndex(run, index_path, KindOfName(index_path), tag, &opened);
        if (!opened) status = kErrCannotOpen;
        if (status < 0) {
            CloseAll(run);
            EngineFree(run);
            return XB_FAIL(status);
        }
    } else {
        const char *dot = strrchr(PathFileName(table_path), '.');
        const bool container = dot && SameLetters(dot, ".DBC");
        static const char *const kTable[] = {".MDX", ".NDX", ".NTX", ".IDX", ".CDX"};
        static const char *const kContainer[] = {".DCX"};
        const char *const *names = container ? kContainer : kTable;
        const int32_t name_count = container ? 1 : 5;
        bool production = false;
        for (int32_t i = 0; i < name_count; ++i) {
            char path[kCheckNameRoom];
            if (!Beside(table_path, names[i], path, sizeof path)) continue;
            bool opened = false;
            AddIndex(run, path, KindOfName(path), nullptr, &opened);
            if (opened && (container || i == 0 || i == 4)) production = true;
        }
        // The header's flag says a production index is there.
        if ((t->header[kDbfHdrProductionIndex] & 0x01) && !production) {
            CheckTableProblem p = Problem(kTableProductionMissing);
            char mdx[kCheckNameRoom], cdx[kCheckNameRoom];
            Beside(PathFileName(table_path), container ? ".DCX" : ".MDX", mdx, sizeof mdx);
            Beside(PathFileName(table_path), ".CDX", cdx, sizeof cdx);
            if (container || IsDbaseIndexTable(t)) CopyText(p.name, sizeof p.name, mdx);
            else if (IsFoxProTable(t))
                CopyText(p.name, sizeof p.name, cdx);
            else {
                char both[2 * kCheckNameRoom + 8];
                strcpy(both, mdx);
                strcat(both, " or ");
                strcat(both, cdx);
                CopyText(p.name, sizeof p.name, both);
            }
            AddProblem(run, p);
        }
    }
    EngineSetStatus(0);
    run->table.index_count = run->tag_count;
    run->phase = kPhaseTable;
    run->total = (uint32_t)held * (uint32_t)GroupCount(run);
    for (int32_t i = 0; i < run->tag_count; ++i)
        if (Checkable(run->tags[i])) run->total += (uint32_t)held;
    *out_run = run;
    return EngineSetStatus(0);
}

int32_t CheckStep(CheckRun *run, uint32_t units, uint32_t *out_done, uint32_t *out_total, int32_t *out_finished) {
    if (!run || !out_done || !out_total || !out_finished) return XB_FAIL(kErrNullParameter);
    while (units > 0 && run->phase != kPhaseDone) {
        if (run->phase == kPhaseTable) {
            if (run->record == 0) {
                BeginGroup(run);
                run->record = 1;
            }
            while (units > 0 && run->record <= run->readable) {
                if (!ReadOne(run, run->record)) {
                    // The records from here on cannot be read: their checks are left out.
                    run->readable = run->record - 1;
                    break;
                }
                ++run->record;
                --units;
                ++run->done;
            }
            if (run->record > run->readable) {
                run->phase = kPhaseIndex;
                run->tag_at = run->group * kCheckTagsPerPass;
            }
        } else if (run->phase == kPhaseIndex) {
            const int32_t end = (run->group + 1) * kCheckTagsPerPass;
            if (run->tag_at >= run->tag_count || run->tag_at >= end) {
                ++run->group;
                if (run->group < GroupCount(run)) {
                    run->phase = kPhaseTable;
                    run->record = 0;
                } else {
                    run->phase = kPhaseMemo;
                    BeginMemos(run);
                }
                continue;
            }
            TagCheck *t = &run->tags[run->tag_at];
            if (!Checkable(*t) || !t->seen) {
                ++run->tag_at;
                continue;
            }
            if (Walk(run, t, &units)) {
                FinishTag(run, t);
                ++run->tag_at;
            }
        } else if (run->phase == kPhaseMemo) {
            while (units > 0 && run->memo_at < run->ref_count) {
                CheckRef(run, run->refs[run->memo_at++]);
                --units;
                ++run->done;
            }
            if (run->memo_at >= run->ref_count) run->phase = kPhaseDone;
        }
    }
    if (run->total < run->done) run->total = run->done;
    *out_done = run->done;
    *out_total = run->total;
    *out_finished = run->phase == kPhaseDone ? 1 : 0;
    return EngineSetStatus(0);
}

int32_t CheckGetTable(const CheckRun *run, CheckTableReport *out) {
    if (!run || !out) return XB_FAIL(kErrNullParameter);
    *out = run->table;
    out->table = run->dbf;
    return EngineSetStatus(0);
}

int32_t CheckGetTableProblem(const CheckRun *run, int32_t i, CheckTableProblem *out) {
    if (!run || !out) return XB_FAIL(kErrNullParameter);
    if (i < 0 || i >= run->table.problems_kept) return XB_FAIL(kErrInvalidCommand);
    *out = run->problems[i];
    return EngineSetStatus(0);
}

int32_t CheckGetIndex(const CheckRun *run, int32_t i, CheckIndexReport *out) {
    if (!run || !out) return XB_FAIL(kErrNullParameter);
    if (i < 0 || i >= run->tag_count) return XB_FAIL(kErrInvalidCommand);
    *out = run->tags[i].report;
    return EngineSetStatus(0);
}

int32_t CheckGetItem(const CheckRun *run, int32_t index, int32_t i, CheckItem *out) {
    if (!run || !out) return XB_FAIL(kErrNullParameter);
    if (index < 0 || index >= run->tag_count) return XB_FAIL(kErrInvalidCommand);
    const TagCheck &t = run->tags[index];
    if (i < 0 || i >= t.report.item_count || !t.damage.items) return XB_FAIL(kErrInvalidCommand);
    *out = t.damage.items[i];
    return EngineSetStatus(0);
}

int32_t CheckClose(CheckRun *run) {
    if (!run) return XB_FAIL(kErrNullParameter);
    CloseAll(run);
    EngineFree(run);
    return EngineSetStatus(0);
}
