#!/usr/bin/python3
"""Reference model of the analysis algorithms in numpy, written from their
description and independent of the C++ code. It produced the golden values
checked into the tests, and compares vorlo-analyze's output on a recording:

    golden_model.py spectral|bpm FILE.wav HOP < vorlo-analyze-output.jsonl
    golden_model.py tables 48000    # the values the tests check at that rate
"""
import json
import sys
import wave

import numpy as np

f32 = np.float32


# ---- spectral: window, mel bank, smoothing ---------------------------------

def hamming(n=2048):
    i = np.arange(n, dtype=f32)
    return (f32(0.54) - f32(0.46) * np.cos(f32(6.2831855) * i / f32(n - 1))).astype(f32)


def hz_to_mel(f, htk):
    f = f32(f)
    if htk:
        return f32(2595) * np.log10(f32(1) + f / f32(700))
    if f < 1000:
        return f / f32(66.666664)
    return f32(15.000001) + np.log(f / f32(1000)) / f32(0.068751775)


def mel_to_hz(m, htk):
    m = f32(m)
    if htk:
        return f32(700) * (np.power(f32(10), m / f32(2595)) - f32(1))
    if m < f32(15.000001):
        return f32(66.666664) * m
    return f32(1000) * np.exp(f32(0.068751775) * (m - f32(15.000001)))


def linspace(a, b, n):
    step = (f32(b) - f32(a)) / f32(n - 1)
    return (f32(a) + step * np.arange(n, dtype=f32)).astype(f32)


def mel_bank(n_mels=128, n_fft=1024, fmin=64.0, fmax=8000.0, sr=44100, htk=False, norm=True):
    bins = n_fft // 2 + 1
    fft_f = linspace(0, f32(sr) * f32(0.5), bins)
    mels = linspace(hz_to_mel(fmin, htk), hz_to_mel(fmax, htk), n_mels + 2)
    mel_f = np.array([mel_to_hz(m, htk) for m in mels], dtype=f32)
    fdiff = np.diff(mel_f).astype(f32)
    ramps = (mel_f[:, None] - fft_f[None, :]).astype(f32)
    w = np.zeros((n_mels, bins), dtype=f32)
    with np.errstate(divide="ignore", invalid="ignore"):
        for i in range(n_mels):
            lower = -ramps[i] / fdiff[i]
            upper = ramps[i + 2] / fdiff[i + 1]
            t = np.fmin(lower, upper)
            w[i] = np.where(t > 0, t, f32(0))
            if norm:
                w[i] *= f32(2) / (mel_f[i + 2] - mel_f[i])
    return w, fft_f, mel_f


def gaussian(x, sigma, truncate=4.0):
    r = int(f32(truncate) * f32(sigma) + f32(0.5))
    k = [f32(1)] + [np.exp(f32(j * j) * f32(-0.5) / (f32(sigma) * f32(sigma))) for j in range(1, r + 1)]
    s = f32(1)
    for j in range(1, r + 1):
        s = f32(s + f32(2) * k[j])
    kern = {j: f32(k[abs(j)] / s) for j in range(-r, r + 1)}
    out = np.zeros(len(x), dtype=f32)
    for i in range(len(x)):
        acc = f32(0)
        for j in range(-r, r + 1):
            if 0 <= i - j < len(x):
                acc = f32(acc + kern[j] * f32(x[i - j]))
        out[i] = acc
    return out


def smooth(state, new, decay, rise):
    factor = np.where((new - state) > 0, f32(rise), f32(decay)).astype(f32)
    return (factor * new + (f32(1) - factor) * state).astype(f32)


class Spectral:
    def __init__(self, bands=24, rate=44100):
        self.window = hamming()
        self.bank, _, _ = mel_bank(bands, 2048, 200.0, 12000.0, rate, htk=True, norm=False)
        self.gain = np.full(bands, f32(0.1), dtype=f32)
        self.level = np.full(bands, f32(0.1), dtype=f32)
        self.norm = np.full(bands, f32(0.1), dtype=f32)

    def analyze(self, samples):
        m = np.abs(samples.astype(f32)).max(axis=1)
        peak = f32(m.max())
        v = (m * self.window).astype(f32)
        spectrum = np.fft.rfft(v.astype(np.float64)).astype(np.complex64)
        a = np.hypot(spectrum.real, spectrum.imag).astype(f32)
        e = np.array([np.sum(self.bank[b] * a, dtype=f32) for b in range(len(self.gain))], dtype=f32)
        q = (e * e).astype(f32)
        g = f32(gaussian(q, 1.0).max())
        self.gain = smooth(self.gain, np.full_like(self.gain, g), 0.01, 0.99)
        r = (q / self.gain).astype(f32)
        self.level = smooth(self.level, r, 0.5, 0.99)
        s = (self.level * self.level).astype(f32)
        self.norm = smooth(self.norm, s, 0.01, 0.99)
        return peak, (s / self.norm).astype(f32)


# ---- FIR design and BPM -----------------------------------------------------

def n_taps(b):
    n = int(np.ceil(4.0 / b))
    return n + 1 if n % 2 else n


def lowpass(fc, b):
    n = n_taps(b)
    i = np.arange(n, dtype=np.float64)
    x = i - (n - 1) / 2.0
    a = x * 2 * fc * np.pi
    h = np.sin(a) / a
    h *= 0.42 - 0.5 * np.cos(2 * np.pi * i / (n - 1)) + 0.08 * np.cos(4 * np.pi * i / (n - 1))
    return h / h.sum()


