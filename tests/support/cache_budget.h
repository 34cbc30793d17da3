/* The engine's cache budget for the length of a test: CacheBudgetScope
 * none(0) leaves every cache its family's buffer count and nothing more,
 * so that a test sees pages leave a cache of a few buffers. */
#ifndef XB_TEST_CACHE_BUDGET_H
#define XB_TEST_CACHE_BUDGET_H

#include "pcache.h"

namespace xbtest {

class CacheBudgetScope {
public:
    explicit CacheBudgetScope(uint32_t bytes) : before_(CacheSetBudget(bytes)) {}
    ~CacheBudgetScope() { CacheSetBudget(before_); }
    CacheBudgetScope(const CacheBudgetScope &) = delete;
    CacheBudgetScope &operator=(const CacheBudgetScope &) = delete;

private:
    uint32_t before_;
};

}  // namespace xbtest

#endif
