#!/usr/bin/env python3
"""Reference of the sample-rate converter for 16-bit mono PCM: the Q19 step, the polyphase
filter table, the down-sampling filter and the up-sampling interpolation, with the state
that carries between calls.

Written apart from the engine's C++ so that the two cannot share one mistake: the C++ tests
run the converter over the inputs this script writes and compare every output sample of
every call. Standard library only, integer arithmetic throughout (the table values are
rounded from exact fractions).

Arithmetic (ONE = 2^19, rates in Hz):
    step s        round(from * ONE / to), halves up
    taps T        1 when up-sampling; else ((s + ONE - 1) >> 18) with bit 0 cleared
    table         for i in 0 .. 128T-1: x = 2048 i / s; v = round(2^33 / s * (1 - x)) when
                  x < 1, else 0; v goes to kernel positions 128T - i and 128T + i
                  (position 0 holds 0). Position p lands in phase p % 256, tap p // 256, at
                  index T (phase + 1) - tap - 1. Each phase then gets (16384 - sum) / T
                  (truncated toward zero) added to every coefficient.
    down          after a set-up the history holds T/2 zeros and the phase is 0. A call of n
                  samples makes g = ceil(((n + count - T) ONE - phase) / s) + 1 outputs at
                  most, and makes those whose T samples are in the history:
                  k = phase >> 19, q = (phase >> 11) & 255,
                  sum = sum_j history[k + j] * table[q][j];
                  out = -32768 when sum < -2^29, 32767 when sum >= 2^29,
                  else (sum + 8192) >> 14, clamped to 32767 (see CLAMP_ROUNDED_SUM);
                  phase += s. Input goes through a 512-sample history in rounds; the samples
                  the next output still needs move to the front after each round.
    up            the phase counts from the first sample of the next input; after a set-up it
                  is -ONE with a zero as the carried left neighbour, so the first output is 0.
                  A call of n samples makes floor((n ONE - phase - ONE - 1) / s) + 1 outputs
                  (none when not positive): k = phase >> 19 (the carried sample is k = -1),
                  w = (phase >> 3) & 65535,
                  out = (x[k + 1] w + x[k] (65536 - w)) >> 16; phase += s.
    equal rates   the samples are copied.
Shifts of negative numbers round toward minus infinity.

Vector files (tests/vectors/resample/<name>.txt), one "key value" per line, "#" lines are
comments, numbers decimal, sample data as hex of little-endian signed 16-bit samples
(table coefficients: little-endian signed 32-bit), "-" for an empty hex field:
    kind         convert | table
    from_hz, to_hz, step (Q19), taps
    convert:     input (hex, every sample of the stream), block (decimal, one line per call:
                 the input samples of that call, in order), output (hex, one line per call:
                 what that call returns), history (down-sampling only: samples held after
                 the last call)
    table:       coefficients (hex, 256 * taps values, phase after phase)

Commands:
    gen [DIR]   write the vectors (default: resample/ beside this script)
    check       run the self-checks and compare the vectors on disk with a fresh run
"""

import filecmp
import os
import struct
import sys
import tempfile

ONE = 1 << 19
HISTORY = 512
PHASES = 256
COEFFICIENT_ONE = 1 << 14

# Sums in [2^29 - 8192, 2^29) pass the saturation bounds yet round to 32768, which does not
# fit a sample and would wrap to -32768. The engine clamps the rounded value to 32767 as well,
# and so does the reference. False gives the bare rounding; the self-checks use it to make sure
# the "clamp" vectors really reach such a sum.
CLAMP_ROUNDED_SUM = True


def step_q19(from_hz, to_hz):
    return (2 * from_hz * ONE + to_hz) // (2 * to_hz)


def taps_for(from_hz, to_hz):
    if from_hz <= to_hz:
        return 1
    return ((step_q19(from_hz, to_hz) + ONE - 1) >> 18) & ~1


def trunc_div(a, b):
    """Integer division rounding toward zero, as machine division does."""
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b > 0) else -q


def kernel_value(i, s):
    """round(2^33 / s * (1 - 2048 i / s)), exactly: (2^33 (s - 2048 i)) / s^2, halves up."""
    if 2048 * i >= s:
        return 0
    num = (1 << 33) * (s - 2048 * i)
    den = s * s
    return (2 * num + den) // (2 * den)


