/* The C library's allocation calls under the engine's memory, reached
 * through one table so that tests can make an allocation fail (a resize
 * that the system refuses) without special cases in the engine. */
#ifndef XB_MEMCALLS_H
#define XB_MEMCALLS_H

#include <stddef.h>

struct MemoryCalls {
    void *(*calloc)(size_t, size_t);
    void *(*realloc)(void *, size_t);
    void (*free)(void *);
};

extern MemoryCalls g_memory_calls;

/* The table as the engine starts with it: the C library's functions. */
MemoryCalls MemoryCallsDefault(void);

#endif
