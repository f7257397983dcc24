#!/usr/bin/python3
"""OpenCV peers for every Lumora button, for the performance table (scripts/bench.sh).

    apt-get install -y python3-opencv        # benchmarking only; no dependency of Lumora
    /usr/bin/python3 bench/opencv_peers_extra.py PHOTO [--threads 1|2] [--runs 7] [--json OUT]

Each peer is the OpenCV operation (or short chain) closest to what the button does, writing
into preallocated arrays. Prints one line per peer; with --json also writes
{"peer": {"wall_ms": min, "cpu_ms": min}} (cpu_ms is the calling thread's CPU time, a
figure that a busy machine disturbs less; meaningful with one thread). The semantics
differ (OpenCV rounds where Lumora truncates, filters in float, scales HSV otherwise):
these are speed peers, not references. PEERS maps each button to its peer."""
import argparse, json, time
import cv2
import numpy as np

# Button id -> peer name (None: no close analogue).
PEERS = {
    'saturation-up': 'hsv round trip', 'saturation-down': 'hsv round trip',
    'brightness-up': 'hsv round trip', 'brightness-down': 'hsv round trip',
    'hue-up': 'hsv round trip', 'hue-down': 'hsv round trip',
    'red-up': 'lut per channel', 'red-down': 'lut per channel', 'green-up': 'lut per channel',
    'green-down': 'lut per channel', 'blue-up': 'lut per channel', 'blue-down': 'lut per channel',
    'monotone': 'grey and back', 'sepia': 'transform 3x3', 'negative': 'bitwise not',
    'tv': 'lut per channel', 'plasma': 'lut per channel', 'black-white': 'grey, mean, threshold',
    'noise': 'random 3% of pixels',
    'blur-strong': 'filter2D 7x7', 'blur-weak': 'filter2D 3x3', 'sharpen-strong': 'filter2D 3x3',
    'sharpen-weak': 'unsharp mask 3x3', 'edge-strong': 'filter2D 7x7', 'edge-weak': 'roberts cross',
    'median-strong': 'medianBlur 7', 'median-weak': 'medianBlur 3', 'smudge': 'remap nearest',
    'relief': 'filter2D 3x3', 'solid': 'filter2D 3x3', 'matrix': None,
    'sketch': 'sketch chain', 'oil': 'medianBlur 7 + filter2D 7x7',
    'watercolour': '3 x medianBlur 7 + remap', 'print1': 'medianBlur 7 + filter2D 7x7 + threshold',
    'print2': '5 x filter2D 7x7 + grey', 'shrink': 'resize nearest 70%',
}


