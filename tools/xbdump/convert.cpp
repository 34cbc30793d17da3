/* Converting xBase tables into SQLite (--sqlite OUT.db, through the SQLite
 * library) or into PostgreSQL's SQL for psql (--format postgres): one SQL
 * table per xBase table, typed columns, nulls, the index tags a SQL index
 * can carry, and a table xbase_catalog that says what came from where. */
#include "convert.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "output.h"
#include "session.h"
#include "values.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#endif

namespace xbdump {
namespace {

namespace fs = std::filesystem;

/* ---- the tables ------------------------------------------------------------------- */

std::string Lower(std::string s) {
    for (char &c : s) c = (char)tolower((unsigned char)c);
    return s;
}

bool EndsWithDbf(const std::string &name) {
    return name.size() > 4 && Lower(name.substr(name.size() - 4)) == ".dbf";
}

}  // namespace

std::vector<std::string> TablesOf(const std::vector<std::string> &given) {
    std::vector<std::string> out;
    for (const std::string &path : given) {
        if (!IsFolder(path)) {
            out.push_back(path);
            continue;
        }
        std::vector<std::string> names;
#ifdef _WIN32
        WIN32_FIND_DATAA found;
        HANDLE h = FindFirstFileA((path + "\\*").c_str(), &found);
        if (h != INVALID_HANDLE_VALUE) {
            do
                if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(found.cFileName);
            while (FindNextFileA(h, &found));
            FindClose(h);
        }
        const char sep = '\\';
#else
        if (DIR *dir = opendir(path.c_str())) {
            while (struct dirent *e = readdir(dir)) names.push_back(e->d_name);
            closedir(dir);
        }
        const char sep = '/';
#endif
        std::sort(names.begin(), names.end());
        std::string base = path;
        if (!base.empty() && base.back() != '/' && base.back() != '\\') base += sep;
        for (const std::string &n : names)
            if (EndsWithDbf(n) && !IsFolder(base + n)) out.push_back(base + n);
    }
    return out;
}

namespace {

/* ---- types ----------------------------------------------------------------------------- */

enum class SqlKind : uint8_t {
    kText,     // texts, dates, date-times, memo texts
    kInteger,  // integers, whole numbers of up to 18 digits, logicals
    kReal,     // numbers with decimals, currency, doubles
    kDigits,   // the stored digits as text (wide numbers, --exact)
    kBlob,     // binary memos, varbinary
    kNull,     // a field the driver cannot read
};

struct SqlColumn {
    SqlKind kind = SqlKind::kText;
    std::string sqlite_type, postgres_type;
};

/* A column's types; exact: numbers with decimals and currency as their
 * digits (PostgreSQL's numeric always takes them so). */
SqlColumn TypeOf(const Column &c, bool exact) {
    SqlColumn s;
    if (c.kind == Column::kDeleted)
        return s.kind = SqlKind::kInteger, s.sqlite_type = "INTEGER", s.postgres_type = "boolean", s;
    if (c.kind == Column::kRecno)
        return s.kind = SqlKind::kInteger, s.sqlite_type = "INTEGER", s.postgres_type = "integer", s;
    const int w = c.value_size, d = c.decimals;
    switch (c.xbase_type) {
    case 'C':
    case 'V':
        s.sqlite_type = "TEXT";
        s.postgres_type = c.host_type == kHostText && w > 0 ? "varchar(" + std::to_string(w) + ")" : "text";
        return s;
    case 'N':
    case 'F': {
        const int width = c.host_type == kHostInteger ? std::min(w, 9) : w;
        if (d == 0 && width <= 18) {
            s.kind = SqlKind::kInteger;
            s.sqlite_type = "INTEGER";
            s.postgres_type = width <= 9 ? "integer" : "bigint";
        } else if (d == 0) {
            s.kind = SqlKind::kDigits;
            s.sqlite_type = "TEXT";
            s.postgres_type = "numeric(" + std::to_string(w) + ")";
        } else {
            s.kind = exact ? SqlKind::kDigits : SqlKind::kReal;
            s.sqlite_type = exact ? "TEXT" : "REAL";
            s.postgres_type = d < w ? "numeric(" + std::to_string(w) + "," + std::to_string(d) + ")" : "numeric";
        }
        return s;
    }
    case 'D':
        s.sqlite_type = "TEXT";
        s.postgres_type = "date";
        return s;
    case 'T':
    case '@':
        s.sqlite_type = "TEXT";
        s.postgres_type = "timestamp";
        return s;
    case 'L':
        s.kind = SqlKind::kInteger;
        s.sqlite_type = "INTEGER";
        s.postgres_type = "boolean";
        return s;
    case 'I':
    case '+':
        s.kind = SqlKind::kInteger;
        s.sqlite_type = "INTEGER";
        s.postgres_type = "integer";
        return s;
    case 'Y':
        s.kind = exact ? SqlKind::kDigits : SqlKind::kReal;
        s.sqlite_type = exact ? "TEXT" : "REAL";
        s.postgres_type = "numeric(19,4)";
        return s;
    case 'Q':
        s.kind = SqlKind::kBlob;
        s.sqlite_type = "BLOB";
        s.postgres_type = "bytea";
        return s;
    default: break;
    }
    if (c.host_type == kHostDouble) {
        s.kind = SqlKind::kReal;
        s.sqlite_type = "REAL";
        s.postgres_type = "double precision";
    } else if (c.host_type == kHostBinaryMemo) {
        s.kind = SqlKind::kBlob;
        s.sqlite_type = "BLOB";
        s.postgres_type = "bytea";
    } else if (c.host_type == kHostTextMemo) {
        s.sqlite_type = "TEXT";
        s.postgres_type = "text";
    } else if (c.host_type == kHostInteger) {
        s.kind = SqlKind::kInteger;
        s.sqlite_type = "INTEGER";
        s.postgres_type = "integer";
    } else {
        s.sqlite_type = "TEXT";
        s.postgres_type = "text";
    }
    return s;
}

/* The stored digits of a number, blanks taken off; false when they are no
 * plain decimal number (asterisks of an overflow, a damaged field). */
bool StoredDigits(const char *p, size_t n, std::string *out) {
    size_t a = 0, b = n;
    while (a < b && (p[a] == ' ' || p[a] == '\0')) ++a;
    while (b > a && (p[b - 1] == ' ' || p[b - 1] == '\0')) --b;
    out->assign(p + a, b - a);
    size_t i = 0, digits = 0, points = 0;
    if (i < out->size() && ((*out)[i] == '-' || (*out)[i] == '+')) ++i;
    for (; i < out->size(); ++i) {
        const char c = (*out)[i];
        if (c >= '0' && c <= '9') ++digits;
        else if (c == '.' && !points)
            ++points;
        else
            return false;
    }
    if ((*out)[0] == '+') out->erase(0, 1);
    if (out->size() > 1 && (*out)[0] == '.') out->insert(0, "0");
    return digits > 0;
}

/* One value ready for SQL. */
struct SqlValue {
    enum Type : uint8_t { kNull, kInteger, kReal, kText, kBlob } type = kNull;
    long long integer = 0;
    double real = 0;
    std::string text;  // texts, digits, blobs
};

SqlValue ValueOf(const Plan &plan, const Batch &b, size_t i, const Column &c, const SqlColumn &s,
                 std::string *scratch) {
    SqlValue v;
    if (c.kind == Column::kDeleted) return v.type = SqlValue::kInteger, v.integer = b.deleted[i], v;
    if (c.kind == Column::kRecno) return v.type = SqlValue::kInteger, v.integer = b.recnos[i], v;
    if (c.stored >= 0) {
        const MemoValue &m = b.stored[i * plan.stored_count + (size_t)c.stored];
        if (m.state == MemoValue::kNull) return v;
        const char *p = b.arena.data() + m.offset;
        if (s.kind == SqlKind::kBlob) return v.type = SqlValue::kBlob, v.text.assign(p, m.size), v;
        if (c.xbase_type == 'Y' && m.size == 8) {
            // Currency: a 64-bit count of ten-thousandths.
            long long units;
            memcpy(&units, p, 8);
            const unsigned long long mag = units < 0 ? 0ULL - (unsigned long long)units : (unsigned long long)units;
            char buf[32];
            snprintf(buf, sizeof buf, "%s%llu.%04llu", units < 0 ? "-" : "", mag / 10000, mag % 10000);
            return v.type = SqlValue::kText, v.text = buf, v;
        }
        if (!StoredDigits(p, m.size, &v.text)) {
            v.text.clear();
        } else if (s.kind == SqlKind::kInteger) {
            std::from_chars_result r = std::from_chars(v.text.data(), v.text.data() + v.text.size(), v.integer);
            if (r.ec == std::errc() && r.ptr == v.text.data() + v.text.size())
                return v.type = SqlValue::kInteger, v.text.clear(), v;
            v.text.clear();
        } else if (s.kind == SqlKind::kReal) {
            std::from_chars_result r = std::from_chars(v.text.data(), v.text.data() + v.text.size(), v.real);
            if (r.ec == std::errc()) return v.type = SqlValue::kReal, v.text.clear(), v;
            v.text.clear();
        } else {
            return v.type = SqlValue::kText, v;
        }
        // Digits the field does not hold as a plain number: the value the
        // host receives.
    }
    scratch->clear();
    const CellKind kind = CellOf(plan, b, i, c, scratch);
    if (kind == CellKind::kNull) return v;
    if (c.memo >= 0 && b.memos[i * plan.memo_count + (size_t)c.memo].state == MemoValue::kBinary) {
        const MemoValue &m = b.memos[i * plan.memo_count + (size_t)c.memo];
        return v.type = SqlValue::kBlob, v.text.assign(b.arena.data() + m.offset, m.size), v;
    }
    switch (s.kind) {
    case SqlKind::kInteger:
        if (kind == CellKind::kBoolean) return v.type = SqlValue::kInteger, v.integer = *scratch == "true", v;
        if (c.host_type == kHostDouble) {
            double x = 0;
            std::from_chars(scratch->data(), scratch->data() + scratch->size(), x);
            return v.type = SqlValue::kInteger, v.integer = (long long)x, v;
        }
        std::from_chars(scratch->data(), scratch->data() + scratch->size(), v.integer);
        return v.type = SqlValue::kInteger, v;
    case SqlKind::kReal: {
        std::from_chars_result r = std::from_chars(scratch->data(), scratch->data() + scratch->size(), v.real);
        if (r.ec != std::errc()) return v;
        return v.type = SqlValue::kReal, v;
    }
    case SqlKind::kBlob: return v.type = SqlValue::kBlob, v.text = *scratch, v;
    case SqlKind::kNull: return v;
    default: return v.type = SqlValue::kText, v.text = *scratch, v;
    }
}

/* ---- index tags ---------------------------------------------------------------------- */

struct SqlIndexTerm {
    std::string column;
    bool upper = false;
};

/* The terms of a tag's expression when it is plain fields, UPPER(field)
 * or a + of those; false with the reason otherwise. */
bool IndexTerms(const std::string &expression, const Plan &plan, std::vector<SqlIndexTerm> *terms,
                std::string *why) {
    std::string e;
    for (char c : expression)
        if (c != ' ') e += c;
    size_t at = 0;
    while (at <= e.size()) {
        size_t plus = e.find('+', at);
        if (plus == std::string::npos) plus = e.size();
        std::string term = e.substr(at, plus - at);
        SqlIndexTerm t;
        std::string up = term;
        for (char &c : up) c = (char)toupper((unsigned char)c);
        if (up.size() > 7 && up.compare(0, 6, "UPPER(") == 0 && up.back() == ')') {
            t.upper = true;
            term = term.substr(6, term.size() - 7);
        }
        // A field may be named with its table's alias (ORDERS->CUSTNO).
        const size_t arrow = term.find("->");
        if (arrow != std::string::npos) term = term.substr(arrow + 2);
        const Column *found = nullptr;
        for (const Column &c : plan.columns)
            if (c.kind == Column::kField && SameName(c.raw_name.c_str(), term.c_str())) found = found ? found : &c;
        if (!found) {
            bool name = !term.empty();
            for (char c : term) name = name && (isalnum((unsigned char)c) || c == '_');
            *why = name ? "expression " + expression + ": " + term + " is no field of the table"
                        : "expression " + expression + " is not fields, UPPER(field) or a + of them";
            return false;
        }
        t.column = found->name;
        terms->push_back(t);
        at = plus + 1;
    }
    return !terms->empty();
}

std::string Quote(const std::string &name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

std::string SqlString(const std::string &text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += '\'';
        out += c;
    }
    return out + "'";
}

/* One converted table as the catalog records it. */
struct CatalogRow {
    std::string table, source, memo, indexes, code_page, not_carried;
    long long rows = 0;
};

struct TagIndex {
    std::string name;
    std::vector<SqlIndexTerm> terms;
    bool descending = false;
};

/* ---- the outputs ----------------------------------------------------------------------- */

class SqlOutput : public RowOutput {
public:
    std::vector<SqlColumn> types;
    std::string table;
    std::vector<TagIndex> indexes;
    bool aborted = false;
};

/* A text in COPY's text form: backslash, tab and line ends escaped. */
void AppendCopyText(std::string *out, const std::string &text) {
    for (char ch : text) {
        switch (ch) {
        case '\\': *out += "\\\\"; break;
        case '\t': *out += "\\t"; break;
        case '\n': *out += "\\n"; break;
        case '\r': *out += "\\r"; break;
        default: *out += ch;
        }
    }
}

/* PostgreSQL: CREATE TABLE, COPY ... FROM stdin, CREATE INDEX, one
 * transaction per table. */
class PostgresOutput : public SqlOutput {
public:
    PostgresOutput(Sink *sink, bool replace) : sink_(sink), replace_(replace) {}

