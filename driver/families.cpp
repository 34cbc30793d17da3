/* The table of index families: each row adapts one family's engine
 * operations (dBASE NDX and MDX, Clipper NTX, FoxPro IDX and CDX) to the one
 * set of signatures the driver's index steps use, and names the facts in
 * which the families' files differ. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "xbase.h"
#include "engine.h"
#include "families.h"
#include "vfpkeys.h"

namespace {

enum : int32_t { kDateKeySize = 8, kNumberKeySize = 8, kMdxNumberKeySize = 12 };

/* The parts of a description every family's record has, whatever its
 * record type. */
template <typename Info>
void TakeCommon(const Info &info, IndexDescription *out) {
    out->key_length = info.key_length;
    out->expression_length = info.expression_length;
    out->flags = (uint32_t)info.flags;
    out->key_type = (char)info.key_type;
    out->decimals = 0;
}

template <typename Info>
void TakeTagName(const Info &info, IndexDescription *out) {
    memcpy(out->tag_name, info.tag_name, sizeof out->tag_name);
    out->tag_name[sizeof out->tag_name - 1] = '\0';
}

/* The description of a file or tag through the family's own info call. */
template <typename Info, int32_t (*Call)(int32_t, Info *)>
int32_t DescribeWith(int32_t handle, IndexDescription *out, Info *info) {
    memset(out, 0, sizeof *out);
    if (Call(handle, info) < 0) return EngineGetStatus();
    TakeCommon(*info, out);
    return EngineGetStatus();
}

/* The one entry of a single-key file. */
int32_t OneEntry(DataFileContext *, int32_t *count) {
    *count = 1;
    return EngineSetStatus(0);
}

template <uint32_t Kind>
int32_t SingleFileEntry(const DataFileContext *c, int32_t, IndexDescription *out, char *expression) {
    const IndexFamily *family = FamilyOf(Kind);
    if (family->describe(c->index_handle, out) < 0) return EngineGetStatus();
    return family->expression(c->index_handle, expression);
}

/* dBASE (NDX and MDX share one body; only the numeric keys differ). */
int32_t DbaseBuffers(int32_t handle, int32_t, int32_t count) {
    int16_t n = (int16_t)count;
    return MdxSetBuffers(handle, &n, 0);
}
int32_t NdxBuffers(int32_t handle, int32_t, int32_t count) {
    int16_t n = (int16_t)count;
    return NdxSetBuffers(handle, &n, 0);
}
int32_t DbaseDate(int32_t, char *out, const char *text, int32_t *size) {
    *size = kDateKeySize;
    return MdxKeyFromDate(out, text, kDateDbase);
}
int32_t NdxDate(int32_t, char *out, const char *text, int32_t *size) {
    *size = kDateKeySize;
    return NdxKeyFromDate(out, text, kDateDbase);
}
int32_t NdxNumber(int32_t, char *out, double value, int32_t *size) {
    *size = kNumberKeySize;
    return NdxKeyFromNumber(out, value);
}
int32_t MdxNumber(int32_t, char *out, double value, int32_t *size) {
    *size = kMdxNumberKeySize;
    return MdxKeyFromNumber(out, value);
}
int32_t NdxDescribe(int32_t handle, IndexDescription *out) {
    NdxInfoRecord info = {};
    return DescribeWith<NdxInfoRecord, NdxInfo>(handle, out, &info);
}
int32_t MdxDescribe(int32_t tag, IndexDescription *out) {
    MdxTagInfoRecord info = {};
    if (DescribeWith<MdxTagInfoRecord, MdxTagInfo>(tag, out, &info) < 0) return EngineGetStatus();
    TakeTagName(info, out);
    if (info.descending) out->flags |= kIndexDescending;
    return EngineGetStatus();
}
int32_t MdxEntries(DataFileContext *c, int32_t *count) {
    MdxInfoRecord info = {};
    *count = 0;
    if (MdxInfo(c->index_handle, &info) < 0) return EngineGetStatus();
    *count = info.tag_count;
    return EngineGetStatus();
}
/* Tag i is opened for its description only; a tag the context holds open
 * for reading is described through that handle. */
int32_t MdxEntry(const DataFileContext *c, int32_t i, IndexDescription *out, char *expression) {
    int32_t tag = -1;
    bool own = true;
    if (MdxTagOpenByNumber(&tag, c->index_handle, i + 1) < 0) {
        if (EngineGetStatus() != kErrTagInUse || !c->tag_open) return EngineGetStatus();
        EngineSetStatus(0);
        tag = c->tag_handle;
        own = false;
    }
    int32_t status = MdxDescribe(tag, out);
    if (status >= 0) status = MdxKeyExpression(tag, expression);
    if (own) {
        MdxTagClose(tag);
        EngineSetStatus(status);
    }
    return status;
}

