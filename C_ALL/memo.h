/* Memo files inside the engine: the records behind DBT and FPT handles and
 * what the modules of the two families share. Their operations are the
 * engine's interface (xbase.h). */
#ifndef XB_MEMO_H
#define XB_MEMO_H

#include "engine.h"
#include "xbase.h"

/* The record behind a DBT handle (kind 3). */
struct DbtFile {
    uint32_t state_flags;
    FileHandle file;
    int32_t block_count;  // file size / block size
    int32_t block_size;   // 512 (dBASE III) or the header's value (dBASE IV)
    int8_t layout_code;   // 2: dBASE IV layout; 1, 3, 5, 6, 7: dBASE III layout
    int64_t file_size;    // as last found: at open, or when a read needed more
};

/* The record behind an FPT handle (kind 4). */
struct FptFile {
    uint32_t state_flags;
    FileHandle file;
    int32_t next_free_block;
    int32_t block_size;
    int64_t file_size;  // as last found: at open, or when a read needed more
};

enum DbtLayoutCode : int8_t { kDbtLayoutDbase3 = 1, kDbtLayoutDbase4 = 2 };

/* dBASE III memos are read a 512-byte block first, then in pieces that
 * double up to 32 KiB (the count a short read reports is 16 bits). */
enum { kDbt3ChunkSize = 512, kDbt3MaxPiece = 32768 };

#endif