    bool Begin(const Plan &plan) override {
        std::string sql = "BEGIN;\n";
        if (replace_) sql += "DROP TABLE IF EXISTS " + Quote(table) + ";\n";
        sql += "CREATE TABLE " + Quote(table) + " (";
        std::string names;
        for (size_t k = 0; k < plan.columns.size(); ++k) {
            sql += (k ? ", " : "") + Quote(plan.columns[k].name) + " " + types[k].postgres_type;
            names += (k ? ", " : "") + Quote(plan.columns[k].name);
        }
        sql += ");\nCOPY " + Quote(table) + " (" + names + ") FROM stdin;\n";
        sink_->Write(sql);
        return sink_->ok();
    }

    void Format(const Plan &plan, Batch *b) override {
        std::string &out = b->out;
        out.clear();
        std::string scratch;
        out.reserve(b->count * 128);
        for (size_t i = 0; i < b->count; ++i) {
            for (size_t k = 0; k < plan.columns.size(); ++k) {
                if (k) out += '\t';
                const Column &c = plan.columns[k];
                if (c.stored < 0 && c.memo < 0 && c.kind == Column::kField) {
                    // The common cells: the value's text appended in place,
                    // escaped afterwards only when it holds a character to
                    // escape.
                    const size_t at = out.size();
                    const CellKind kind = CellOf(plan, *b, i, c, &out, false);
                    if (kind == CellKind::kNull) {
                        out += "\\N";
                    } else if (kind == CellKind::kBoolean) {
                        const bool yes = out[at] == 't';
                        out.resize(at);
                        out += yes ? 't' : 'f';
                    } else if (kind == CellKind::kText) {
                        bool escape = false;
                        for (size_t q = at; q < out.size() && !escape; ++q)
                            escape = out[q] == '\\' || out[q] == '\t' || out[q] == '\n' || out[q] == '\r';
                        if (escape) {
                            scratch.assign(out, at, std::string::npos);
                            out.resize(at);
                            AppendCopyText(&out, scratch);
                        }
                    }
                    continue;
                }
                SqlValue v = ValueOf(plan, *b, i, c, types[k], &scratch);
                switch (v.type) {
                case SqlValue::kNull: out += "\\N"; break;
                case SqlValue::kInteger:
                    if (types[k].postgres_type == "boolean") out += v.integer ? 't' : 'f';
                    else
                        AppendInt(&out, v.integer);
                    break;
                case SqlValue::kReal: AppendJsonDouble(&out, v.real); break;
                case SqlValue::kBlob:
                    out += "\\\\x";
                    AppendHex(&out, (const uint8_t *)v.text.data(), v.text.size());
                    break;
                case SqlValue::kText: AppendCopyText(&out, v.text); break;
                }
            }
            out += '\n';
        }
    }

