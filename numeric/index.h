// Column-major index arithmetic of both modules, host-free: the gateways
// (through arrays.h) and the kernels index with the same functions.
#ifndef NUMERIC_INDEX_H
#define NUMERIC_INDEX_H

#include <cstdint>

// Column-major linear indices. The last extent of each is accepted and not
// used; callers pass the full extents of the array they index.
constexpr std::int32_t IX(std::int32_t i, std::int32_t j, std::int32_t d0, std::int32_t /*d1*/)
{
    return i + j * d0;
}

constexpr std::int32_t IX3(std::int32_t i, std::int32_t j, std::int32_t k, std::int32_t d0,
                           std::int32_t d1, std::int32_t /*d2*/)
{
    return i + j * d0 + k * d0 * d1;
}

constexpr std::int32_t IX4(std::int32_t i, std::int32_t j, std::int32_t k, std::int32_t l,
                           std::int32_t d0, std::int32_t d1, std::int32_t d2)
{
    return i + j * d0 + k * d0 * d1 + l * d0 * d1 * d2;
}

#endif