def highpass(fc, b):
    h = -lowpass(fc, b)
    h[len(h) // 2] += 1.0
    return h


def correlate_same(a, x):
    """out[i] = sum_j a[j] x[i - h + j], h = len(a)//2, len(x) - 1 + h values."""
    h = len(a) // 2
    full = np.convolve(x, a[::-1])  # full[n] = sum_j a[j] x[n - len(a) + 1 + j]
    start = len(a) - 1 - h
    return full[start:start + len(x) - 1 + h]


def bandpass(lo, hi, b):
    return correlate_same(highpass(lo, b), lowpass(hi, b))


def bpm(samples, rate=44100):
    x = np.abs(samples.astype(f32)).max(axis=1).astype(np.float64)
    taps = bandpass(100.0 / rate, 150.0 / rate, 0.01)
    y = correlate_same(taps, x) * 32767.5
    z = np.where((y > -32769) & (y < 32768), np.trunc(np.nan_to_num(y)), 0).astype(np.int16)
    chunk = int(f32(0.5) * f32(rate))
    k = int(f32(len(z)) / f32(chunk))
    peaks = []
    for c in range(k):
        seg = z[c * chunk:(c + 1) * chunk]
        off = len(seg) - 1 - int(np.argmax(seg[::-1]))  # last of equal maxima
        peaks.append((c * chunk + off, int(seg[off])))
    peaks = sorted(peaks, key=lambda p: -p[1])[:int(f32(k) * f32(0.5))]  # stable
    peaks.sort()
    groups = []
    for i in range(len(peaks)):
        for j in range(i + 1, min(i + 10, len(peaks))):
            t = f32(rate * 60) / f32(peaks[j][0] - peaks[i][0])
            while t < 90:
                t = f32(t + t)
            while t > 180:
                t = f32(t * f32(0.5))
            t = f32(np.floor(t + f32(0.5)))  # halves away from zero (t > 0)
            for g in groups:
                if abs(g[1] - t) < np.finfo(f32).eps:
                    g[0] += 1
                    break
            else:
                groups.append([1, t])
    if not groups:
        return None
    return sorted(groups, key=lambda g: -g[0])[0][1]


# ---- test signals (as tests/analysis/test_signals.h builds them) -------------

def two_tones(frames, start, rate=44100):
    t = np.arange(start, start + frames, dtype=np.float64)
    left = 0.5 * np.sin(2 * np.pi * 440 * t / rate) + 0.25 * np.sin(2 * np.pi * 3000 * t / rate)
    right = -0.75 * np.sin(2 * np.pi * 150 * t / rate)
    return np.stack([left, right], axis=1).astype(f32)


def click_track(tempo, frames, rate=44100):
    period = rate * 60.0 / tempo
    ping = int(rate / 100)
    x = np.zeros(frames)
    k = 0
    while (start := int(np.round(k * period))) < frames:
        t = np.arange(min(ping, frames - start)) / rate
        x[start:start + len(t)] += np.sin(2 * np.pi * 125 * t) * np.exp(-t * 200)
        k += 1
    v = x.astype(f32)
    return np.stack([v, f32(-0.5) * v], axis=1)


def tables(rate):
    """Golden values at `rate`: the spectral bank's edges, three windows of
    two_tones (hop 735) and the tempo of click tracks."""
    bank, fft_f, mel_f = mel_bank(24, 2048, 200.0, 12000.0, rate, htk=True, norm=False)
    print("top bin", repr(fft_f[-1]), "bin 1", repr(fft_f[1]))
    for band in (0, 11, 23):
        nz = np.nonzero(bank[band])[0]
        peak = int(np.argmax(bank[band]))
        print(f"band {band}: first {nz[0]} last {nz[-1]} peak bin {peak} peak {bank[band][peak]!r}"
              f" at first {bank[band][nz[0]]!r} after first {bank[band][nz[0] + 1]!r}"
              f" at last {bank[band][nz[-1]]!r}")
    model = Spectral(rate=rate)
    for k in range(3):
        peak, bands = model.analyze(two_tones(2048, k * 735, rate))
        print(f"window {k} peak {peak!r}")
        print(", ".join(f"{b!r}f" for b in bands))
    size = bpm_window_size(rate)
    for tempo in (90, 100, 120, 128, 140, 150, 175):
        print(f"clicks {tempo}: {bpm(click_track(tempo, size, rate), rate)}")


# ---- comparison with vorlo-analyze ------------------------------------------

def read_wav(path):
    """The samples as float32 frames x channels, and the sample rate."""
    with wave.open(path) as w:
        assert w.getsampwidth() == 2
        data = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2")
        return data.reshape(-1, w.getnchannels()).astype(f32) / f32(32768), w.getframerate()


def bpm_window_size(rate):
    return int(f32(10) * f32(rate))


def compare(kind, path, hop):
    audio, rate = read_wav(path)
    lines = [json.loads(line) for line in sys.stdin]
    model = Spectral(rate=rate) if kind == "spectral" else None
    size = 2048 if kind == "spectral" else bpm_window_size(rate)
    worst = 0.0
    count = 0
    for k in range((len(audio) - size) // hop + 1):
        window = audio[k * hop:k * hop + size]
        got = lines[k]
        assert got["index"] == k
        if model:
            peak, bands = model.analyze(window)
            assert f32(got["peak"]) == peak, (k, got["peak"], peak)
            rel = np.abs(np.array(got["bands"]) - bands) / np.maximum(np.abs(bands), 1e-30)
            worst = max(worst, float(rel.max()))
        else:
            expected = bpm(window, rate)
            assert got.get("bpm") == expected, (k, got, expected)
        count += 1
    assert count == len(lines), (count, len(lines))
    print(f"{count} windows agree; largest relative band difference {worst:.3g}")


if __name__ == "__main__":
    if sys.argv[1] == "tables":
        tables(int(sys.argv[2]))
    else:
        compare(sys.argv[1], sys.argv[2], int(sys.argv[3]))