    bool Write(const Plan &, Batch *b) override {
        sink_->Write(b->out);
        return sink_->ok();
    }

    bool End(const Plan &, size_t) override {
        std::string sql = "\\.\n";
        for (const TagIndex &x : indexes) {
            sql += "CREATE INDEX " + Quote(table + "_" + x.name) + " ON " + Quote(table) + " (";
            for (size_t k = 0; k < x.terms.size(); ++k) {
                const std::string col = Quote(x.terms[k].column);
                sql += (k ? ", " : "") + (x.terms[k].upper ? "upper(" + col + ")" : col) +
                       (x.descending ? " DESC" : "");
            }
            sql += ");\n";
        }
        sql += "COMMIT;\n";
        sink_->Write(sql);
        return sink_->ok();
    }

    bool Abort(const Plan &) override {
        // The rows so far end the COPY; the table goes with the transaction.
        sink_->Write("\\.\nROLLBACK;\n");
        aborted = true;
        return sink_->ok();
    }

private:
    Sink *sink_;
    bool replace_;
};

/* SQLite: the rows bound to one prepared INSERT, one transaction per table. */
class SqliteOutput : public SqlOutput {
public:
    explicit SqliteOutput(sqlite3 *db) : db_(db) {}
    ~SqliteOutput() override {
        if (insert_) sqlite3_finalize(insert_);
    }

