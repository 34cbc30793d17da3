/* The read and its text outputs: records from the driver into batches on
 * the thread that calls it, formatted by worker threads, written in the
 * order they were read; csv, json and the table; the output file or the
 * console. */
#include "output.h"

#include <string.h>
#ifdef _WIN32
#include <io.h>
// The Windows runtime has these two under underscored names; ProgressStream uses the POSIX ones.
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "values.h"

namespace xbdump {

/* ---- messages and the sink ------------------------------------------------------- */

namespace {

#ifdef _WIN32
/* A console takes characters: UTF-8 text goes to it as UTF-16 through
 * WriteConsoleW, whatever the console's code page. False when h is no
 * console (a file or a pipe takes the UTF-8 bytes). */
bool WriteConsoleText(HANDLE h, const char *p, size_t n) {
    DWORD mode = 0;
    if (!GetConsoleMode(h, &mode)) return false;
    // UTF-16 needs no more units than UTF-8 has bytes, so n is room enough. The extra one keeps
    // the vector from being empty.
    std::vector<WCHAR> wide(n + 1);
    int w = n ? MultiByteToWideChar(CP_UTF8, 0, p, (int)n, wide.data(), (int)wide.size()) : 0;
    DWORD written = 0;
    if (w > 0) WriteConsoleW(h, wide.data(), (DWORD)w, &written, nullptr);
    // True says that h is a console, not that the write worked, so the caller does not send the
    // text a second time as bytes.
    return true;
}
#endif

}  // namespace

void Say(const char *format, ...) {
    // vsnprintf cuts a longer message to fit. The prefix and the line end are added afterwards, so
    // even a cut message ends its line.
    char buf[2048];
    va_list args;
    va_start(args, format);
    vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    std::string line = std::string("xbdump: ") + buf + "\n";
#ifdef _WIN32
    if (WriteConsoleText(GetStdHandle(STD_ERROR_HANDLE), line.data(), line.size())) return;
#endif
    fputs(line.c_str(), stderr);
    fflush(stderr);  // before the records that follow it
}

// An empty path selects the standard output, and console_ then tells Write whether it is a real
// console. A file is opened in binary mode so that Windows does not turn line ends into CR LF.
bool Sink::Open(const std::string &path) {
    if (path.empty()) {
        file_ = stdout;
#ifdef _WIN32
        DWORD mode = 0;
        console_ = GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
#endif
        return true;
    }
    file_ = fopen(path.c_str(), "wb");
    return file_ != nullptr;
}

// After the first failed write ok_ stays false and later text is dropped, so callers can write
// several pieces and test ok() once at the end.
void Sink::Write(const char *p, size_t n) {
    if (!ok_ || n == 0) return;
#ifdef _WIN32
    if (console_) {
        // WriteConsoleW goes around the stdio buffer, so what is still waiting there has to go out
        // first to keep the order.
        fflush(file_);
        WriteConsoleText(GetStdHandle(STD_OUTPUT_HANDLE), p, n);
        return;
    }
#endif
    if (fwrite(p, 1, n, file_) != n) ok_ = false;
}

// fwrite may have only buffered the text, so an error such as a full disk can first show in the
// flush or the close. The standard output is flushed but left open. Setting file_ back to stdout
// keeps a second Close from closing the same file twice.
bool Sink::Close() {
    if (fflush(file_) != 0) ok_ = false;
    if (file_ != stdout && fclose(file_) != 0) ok_ = false;
    file_ = stdout;
    return ok_;
}

/* ---- the text formats ------------------------------------------------------------ */

namespace {

// Rows of cells already turned into kind and text. Format takes a batch's cells from here when its
// extra is set, in the order of the plan's columns.
typedef std::vector<std::vector<std::pair<CellKind, std::string>>> PreparedRows;

const size_t kTableFirstPart = 1000;  // rows that size the table's columns
const size_t kTableMaxWidth = 40;     // characters of a cell at most

// Counts the bytes that begin a character and passes over continuation bytes (10xxxxxx): the two
// bytes C3 A9 count as one.
size_t Utf8Length(const std::string &s) {
    size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

/* A cell as the table shows it: line ends, tabs and the byte that keeps a
 * row's cells apart (0x1F) as blanks, cut to width characters with an
 * ellipsis. */
std::string TableCell(std::string cell, size_t width) {
    // Write later splits a batch at '\n' and 0x1F, so either one inside a cell would break the row
    // apart.
    for (char &ch : cell)
        if (ch == '\n' || ch == '\r' || ch == '\t' || ch == '\x1F') ch = ' ';
    if (Utf8Length(cell) <= width) return cell;
    size_t keep = 0, chars = 0;
    // Keeps width - 1 whole characters and leaves the last place to the ellipsis: "abcdefg" at
    // width 5 becomes "abcd" and the ellipsis. The inner loop takes a character's continuation
    // bytes along, so none is cut in half.
    while (keep < cell.size() && chars + 1 < width) {
        ++keep;
        while (keep < cell.size() && ((unsigned char)cell[keep] & 0xC0) == 0x80) ++keep;
        ++chars;
    }
    return cell.substr(0, keep) + "\xE2\x80\xA6";
}

// Begin runs before the worker threads start. Format runs on several of them at once, so it reads
// the members and changes nothing but its batch. Write is called by one thread at a time, in the
// order of reading, and may therefore keep the row count and the table's first rows without a
// lock. End or Abort follows once the workers have stopped.
class TextOutput : public RowOutput {
public:
    TextOutput(const Options &o, Sink *sink) : o_(o), sink_(sink) {
        if (o.format == "csv") kind_ = kCsv;
        else if (o.format == "json")
            kind_ = kJson;
        else
            kind_ = kTable;
    }

    bool Begin(const Plan &plan) override {
        // CSV gets its header line here. The table's header has to wait for SizeColumns, when the
        // widths are known.
        if (kind_ == kCsv) {
            std::string line;
            for (size_t i = 0; i < plan.columns.size(); ++i) {
                if (i) line += ',';
                AppendCsvField(&line, plan.columns[i].name.data(), plan.columns[i].name.size());
            }
            line += '\n';
            sink_->Write(line);
        } else if (kind_ == kJson) {
            // Each key is quoted and escaped once, with its colon, so that Format can append it as
            // it is for every record.
            keys_.clear();
            for (const Column &c : plan.columns) {
                std::string k;
                AppendJsonString(&k, c.name.data(), c.name.size());
                k += ':';
                keys_.push_back(k);
            }
            if (o_.json_array) sink_->Write("[", 1);
        }
        return sink_->ok();
    }

    void Format(const Plan &plan, Batch *b) override {
        std::string &out = b->out;
        out.clear();
        out.reserve(b->count * 128);
        std::string text;
        // A batch with prepared rows must be printed from them, whatever the format. Without them,
        // csv and json take the short path, and the table asks CellOf for each cell.
        const PreparedRows *prepared = (const PreparedRows *)b->extra;
        if (!prepared && kind_ != kTable) {
            // The common case, kept short: each cell appended in place.
            const CellForm form = kind_ == kCsv ? CellForm::kCsv : CellForm::kJson;
            for (size_t i = 0; i < b->count; ++i) {
                for (size_t k = 0; k < plan.columns.size(); ++k) {
                    if (kind_ == kCsv) {
                        if (k) out += ',';
                    } else {
                        out += k ? ',' : '{';
                        out += keys_[k];
                    }
                    AppendCell(plan, *b, i, plan.columns[k], form, &out, &text);
                }
                // The opening brace comes with the first column, so a plan without columns writes
                // both braces here.
                if (kind_ == kJson) out += plan.columns.empty() ? "{}" : "}";
                out += '\n';
            }
            return;
        }
        for (size_t i = 0; i < b->count; ++i) {
            for (size_t k = 0; k < plan.columns.size(); ++k) {
                CellKind kind;
                if (prepared) {
                    kind = (*prepared)[i][k].first;
                    text = (*prepared)[i][k].second;
                } else {
                    kind = CellOf(plan, *b, i, plan.columns[k], &text);
                }
                switch (kind_) {
                case kCsv:
                    if (k) out += ',';
                    // A null leaves nothing between the commas.
                    if (kind != CellKind::kNull) AppendCsvField(&out, text.data(), text.size());
                    break;
                case kJson:
                    out += k ? ',' : '{';
                    out += keys_[k];
                    // The remaining kinds are appended unquoted, so their text must already be a
                    // JSON value.
                    if (kind == CellKind::kNull) out += "null";
                    else if (kind == CellKind::kText)
                        AppendJsonString(&out, text.data(), text.size());
                    else if (kind == CellKind::kNumber)
                        AppendJsonNumber(&out, text.data(), text.size());
                    else
                        out += text;
                    break;
                case kTable:
                    // 0x1F separates the cells until Write splits the row again. TableCell has
                    // removed it from the values, so the split is exact.
                    if (k) out += '\x1F';
                    if (kind != CellKind::kNull) out += TableCell(text, kTableMaxWidth);
                    break;
                }
            }
            if (kind_ == kJson) out += plan.columns.empty() ? "{}" : "}";
            out += '\n';
        }
    }

    bool Write(const Plan &plan, Batch *b) override {
        if (kind_ == kCsv) {
            sink_->Write(b->out);
        } else if (kind_ == kJson) {
            if (!o_.json_array) {
                sink_->Write(b->out);
            } else {
                // Each object on a line of its own, indented, commas between.
                std::string text;
                size_t at = 0;
                // Each record in out ends in '\n', and JSON strings escape their own line ends, so
                // each '\n' found closes one object.
                while (at < b->out.size()) {
                    size_t end = b->out.find('\n', at);
                    // The first object follows the "[" from Begin without a comma; each later one
                    // puts the comma before itself. rows_ is counted inside this loop for that
                    // reason, and the return below skips the count at the end of Write.
                    text += rows_ ? ",\n  " : "\n  ";
                    text.append(b->out, at, end - at);
                    at = end + 1;
                    ++rows_;
                }
                sink_->Write(text);
                return sink_->ok();
            }
        } else {
            size_t at = 0;
            while (at < b->out.size()) {
                size_t end = b->out.find('\n', at);
                std::vector<std::string> row;
                size_t cell = at;
                for (;;) {
                    size_t sep = b->out.find('\x1F', cell);
                    // A separator beyond the line's end belongs to a later row, so the cell ends
                    // with the line.
                    if (sep == std::string::npos || sep > end) sep = end;
                    row.push_back(b->out.substr(cell, sep - cell));
                    if (sep == end) break;
                    cell = sep + 1;
                }
                // The split gives one empty cell even for an empty line; a plan without columns
                // has none.
                if (plan.columns.empty()) row.clear();
                TableRow(plan, std::move(row));
                at = end + 1;
            }
        }
        rows_ += b->count;
        return sink_->ok();
    }

    // Ends the output as usual with the count written so far, so a read that broke off still
    // leaves a closed JSON array or a table with its footer.
    bool Abort(const Plan &plan) override { return End(plan, rows_); }

    bool End(const Plan &plan, size_t rows) override {
        // Without records the "[" is still alone on its line, and this makes it "[]".
        if (kind_ == kJson && o_.json_array) sink_->Write(rows ? "\n]\n" : "]\n");
        if (kind_ == kTable) {
            // With fewer than kTableFirstPart rows nothing has been printed yet. This prints the
            // header and the rows held back, or the header and rule alone for an empty result.
            if (!sized_) SizeColumns(plan);
            char footer[64];
            snprintf(footer, sizeof footer, "(%zu record%s)\n", rows, rows == 1 ? "" : "s");
            sink_->Write(footer);
        }
        return sink_->ok();
    }

private:
    enum Kind { kCsv, kJson, kTable } kind_;

    /* The table's columns are as wide as their name and the widest value of
     * the first rows (at most 40 characters); later values wider than
     * their column are cut to it. */
    void TableRow(const Plan &plan, std::vector<std::string> row) {
        // Rows are held back until there are enough to size the columns; the last of them triggers
        // the printing of all.
        if (!sized_) {
            first_.push_back(std::move(row));
            if (first_.size() >= kTableFirstPart) SizeColumns(plan);
            return;
        }
        PrintRow(plan, row, false);
    }

    // Runs once, from the row that fills the first part or from End. It fixes the widths for the
    // rest of the output, then prints the header, the rule and the rows held back.
    void SizeColumns(const Plan &plan) {
        sized_ = true;
        width_.assign(plan.columns.size(), 0);
        std::vector<std::string> names;
        for (size_t i = 0; i < plan.columns.size(); ++i) {
            names.push_back(TableCell(plan.columns[i].name, kTableMaxWidth));
            width_[i] = Utf8Length(names[i]);
        }
        for (const auto &r : first_)
            for (size_t i = 0; i < r.size() && i < width_.size(); ++i)
                width_[i] = std::max(width_[i], Utf8Length(r[i]));
        PrintRow(plan, names, true);
        std::string rule;
        // "-+-" is as wide as " | ", so the crossings stand under the bars: widths 2 and 3 give
        // "---+----".
        for (size_t i = 0; i < width_.size(); ++i) rule += (i ? "-+-" : "") + std::string(width_[i], '-');
        rule += '\n';
        sink_->Write(rule);
        for (const auto &r : first_) PrintRow(plan, r, false);
        first_.clear();
        first_.shrink_to_fit();
    }

    void PrintRow(const Plan &plan, const std::vector<std::string> &r, bool header) {
        std::string out;
        for (size_t i = 0; i < r.size() && i < width_.size(); ++i) {
            std::string cell = Utf8Length(r[i]) > width_[i] ? TableCell(r[i], width_[i]) : r[i];
            // min keeps the subtraction from going below zero: in a column of width 0 a later
            // value is cut to the ellipsis alone, which is still one character wide.
            std::string pad(width_[i] - std::min(width_[i], Utf8Length(cell)), ' ');
            out += (i ? " | " : "") + (plan.columns[i].right && !header ? pad + cell : cell + pad);
        }
        while (!out.empty() && out.back() == ' ') out.pop_back();
        out += '\n';
        sink_->Write(out);
    }

    // Options and sink are borrowed, so both must outlive this object.
    const Options &o_;
    Sink *sink_;
    std::vector<std::string> keys_;
    size_t rows_ = 0;
    bool sized_ = false;
    std::vector<size_t> width_;
    std::vector<std::vector<std::string>> first_;
};

}  // namespace

// The caller owns the object returned.
RowOutput *NewTextOutput(const Options &o, Sink *sink) { return new TextOutput(o, sink); }

/* ---- the plan --------------------------------------------------------------------- */

Plan MakePlan(const Options &o, const Session &s, const std::vector<int> &chosen, bool text_oem, bool memo_oem,
              bool stored) {
    Plan plan;
    plan.text_oem = text_oem;
    plan.memo_oem = memo_oem;
    plan.memo_format = o.memo_format;
    HostFileRecord *info = s.info;
    std::vector<int> read;
    for (int i : chosen) {
        const uint16_t t = info->fields[i].host_type;
        // Without a usable memo file the field is not read, yet it keeps its column below, with
        // memo_usable false.
        if ((t == kHostTextMemo || t == kHostBinaryMemo) && !s.memo.usable) continue;  // printed empty
        read.push_back(i);
    }
    // chosen may repeat a field or list fields in any order. Each is read once, in the order of
    // the table, while the columns further down follow chosen.
    std::sort(read.begin(), read.end());
    read.erase(std::unique(read.begin(), read.end()), read.end());
    plan.read_fields = read;
    size_t buffer_size = 0;
    // Marks are cleared on all fields first, so that none from an earlier plan remains.
    for (int i = 0; i < info->field_count; ++i) info->fields[i].read_mark = 0;
    std::vector<int> memo_of(info->field_count, -1);
    for (int i : read) {
        HostFieldRecord &f = info->fields[i];
        f.read_mark = 1;
        f.host_offset = (uint16_t)buffer_size;
        f.link_mark = 0;
        // Each value gets eight bytes beyond its length. Lengths 4, 8 and 20 give the offsets 0,
        // 12 and 28 and a size of 56.
        buffer_size += f.host_length + (size_t)8;
        if (f.host_type == kHostTextMemo || f.host_type == kHostBinaryMemo) memo_of[i] = (int)plan.memo_count++;
    }
    info->read_count = (uint16_t)read.size();
    info->link_count = 0;
    info->host14 = info->host18 = 0;
    // Adds 16 bytes of room and rounds up to a multiple of 8, so each record in a batch starts at
    // such an offset: a size of 56 gives (56 + 23) & ~7 = 72.
    plan.stride = (buffer_size + 16 + 7) & ~(size_t)7;
    // One slot more than there are fields read. A memo column that is not read points at this last
    // one.
    plan.null_slots = read.size() + 1;

    std::vector<std::string> names;
    // These two come before the fields, so UniqueNames leaves their names alone and a field of the
    // same name gets the suffix.
    if (o.recno) {
        Column c;
        c.kind = Column::kRecno;
        c.raw_name = "_recno";
        c.right = true;
        plan.columns.push_back(c);
    }
    if (o.deleted) {
        Column c;
        c.kind = Column::kDeleted;
        c.raw_name = "_deleted";
        plan.columns.push_back(c);
    }
    for (int i : chosen) {
        const HostFieldRecord &f = info->fields[i];
        Column c;
        c.field = i;
        c.host_type = f.host_type;
        c.host_length = f.host_length;
        c.host_offset = f.host_offset;
        c.value_size = f.value_size;
        c.xbase_type = (uint8_t)f.xbase_type;
        c.decimals = (uint8_t)f.decimals;
        // For a field that is not read, find returns the end, and the index is then the spare slot
        // at read.size().
        c.null_slot = (size_t)(std::find(read.begin(), read.end(), i) - read.begin());
        c.memo = memo_of[i];
        c.memo_usable = !(f.host_type == kHostTextMemo || f.host_type == kHostBinaryMemo) || s.memo.usable;
        // Numbers of more digits than a double holds, currency taken
        // exactly, and varbinary are taken as stored too.
        const bool exact = o.exact || o.format == "postgres";
        const bool wide = (f.xbase_type == 'N' || f.xbase_type == 'F') && f.host_type == kHostDouble &&
                          f.value_size > 15;
        if (stored && (wide || (f.xbase_type == 'Y' && exact) || f.xbase_type == 'Q')) {
            // A field chosen twice shares one entry, so its stored bytes are fetched once per
            // record.
            auto at = std::find(plan.stored_fields.begin(), plan.stored_fields.end(), i);
            c.stored = (int)(at - plan.stored_fields.begin());
            if (at == plan.stored_fields.end()) plan.stored_fields.push_back(i);
        }
        c.raw_name = ToUtf8(f.name, false);
        c.right = f.host_type == kHostInteger || f.host_type == kHostDouble;
        plan.columns.push_back(c);
    }
    plan.stored_count = plan.stored_fields.size();
    // Names are made unique over all columns together, once the list is complete. raw_name keeps
    // the name without a suffix.
    for (const Column &c : plan.columns) names.push_back(c.raw_name);
    names = UniqueNames(names);
    for (size_t k = 0; k < names.size(); ++k) plan.columns[k].name = names[k];
    return plan;
}

/* ---- the read --------------------------------------------------------------------- */

namespace {

// The exports are called through casts of these types, so the compiler cannot check them:
// arguments and calling convention must match the driver's own definitions exactly.
typedef Result(WINAPI *ReadNextFn)(void *, uint8_t *, uint16_t *, uint8_t *, uint16_t *, uint16_t *, uint32_t *,
                                   char *);
typedef Result(WINAPI *LookupFn)(void *, const void *, void *, uint16_t, uint16_t, uint8_t *, uint16_t *, uint8_t *,
                                 uint16_t *, uint16_t *, char *);
typedef Result(WINAPI *FetchMemoFn)(void *, const void *, uintptr_t *, char *);
typedef Result(WINAPI *FreeMemoFn)(void *, uintptr_t *, char *);
typedef Result(WINAPI *ReadRecordFn)(void *, int32_t, uint8_t *, uint16_t *, uint8_t *, uint16_t *, uint16_t *,
                                     uint16_t *, char *);
typedef Result(WINAPI *RecordNumberFn)(void *, int32_t *, char *);
typedef Result(WINAPI *StoredFieldFn)(void *, uint16_t, uint8_t *, uint16_t, uint16_t *, char *);

const size_t kBatchRecords = 2048;
const size_t kBatchArena = 4u << 20;  // memo bytes a batch holds before it goes

/* Batches between the reading thread and the workers; written in order. */
class Pipeline {
public:
    Pipeline(const Plan &plan, RowOutput *out, size_t workers) : plan_(plan), out_(out) {
        // The number of batches is fixed and bounds the memory: four workers give ten. When all
        // are in use, the reading thread waits in Get.
        for (size_t i = 0; i < workers * 2 + 2; ++i) {
            Batch *b = new Batch;
            b->records.resize(kBatchRecords * plan.stride);
            b->nulls.resize(kBatchRecords * plan.null_slots);
            b->recnos.resize(kBatchRecords);
            b->deleted.resize(kBatchRecords);
            // At least one entry per record, so the array is not empty even when the plan has no
            // memos.
            b->memos.resize(kBatchRecords * std::max<size_t>(plan.memo_count, 1));
            b->stored.resize(kBatchRecords * std::max<size_t>(plan.stored_count, 1));
            free_.push_back(b);
            all_.push_back(b);
        }
        // The threads start last, when the batches and all members they use exist.
        for (size_t i = 0; i < workers; ++i) threads_.emplace_back([this] { Work(); });
    }
    // The workers must have stopped before the batches go. Finish may already have been called;
    // the thread list is empty then and it joins nothing.
    ~Pipeline() {
        Finish();
        for (Batch *b : all_) delete b;
    }