/* Clipper: numeric keys are text as long as the file's keys. */
int32_t NtxBuffers(int32_t handle, int32_t, int32_t count) {
    uint16_t n = (uint16_t)count;
    return NtxSetBuffers(handle, &n, 0);
}
int32_t NtxDate(int32_t, char *out, const char *text, int32_t *size) {
    *size = kDateKeySize;
    return NtxKeyFromDate(out, text, kDateDbase);
}
/* The order the file keeps its keys in is the header's: a key expression
 * that inverts its field (DESCEND()) is the driver's matter. */
int32_t NtxDescribe(int32_t handle, IndexDescription *out) {
    NtxInfoRecord info = {};
    if (DescribeWith<NtxInfoRecord, NtxInfo>(handle, out, &info) < 0) return EngineGetStatus();
    out->flags = info.header_flags;
    out->decimals = info.decimals;
    return EngineGetStatus();
}
int32_t NtxNumber(int32_t handle, char *out, double value, int32_t *size) {
    IndexDescription d = {};
    *size = 0;
    if (NtxDescribe(handle, &d) < 0) return EngineGetStatus();
    if (d.key_length < 1 || d.key_length >= kKeyRoom) return EngineSetStatus(kErrKeyLength);
    *size = d.key_length;
    return NtxKeyFromNumber(handle, out, value);
}

/* FoxPro. */
/* A CDX keeps its page cache count per open tag. */
int32_t CdxBuffers(int32_t, int32_t tag, int32_t count) { return CdxSetBuffers(tag, &count, 0); }
int32_t IdxBuffers(int32_t handle, int32_t, int32_t count) { return IdxSetBuffers(handle, &count, 0); }
int32_t CdxDate(int32_t, char *out, const char *text, int32_t *size) {
    *size = kDateKeySize;
    return CdxKeyFromDate((uint8_t *)out, text, kDateDbase);
}
int32_t IdxDate(int32_t, char *out, const char *text, int32_t *size) {
    *size = kDateKeySize;
    return IdxKeyFromDate((uint8_t *)out, text, kDateDbase);
}
int32_t CdxNumber(int32_t, char *out, double value, int32_t *size) {
    *size = kNumberKeySize;
    return CdxKeyFromNumber((uint8_t *)out, value);
}
int32_t IdxNumber(int32_t, char *out, double value, int32_t *size) {
    *size = kNumberKeySize;
    return IdxKeyFromNumber((uint8_t *)out, value);
}
int32_t IdxDescribe(int32_t handle, IndexDescription *out) {
    IdxInfoRecord info = {};
    return DescribeWith<IdxInfoRecord, IdxInfo>(handle, out, &info);
}
int32_t CdxDescribe(int32_t tag, IndexDescription *out) {
    CdxTagInfoRecord info = {};
    if (DescribeWith<CdxTagInfoRecord, CdxTagInfo>(tag, out, &info) < 0) return EngineGetStatus();
    TakeTagName(info, out);
    return EngineGetStatus();
}
/* A CDX is described from its tag list, which the context keeps until the
 * next description or the close; no tag is opened for it. */
int32_t CdxEntries(DataFileContext *c, int32_t *count) {
    CdxTagListEntry *list = nullptr;
    *count = 0;
    if (CdxTagList(c->index_handle, count, &list) < 0) return EngineGetStatus();
    EngineFree(c->tag_list);  // a list of an earlier description
    c->tag_list = list;
    if (!list) *count = 0;
    return EngineGetStatus();
}
int32_t CdxEntry(const DataFileContext *c, int32_t i, IndexDescription *out, char *expression) {
    const CdxTagListEntry &listed = ((const CdxTagListEntry *)c->tag_list)[i + 1];
    memset(out, 0, sizeof *out);
    memcpy(out->tag_name, listed.name, sizeof out->tag_name);
    out->tag_name[sizeof out->tag_name - 1] = '\0';
    TakeCommon(listed, out);
    size_t n = 0;
    while (n < sizeof listed.expression - 1 && listed.expression[n]) ++n;
    memcpy(expression, listed.expression, n);
    expression[n] = '\0';
    return EngineSetStatus(0);
}