    bool Begin(const Plan &plan) override {
        std::string sql = "CREATE TABLE " + Quote(table) + " (";
        std::string marks;
        for (size_t k = 0; k < plan.columns.size(); ++k) {
            sql += (k ? ", " : "") + Quote(plan.columns[k].name) + " " + types[k].sqlite_type;
            marks += k ? ", ?" : "?";
        }
        sql += ")";
        if (!Exec("BEGIN") || !Exec(sql)) return false;
        const std::string insert = "INSERT INTO " + Quote(table) + " VALUES (" + marks + ")";
        if (sqlite3_prepare_v2(db_, insert.c_str(), -1, &insert_, nullptr) != SQLITE_OK) return Fail();
        return true;
    }

    void Format(const Plan &plan, Batch *b) override {
        // The values, ready to bind, kept with the batch.
        auto *values = new std::vector<SqlValue>(b->count * plan.columns.size());
        std::string scratch;
        for (size_t i = 0; i < b->count; ++i)
            for (size_t k = 0; k < plan.columns.size(); ++k)
                (*values)[i * plan.columns.size() + k] = ValueOf(plan, *b, i, plan.columns[k], types[k], &scratch);
        b->extra = values;
    }

    bool Write(const Plan &plan, Batch *b) override {
        std::unique_ptr<std::vector<SqlValue>> values((std::vector<SqlValue> *)b->extra);
        b->extra = nullptr;
        if (failed_) return false;
        const size_t n = plan.columns.size();
        for (size_t i = 0; i < b->count; ++i) {
            for (size_t k = 0; k < n; ++k) {
                const SqlValue &v = (*values)[i * n + k];
                const int at = (int)k + 1;
                switch (v.type) {
                case SqlValue::kNull: sqlite3_bind_null(insert_, at); break;
                case SqlValue::kInteger: sqlite3_bind_int64(insert_, at, v.integer); break;
                case SqlValue::kReal: sqlite3_bind_double(insert_, at, v.real); break;
                case SqlValue::kText:
                    sqlite3_bind_text(insert_, at, v.text.data(), (int)v.text.size(), SQLITE_STATIC);
                    break;
                case SqlValue::kBlob:
                    sqlite3_bind_blob(insert_, at, v.text.data(), (int)v.text.size(), SQLITE_STATIC);
                    break;
                }
            }
            if (sqlite3_step(insert_) != SQLITE_DONE) return Fail();
            sqlite3_reset(insert_);
        }
        return true;
    }

