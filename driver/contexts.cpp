/* The contexts handed to the host and not closed yet. The end of the last
 * session closes every file the engine still has open; the contexts of
 * those files stay with the host, so they are told here that their handles
 * are gone: a later call with one of them meets no open file (the invalid
 * handle message) and never a file a later session opened under the same
 * handle. */
#include "keyorder.h"
#include "steps.h"
#include "engine.h"

namespace {

struct LiveContext {
    DataFileContext *context;
    bool orphaned;  // its files were closed by the end of a session
};

LiveContext *g_live = nullptr;
uint32_t g_live_count = 0;
uint32_t g_live_room = 0;

/* The entry of a context, or g_live_count when it is not one of ours. */
uint32_t Find(const DataFileContext *c) {
    uint32_t i = 0;
    while (i < g_live_count && g_live[i].context != c) ++i;
    return i;
}

}  // namespace

bool RememberContext(DataFileContext *context) {
    if (g_live_count == g_live_room) {
        const uint32_t room = g_live_room ? g_live_room * 2 : 64;
        LiveContext *grown = g_live;
        if (room > UINT32_MAX / sizeof(LiveContext) || EngineRealloc(&grown, sizeof(LiveContext) * room) != 0) {
            EngineSetStatus(0);
            return false;
        }
        g_live = grown;
        g_live_room = room;
    }
    g_live[g_live_count++] = LiveContext{context, false};
    return true;
}

bool ContextOrphaned(const DataFileContext *context) {
    const uint32_t i = Find(context);
    return i < g_live_count && g_live[i].orphaned;
}

void ReleaseContext(DataFileContext *context) {
    const uint32_t i = Find(context);
    if (i < g_live_count) {
        g_live[i] = g_live[--g_live_count];
        if (g_live_count == 0) {
            EngineFree(g_live);
            g_live = nullptr;
            g_live_room = 0;
        }
    }
    ForgetKeyOrder(context);
    if (context->no_index_name == 0) EngineFree(context->index_name);
    EngineFree(context->tag_list);
    EngineFree(context->tag_name);
    EngineFree(context->path);
    ReleaseReadState(context);
    EngineFree(context);
}

void OrphanContexts(void) {
    for (uint32_t i = 0; i < g_live_count; ++i) {
        if (g_live[i].orphaned) continue;
        DataFileContext *c = g_live[i].context;
        c->table = -1;
        c->index_handle = -1;
        c->tag_handle = -1;
        c->memo_handle = 0;  // no memo file can be used
        g_live[i].orphaned = true;
    }
}