def make_peers(src):
    h, w = src.shape[:2]
    dst = np.empty_like(src)
    tmp = np.empty_like(src)
    gray = np.empty((h, w), np.uint8)
    edge = np.empty((h, w), np.uint8)
    small = np.empty((round(0.7 * h), round(0.7 * w), 3), np.uint8)
    hsv = np.empty_like(src)
    k3 = np.full((3, 3), 1 / 9, np.float32)
    k7 = np.full((7, 7), 1 / 49, np.float32)
    rob_a = np.array([[1, 0], [0, -1]], np.float32)
    lut = np.clip(np.arange(256) * 1.1 + 0.5, 0, 255).astype(np.uint8)
    sat = np.stack([np.arange(256), np.minimum(255, np.arange(256) * 1.1), np.arange(256)], 1)
    sat = sat.astype(np.uint8).reshape(256, 1, 3)
    sepia = np.array([[0.7 / 3] * 3, [1 / 3] * 3, [1.3 / 3] * 3], np.float32)
    rng = np.random.default_rng(1)
    mask = (rng.random((h, w)) < 0.03).astype(np.uint8)
    colours = np.empty_like(src)
    mx, my = np.meshgrid(np.arange(w, dtype=np.float32), np.arange(h, dtype=np.float32))
    mx = np.clip(mx + rng.integers(-4, 5, (h, w)), 0, w - 1).astype(np.float32)
    my = np.clip(my + rng.integers(-4, 5, (h, w)), 0, h - 1).astype(np.float32)

    def f2d(k, a=src, out=dst):
        cv2.filter2D(a, -1, k, dst=out, borderType=cv2.BORDER_REPLICATE)

    def hsv_round_trip():
        cv2.cvtColor(src, cv2.COLOR_BGR2HSV_FULL, dst=hsv)
        cv2.LUT(hsv, sat, dst=hsv)
        cv2.cvtColor(hsv, cv2.COLOR_HSV2BGR_FULL, dst=dst)

    def grey_and_back():
        cv2.cvtColor(src, cv2.COLOR_BGR2GRAY, dst=gray)
        cv2.cvtColor(gray, cv2.COLOR_GRAY2BGR, dst=dst)

    def black_white():
        cv2.cvtColor(src, cv2.COLOR_BGR2GRAY, dst=gray)
        cv2.threshold(gray, cv2.mean(gray)[0], 255, cv2.THRESH_BINARY, dst=gray)
        cv2.cvtColor(gray, cv2.COLOR_GRAY2BGR, dst=dst)

    def noise():
        cv2.randu(colours, 0, 256)
        np.copyto(dst, src)
        cv2.copyTo(colours, mask, dst)

    def roberts(a=src, out=dst):
        f2d(rob_a, a, out)

    def sketch():
        cv2.medianBlur(src, 3, dst=tmp)
        roberts(tmp, dst)
        cv2.cvtColor(dst, cv2.COLOR_BGR2GRAY, dst=gray)
        cv2.equalizeHist(gray, dst=edge)
        cv2.LUT(edge, lut, dst=gray)
        cv2.cvtColor(gray, cv2.COLOR_GRAY2BGR, dst=dst)

    def remap(a=src):
        cv2.remap(a, mx, my, cv2.INTER_NEAREST, dst=dst)

    def oil():
        cv2.medianBlur(src, 7, dst=tmp)
        f2d(k7, tmp)

    def watercolour():
        cv2.medianBlur(src, 7, dst=tmp)
        cv2.medianBlur(tmp, 7, dst=dst)
        cv2.medianBlur(dst, 7, dst=tmp)
        remap(tmp)

    def print1():
        oil()
        black_white_of(dst)

    def black_white_of(a):
        cv2.cvtColor(a, cv2.COLOR_BGR2GRAY, dst=gray)
        cv2.threshold(gray, cv2.mean(gray)[0], 255, cv2.THRESH_BINARY, dst=gray)

    def print2():
        f2d(k7, src, tmp)
        f2d(k7, tmp, dst)
        cv2.cvtColor(dst, cv2.COLOR_BGR2GRAY, dst=gray)
        for _ in range(3):
            cv2.filter2D(gray, -1, k7, dst=edge, borderType=cv2.BORDER_REPLICATE)

    def unsharp():
        cv2.blur(src, (3, 3), dst=tmp, borderType=cv2.BORDER_REPLICATE)
        cv2.addWeighted(src, 2, tmp, -1, 0, dst=dst)

    return {
        'copy (memory floor)': lambda: np.copyto(dst, src),
        'hsv round trip': hsv_round_trip,
        'lut per channel': lambda: cv2.LUT(src, lut, dst=dst),
        'grey and back': grey_and_back,
        'transform 3x3': lambda: cv2.transform(src, sepia, dst=dst),
        'bitwise not': lambda: cv2.bitwise_not(src, dst=dst),
        'grey, mean, threshold': black_white,
        'random 3% of pixels': noise,
        'filter2D 3x3': lambda: f2d(k3),
        'filter2D 7x7': lambda: f2d(k7),
        'unsharp mask 3x3': unsharp,
        'roberts cross': roberts,
        'medianBlur 3': lambda: cv2.medianBlur(src, 3, dst=dst),
        'medianBlur 7': lambda: cv2.medianBlur(src, 7, dst=dst),
        'remap nearest': remap,
        'sketch chain': sketch,
        'medianBlur 7 + filter2D 7x7': oil,
        '3 x medianBlur 7 + remap': watercolour,
        'medianBlur 7 + filter2D 7x7 + threshold': print1,
        '5 x filter2D 7x7 + grey': print2,
        'resize nearest 70%': lambda: cv2.resize(src, (small.shape[1], small.shape[0]), dst=small,
                                                 interpolation=cv2.INTER_NEAREST),
    }


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('photo')
    ap.add_argument('--threads', type=int, default=1)
    ap.add_argument('--runs', type=int, default=7)
    ap.add_argument('--json')
    a = ap.parse_args()
    cv2.setNumThreads(a.threads)
    src = cv2.imread(a.photo, cv2.IMREAD_COLOR)
    h, w = src.shape[:2]
    print('%s: %dx%d, OpenCV %s, %d thread(s)' % (a.photo, w, h, cv2.__version__, a.threads))
    results = {}
    for name, fn in make_peers(src).items():
        t = time.perf_counter()
        fn()
        first = (time.perf_counter() - t) * 1000
        runs = max(2, min(a.runs, int(4000 / max(first, 1))))  # the slow chains: fewer runs
        walls, cpus = [], []
        for _ in range(runs):
            t, c = time.perf_counter(), time.thread_time()
            fn()
            cpus.append((time.thread_time() - c) * 1000)
            walls.append((time.perf_counter() - t) * 1000)
        results[name] = {'wall_ms': min(walls), 'cpu_ms': min(cpus)}
        print('%-42s %9.1f ms wall  %9.1f ms cpu (minimum of %d)' % (name, min(walls), min(cpus), runs))
    if a.json:
        with open(a.json, 'w') as f:
            json.dump(results, f, indent=1)


if __name__ == '__main__':
    main()
