#!/usr/bin/env python3
"""Finds the breaks in a recorded steady sine: every place where a sample does not follow
from the two before it (a dropped or repeated block, a gap of silence, a jump of phase).

    tone_gaps.py FILE.raw HZ     s16le stereo 44100 Hz; prints "tone S s, gaps N" and the first times

A sine obeys x[n] = 2 cos(w) x[n-1] - x[n-2]; the residual stays within a few steps of
rounding while the tone runs on, and jumps at each break. Breaks closer than 10 ms count once.
"""
import array
import math
import sys

RATE = 44100
MERGE = RATE // 100
EDGE = RATE // 20   # the tone's own start and end are no breaks


def main():
    path, hz = sys.argv[1], float(sys.argv[2])
    samples = array.array("h")
    with open(path, "rb") as f:
        data = f.read()
    samples.frombytes(data[: len(data) // 4 * 4])
    if sys.byteorder != "little":
        samples.byteswap()
    left = samples[::2]
    peak = max((abs(s) for s in left), default=0)
    if peak < 1000:
        print("tone 0.0 s, gaps 0 (no tone recorded)")
        return 1
    loud = peak // 2
    first = next(i for i, s in enumerate(left) if abs(s) > loud) + EDGE
    last = len(left) - next(i for i, s in enumerate(reversed(left)) if abs(s) > loud) - EDGE
    c = 2 * math.cos(2 * math.pi * hz / RATE)
    limit = 0.05 * peak
    breaks = []
    previous_break = -MERGE
    for n in range(max(first, 2), last):
        if abs(left[n] - c * left[n - 1] + left[n - 2]) > limit:
            if n - previous_break >= MERGE:
                breaks.append(n)
            previous_break = n
    seconds = max(0, last - first) / RATE
    where = ", ".join("%.3f s" % ((b - first + EDGE) / RATE) for b in breaks[:8])
    print("tone %.1f s, gaps %d%s" % (seconds, len(breaks), (" (at " + where + (", ..." if len(breaks) > 8 else "") + ")") if breaks else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
