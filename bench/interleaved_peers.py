#!/usr/bin/python3
"""Sets a few buttons against their OpenCV peers on a busy machine: rounds alternate one run of the button
(bench/buttons_bench, as the window runs it) with one run of its peer (PEERS in opencv_peers_extra.py), so
both sides see the same load; the minimum over the rounds is kept for each.

    /usr/bin/python3 bench/interleaved_peers.py BUILD/bench/buttons_bench PHOTO.bmp \\
        [--buttons median-strong,median-weak] [--threads 1,2] [--rounds 5]

Prints per button and thread count: ours and the peer's minimum wall and CPU milliseconds and their ratios
(below 1: Lumora is faster). CPU is the calling thread's time on both sides (ours: the benchmark thread,
which at two threads does about half of the work)."""
import argparse, json, os, subprocess, sys, time

import cv2

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from opencv_peers_extra import PEERS, make_peers  # noqa: E402

ap = argparse.ArgumentParser()
ap.add_argument('buttons_bench')
ap.add_argument('photo')
ap.add_argument('--buttons', default='median-strong,median-weak,sketch,oil,watercolour,print1')
ap.add_argument('--threads', default='1,2')
ap.add_argument('--rounds', type=int, default=5)
a = ap.parse_args()

src = cv2.imread(a.photo, cv2.IMREAD_COLOR)
peers = make_peers(src)
env = dict(os.environ, LUMORA_BENCH_PHOTO=a.photo)


def ours(button, threads):
    # Two repetitions in one process: the second finds the pixel buffers the first freed,
    # as every press after the first does in the window.
    out = subprocess.run([a.buttons_bench, '--benchmark_filter=^BM_Button/%s/threads:%d/' % (button, threads),
                          '--benchmark_min_time=0.2', '--benchmark_repetitions=2', '--benchmark_format=json'],
                         env=env, check=True, capture_output=True, text=True).stdout
    runs = [b for b in json.loads(out)['benchmarks'] if b.get('run_type', 'iteration') == 'iteration']
    scale = {'ns': 1e-6, 'us': 1e-3, 'ms': 1.0, 's': 1e3}[runs[0]['time_unit']]
    return min(b['real_time'] for b in runs) * scale, min(b['cpu_time'] for b in runs) * scale


def theirs(name, threads):
    cv2.setNumThreads(threads)
    t, c = time.perf_counter(), time.thread_time()
    peers[name]()
    return (time.perf_counter() - t) * 1000, (time.thread_time() - c) * 1000


print('%s, OpenCV %s, load average %s' % (a.photo, cv2.__version__, open('/proc/loadavg').read().split()[:3]))
print('%-14s %3s %10s %10s %10s %10s %7s %7s' % ('button', 'thr', 'ours wall', 'ours cpu', 'peer wall', 'peer cpu',
                                                'wall x', 'cpu x'))
for button in a.buttons.split(','):
    name = PEERS[button]
    for threads in [int(t) for t in a.threads.split(',')]:
        mine, peer = [], []
        theirs(name, threads)  # warm
        for _ in range(a.rounds):
            mine.append(ours(button, threads))
            peer.append(theirs(name, threads))
        ow, oc = min(m[0] for m in mine), min(m[1] for m in mine)
        pw, pc = min(p[0] for p in peer), min(p[1] for p in peer)
        print('%-14s %3d %10.1f %10.1f %10.1f %10.1f %7.3f %7.3f' % (button, threads, ow, oc, pw, pc, ow / pw, oc / pc),
              flush=True)
print('load average after: %s' % open('/proc/loadavg').read().split()[:3])
