"""Times pomegranate's HiddenMarkovModel forward-backward on the sequences
and Gaussian HMM that bench_peers.m wrote to a folder, and writes the
sequence log-likelihoods and the timings back for it to compare.

    python3 pomegranate_peer.py <folder> <repetitions>
"""
import sys
import time

import numpy
from pomegranate import HiddenMarkovModel, MultivariateGaussianDistribution


def read(folder, name):
    return numpy.loadtxt(f"{folder}/{name}.txt", delimiter=",", ndmin=2)


def main():
    folder, repetitions = sys.argv[1], int(sys.argv[2])
    means = read(folder, "means")          # D-by-K
    covs = read(folder, "covariances")     # D-by-(D*K): state k in columns k*D .. k*D+D-1
    starts = read(folder, "initial").ravel()
    trans = read(folder, "transitions")    # K-by-K, row i: from state i
    lengths = read(folder, "lengths").ravel().astype(int)
    data = read(folder, "sequences")       # (sum of lengths)-by-D
    D, K = means.shape
    states = [MultivariateGaussianDistribution(means[:, k].copy(),
                                               covs[:, k * D:(k + 1) * D].copy())
              for k in range(K)]
    model = HiddenMarkovModel.from_matrix(trans, states, starts)
    offsets = numpy.concatenate(([0], numpy.cumsum(lengths)))
    sequences = [data[offsets[n]:offsets[n + 1]].copy() for n in range(len(lengths))]

    loglik = [model.log_probability(s) for s in sequences]
    best = float("inf")
    for _ in range(repetitions):
        start = time.perf_counter()
        for s in sequences:
            model.forward_backward(s)
        best = min(best, time.perf_counter() - start)
    numpy.savetxt(f"{folder}/pomegranate_loglik.txt", numpy.array(loglik), fmt="%.17g")
    numpy.savetxt(f"{folder}/pomegranate_seconds.txt", numpy.array([best]), fmt="%.17g")


if __name__ == "__main__":
    main()