    Batch *Get() {
        std::unique_lock<std::mutex> lock(m_);
        cv_.wait(lock, [&] { return !free_.empty(); });
        Batch *b = free_.front();
        free_.pop_front();
        // Only the count and the arena are reset. Records and null flags keep their old contents
        // until RunRead fills or clears them.
        b->count = 0;
        b->arena.clear();
        return b;
    }
    void Submit(Batch *b) {
        std::lock_guard<std::mutex> lock(m_);
        // The number is given under the lock, and the order of the Submit calls becomes the order
        // of writing.
        b->seq = next_seq_++;
        todo_.push_back(b);
        // The reading thread and the workers wait on the same condition variable, each for
        // something else, so all are woken and test for themselves.
        cv_.notify_all();
    }
    // For a batch that was not submitted. It gets no number: a number that is never written would
    // hold up all batches after it.
    void Return(Batch *b) {
        std::lock_guard<std::mutex> lock(m_);
        free_.push_back(b);
        cv_.notify_all();
    }
    bool failed() const { return failed_.load(std::memory_order_relaxed); }
    void Finish() {
        {
            std::lock_guard<std::mutex> lock(m_);
            closing_ = true;
            cv_.notify_all();
        }
        for (std::thread &t : threads_) t.join();
        threads_.clear();
    }

private:
    void Work() {
        for (;;) {
            Batch *b = nullptr;
            {
                std::unique_lock<std::mutex> lock(m_);
                cv_.wait(lock, [&] { return !todo_.empty() || closing_; });
                if (todo_.empty()) return;
                b = todo_.front();
                todo_.pop_front();
            }
            // Runs without the lock, so several batches are formatted at the same time.
            out_->Format(plan_, b);
            // The batches formatted wait in order; whoever finds the next
            // one to write writes it and those after it, one writer at a
            // time, while the others go on formatting.
            std::unique_lock<std::mutex> lock(m_);
            done_[b->seq] = b;
            // The thread that is writing looks in done_ again under the lock before it clears
            // writing_, so a batch left here is not forgotten.
            if (writing_) continue;
            writing_ = true;
            // If batch 1 is ready before batch 0, it waits in done_; the worker that brings batch
            // 0 then writes both.
            for (auto next = done_.find(next_write_); next != done_.end(); next = done_.find(next_write_)) {
                Batch *w = next->second;
                done_.erase(next);
                // The lock is released during the slow write so that others can go on. writing_
                // stays true meanwhile and keeps them from writing too.
                lock.unlock();
                // Written even after a failed write: the output frees what
                // Format kept with the batch and writes nothing more.
                const bool ok = out_->Write(plan_, w);
                lock.lock();
                if (!ok) failed_ = true;
                ++next_write_;
                free_.push_back(w);
                cv_.notify_all();
            }
            writing_ = false;
        }
    }