    bool End(const Plan &, size_t) override {
        for (const TagIndex &x : indexes) {
            std::string sql = "CREATE INDEX " + Quote(table + "_" + x.name) + " ON " + Quote(table) + " (";
            for (size_t k = 0; k < x.terms.size(); ++k)
                sql += (k ? ", " : "") + Quote(x.terms[k].column) + (x.terms[k].upper ? " COLLATE NOCASE" : "") +
                       (x.descending ? " DESC" : "");
            if (!Exec(sql + ")")) return Abort(Plan()), false;
        }
        return Exec("COMMIT");
    }

    bool Abort(const Plan &) override {
        aborted = true;
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        return true;
    }

    const char *Failure() const override { return failure_.empty() ? nullptr : failure_.c_str(); }

private:
    bool Exec(const std::string &sql) {
        char *error = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) == SQLITE_OK) return true;
        failure_ = "SQLite: " + std::string(error ? error : "failed") + " (" + table + ")";
        sqlite3_free(error);
        failed_ = true;
        return false;
    }
    bool Fail() {
        failure_ = "SQLite: " + std::string(sqlite3_errmsg(db_)) + " (" + table + ")";
        failed_ = true;
        return false;
    }

    sqlite3 *db_;
    sqlite3_stmt *insert_ = nullptr;
    bool failed_ = false;
    std::string failure_;
};

