/* Engine memory: zero-filled blocks that remember their size, so that a
 * grown block is zero-filled beyond its old end too. A failed resize keeps
 * the old block. */
#define XB_MODULE "C_WIN32/MALOCW32"
#include <stdlib.h>
#include <string.h>

#include "engine.h"
#include "memcalls.h"

MemoryCalls MemoryCallsDefault(void) { return {calloc, realloc, free}; }
MemoryCalls g_memory_calls = {calloc, realloc, free};

namespace {

struct alignas(8) BlockHeader {
    size_t size;
};

BlockHeader *HeaderOf(void *block) { return (BlockHeader *)block - 1; }

}  // namespace

int32_t EngineAlloc(void *pointer_variable, size_t size) {
    if (!pointer_variable) return XB_FAIL(kErrNullParameter);
    auto *h = size < (size_t)-1 - sizeof(BlockHeader)
                  ? (BlockHeader *)g_memory_calls.calloc(1, sizeof(BlockHeader) + size)
                  : nullptr;
    if (!h) return XB_FAIL(kErrMemory);
    h->size = size;
    *(void **)pointer_variable = h + 1;
    return 0;
}

int32_t EngineRealloc(void *pointer_variable, size_t new_size) {
    if (!pointer_variable) return XB_FAIL(kErrNullParameter);
    void *old = *(void **)pointer_variable;
    if (!old) return EngineAlloc(pointer_variable, new_size);
    size_t old_size = HeaderOf(old)->size;
    auto *h = new_size < (size_t)-1 - sizeof(BlockHeader)
                  ? (BlockHeader *)g_memory_calls.realloc(HeaderOf(old), sizeof(BlockHeader) + new_size)
                  : nullptr;
    if (!h) return XB_FAIL(kErrMemory);
    if (new_size > old_size) memset((char *)(h + 1) + old_size, 0, new_size - old_size);
    h->size = new_size;
    *(void **)pointer_variable = h + 1;
    return 0;
}

int32_t EngineFree(void *block) {
    if (block) g_memory_calls.free(HeaderOf(block));
    return 0;
}