    // Plan and output are borrowed and must outlive the pipeline.
    const Plan &plan_;
    RowOutput *out_;
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<Batch *> free_, todo_;
    std::map<size_t, Batch *> done_;  // formatted, waiting for their turn to be written
    bool writing_ = false;
    std::vector<Batch *> all_;
    std::vector<std::thread> threads_;
    size_t next_seq_ = 0, next_write_ = 0;
    bool closing_ = false;

    // Set by a worker and read by the reading thread without the lock, hence atomic.
    std::atomic<bool> failed_{false};
};

/* Where the progress display goes: a terminal, or nowhere. */
FILE *ProgressStream(const Options &o) {
    if (isatty(fileno(stderr))) return stderr;
    // The standard output may show progress only when the records go to a file, or the two would
    // mix.
    if (!o.output.empty() && isatty(fileno(stdout))) return stdout;
    return nullptr;
}

}  // namespace

// All calls into the driver are made on the calling thread; the workers see nothing but filled
// batches. The result is 0 for a complete read and 2 when the output fails. An error of the read
// itself is returned in preference to 2.
int RunRead(Driver &d, const Options &o, Session &s, Plan &plan, const ReadRequest &request, RowOutput *out,
            size_t *rows_out) {
    uint32_t total = 0;
    // The total serves the progress display alone; the loop ends when the driver has no more
    // records.
    d.Call("NRecurringRecordsToRead", (void *)s.context, &total, d.msg);
    FILE *progress = ProgressStream(o);
    ReadNextFn read_next = (ReadNextFn)(void *)d.Export("ReadNextRecurringRecordVer15");
    LookupFn lookup = (LookupFn)(void *)d.Export("LookupMatchingRecurringRecVer15");
    FetchMemoFn fetch = (FetchMemoFn)(void *)d.Export("FetchPersistentMemoField");
    FreeMemoFn release = (FreeMemoFn)(void *)d.Export("FreePersistentMemoField");
    ReadRecordFn read_record = (ReadRecordFn)(void *)d.Export("XbdumpReadRecord");
    RecordNumberFn record_number = (RecordNumberFn)(void *)d.Export("XbdumpRecordNumber");
    StoredFieldFn stored_field = (StoredFieldFn)(void *)d.Export("XbdumpStoredField");
    // The Xbdump exports are demanded only when the options or the plan need them, so a driver
    // without them still serves a plain read.
    if (!read_next || !lookup || !fetch || !release ||
        ((o.deleted || o.recno) && (!read_record || !record_number)) || (plan.stored_count && !stored_field))
        return Say("the driver lacks the exports xbdump reads through"), 1;
    if (!out->Begin(plan)) return Say("the output cannot be written"), 2;

    const unsigned cores = std::thread::hardware_concurrency();
    // One core is left to the reading thread, and four workers are the most: 3 cores give 2, 8
    // give 4. hardware_concurrency may answer 0, which gives 1.
    const size_t workers = std::max<size_t>(1, std::min<size_t>(cores > 1 ? cores - 1 : 1, 4));
    Pipeline pipe(plan, out, workers);
    void *context = (void *)s.context;
    // scratch takes the records read merely to find gaps when deleted ones are wanted. The link
    // buffers can be small because MakePlan asks for no link fields.
    std::vector<uint8_t> scratch(plan.stride), link(16);
    std::vector<uint16_t> scratch_nulls(plan.null_slots), link_nulls(1);
    std::vector<const Column *> memo_columns(plan.memo_count, nullptr);
    for (const Column &c : plan.columns)
        if (c.memo >= 0) memo_columns[(size_t)c.memo] = &c;

    long long delivered = 0;
    int status = 0;
    int32_t last = 0;  // the record number delivered last, in record order
    Batch *b = pipe.Get();

    std::vector<const Column *> stored_columns(plan.stored_count, nullptr);
    for (const Column &c : plan.columns)
        if (c.stored >= 0) stored_columns[(size_t)c.stored] = &c;
    uint8_t stored_bytes[256];
    // The memo values (and stored fields) of the record just delivered
    // into slot i.
    auto take_memos = [&](size_t i) {
        for (size_t k = 0; k < plan.stored_count; ++k) {
            const Column &c = *stored_columns[k];
            MemoValue &v = b->stored[i * plan.stored_count + k];
            v = MemoValue();
            // A null field keeps the fresh MemoValue, and the driver is not asked for it.
            if (c.null_slot < plan.null_slots && b->nulls[i * plan.null_slots + c.null_slot]) continue;
            uint16_t length = 0;
            if (stored_field(context, (uint16_t)plan.stored_fields[k], stored_bytes, sizeof stored_bytes, &length,
                             d.msg) != 0)
                continue;
            v.state = MemoValue::kText;
            // Values are noted as offsets, not addresses, because the arena may move when it
            // grows.
            v.offset = (uint32_t)b->arena.size();
            v.size = std::min<uint32_t>(length, sizeof stored_bytes);
            b->arena.append((const char *)stored_bytes, v.size);
        }
        uint8_t *rec = b->records.data() + i * plan.stride;
        const uint16_t *nulls = b->nulls.data() + i * plan.null_slots;
        for (size_t m = 0; m < plan.memo_count; ++m) {
            const Column &c = *memo_columns[m];
            MemoValue &v = b->memos[i * plan.memo_count + m];
            v = MemoValue();
            if (nulls[c.null_slot]) continue;
            const uint8_t *ref = rec + c.host_offset;
            HostMemoRef r;
            // The reference may lie at any address in the record, so it is copied out rather than
            // read in place.
            memcpy(&r, ref, sizeof r);
            uintptr_t value = 0;
            const Result got = fetch(context, ref, &value, d.msg);
            if (got != 0) {
                // A memo that fails does not stop the read: the record is delivered without it,
                // and status carries the error to the end, where it leads to Abort.
                status = got == 1 ? Fail(d, "memo") : 1;
                continue;
            }
            // The type in the record's reference decides how to read the value: a binary memo is a
            // global memory block with its own size, a text memo a string with a terminator.
            if (value && r.type == kHostBinaryMemo) {
                HGLOBAL block = (HGLOBAL)value;
                const size_t n = GlobalSize(block);
                const char *p = (const char *)GlobalLock(block);
                v.state = MemoValue::kBinary;
                v.offset = (uint32_t)b->arena.size();
                v.size = (uint32_t)n;
                b->arena.append(p, n);
                GlobalUnlock(block);
            } else if (value) {
                const char *p = (const char *)value;
                const size_t n = strlen(p);
                v.state = MemoValue::kText;
                v.offset = (uint32_t)b->arena.size();
                v.size = (uint32_t)n;
                b->arena.append(p, n);
            } else if (r.block > 0) {
                // A block number without a value is an empty memo. Without a block number the
                // state stays as constructed.
                v.state = MemoValue::kEmpty;
            }
            // The bytes are in the arena by now, so the driver's copy can go before the next memo
            // is fetched.
            release(nullptr, &value, d.msg);
        }
    };
    bool stopped = false;
    // A slot of the batch for the next record, cleared.
    auto next_slot = [&]() -> size_t {
        // The arena is tested before a record is taken, so the memos of one record stay together
        // even if they pass the limit.
        if (b->count == kBatchRecords || b->arena.size() > kBatchArena) {
            pipe.Submit(b);
            b = pipe.Get();
            // Asked only when batches change, so some records may still be read after a write has
            // failed.
            stopped = pipe.failed();  // a write failed: read no further
        }
        // The driver sets only the null flags of empty values: the flags are
        // cleared first. Every value that is not null it writes whole.
        const size_t i = b->count;
        memset(b->nulls.data() + i * plan.null_slots, 0, plan.null_slots * sizeof(uint16_t));
        return i;
    };
    auto delivered_one = [&]() {
        // The slot counts only now that it is complete. Until then next_slot hands out the same
        // one again.
        ++b->count;
        ++delivered;
        if (progress && delivered % 1000 == 0) fprintf(progress, "\r%lld of %u records", delivered, total);
    };

    // A negative limit means no limit.
    while ((o.limit < 0 || delivered < o.limit) && !stopped) {
        size_t i = next_slot();
        uint8_t *rec = b->records.data() + i * plan.stride;
        uint16_t *nulls = b->nulls.data() + i * plan.null_slots;
        if (o.deleted) {
            // In record order, deleted records fill the gaps the driver's
            // skipped count leaves; each is delivered by its number, read
            // again into the batch (the record read here is not kept).
            rec = scratch.data();
            nulls = scratch_nulls.data();
        }
        uint16_t got = 0;
        uint32_t skipped = 0;
        Result r;
        // The lookup gets 1 until a record has been delivered and 0 afterwards. It reports no
        // skipped count, so skipped stays 0 for it.
        if (request.lookup_value)
            r = lookup(context, request.lookup_value->data(), nullptr, request.key_type,
                       (uint16_t)(delivered == 0 ? 1 : 0), rec, nulls, link.data(), link_nulls.data(), &got, d.msg);
        else
            r = read_next(context, rec, nulls, link.data(), link_nulls.data(), &got, &skipped, d.msg);
        if (r != 0) {
            status = r == 7 ? (Say("the driver cannot serve this read (result 7)"), 1) : Fail(d, o.table.c_str());
            break;
        }
        if (o.deleted) {
            // With last 4, two skipped and one got, upto is 7: records 5 and 6 fill the gap and 7
            // is the one just read. At the end of the table got is 0, and the range covers the
            // deleted records behind the last live one.
            const int32_t upto = last + (int32_t)skipped + (got ? 1 : 0);
            for (int32_t n = last + 1; n <= upto && (o.limit < 0 || delivered < o.limit); ++n) {
                // The first record of the range uses the slot already taken above; each further
                // one needs its own, which may start a new batch.
                if (n > last + 1) i = next_slot();
                uint16_t here = 0, deleted = 0;
                r = read_record(context, n, b->records.data() + i * plan.stride,
                                b->nulls.data() + i * plan.null_slots, link.data(), link_nulls.data(), &here,
                                &deleted, d.msg);
                if (r != 0) {
                    status = Fail(d, o.table.c_str());
                    break;
                }
                if (!here) {
                    // A record that cannot be read: left out, as the driver does.
                    memset(b->records.data() + i * plan.stride, 0, plan.stride);
                    memset(b->nulls.data() + i * plan.null_slots, 0, plan.null_slots * sizeof(uint16_t));
                    continue;
                }
                b->recnos[i] = n;
                b->deleted[i] = (uint8_t)deleted;
                take_memos(i);
                delivered_one();
                i = b->count;
            }
            last = upto;
            // r is then the error of the inner read, which the break there left for this test.
            // Without got, the deleted records at the end have just been delivered and the read is
            // done.
            if (r != 0 || !got) break;
            continue;
        }
        if (!got) break;
        if (o.recno) {
            int32_t n = 0;
            // Asked right after the read, while the driver still stands on this record.
            record_number(context, &n, d.msg);
            b->recnos[i] = n;
        }
        b->deleted[i] = 0;
        take_memos(i);
        delivered_one();
    }
    // Finishes the progress line, which exists only once a thousand records have been counted.
    if (progress && delivered >= 1000) fprintf(progress, "\r%lld of %u records\n", delivered, total);
    // The last batch is usually not full. An empty one goes back without taking a number.
    if (b->count) pipe.Submit(b);
    else
        pipe.Return(b);
    // Must come before failed() is read and before End or Abort: the last writes may still fail,
    // and the closing text has to follow the last record.
    pipe.Finish();
    const bool failed = pipe.failed();
    if (rows_out) *rows_out = (size_t)delivered;
    auto say_failure = [&]() {
        if (const char *why = out->Failure()) Say("%s", why);
        else
            Say("%s: cannot be written", o.output.empty() ? "the standard output" : o.output.c_str());
    };
    if (status != 0 || failed) {
        out->Abort(plan);
        if (failed) say_failure();
        return status ? status : 2;
    }
    if (!out->End(plan, (size_t)delivered)) {
        say_failure();
        return status ? status : 2;
    }
    return status;
}

}  // namespace xbdump