/* ---- one table ------------------------------------------------------------------------ */

/* Converts one table into the output; 0, 1 (refused, said) or 2. */
int ConvertTable(Driver &d, const Options &base, const std::string &path, const std::string &sql_table,
                 SqlOutput *out, CatalogRow *row) {
    Options o = base;
    o.table = path;
    o.tables = {path};
    o.stored_oem = StoredAsOem(path);
    std::string why = OpenFailure(path);
    if (!why.empty()) return Say("%s: %s: skipped", path.c_str(), why.c_str()), 1;
    Session s(d, o);
    if (s.Open() != 0) return Say("%s: skipped", path.c_str()), 1;
    CodePageNote(o);
    std::vector<int> chosen;
    for (int i = 0; i < s.info->field_count; ++i) chosen.push_back(i);
    Plan plan = MakePlan(o, s, chosen, false, false, true);
    // Column names in lower case, as SQL writes them unquoted (the plan's
    // names differ without regard to case, and so stay apart).
    for (Column &c : plan.columns) c.name = Lower(c.name);
    for (const Column &c : plan.columns) out->types.push_back(TypeOf(c, o.exact || o.format == "postgres"));
    out->table = sql_table;
    row->table = sql_table;
    row->source = FileNameOf(path);
    if (s.memo.needed)
        row->memo = s.memo.usable ? ActualName(FolderOf(path), FileNameOf(s.memo.attached))
                                  : "missing: " + FileNameOf(s.memo.looked_for);
    const NamedPage page = TablePage(path);
    row->code_page = page.page ? std::to_string(page.page) + (page.ansi ? " (ANSI)" : " (OEM)") : "none named";
    // The tags of the indexes attached.
    if (o.find_index && s.FetchIndexes() == 0 && s.indexes) {
        std::vector<std::string> files;
        for (int i = 0; i < s.indexes->count; ++i) {
            const HostIndexEntryRecord &e = s.indexes->entries[i];
            const std::string file = e.file_name ? ToUtf8(e.file_name, false) : std::string();
            const std::string actual = ActualName(FolderOf(path), file);
            if (!file.empty() && std::find(files.begin(), files.end(), actual) == files.end())
                files.push_back(actual);
            std::string expression = e.expression ? ToUtf8(e.expression, false) : std::string();
            const std::string suffix = " (" + file + ")";
            if (!file.empty() && expression.size() > suffix.size() &&
                expression.compare(expression.size() - suffix.size(), suffix.size(), suffix) == 0)
                expression.resize(expression.size() - suffix.size());
            TagIndex x;
            x.name = Lower(e.tag_name ? ToUtf8(e.tag_name, false) : StemOf(file));
            x.descending = !e.ascending;
            std::string reason;
            if (IndexTerms(expression, plan, &x.terms, &reason)) {
                out->indexes.push_back(x);
            } else {
                row->not_carried += (row->not_carried.empty() ? "" : "; ") + x.name + ": " + reason;
            }
        }
        for (const std::string &f : files) row->indexes += (row->indexes.empty() ? "" : ", ") + f;
    }
    uint16_t range_used = 0;
    if (d.Call("InitDataFileForReadingVer17", (void *)s.context, s.info, nullptr, nullptr, (uint16_t)0, &range_used,
               d.msg) != 0)
        return Fail(d, path.c_str()), Say("%s: skipped", path.c_str()), 1;
    ReadRequest request;
    size_t rows = 0;
    const int status = RunRead(d, o, s, plan, request, out, &rows);
    d.Call("TermDataFileForReading", (void *)s.context, d.msg);
    row->rows = (long long)rows;
    if (status != 0 || out->aborted) {
        Say("%s: not converted (no part of it is kept)", path.c_str());
        return status ? status : 1;
    }
    return 0;
}

const char kCatalogColumns[] =
    "table_name, source_file, memo_file, index_files, code_page, row_count, tags_not_carried";

}  // namespace

