// Scratch layouts of both modules, host-free. A layout is written once, as a
// function that takes its buffers one after another from a ScratchCarver,
// and run twice: on a carver without a block it only counts (the doubles a
// block must hold: the gateway allocates that much), on one with the block
// it cuts the same buffers in the same order. The size of a block can then
// never disagree with its cutting.
#ifndef NUMERIC_SCRATCH_H
#define NUMERIC_SCRATCH_H

#include <cstdint>

class ScratchCarver {
public:
    // Counting when block is null; each buffer of n elements takes n*lanes
    // doubles (lane-fast buffers of `lanes` lanes).
    explicit ScratchCarver(double* block = nullptr, std::int64_t lanes = 1)
        : block_(block), lanes_(lanes)
    {
    }

    // The next n elements per lane (null when counting).
    double* take(std::int64_t n)
    {
        double* start = block_ ? block_ + used_ : nullptr;
        used_ += n * lanes_;
        return start;
    }

    // Doubles taken so far.
    std::int64_t used() const { return used_; }

private:
    double* block_;
    std::int64_t lanes_;
    std::int64_t used_ = 0;
};

// The doubles a layout takes with `lanes` lanes: layout(carver) run on a
// counting carver.
template <class Layout>
std::int64_t scratchDoublesOf(std::int64_t lanes, Layout layout)
{
    ScratchCarver counter(nullptr, lanes);
    layout(counter);
    return counter.used();
}

#endif
