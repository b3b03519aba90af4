#!/usr/bin/env python3
"""Checks that recorded audio holds a tone: at least MIN_SECONDS of EXPECTED_HZ, and (for a
track) no more than a moment of any other loud sound.

    tone_check.py wav FILE.wav EXPECTED_HZ MIN_SECONDS   a decoded track (any rate, 16-bit)
    tone_check.py raw FILE.raw EXPECTED_HZ MIN_SECONDS   s16le stereo 44100 Hz, other sound allowed
"""
import array
import sys
import wave

WINDOW_S = 0.2
LOUD = 0.05        # RMS (full scale 1.0) above which a window counts as sound
TOLERANCE = 0.04   # relative frequency error still counted as the tone
OTHER_MAX_S = 0.6  # loud sound of another pitch a track may hold (encoder edges, split point)


def read(kind, path):
    if kind == "wav":
        with wave.open(path, "rb") as w:
            assert w.getsampwidth() == 2, "16-bit expected"
            channels, rate = w.getnchannels(), w.getframerate()
            data = w.readframes(w.getnframes())
    else:
        channels, rate = 2, 44100
        with open(path, "rb") as f:
            data = f.read()
    samples = array.array("h")
    samples.frombytes(data[: len(data) // 2 * 2])
    if sys.byteorder != "little":
        samples.byteswap()
    return [s / 32768.0 for s in samples[::channels]], rate


def window_hz(chunk, rate):
    armed, first, last, crossings = False, 0, 0, 0
    for i, s in enumerate(chunk):
        if s < -LOUD:
            armed = True
        elif armed and s > LOUD:
            armed = False
            if crossings == 0:
                first = i
            last = i
            crossings += 1
    if crossings < 3:
        return 0.0
    return (crossings - 1) * rate / (last - first)


def main():
    kind, path, expected, min_seconds = sys.argv[1], sys.argv[2], float(sys.argv[3]), float(sys.argv[4])
    left, rate = read(kind, path)
    n = int(WINDOW_S * rate)
    tone = other = 0.0
    for start in range(0, len(left) - n + 1, n):
        chunk = left[start:start + n]
        rms = (sum(s * s for s in chunk) / n) ** 0.5
        if rms < LOUD:
            continue
        hz = window_hz(chunk, rate)
        if abs(hz - expected) <= expected * TOLERANCE:
            tone += WINDOW_S
        else:
            other += WINDOW_S
    print(f"{path}: {tone:.1f} s of {expected:g} Hz, {other:.1f} s of other sound, "
          f"{len(left) / rate:.1f} s in all")
    if tone < min_seconds:
        print(f"  expected at least {min_seconds:g} s of the tone", file=sys.stderr)
        return 1
    if kind == "wav" and other > OTHER_MAX_S:
        print(f"  expected no other sound (found {other:.1f} s)", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