const IndexFamily kFamilies[] = {
    {
        .kind = kIndexNdx,
        .name = "NDX",
        .numeric_keys = kNumericKeysDates,
        .logical = {0, 0},
        .logical_matched_by_field = false,
        .open = NdxOpen,
        .open_tag = nullptr,
        .set_buffers = NdxBuffers,
        .first = NdxKeyFirst,
        .next = NdxKeyNext,
        .prev = NdxKeyPrev,
        .find = MdxKeyFind,
        .key_from_date = NdxDate,
        .key_from_number = NdxNumber,
        .describe = NdxDescribe,
        .expression = NdxKeyExpression,
        .set_key_type = nullptr,
        .entry_count = OneEntry,
        .describe_entry = SingleFileEntry<kIndexNdx>,
        .close_tag = nullptr,
        .close = NdxClose,
        .change_count = MdxChangeCount,
        .refresh = MdxKeyRefresh,
        .compare_keys = MdxKeyCompare,
        .next_counted = MdxKeyNextCounted,
        .next_run = MdxKeyNextRun,
        .keys_in_order = MdxKeysInOrder,
        .look_ahead = MdxKeyLookAhead,
    },
    {
        .kind = kIndexMdx,
        .name = "MDX",
        .numeric_keys = kNumericKeysPacked,
        .logical = {0, 0},
        .logical_matched_by_field = false,
        .open = MdxOpen,
        .open_tag = MdxTagOpen,
        .set_buffers = DbaseBuffers,
        .first = MdxKeyFirst,
        .next = MdxKeyNext,
        .prev = MdxKeyPrev,
        .find = MdxKeyFind,
        .key_from_date = DbaseDate,
        .key_from_number = MdxNumber,
        .describe = MdxDescribe,
        .expression = MdxKeyExpression,
        .set_key_type = nullptr,
        .entry_count = MdxEntries,
        .describe_entry = MdxEntry,
        .close_tag = MdxTagClose,
        .close = MdxClose,
        .change_count = MdxChangeCount,
        .refresh = MdxKeyRefresh,
        .compare_keys = MdxKeyCompare,
        .next_counted = MdxKeyNextCounted,
        .next_run = MdxKeyNextRun,
        .keys_in_order = MdxKeysInOrder,
        .look_ahead = MdxKeyLookAhead,
    },
    {
        .kind = kIndexNtx,
        .name = "NTX",
        .numeric_keys = kNumericKeysText,
        .logical = {'T', 'F'},
        .logical_matched_by_field = false,
        .open = NtxOpen,
        .open_tag = nullptr,
        .set_buffers = NtxBuffers,
        .first = NtxKeyFirst,
        .next = NtxKeyNext,
        .prev = NtxKeyPrev,
        .find = NtxKeyFind,
        .key_from_date = NtxDate,
        .key_from_number = NtxNumber,
        .describe = NtxDescribe,
        .expression = NtxKeyExpression,
        .set_key_type = nullptr,
        .entry_count = OneEntry,
        .describe_entry = SingleFileEntry<kIndexNtx>,
        .close_tag = nullptr,
        .close = NtxClose,
        .change_count = NtxChangeCount,
        .refresh = NtxKeyRefresh,
        .compare_keys = NtxKeyCompare,
        .next_counted = NtxKeyNextCounted,
        .next_run = NtxKeyNextRun,
        .keys_in_order = NtxKeysInOrder,
        .look_ahead = NtxKeyLookAhead,
    },
    {
        .kind = kIndexIdx,
        .name = "IDX",
        .numeric_keys = kNumericKeysBinary,
        .logical = {'T', 'F'},
        .logical_matched_by_field = false,
        .open = IdxOpen,
        .open_tag = nullptr,
        .set_buffers = IdxBuffers,
        .first = IdxKeyFirst,
        .next = IdxKeyNext,
        .prev = IdxKeyPrev,
        .find = CdxKeyFind,
        .key_from_date = IdxDate,
        .key_from_number = IdxNumber,
        .describe = IdxDescribe,
        .expression = IdxKeyExpression,
        .set_key_type = IdxSetKeyType,
        .entry_count = OneEntry,
        .describe_entry = SingleFileEntry<kIndexIdx>,
        .close_tag = nullptr,
        .close = IdxClose,
        .change_count = CdxChangeCount,
        .refresh = CdxKeyRefresh,
        .compare_keys = CdxKeyCompare,
        .next_counted = CdxKeyNextCounted,
        .next_run = CdxKeyNextRun,
        .keys_in_order = CdxKeysInOrder,
        .look_ahead = CdxKeyLookAhead,
    },
    {
        .kind = kIndexCdx,
        .name = "CDX",
        .numeric_keys = kNumericKeysBinary,
        .logical = {'T', 'F'},
        .logical_matched_by_field = true,
        .open = CdxOpen,
        .open_tag = CdxTagOpen,
        .set_buffers = CdxBuffers,
        .first = CdxKeyFirst,
        .next = CdxKeyNext,
        .prev = CdxKeyPrev,
        .find = CdxKeyFind,
        .key_from_date = CdxDate,
        .key_from_number = CdxNumber,
        .describe = CdxDescribe,
        .expression = CdxKeyExpression,
        .set_key_type = CdxSetKeyType,
        .entry_count = CdxEntries,
        .describe_entry = CdxEntry,
        .close_tag = CdxTagClose,
        .close = CdxClose,
        .change_count = CdxChangeCount,
        .refresh = CdxKeyRefresh,
        .compare_keys = CdxKeyCompare,
        .next_counted = CdxKeyNextCounted,
        .next_run = CdxKeyNextRun,
        .keys_in_order = CdxKeysInOrder,
        .look_ahead = CdxKeyLookAhead,
    },
};

}  // namespace

const IndexFamily *FamilyOf(uint32_t kind) {
    // The rows lie in the order of their kinds.
    const size_t rows = sizeof kFamilies / sizeof kFamilies[0];
    return kind >= 1 && kind <= rows && kFamilies[kind - 1].kind == kind ? &kFamilies[kind - 1] : nullptr;
}