int Convert(Driver &d, const Options &o, Sink *sink) {
    const std::vector<std::string> tables = TablesOf(o.tables);
    if (tables.empty()) return Say("no tables to convert in %s", o.tables[0].c_str()), 2;
    std::vector<std::string> names;
    for (const std::string &t : tables) names.push_back(Lower(StemOf(t)));
    names.push_back("xbase_catalog");
    names = UniqueNames(names);
    names.pop_back();
    std::vector<CatalogRow> catalog;
    int status = 0;

    if (o.format == "postgres") {
        for (size_t i = 0; i < tables.size(); ++i) {
            PostgresOutput out(sink, o.force);
            CatalogRow row;
            const int s = ConvertTable(d, o, tables[i], names[i], &out, &row);
            if (s) status = std::max(status, s);
            else
                catalog.push_back(row);
        }
        std::string sql = "BEGIN;\n";
        if (o.force) sql += "DROP TABLE IF EXISTS xbase_catalog;\n";
        sql +=
            "CREATE TABLE xbase_catalog (table_name text, source_file text, memo_file text, index_files text, "
            "code_page text, row_count bigint, tags_not_carried text);\n";
        for (const CatalogRow &r : catalog)
            sql += "INSERT INTO xbase_catalog (" + std::string(kCatalogColumns) + ") VALUES (" +
                   SqlString(r.table) + ", " + SqlString(r.source) + ", " +
                   (r.memo.empty() ? "NULL" : SqlString(r.memo)) + ", " +
                   (r.indexes.empty() ? "NULL" : SqlString(r.indexes)) + ", " + SqlString(r.code_page) + ", " +
                   std::to_string(r.rows) + ", " + (r.not_carried.empty() ? "NULL" : SqlString(r.not_carried)) +
                   ");\n";
        sql += "COMMIT;\n";
        sink->Write(sql);
        return status;
    }

    // SQLite: into a file of its own beside the output, renamed at the end,
    // so that an existing database is replaced only by a whole new one.
    if (FileSize(o.sqlite) >= 0 && !o.force) return Say("%s exists: --force replaces it", o.sqlite.c_str()), 2;
    const std::string partial = o.sqlite + ".partial";
    remove(partial.c_str());
    sqlite3 *db = nullptr;
    if (sqlite3_open(partial.c_str(), &db) != SQLITE_OK) {
        Say("%s: cannot be written (%s)", o.sqlite.c_str(), db ? sqlite3_errmsg(db) : "SQLite");
        sqlite3_close(db);
        return 2;
    }
    sqlite3_exec(db, "PRAGMA journal_mode=MEMORY; PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
    for (size_t i = 0; i < tables.size(); ++i) {
        SqliteOutput out(db);
        CatalogRow row;
        const int s = ConvertTable(d, o, tables[i], names[i], &out, &row);
        if (s) status = std::max(status, s);
        else
            catalog.push_back(row);
    }
    std::string sql =
        "BEGIN; CREATE TABLE xbase_catalog (table_name TEXT, source_file TEXT, memo_file TEXT, "
        "index_files TEXT, code_page TEXT, row_count INTEGER, tags_not_carried TEXT);";
    for (const CatalogRow &r : catalog)
        sql += "INSERT INTO xbase_catalog VALUES (" + SqlString(r.table) + ", " + SqlString(r.source) + ", " +
               (r.memo.empty() ? "NULL" : SqlString(r.memo)) + ", " +
               (r.indexes.empty() ? "NULL" : SqlString(r.indexes)) + ", " + SqlString(r.code_page) + ", " +
               std::to_string(r.rows) + ", " + (r.not_carried.empty() ? "NULL" : SqlString(r.not_carried)) + ");";
    sql += "COMMIT;";
    char *error = nullptr;
    const bool ok = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) == SQLITE_OK;
    if (!ok) Say("SQLite: %s", error ? error : "the catalog cannot be written");
    sqlite3_free(error);
    if (sqlite3_close(db) != SQLITE_OK || !ok) {
        remove(partial.c_str());
        return 2;
    }
    remove(o.sqlite.c_str());
    if (rename(partial.c_str(), o.sqlite.c_str()) != 0) {
        Say("%s: cannot be written", o.sqlite.c_str());
        return 2;
    }
    return status;
}

}  // namespace xbdump