def build_table(s, taps, correct=True):
    """256 phases x T taps, flat, phase after phase, each phase's taps in reverse order."""
    table = [0] * (PHASES * taps)
    centre = 128 * taps
    kernel = [0] * (PHASES * taps)
    for i in range(centre):
        v = kernel_value(i, s)
        kernel[centre - i] = v
        kernel[centre + i] = v
    for p in range(PHASES * taps):
        phase, tap = p % PHASES, p // PHASES
        table[taps * (phase + 1) - tap - 1] = kernel[p]
    for phase in range(PHASES if correct else 0):
        row = table[phase * taps:(phase + 1) * taps]
        c = trunc_div(COEFFICIENT_ONE - sum(row), taps)
        for j in range(taps):
            table[phase * taps + j] += c
    return table


def round_sum(total, clamp=None):
    if clamp is None:
        clamp = CLAMP_ROUNDED_SUM
    if total < -(1 << 29):
        return -32768
    if total >= 1 << 29:
        return 32767
    value = (total + 8192) >> 14
    return min(value, 32767) if clamp else value


class Converter:
    """The converter step by step: a 512-sample history filled in rounds, the samples still
    needed carried to the front after each round and between calls."""

    def __init__(self):
        self.ready = False
        self.from_hz = self.to_hz = 0

    def setup(self, from_hz, to_hz):
        self.from_hz, self.to_hz = from_hz, to_hz
        self.step = step_q19(from_hz, to_hz)
        self.taps = taps_for(from_hz, to_hz)
        self.history = [0] * HISTORY
        self.count = 0
        self.phase = 0
        self.table = []
        if to_hz < from_hz:
            self.table = build_table(self.step, self.taps)
            self.count = self.taps // 2
        elif from_hz < to_hz:
            # A zero in front of the input is the left neighbour of the first output.
            self.phase = -ONE
            self.count = 1
        self.ready = True

    def convert(self, samples, from_hz, to_hz):
        if not self.ready or from_hz != self.from_hz or to_hz != self.to_hz:
            self.setup(from_hz, to_hz)
        if from_hz == to_hz:
            return list(samples)
        if to_hz < from_hz:
            return self._down(samples)
        return self._up(samples)

    def _filter(self, k, q):
        t = self.taps
        row = self.table[q * t:(q + 1) * t]
        return round_sum(sum(self.history[k + j] * row[j] for j in range(t)))

    def _down(self, x):
        n, t, s = len(x), self.taps, self.step
        a = (n + self.count - t) * ONE - self.phase
        remaining = -((-a) // s) + 1
        out = []
        used = 0
        while remaining > 0:
            last = self.phase + (remaining - 1) * s
            want = (last >> 19) + t - self.count
            appended = min(want, HISTORY - self.count, n - used)
            if appended <= 0:
                break
            self.history[self.count:self.count + appended] = x[used:used + appended]
            used += appended
            held = self.count + appended
            while remaining > 0 and (self.phase >> 19) + t <= held:
                out.append(self._filter(self.phase >> 19, (self.phase >> 11) & 255))
                self.phase += s
                remaining -= 1
            self.phase -= held * ONE
            keep = -(self.phase >> 19)
            if keep > 0:
                self.history[0:keep] = self.history[held - keep:held]
                self.count = keep
                self.phase += keep * ONE
            else:
                self.count = 0
        # The count above always asks for the whole input; a call that could not use it all
        # would lose samples from the stream.
        assert used == n, (used, n)
        return out

    def _up(self, x):
        n, s = len(x), self.step
        remaining = (n * ONE - self.phase - ONE - 1) // s + 1
        out = []
        used = 0
        while remaining > 0:
            # Between rounds the history holds the one sample before the next input.
            if self.phase < 0:
                self.phase += ONE
                self.count = 1
            else:
                self.count = 0
            appended = min(HISTORY - self.count, n - used)
            assert appended > 0
            self.history[self.count:self.count + appended] = x[used:used + appended]
            used += appended
            held = self.count + appended
            while remaining > 0 and (self.phase >> 19) + 1 < held:
                k = self.phase >> 19
                w = (self.phase >> 3) & 0xFFFF
                out.append((self.history[k + 1] * w + self.history[k] * (65536 - w)) >> 16)
                self.phase += s
                remaining -= 1
            self.phase -= held * ONE
            self.history[0] = self.history[held - 1]
        # The rest of the input only feeds later outputs: skip it, keeping its last sample.
        if used < n:
            self.phase -= (n - used) * ONE
            self.history[0] = x[-1]
        assert self.phase >= -ONE
        self.count = 1 if self.phase < 0 else 0
        return out

    def held(self):
        return self.count


def stream_outputs(from_hz, to_hz, x, clamp=None):
    """Every output the whole of x can give, from the plain formulas, with no history: the
    check that the rounds and the carried state above add nothing and lose nothing."""
    s = step_q19(from_hz, to_hz)
    if from_hz == to_hz:
        return list(x)
    if to_hz < from_hz:
        t = taps_for(from_hz, to_hz)
        table = build_table(s, t)
        padded = [0] * (t // 2) + list(x)
        out = []
        p = 0
        while (p >> 19) + t <= len(padded):
            k, q = p >> 19, (p >> 11) & 255
            total = sum(padded[k + j] * table[q * t + j] for j in range(t))
            out.append(round_sum(total, clamp))
            p += s
        return out
    padded = [0] + list(x)
    out = []
    p = 0
    while (p >> 19) + 1 < len(padded):
        k, w = p >> 19, (p >> 3) & 0xFFFF
        out.append((padded[k + 1] * w + padded[k] * (65536 - w)) >> 16)
        p += s
    return out


# Signals, in integers so that a fresh run writes the same bytes anywhere.

def lcg(n, seed, lo=-32768, hi=32767):
    x = seed & 0xFFFFFFFF
    out = []
    for _ in range(n):
        x = (x * 1103515245 + 12345) & 0xFFFFFFFF
        out.append(lo + (x >> 8) % (hi - lo + 1))
    return out


def parabolic_sine(a):
    """One period over a in [0, 65536): a parabola per half, peak 32768."""
    a &= 0xFFFF
    t = a & 0x7FFF
    y = (t * (32768 - t)) >> 13
    return y if a < 32768 else -y


def chirp(n, amplitude, start_inc, end_inc):
    """Frequency rising linearly; inc is the phase step per sample in 1/65536 of a period."""
    out = []
    acc = 0
    for i in range(n):
        inc = start_inc + (end_inc - start_inc) * i // max(n - 1, 1)
        out.append(amplitude * parabolic_sine(acc >> 16) // 32768)
        acc = (acc + (inc << 16)) & 0xFFFFFFFF
    return out


def step_signal(n, at, level, before=0):
    return [before] * at + [level] * (n - at)


def rounds_to_32768(from_hz, to_hz, n, around):
    """Silence with the T samples of one output set so that its filter sum lands in
    [2^29 - 8192, 2^29): the sum the plain rounding would turn into 32768. None when no
    output near `around` can get there (every phase summing to at most 16384 with no
    negative coefficient)."""
    s, t = step_q19(from_hz, to_hz), taps_for(from_hz, to_hz)
    table = build_table(s, t)
    low, high = (1 << 29) - 8192, (1 << 29) - 1
    m = (around + t // 2) * ONE // s
    for m in range(m, m + 64):
        p = m * s
        k, q = p >> 19, (p >> 11) & 255
        row = table[q * t:(q + 1) * t]
        x = [32767 if c > 0 else -32768 for c in row]
        total = sum(c * v for c, v in zip(row, x))
        if total < low:
            continue
        # Lower one sample with a coefficient below the window's width into the window.
        j = max((j for j in range(t) if 0 < row[j] <= 8192), key=lambda j: row[j])
        x[j] -= -(-(total - high) // row[j])
        assert low <= sum(c * v for c, v in zip(row, x)) <= high
        out = [0] * n
        out[k - t // 2:k - t // 2 + t] = x
        assert k - t // 2 >= 0 and k + t // 2 <= n
        return out
    return None


def run_blocks(from_hz, to_hz, x, blocks):
    conv = Converter()
    outs = []
    at = 0
    for b in blocks:
        outs.append(conv.convert(x[at:at + b], from_hz, to_hz))
        at += b
    assert at == len(x)
    return outs, conv.held()


def self_check():
    # Step and taps from the worked cases.
    assert step_q19(16000, 8000) == 1 << 20 and taps_for(16000, 8000) == 4
    assert step_q19(8000, 11025) == 380436  # 8000 * 2^19 / 11025 = 380435.7...
    assert taps_for(8000, 11025) == 1
    assert taps_for(44100, 8000) == 12 and taps_for(11025, 8000) == 4
    assert trunc_div(-7, 2) == -3 and trunc_div(7, 2) == 3
    # Every phase sums to 16384 up to the remainder of the correction.
    for pair in PAIRS:
        if pair[1] < pair[0]:
            s, t = step_q19(*pair), taps_for(*pair)
            table = build_table(s, t)
            for q in range(PHASES):
                assert abs(sum(table[q * t:(q + 1) * t]) - COEFFICIENT_ONE) < t
    # Before the correction: kernel position 0 (phase 0, tap 0, stored last in its phase) is
    # 0, and the peak 2^33 / s sits at the centre, phase 0, tap T/2.
    raw = build_table(1 << 20, 4, correct=False)
    assert raw[3] == 0 and raw[1] == 8192 == max(raw)
    assert raw[0] == raw[2] == 4096  # one input sample either side: half the peak
    # A steady 1000 halves to 1000 once the primed zeros have left the filter.
    out = stream_outputs(16000, 8000, [1000] * 40)
    assert out[0] < 1000 and all(v == 1000 for v in out[2:]), out
    # The first up-sampled output is the zero in front; a ramp stays a ramp.
    ramp = [100 * i for i in range(200)]
    out = stream_outputs(8000, 11025, ramp)
    assert out[0] == 0
    assert all(b >= a for a, b in zip(out, out[1:]))
    # Equal rates copy.
    assert Converter().convert([1, -2, 3], 8000, 8000) == [1, -2, 3]
    # The crafted input reaches a sum that rounds to 32768 where the taps allow it.
    for pair in PAIRS:
        if pair[1] < pair[0]:
            x = rounds_to_32768(pair[0], pair[1], 300, 150)
            if x is not None:
                assert 32768 in stream_outputs(pair[0], pair[1], x, clamp=False)
                assert 32768 not in stream_outputs(pair[0], pair[1], x)
    assert rounds_to_32768(16000, 8000, 300, 150) is None
    # 160 samples in one call or as 100 + 60 give the same samples.
    for pair in PAIRS:
        x = lcg(160, 99)
        whole, _ = run_blocks(pair[0], pair[1], x, [160])
        split, _ = run_blocks(pair[0], pair[1], x, [100, 60])
        assert whole[0] == split[0] + split[1], pair


PAIRS = [(8000, 16000), (16000, 8000), (11025, 8000), (44100, 8000), (8000, 11025)]


def hex16(samples):
    return struct.pack("<%dh" % len(samples), *samples).hex() if samples else "-"


def hex32(values):
    return struct.pack("<%di" % len(values), *values).hex() if values else "-"


class Writer:
    def __init__(self, out_dir):
        self.out_dir = out_dir
        self.names = []

    def write(self, name, comment, fields):
        lines = ["# " + comment]
        lines += ["%s %s" % (key, value) for key, value in fields]
        with open(os.path.join(self.out_dir, name + ".txt"), "w") as f:
            f.write("\n".join(lines) + "\n")
        self.names.append(name)

    def table(self, from_hz, to_hz):
        s, t = step_q19(from_hz, to_hz), taps_for(from_hz, to_hz)
        self.write("table_%d_%d" % (from_hz, to_hz),
                   "filter table, %d -> %d Hz" % (from_hz, to_hz),
                   [("kind", "table"), ("from_hz", from_hz), ("to_hz", to_hz), ("step", s),
                    ("taps", t), ("coefficients", hex32(build_table(s, t)))])

    def convert(self, name, comment, from_hz, to_hz, x, blocks):
        outs, held = run_blocks(from_hz, to_hz, x, blocks)
        joined = [v for o in outs for v in o]
        stream = stream_outputs(from_hz, to_hz, x)
        # However the stream is cut, the calls give every output the input reaches.
        assert joined == stream, name
        fields = [("kind", "convert"), ("from_hz", from_hz), ("to_hz", to_hz),
                  ("step", step_q19(from_hz, to_hz)), ("taps", taps_for(from_hz, to_hz)),
                  ("input", hex16(x))]
        fields += [("block", b) for b in blocks]
        fields += [("output", hex16(o)) for o in outs]
        if to_hz < from_hz:
            fields.append(("history", held))
        self.write(name, comment, fields)
        return outs


def signals(from_hz, to_hz):
    """(tag, description, samples, cut) for one rate pair."""
    n = 300
    nyquist_inc = 32768  # half a period per sample
    cases = [
        ("chirp", "chirp from low to near the input's Nyquist rate, amplitude 20000",
         chirp(n, 20000, 300, nyquist_inc * 9 // 10), 100),
        ("step", "silence, then a level of 12000", step_signal(n, 120, 12000), 100),
        ("step_down", "a level of -20000, then silence", step_signal(n, 150, 0, -20000), 97),
        ("full_scale", "full-scale steps: -32768, 32767, -32768", [-32768] * 90 +
         [32767] * 110 + [-32768] * 100, 100),
        ("noise", "full-scale noise", lcg(n, from_hz * 7 + to_hz), 100),
    ]
    if to_hz < from_hz:
        crafted = rounds_to_32768(from_hz, to_hz, n, 150)
        if crafted is not None:
            cases.append(("clamp", "silence around taps whose sum rounds to 32768",
                          crafted, 100))
    return cases


def generate(out_dir):
    self_check()
    os.makedirs(out_dir, exist_ok=True)
    for old in os.listdir(out_dir):
        if old.endswith(".txt"):
            os.remove(os.path.join(out_dir, old))
    w = Writer(out_dir)
    for from_hz, to_hz in PAIRS:
        rates = "%d -> %d Hz" % (from_hz, to_hz)
        base = "%d_%d" % (from_hz, to_hz)
        if to_hz < from_hz:
            w.table(from_hz, to_hz)
        for tag, text, x, cut in signals(from_hz, to_hz):
            whole = w.convert("%s_%s" % (base, tag), "%s, %s, one call" % (rates, text),
                              from_hz, to_hz, x, [len(x)])
            split = w.convert("%s_%s_split" % (base, tag),
                              "%s, %s, calls of %d and %d" % (rates, text, cut, len(x) - cut),
                              from_hz, to_hz, x, [cut, len(x) - cut])
            assert whole[0] == split[0] + split[1], (base, tag)
        # Ragged calls, some too short to give an output, and one empty call.
        x = chirp(400, 25000, 1000, 30000)
        blocks = [1, 2, 0, 7, 33, 1, 120, 3, 233]
        outs = w.convert("%s_ragged" % base, "%s, chirp in ragged calls" % rates,
                         from_hz, to_hz, x, blocks)
        whole, _ = run_blocks(from_hz, to_hz, x, [len(x)])
        assert whole[0] == [v for o in outs for v in o]
        # One call longer than the history, so that it runs in several rounds.
        x = lcg(1500, from_hz + to_hz, -16000, 16000)
        w.convert("%s_long" % base, "%s, 1500 samples of noise in one call" % rates,
                  from_hz, to_hz, x, [len(x)])
        w.convert("%s_long_split" % base, "%s, the same in calls of 700 and 800" % rates,
                  from_hz, to_hz, x, [700, 800])
    x = lcg(50, 5)
    w.convert("8000_8000_copy", "equal rates copy the samples", 8000, 8000, x, [20, 30])
    with open(os.path.join(out_dir, "README.txt"), "w") as f:
        f.write("Written by ../resample_ref.py gen; do not edit by hand.\n" + __doc__)
    return w.names


def check_files(out_dir):
    with tempfile.TemporaryDirectory() as fresh:
        names = generate(fresh)
        wanted = set(n + ".txt" for n in names) | {"README.txt"}
        present = set()
        if os.path.isdir(out_dir):
            present = set(f for f in os.listdir(out_dir) if f.endswith(".txt"))
        bad = sorted(present ^ wanted)
        bad += sorted(f for f in wanted & present
                      if not filecmp.cmp(os.path.join(fresh, f), os.path.join(out_dir, f),
                                         shallow=False))
        return bad


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    command = argv[1] if len(argv) > 1 else "gen"
    if command == "check":
        self_check()
        out_dir = argv[2] if len(argv) > 2 else os.path.join(here, "resample")
        bad = check_files(out_dir)
        if bad:
            print("resample_ref: vectors differ from a fresh run: " + " ".join(bad))
            return 1
        print("resample_ref: self-checks pass, vectors up to date")
        return 0
    if command == "gen":
        out_dir = argv[2] if len(argv) > 2 else os.path.join(here, "resample")
        names = generate(out_dir)
        print("resample_ref: wrote %d vectors to %s" % (len(names), out_dir))
        return 0
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