bool SameKey(const IndexFamily *family, const void *a, const void *b, size_t length, char key_type) {
    const uint8_t *x = (const uint8_t *)a, *y = (const uint8_t *)b;
    if (family->numeric_keys == kNumericKeysPacked && key_type == 'N' && length == kMdxNumberKeySize) {
        return x[0] == y[0] && (x[1] & 0x80) == (y[1] & 0x80) && memcmp(x + 2, y + 2, length - 2) == 0;
    }
    return memcmp(x, y, length) == 0;
}

bool SearchHandle(const DataFileContext *context, const IndexFamily **family, int32_t *handle) {
    const IndexFamily *f = FamilyOf(context->index_kind);
    *family = f;
    if (!f) return false;
    if (HoldsTags(f)) {
        if (!context->tag_open) return false;
        *handle = context->tag_handle;
    } else {
        *handle = context->index_handle;
    }
    return true;
}

namespace {

/* Field names as a table holds them are shorter than kNameRoom; a long
 * name stands for the field of its first kShortName characters. */
enum : size_t { kNameRoom = kDbfNameRoom, kShortName = 10, kLongNameRoom = 129 };

char Upper(char c) { return (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c; }

/* The field a term of a key expression names (an alias before "->" left
 * off, blanks around it too), or -1. With long_names a name longer than a
 * field's stands for the field of its first 10 characters (FoxPro keys
 * made through a database container name the field by its long name). */
int32_t TermField(int32_t table, const char *term, size_t n, bool long_names) {
    for (size_t i = 0; i + 1 < n; ++i)
        if (term[i] == '-' && term[i + 1] == '>') {
            term += i + 2;
            n -= i + 2;
            break;
        }
    while (n > 0 && *term == ' ') ++term, --n;
    while (n > 0 && term[n - 1] == ' ') --n;
    char name[kLongNameRoom];
    if (n == 0 || n >= sizeof name) return -1;
    memcpy(name, term, n);
    name[n] = '\0';
    int32_t field = -1;
    bool named = n < kNameRoom && DbfFieldNumber(table, &field, name) == 0;
    EngineSetStatus(0);
    if (!named && long_names && n > kShortName) {
        name[kShortName] = '\0';
        named = DbfFieldNumber(table, &field, name) == 0;
        EngineSetStatus(0);
    }
    return named ? field : -1;
}

/* The description of field number field of the table; false when unknown. */
bool FieldOf(int32_t table, int32_t field, DbfFieldInfo *out) {
    *out = DbfFieldInfo{};
    DbfRecordInfo record = {};
    if (DbfGetRecordInfo(table, &record) != 0 || field < 0 || field >= record.field_count) {
        EngineSetStatus(0);
        return false;
    }
    DbfFieldInfo *fields = nullptr;
    if (EngineAlloc(&fields, sizeof(DbfFieldInfo) * (size_t)record.field_count) != 0) {
        EngineSetStatus(0);
        return false;
    }
    int32_t longest = 0;
    const bool known = DbfGetFieldInfo(table, &longest, fields) == 0;
    if (known) *out = fields[field];
    EngineFree(fields);
    EngineSetStatus(0);
    return known;
}

/* The key of one field of the table, as its kind keeps it: the type, and
 * whether its keys carry the null byte of a nullable field (one byte more
 * than the value's key). A key of another length than the field's holds
 * some other form: 'X' for the binary kinds. */
void ShapeOfFieldKey(int32_t table, int32_t field, SearchKeyShape *out) {
    DbfFieldKind kind = {};
    DbfFieldInfo info = {};
    if (DbfGetFieldKind(table, field, &kind) != 0 || !FieldOf(table, field, &info)) {
        EngineSetStatus(0);
        out->type = 'X';
        return;
    }
    out->type = KeyTypeOfKind(kind.kind);
    const int32_t value_length = ValueKeyLength(out->type, info.length);
    out->null_byte = kind.nullable && value_length > 0 && out->length == value_length + 1;
    const bool binary = out->type == 'I' || out->type == 'Y' || out->type == 'B' || out->type == 'T';
    if (binary && out->length != value_length + (out->null_byte ? 1 : 0)) {
        out->type = 'X';
        out->null_byte = false;
    }
}

/* Whether value printed with decimals digits after the point reads back as
 * itself; *nearest receives what it reads back as. */
bool ExactIn(double value, int32_t decimals, double *nearest) {
    char text[400];
    snprintf(text, sizeof text, "%.*f", (int)decimals, value);
    EngineRadixToPoint(text);  // the same in every locale
    *nearest = EngineTextToDouble(text, strlen(text), nullptr);
    return *nearest == value;
}

/* The most decimals a numeric key or text is compared with. */
enum : int32_t { kMostDecimals = 17 };

double Power10(int32_t n) {
    double p = 1.0;
    for (int32_t i = 0; i < n; ++i) p *= 10.0;
    return p;
}

/* A numeric value brought to the decimals of a numeric text key: exact, or
 * rounded to the nearest key on the rounding's side. False when a lookup
 * value lies between two keys. */
bool FitDecimals(double *value, int32_t decimals, SearchRounding rounding, bool *inside) {
    double nearest = 0.0;
    *inside = false;
    if (ExactIn(*value, decimals, &nearest)) return true;
    if (rounding == kRoundNone) return false;
    const double step = 1.0 / Power10(decimals);
    if (rounding == kRoundUp && nearest < *value) nearest += step;
    if (rounding == kRoundDown && nearest > *value) nearest -= step;
    ExactIn(nearest, decimals, value);  // the key's own value, free of the step's error
    *inside = true;
    return true;
}

/* A key of length bytes that sorts before or after every numeric text key
 * (digits, the point, and the characters negative digits map to). */
void BeyondEveryKey(char *out, int32_t length, bool above) {
    memset(out, above ? '~' : '!', (size_t)length);
    out[length] = '\0';
}

/* A key expression that is one call of a function: NAME(arg, ...), blanks
 * allowed around the parts, the name in any case. The arguments are split
 * at the commas outside inner parentheses and quotes. */
struct Call {
    const char *args[3];
    size_t lengths[3];
    int count;
};

bool ParseCall(const char *e, const char *name, Call *out) {
    *out = Call{};
    while (*e == ' ') ++e;
    for (; *name; ++name, ++e)
        if (Upper(*e) != *name) return false;
    while (*e == ' ') ++e;
    if (*e != '(') return false;
    ++e;
    int depth = 0;
    char quote = 0;
    const char *start = e;
    for (; *e; ++e) {
        const char c = *e;
        if (quote) {
            if (c == quote) quote = 0;
            continue;
        }
        if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')' && depth > 0) {
            --depth;
        } else if ((c == ',' || c == ')') && depth == 0) {
            if (out->count == 3) return false;
            out->args[out->count] = start;
            out->lengths[out->count] = (size_t)(e - start);
            ++out->count;
            start = e + 1;
            if (c == ')') break;
        }
    }
    if (*e != ')') return false;
    for (++e; *e == ' '; ++e) {
    }
    return *e == '\0';
}

/* A whole number given as an argument of a call; fallback when absent or
 * not a number. */
int32_t NumberArgument(const Call &call, int i, int32_t fallback) {
    if (i >= call.count) return fallback;
    size_t used = 0;
    const int32_t v = EngineTextToLong(call.args[i], call.lengths[i], &used);
    if (used == 0) return fallback;
    for (size_t k = used; k < call.lengths[i]; ++k)
        if (call.args[i][k] != ' ') return fallback;
    return v;
}

bool IsIdentifierChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

/* The one field of the table the expression's identifiers name, or -1 when
 * they name none or more than one. */
int32_t OnlyNamedField(int32_t table, const char *e, bool long_names) {
    int32_t found = -1;
    for (const char *p = e; *p;) {
        if (!IsIdentifierChar(*p)) {
            ++p;
            continue;
        }
        const char *start = p;
        while (IsIdentifierChar(*p)) ++p;
        if (*start >= '0' && *start <= '9') continue;
        const int32_t field = TermField(table, start, (size_t)(p - start), long_names);
        if (field < 0) continue;
        if (found >= 0 && found != field) return -1;
        found = field;
    }
    return found;
}

/* A FoxPro key of the expression's one nullable field under a function
 * that keeps the field's length (UPPER(NAME)) carries the null byte too. */
void ShapeOfCalledFieldKey(int32_t table, const char *e, bool long_names, SearchKeyShape *out) {
    const int32_t field = OnlyNamedField(table, e, long_names);
    DbfFieldKind kind = {};
    DbfFieldInfo info = {};
    if (field < 0 || DbfGetFieldKind(table, field, &kind) != 0 || !FieldOf(table, field, &info)) {
        EngineSetStatus(0);
        return;
    }
    const char type = KeyTypeOfKind(kind.kind);
    if (type == 'C' && kind.nullable && out->length == info.length + 1) out->null_byte = true;
}

/* BINTOC(field[, width]) of a numeric field: an integer key of that width
 * (4 unless given), behind the null byte of a nullable field; other forms
 * of BINTOC() are keys no value is built into ('X'). */
void ShapeOfBintocKey(int32_t table, const Call &call, bool long_names, SearchKeyShape *out) {
    out->type = 'X';
    const int32_t width = NumberArgument(call, 1, kCdxIntegerKeySize);
    if (call.count < 1 || call.count > 2 || (width != 1 && width != 2 && width != kCdxIntegerKeySize)) return;
    const int32_t field = TermField(table, call.args[0], call.lengths[0], long_names);
    DbfFieldKind kind = {};
    if (field < 0 || DbfGetFieldKind(table, field, &kind) != 0) {
        EngineSetStatus(0);
        return;
    }
    if (kind.kind != kDbfKindInteger && kind.kind != kDbfKindNumber) return;
    const bool null_byte = kind.nullable && out->length == width + 1;
    if (out->length != width + (null_byte ? 1 : 0)) return;
    out->type = 'I';
    out->null_byte = null_byte;
}

/* How a key expression holds its field (see SearchKeyShape.inverted). */
enum Inversion : uint8_t {
    kNotInverted,
    kNegated,         // -FIELD, DESCEND() of a number
    kComplemented,    // DESCEND() of text: each byte b as 256 - b, 0 kept
    kInvertedUnbuilt  // DESCEND() of a date or logical, or of part of the key
};

struct Inverted {
    Inversion form = kNotInverted;
    int32_t field = -1;  // the field the inverted part is, or is UPPER() of
    bool upper = false;
    char inner[kExpressionRoom] = "";  // the argument of DESCEND()
};

bool NumberKind(uint8_t kind) {
    return kind == kDbfKindNumber || kind == kDbfKindInteger || kind == kDbfKindDouble || kind == kDbfKindCurrency;
}

uint8_t KindOf(int32_t table, int32_t field) {
    DbfFieldKind kind = {};
    const bool known = field >= 0 && DbfGetFieldKind(table, field, &kind) == 0;
    EngineSetStatus(0);
    return known ? kind.kind : (uint8_t)kDbfKindOther;
}

/* The field an argument of DESCEND() is, bare or under UPPER(). */
int32_t ArgumentField(int32_t table, const char *e, size_t n, bool long_names, bool *upper) {
    *upper = false;
    static const char kUpper[] = "UPPER(";
    const size_t u = sizeof kUpper - 1;
    if (n > u + 1 && memcmp(e, kUpper, u) == 0 && e[n - 1] == ')') {
        const int32_t field = TermField(table, e + u, n - u - 1, long_names);
        *upper = field >= 0;
        return field;
    }
    return TermField(table, e, n, long_names);
}

/* How the key expression holds its field. The expression is read without
 * blanks, letters in upper case. */
Inverted InversionOf(int32_t table, const char *expression, bool long_names) {
    Inverted out;
    char e[kExpressionRoom];
    size_t n = 0;
    for (const char *p = expression; *p && n + 1 < sizeof e; ++p)
        if (*p != ' ') e[n++] = Upper(*p);
    e[n] = '\0';
    if (e[0] == '-') {
        // A number negated: the whole key is the minus and one field.
        const int32_t field = TermField(table, e + 1, n - 1, long_names);
        if (field >= 0 && NumberKind(KindOf(table, field))) {
            out.form = kNegated;
            out.field = field;
        }
        return out;
    }
    static const char kDescend[] = "DESCEND(";
    const size_t d = sizeof kDescend - 1;
    if (n <= d || memcmp(e, kDescend, d) != 0) return out;
    // The argument: up to the parenthesis that closes DESCEND(.
    size_t close = d;
    int depth = 0;
    char quote = 0;
    for (; close < n; ++close) {
        const char c = e[close];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')') {
            if (depth == 0) break;
            --depth;
        }
    }
    if (close >= n) return out;  // no end to the call: no key the driver reads
    const size_t inner = close - d;
    memcpy(out.inner, e + d, inner);
    out.inner[inner] = '\0';
    const int32_t field = ArgumentField(table, out.inner, inner, long_names, &out.upper);
    const uint8_t kind = KindOf(table, field);
    out.field = kind == kDbfKindDate && out.upper ? -1 : field;
    if (close + 1 < n) {
        out.form = kInvertedUnbuilt;  // DESCEND() of a part of the key
    } else if (field >= 0 && !out.upper) {
        out.form = NumberKind(kind) ? kNegated : kind == kDbfKindText ? kComplemented : kInvertedUnbuilt;
    } else {
        out.form = kComplemented;  // an expression of text
    }
    return out;
}

}  // namespace

