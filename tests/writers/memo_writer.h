/* Test-side writers of memo files: dBASE III DBT (512-byte blocks, texts
 * ended by 0x1A 0x1A), dBASE IV DBT (length-prefixed blocks of a chosen
 * size) and FoxPro FPT (big-endian headers). Each Add returns the memo's
 * first block number; Build gives the whole file with its header. Tests
 * damage the bytes afterwards where they need a broken file. A small reader
 * gives the memo block numbers that a table's records hold, and the peer
 * runs Debian's independent Python xBase readers and writers. */
#ifndef XB_TEST_MEMO_WRITER_H
#define XB_TEST_MEMO_WRITER_H

#include <stdint.h>

#include <string>
#include <vector>

#include "support.h"

namespace xbtest {

Bytes BytesOf(const std::string &text);

class Dbt3Writer {
public:
    /* A terminated text: the bytes, then 0x1A 0x1A, padded to whole blocks. */
    uint32_t Add(const Bytes &text);
    /* Bytes as they are, without any marker, padded to whole blocks unless
     * pad is false (a file that ends inside the memo). */
    uint32_t AddRaw(const Bytes &bytes, bool pad = true);
    Bytes Build() const;

private:
    Bytes data_;  // the blocks after the header block
};

class Dbt4Writer {
public:
    explicit Dbt4Writer(int16_t block_size = 512) : block_size_(block_size) {}
    /* A block header with length = text + 8, then the text. */
    uint32_t Add(const Bytes &text);
    /* A block header whose length word says length_field, then data. */
    uint32_t AddRaw(int32_t length_field, const Bytes &data, bool pad = true);
    Bytes Build() const;

private:
    uint32_t FirstBlock() const;
    int16_t block_size_;
    Bytes data_;
};

class FptWriter {
public:
    enum { kPicture = 0, kText = 1 };
    explicit FptWriter(uint32_t block_size = 64) : block_size_(block_size) {}
    uint32_t Add(const Bytes &data, uint32_t type = kText);
    uint32_t AddRaw(uint32_t length_field, const Bytes &data, uint32_t type = kText, bool pad = true);
    /* The header's next free block; by default the block after the last memo. */
    void SetNextFree(uint32_t next_free) { next_free_ = next_free; }
    Bytes Build() const;

private:
    uint32_t FirstBlock() const;
    uint32_t block_size_;
    uint32_t next_free_ = 0;
    Bytes data_;
};

/* One memo field value of one record of a table. */
struct MemoFieldRef {
    uint32_t record;  // 1-based
    std::string field;
    int32_t block;  // 0 for an empty field
};

/* The memo block numbers ('M', 'B', 'G' fields) of every record of a
 * table, deleted records included: block numbers as text, or as 4-byte
 * little-endian integers in the 4-byte memo fields of Visual FoxPro tables.
 * Fails the test (and gives nothing) when the header is not readable. */
std::vector<MemoFieldRef> ReadMemoRefs(const std::string &dbf_path);

/* Runs a command of tests/data/memo_peer.py with the system's Python
 * (/usr/bin/python3, which carries Debian's python3-dbf and
 * python3-dbfread); its standard output goes to out. False when the peer
 * cannot be run here (no such interpreter, or a platform where the test
 * program cannot start it: the Windows target). */
bool RunMemoPeer(const std::string &args, std::string *out);

std::string HexOf(const uint8_t *bytes, size_t count);

}  // namespace xbtest

#endif
