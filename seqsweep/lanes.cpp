// The grouping order the lane kernels of every instruction set share.
#include "lanes.h"

#include <algorithm>

std::int32_t lanes::orderByLength(const Problem& p)
{
    std::int32_t count = 0;
    for (std::int32_t n = 0; n < p.N; ++n)
        if (p.lengths[n] > 0) p.order[count++] = n;
    const std::int32_t* lengths = p.lengths;
    std::sort(p.order, p.order + count, [lengths](std::int32_t a, std::int32_t b) {
        return lengths[a] != lengths[b] ? lengths[a] > lengths[b] : a < b;
    });
    return count;
}