bool KeyInvertsField(int32_t table, const char *expression, bool long_names) {
    return InversionOf(table, expression, long_names).form != kNotInverted;
}

bool InvertedBoundsByKey(const IndexFamily *family, const SearchKeyShape &shape) {
    return shape.inverted && (shape.type == 'C' || (shape.type == 'N' && family->numeric_keys == kNumericKeysText));
}

bool IndexExpression(const IndexFamily *family, int32_t handle, char *out) {
    out[0] = '\0';
    const bool given = family->expression(handle, out) >= 0;
    EngineSetStatus(0);
    out[kExpressionRoom - 1] = '\0';
    return given;
}

bool InvertedFieldKey(const DataFileContext *c, const IndexFamily *family, int32_t handle, int32_t *field,
                      bool *upper) {
    *field = -1;
    *upper = false;
    char expression[kExpressionRoom];
    if (!IndexExpression(family, handle, expression)) return false;
    const Inverted inverted = InversionOf(c->table, expression, family->set_key_type != nullptr);
    const uint8_t kind = KindOf(c->table, inverted.field);
    // Records' texts and dates compare as the bounds' bytes; numbers do not.
    if (inverted.form == kNotInverted || (kind != kDbfKindText && kind != kDbfKindDate)) return false;
    *field = inverted.field;
    *upper = inverted.upper;
    return true;
}

