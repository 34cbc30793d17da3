/* The read and its outputs. The thread that calls the driver reads the
 * records into batches (the host's record buffer and null flags of each
 * record, its memo texts copied out); worker threads format a batch each;
 * the batches are written in the order they were read. A bounded number of
 * batches is in flight, so memory stays flat whatever the table's size. */
#ifndef XBDUMP_OUTPUT_H
#define XBDUMP_OUTPUT_H

#include <string>
#include <vector>

#include "session.h"
#include "xbdump.h"

namespace xbdump {

/* One printed column: a field, or one of the columns xbdump adds. */
struct Column {
    enum Kind : uint8_t { kField, kRecno, kDeleted } kind = kField;
    int field = -1;  // in table order
    uint16_t host_type = 0, host_length = 0, host_offset = 0, value_size = 0;
    uint8_t xbase_type = 0, decimals = 0;
    size_t null_slot = 0;  // in the null flags of the read list
    int memo = -1;         // its place among the record's memo values
    int stored = -1;       // its place among the record's stored fields (conversions)
    bool memo_usable = true;
    std::string name;      // unique, UTF-8
    std::string raw_name;  // the field's name as described (UTF-8)
    bool right = false;    // numbers align right in the table format
};

/* A memo value copied out of the driver's block. */
struct MemoValue {
    enum State : uint8_t { kNull, kText, kBinary, kEmpty } state = kNull;
    uint32_t offset = 0, size = 0;  // in the batch's arena
};

struct Batch {
    size_t seq = 0;
    size_t count = 0;
    std::vector<uint8_t> records;  // count × stride
    std::vector<uint16_t> nulls;   // count × null slots
    std::vector<int32_t> recnos;
    std::vector<uint8_t> deleted;
    std::vector<MemoValue> memos;   // count × memo columns
    std::vector<MemoValue> stored;  // count × stored fields: their bytes as stored
    std::string arena;              // memo bytes
    std::string out;                // the formatted text
    void *extra = nullptr;          // an output's own per-batch data
};

/* What the read prints: columns, texts' page, and the record layout. */
struct Plan {
    std::vector<Column> columns;
    std::vector<int> read_fields;  // table order
    size_t stride = 0;             // bytes of one record buffer
    size_t null_slots = 0;
    size_t memo_count = 0;
    std::vector<int> stored_fields;  // fields whose stored bytes are copied too (table order)
    size_t stored_count = 0;
    bool text_oem = false;  // texts arrive in OEM (kept as stored)
    bool memo_oem = false;
    std::string memo_format = "hex";
    const uint8_t *Record(const Batch &b, size_t i) const { return b.records.data() + i * stride; }
    const uint16_t *Nulls(const Batch &b, size_t i) const { return b.nulls.data() + i * null_slots; }
};

/* An output: formats batches on worker threads (Format, any order, any
 * thread) and writes them in order on one thread (Write). */
class RowOutput {
public:
    virtual ~RowOutput() {}
    virtual bool Begin(const Plan &) { return true; }
    virtual void Format(const Plan &plan, Batch *b) = 0;
    virtual bool Write(const Plan &plan, Batch *b) = 0;  // false: stop (a failed write)
    virtual bool End(const Plan &, size_t rows) { return (void)rows, true; }
    /* The read failed part-way: what was written so far is taken back where
     * the output can. */
    virtual bool Abort(const Plan &plan) { return End(plan, 0); }
    virtual const char *Failure() const { return nullptr; }
};

/* Where the text goes: the standard output, a file or a Windows console. */
class Sink {
public:
    bool Open(const std::string &path);  // empty: the standard output
    void Write(const char *p, size_t n);
    void Write(const std::string &s) { Write(s.data(), s.size()); }
    bool Close();
    bool ok() const { return ok_; }
    FILE *file() const { return file_; }

private:
    FILE *file_ = stdout;
    bool console_ = false;
    bool ok_ = true;
};

/* The writers of the text formats: csv, json, table, postgres (COPY). */
RowOutput *NewTextOutput(const Options &o, Sink *sink);

/* Lays out the host's record buffer for the chosen fields and the columns
 * xbdump adds; memo fields are left unread when the memo file cannot be
 * used. */
Plan MakePlan(const Options &o, const Session &s, const std::vector<int> &chosen, bool text_oem, bool memo_oem,
              bool stored = false);

struct ReadRequest {
    const std::vector<uint8_t> *lookup_value = nullptr;
    uint16_t key_type = 'C';
};

/* Reads record after record (by lookup or in order) into the output; 0 or
 * an exit status. rows: the records written. */
int RunRead(Driver &d, const Options &o, Session &s, Plan &plan, const ReadRequest &request, RowOutput *out,
            size_t *rows = nullptr);

}  // namespace xbdump

#endif
