// Scratch layouts of both modules, host-free. A layout is written once and
// run twice: counted, to size what it needs, and for real, to take it.
//
// Within one block: a function that takes its buffers one after another
// from a ScratchCarver. On a carver without a block it only counts (the
// doubles the block must hold); on one with the block it cuts the same
// buffers in the same order.
//
// A call's blocks: a gateway's function, templated on its block set, that
// takes its blocks one after another with allocateScratch. On a
// ScratchCount it only counts them (how many, and their bytes: the capacity
// of the gateway's set and the scratch a lane count costs); on the gateway's
// set (arrays/arrays.h, ScratchSet) it allocates the same blocks in the same
// order. A block's buffers are cut by their own layout, so a counted block
// (null) leaves its carver counting. The sizes of a set and of its blocks
// can then never disagree with what is taken.
#ifndef NUMERIC_SCRATCH_H
#define NUMERIC_SCRATCH_H

#include <cstdint>

class ScratchCarver {
public:
    // Counting when block is null; each buffer of n elements takes n*lanes
    // doubles (lane-fast buffers of `lanes` lanes).
    constexpr explicit ScratchCarver(double* block = nullptr, std::int64_t lanes = 1)
        : block_(block), lanes_(lanes)
    {
    }

    // The next n elements per lane (null when counting).
    constexpr double* take(std::int64_t n)
    {
        double* start = block_ ? block_ + used_ : nullptr;
        used_ += n * lanes_;
        return start;
    }

    // Doubles taken so far.
    constexpr std::int64_t used() const { return used_; }

private:
    double* block_;
    std::int64_t lanes_;
    std::int64_t used_ = 0;
};

// The doubles a layout takes with `lanes` lanes: layout(carver) run on a
// counting carver.
template <class Layout>
constexpr std::int64_t scratchDoublesOf(std::int64_t lanes, Layout layout)
{
    ScratchCarver counter(nullptr, lanes);
    layout(counter);
    return counter.used();
}

// The stand-in for a gateway's block set on which its layout counts the
// blocks it takes and their bytes, allocating nothing.
class ScratchCount {
public:
    template <class T>
    constexpr T* take(std::int64_t n)
    {
        ++blocks_;
        bytes_ += n * static_cast<std::int64_t>(sizeof(T));
        return nullptr;
    }

    constexpr int blocks() const { return blocks_; }
    constexpr std::int64_t bytes() const { return bytes_; }

private:
    int blocks_ = 0;
    std::int64_t bytes_ = 0;
};

// A block of n elements of T, counted (null).
template <typename T>
constexpr T* allocateScratch(ScratchCount& count, std::int64_t n)
{
    return count.template take<T>(n);
}

// What a layout of blocks takes: layout(count) run on a ScratchCount.
template <class Layout>
constexpr ScratchCount scratchCountOf(Layout layout)
{
    ScratchCount count;
    layout(count);
    return count;
}

#endif