int32_t DescribeSearchKey(const DataFileContext *c, const IndexFamily *family, int32_t handle,
                          SearchKeyShape *out) {
    *out = SearchKeyShape{};
    IndexDescription d = {};
    if (family->describe(handle, &d) < 0) return EngineGetStatus();
    char expression[kExpressionRoom];
    expression[0] = '\0';
    if (family->expression(handle, expression) < 0) return EngineGetStatus();
    EngineSetStatus(0);
    expression[sizeof expression - 1] = '\0';
    out->length = d.key_length;
    out->decimals = d.decimals;
    out->descending = (d.flags & kIndexDescending) != 0;
    out->collated = family->set_key_type != nullptr && (d.flags & kIndexCollated) != 0;
    out->text_decimals = -1;

    // A key that holds its field inverted is searched in the key's own
    // form: the number negated, the text complemented.
    const Inverted inverted = InversionOf(c->table, expression, family->set_key_type != nullptr);
    if (inverted.form != kNotInverted) {
        out->inverted = true;
        const char key_type = family->set_key_type != nullptr ? '?' : Upper(d.key_type);
        const bool numeric_file = key_type == 'N' || key_type == 'F';
        Call call;
        if (inverted.form == kNegated || (inverted.form == kComplemented && numeric_file)) {
            // A file that says its keys are numbers holds the number; the
            // others hold the field's own kind of number.
            out->type = 'N';
            if (!numeric_file && inverted.field >= 0) ShapeOfFieldKey(c->table, inverted.field, out);
            if (out->type != 'N' && out->type != 'I' && out->type != 'Y' && out->type != 'B') out->type = 'X';
            out->null_byte = false;
        } else if (inverted.form == kComplemented && (key_type == 'C' || key_type == '?')) {
            out->type = 'C';
            if (ParseCall(inverted.inner, "STR", &call) && call.count >= 1)
                out->text_decimals = NumberArgument(call, 2, 0);
        } else {
            out->type = 'X';
        }
        return 0;
    }

    int32_t terms = 0, only_field = -1;
    for (const char *term = expression; terms < kMaxKeyParts; ++terms) {
        const char *end = strchr(term, '+');
        const size_t n = end ? (size_t)(end - term) : strlen(term);
        const int32_t field = TermField(c->table, term, n, family->set_key_type != nullptr);
        if (field >= 0) out->bare_terms |= 1u << terms;
        if (terms == 0) only_field = field;
        if (!end) {
            ++terms;
            break;
        }
        term = end + 1;
    }
    // A file that says how its keys compare is taken at its word (the
    // FoxPro key type is the one the driver sets); the others hold the
    // type of the one field they are built from, and text otherwise.
    const bool long_names = family->set_key_type != nullptr;
    const char file_type = long_names ? '?' : Upper(d.key_type);
    Call call;
    switch (file_type) {
    case 'C': out->type = 'C'; break;
    case 'N':
    case 'F': out->type = 'N'; break;
    case 'D': out->type = 'D'; break;
    case '?':
        if (terms == 1 && only_field >= 0) {
            ShapeOfFieldKey(c->table, only_field, out);
        } else if (terms == 1 && ParseCall(expression, "BINTOC", &call)) {
            ShapeOfBintocKey(c->table, call, long_names, out);
        } else {
            out->type = 'C';
            if (terms == 1) ShapeOfCalledFieldKey(c->table, expression, long_names, out);
        }
        break;
    default: out->type = 'X'; break;  // binary keys and other forms
    }
    // Numbers on a text key of STR(value, width, decimals) are written as
    // STR() writes them.
    if (out->type == 'C' && terms == 1 && ParseCall(expression, "STR", &call) && call.count >= 1)
        out->text_decimals = NumberArgument(call, 2, 0);
    return 0;
}

