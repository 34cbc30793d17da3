/* The readers run over arbitrary file bytes: one function per file kind
 * writes the bytes as a file, opens it the way the driver does, describes
 * it, reads everything it holds (records and fields, memo blocks, index keys
 * first to last and last to first, searches for keys taken from the file),
 * and closes it. The fuzz targets call these for every input and the replay
 * test for every saved input; a fault is a crash, a sanitizer report, or a
 * result these functions flag (a status no reader gives, a walk that does
 * not end, a buffer left without its terminator). */
#ifndef XB_FUZZ_HARNESS_H
#define XB_FUZZ_HARNESS_H

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace xbfuzz {

enum FuzzKind {
    kFuzzDbf,
    kFuzzDbt,  // opened with the dBASE III and the dBASE IV layout
    kFuzzFpt,
    kFuzzNdx,
    kFuzzMdx,
    kFuzzNtx,
    kFuzzIdx,
    kFuzzCdx,
    kFuzzKindCount
};

/* The folder name of a kind under fuzz/regressions and of its corpus
 * ("dbf", "dbt", ...), and the file name the input is written as. */
const char *FuzzKindName(FuzzKind kind);
const char *FuzzFileName(FuzzKind kind);

struct FuzzResult {
    int32_t open_status = 0;  // status of the first open
    bool fault = false;
    std::string what;  // the fault, when there is one
};

/* Runs one input of a kind. dir is a writable folder for the file; the
 * engine is started and shut down inside. */
FuzzResult FuzzRun(FuzzKind kind, const char *dir, const uint8_t *data, size_t size);

/* Reads a file that is already there (nothing is written). */
FuzzResult FuzzReadFile(FuzzKind kind, const char *path);

/* The whole driver over a table and its memo file: open, describe, prepare
 * a read of every field, read every record, close; then the table rebuilt
 * with one field changed is read with the description kept from before.
 * The input is split into a table and a memo file: byte 0 chooses the memo
 * kind (bit 0 DBT, bit 1 FPT; neither: no memo file) and in bits 2-7 the
 * change of the rebuilt table (fuzz/README.md), bytes 1-4 give the table's length
 * (little-endian, cut to what is there), the table's bytes follow, the memo
 * file's bytes are the rest. The driver's exports are called directly, as
 * the host calls them. */
FuzzResult FuzzRunDriver(const char *dir, const uint8_t *data, size_t size);

/* The driver cycle over a table that is already there, with whatever memo
 * file lies beside it. */
FuzzResult FuzzReadTableThroughDriver(const char *table_path);

/* The driver with an index: the table opened with a named index file,
 * described with its indexes, then opened with each of the first entries
 * chosen, read in index order, read over a range and searched with lookups
 * of key values the reads delivered. Byte 0: bits 0-1 the memo kind as
 * above, bits 2-4 the index kind (0 NDX, 1 MDX, 2 NTX, 3 IDX, 4 CDX; higher
 * values wrap); bytes 1-4 the table's length, bytes 5-8 the memo file's;
 * then the table, the memo file and the index file (the rest). */
FuzzResult FuzzRunCycle(const char *dir, const uint8_t *data, size_t size);
std::string FuzzCycleInput(const std::string &table, const std::string &memo, int memo_kind,
                           const std::string &index, int index_kind);

/* The driver cycle while another program changes the files between the
 * host's calls (fuzz/README.md): the table read in record order first, its
 * memos as texts and as references, then the cycle over the index entries;
 * before the calls a script of changes rewrites the table (PACK, with and
 * without records appended after it, records swapped or appended, the
 * count dropped), the index (a byte changed, cut, two pages swapped) or
 * the memo file (cut, a byte changed). Byte 0 as for the cycle; bytes 1-4,
 * 5-8 and 9-12 the lengths of the table, the memo file and the index file;
 * then the three files and the script (4 bytes a change, the rest). */
FuzzResult FuzzRunChange(const char *dir, const uint8_t *data, size_t size);
std::string FuzzChangeInput(const std::string &table, const std::string &memo, int memo_kind,
                            const std::string &index, int index_kind, const std::string &script);

/* Builds a driver-cycle input from a table, a memo file and its kind (0
 * none, 1 DBT, 2 FPT). */
std::string FuzzDriverInput(const std::string &table, const std::string &memo, int memo_kind);

}  // namespace xbfuzz

#endif