int32_t BuildSearchKey(const IndexFamily *family, int32_t handle, const SearchKeyShape &shape,
                       const SearchValue &value, SearchRounding rounding, char *out, size_t room, int32_t *size,
                       SearchKeyOutcome *outcome, char *span_end) {
    memset(out, 0, room);
    if (span_end) memset(span_end, 0, room);
    *size = 0;
    *outcome = kKeyInexpressible;
    if (shape.null_byte) {
        // The value's key behind the byte that marks a value.
        if (room < 2) return EngineSetStatus(kErrKeyLength);
        SearchKeyShape value_shape = shape;
        value_shape.null_byte = false;
        value_shape.length = shape.length - 1;
        const int32_t status = BuildSearchKey(family, handle, value_shape, value, rounding, out + 1, room - 1, size,
                                              outcome, span_end ? span_end + 1 : nullptr);
        if (status < 0 || *outcome == kKeyInexpressible) return status;
        out[0] = (char)kVfpKeyValue;
        if (span_end) span_end[0] = (char)kVfpKeyValue;
        *size += 1;
        return status;
    }
    if (shape.inverted) {
        // A key that holds its field inverted: the value's key, then
        // inverted as the key holds it.
        SearchKeyShape plain = shape;
        plain.inverted = false;
        if (shape.type == 'C') {
            // Text complemented byte by byte. A range's text bound is a
            // prefix: its padding blanks belong to no key.
            SearchValue v = value;
            if (v.type == 'C' && rounding != kRoundNone)
                while (v.text_length > 0 && v.text[v.text_length - 1] == ' ') --v.text_length;
            const int32_t status = BuildSearchKey(family, handle, plain, v, rounding, out, room, size, outcome,
                                                  span_end);
            if (status < 0 || *outcome == kKeyInexpressible) return status;
            KeyDescend((uint8_t *)out, *size);
            return status;
        }
        if (value.type != 'N' || shape.type == 'X') return 0;
        // A number negated: the rounding is the key's own, toward the
        // neighbour key on the reading side.
        SearchValue v = value;
        v.number = -v.number;
        return BuildSearchKey(family, handle, plain, v, rounding, out, room, size, outcome, span_end);
    }
    if (shape.type == 'T') {
        // A date-time key: a date covers its whole day, a date-time text
        // its second.
        char text[32];
        memset(text, 0, sizeof text);
        if (value.type == 'D') {
            memcpy(text, value.date, 8);
        } else if (value.type == 'C') {
            memcpy(text, value.text, value.text_length < sizeof text - 1 ? value.text_length : sizeof text - 1);
        } else {
            return 0;
        }
        if (!span_end || room < 9) return 0;
        if (!DateTimeSpan(text, (uint8_t *)out, (uint8_t *)span_end)) {
            EngineSetStatus(0);
            return 0;
        }
        *size = 8;
        *outcome = kKeySpan;
        return EngineSetStatus(0);
    }
    switch (value.type) {
    case 'D':
        if (shape.type == 'C') {
            // A text key over a date holds its YYYYMMDD text.
            memcpy(out, value.date, 8);
            *size = 8;
        } else if (shape.type == 'D' || (shape.type == 'N' && family->numeric_keys == kNumericKeysDates)) {
            if (family->key_from_date(handle, out, value.date, size) < 0) return EngineGetStatus();
        } else {
            return 0;
        }
        break;
    case 'N': {
        double number = value.number == 0.0 ? 0.0 : value.number;  // -0 is 0
        if (shape.type == 'N' && family->numeric_keys == kNumericKeysText) {
            const int32_t decimals = shape.decimals > 0 ? shape.decimals : 0;
            const int32_t digits = decimals > 0 ? shape.length - decimals - 1 : shape.length;
            if (shape.length < 1 || (size_t)shape.length >= room || digits < 0 || decimals > kMostDecimals)
                return 0;
            bool inside = false;
            if (!FitDecimals(&number, decimals, rounding, &inside)) return 0;
            if (number >= Power10(digits) || number <= -Power10(digits)) {
                // Wider than the key: beyond every key on its side.
                if (rounding == kRoundNone) return 0;
                BeyondEveryKey(out, shape.length, number > 0);
                *size = shape.length;
                *outcome = kKeyInside;
                return 0;
            }
            if (number == 0.0) number = 0.0;
            if (family->key_from_number(handle, out, number, size) < 0) return EngineGetStatus();
            EngineSetStatus(0);
            *outcome = inside ? kKeyInside : kKeyExact;
            return 0;
        }
        if (shape.type == 'I') {
            // A 4-byte integer key: a value between two integers lies
            // between two keys.
            bool inside = false;
            const int32_t width = shape.length;
            if ((size_t)width >= room || !IntegerSearchKey(number, rounding, (uint8_t *)out, &inside, width))
                return 0;
            *size = width;
            EngineSetStatus(0);
            *outcome = inside ? kKeyInside : kKeyExact;
            return 0;
        }
        if (shape.type == 'N' || shape.type == 'Y' || shape.type == 'B') {
            // Currency and double keys are numeric keys of the value.
            if (family->key_from_number(handle, out, number, size) < 0) return EngineGetStatus();
        } else if (shape.type == 'C') {
            // A text key over a number holds its text in the key's width,
            // with the decimals of the key's STR(), else the value's own.
            const int32_t decimals = shape.text_decimals >= 0 ? shape.text_decimals
                                                              : (value.decimals >= 0 ? value.decimals : 0);
            double nearest = 0.0;
            if (shape.length < 1 || (size_t)shape.length >= room || decimals > kMostDecimals ||
                !ExactIn(number, decimals, &nearest))
                return 0;
            char text[400];
            const int n = snprintf(text, sizeof text, "%*.*f", (int)shape.length, (int)decimals, number);
            EngineRadixToPoint(text);  // the same key in every locale
            if (n != shape.length || strlen(text) != (size_t)n) return 0;
            memcpy(out, text, (size_t)n);
            *size = n;
        } else {
            return 0;
        }
        break;
    }
    case 'L':
        if (shape.type != 'L' || !family->logical.true_letter) return 0;
        out[0] = value.logical ? family->logical.true_letter : family->logical.false_letter;
        *size = 1;
        break;
    default: {
        if (shape.type != 'C') return 0;
        const size_t n = value.text_length < room - 1 ? value.text_length : room - 1;
        memcpy(out, value.text, n);
        *size = (int32_t)n;
        break;
    }
    }
    EngineSetStatus(0);  // a rounding warning still gives the key
    if (*size < 0 || (size_t)*size >= room) return EngineSetStatus(kErrKeyLength);
    *outcome = kKeyExact;
    return 0;
}
