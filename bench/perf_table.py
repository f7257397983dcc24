#!/usr/bin/python3
"""Writes the performance table of docs/performance.md from rounds of buttons_bench and of
the OpenCV peers (scripts/bench.sh table makes them and calls this).

    perf_table.py DOC.md NOTE ROUND_DIR [ROUND_DIR ...]

Each ROUND_DIR holds buttons.json (buttons_bench's --benchmark_out) and peers1.json,
peers2.json (the --json output of opencv_peers_extra.py at 1 and 2 threads). Every figure
is the minimum over all rounds: the rounds alternate both sides through the whole run, so
a drift of the host's speed reaches ours and the peers' figures alike. The table replaces
the text between the two table markers of DOC.md; NOTE (machine, load) goes above it."""
import json, os, re, sys

sys.path.insert(0, os.path.dirname(__file__))
from opencv_peers_extra import PEERS  # noqa: E402

doc, note, rounds = sys.argv[1], sys.argv[2], sys.argv[3:]
runs = [r for d in rounds for r in json.load(open(os.path.join(d, 'buttons.json')))['benchmarks']]
ours = {}  # (id, threads) -> (min wall ms, min main-thread cpu ms)
for r in runs:
    if r.get('run_type') != 'iteration':
        continue
    m = re.match(r'BM_Button/([^/]+)/threads:(\d+)', r['name'])
    if not m:
        continue
    key = (m.group(1), int(m.group(2)))
    wall, cpu = ours.get(key, (float('inf'), float('inf')))
    ours[key] = (min(wall, r['real_time']), min(cpu, r['cpu_time']))
peers = {1: {}, 2: {}}  # threads -> name -> minimum wall and CPU ms over the rounds
for d in rounds:
    for t in (1, 2):
        for name, r in json.load(open(os.path.join(d, 'peers%d.json' % t))).items():
            old = peers[t].get(name, {'wall_ms': float('inf'), 'cpu_ms': float('inf')})
            peers[t][name] = {k: min(old[k], r[k]) for k in ('wall_ms', 'cpu_ms')}
# In the effect table's order: the runs come in random order, their families in that one.
family = {}
for r in runs:
    m = re.match(r'BM_Button/([^/]+)/', r['name'])
    if m:
        family.setdefault(m.group(1), r.get('family_index', len(family)))
ids = sorted(family, key=family.get)


def ms(v):
    return '%.1f' % v if v < 100 else '%.0f' % v


def ratio(a, b):
    return '%.2fx' % (a / b) if b else ''


lines = ['| effect | 1 thread ms | peer ms | ours/peer | 1-thread CPU ours/peer | 2 threads ms | peer ms | ours/peer | 1 → 2 threads | OpenCV peer |',
         '|---|---:|---:|---:|---:|---:|---:|---:|---:|---|']
for i in ids:
    if (i, 1) not in ours or (i, 2) not in ours:
        continue
    (w1, c1), (w2, _) = ours[(i, 1)], ours[(i, 2)]
    name = PEERS.get(i)
    p1, p2 = (peers[1].get(name), peers[2].get(name)) if name else (None, None)
    lines.append('| %s | %s | %s | %s | %s | %s | %s | %s | %.2fx | %s |' % (
        i, ms(w1), ms(p1['wall_ms']) if p1 else '', ratio(w1, p1['wall_ms']) if p1 else '',
        ratio(c1, p1['cpu_ms']) if p1 else '', ms(w2), ms(p2['wall_ms']) if p2 else '',
        ratio(w2, p2['wall_ms']) if p2 else '', w1 / w2, name or '(none)'))
floor = peers[1].get('copy (memory floor)')
if floor:
    lines.append('')
    lines.append('Memory floor in the same run (NumPy copy of the 72 MB picture, one thread): %s ms wall, %s ms CPU.'
                 % (ms(floor['wall_ms']), ms(floor['cpu_ms'])))
# buttons_bench's own floors: the photo's bytes rewritten in place, and copied into mapped
# storage, on one thread. Table-driven point effects are compared with the in-place one.
def minima(pattern, key):
    """Minimum wall time over all rounds of each buttons_bench run matching pattern, by key(match)."""
    found = {}
    for r in runs:
        m = re.match(pattern, r['name'])
        if m and r.get('run_type') == 'iteration':
            found[key(m)] = min(found.get(key(m), float('inf')), r['real_time'])
    return found


floors = minima(r'BM_Floor(InPlace|Copy)', lambda m: m.group(1))
# What the host left of a second CPU: BM_Ceiling at one and two threads, split as the
# buttons split their rows; "scalar" and "vector" touch no memory, "memory" streams
# through it.
ceiling = minima(r'BM_Ceiling/(scalar|vector|memory)/threads:(\d+)', lambda m: (m.group(1), int(m.group(2))))
kinds = ('scalar', 'vector', 'memory')
if all((k, t) in ceiling for k in kinds for t in (1, 2)):
    up = {k: ceiling[(k, 1)] / ceiling[(k, 2)] for k in kinds}
    lines.append('')
    lines.append('What the host left of the second CPU in the same run (buttons_bench, the rows split as the buttons'
                 ' split theirs): scalar multiply chains that touch no memory %s → %s ms (%.2fx), byte-vector'
                 ' compare-exchanges as in the medians, no memory either, %s → %s ms (%.2fx), the picture rewritten'
                 ' in place %s → %s ms (%.2fx).' % tuple(
                     v for k in kinds for v in (ms(ceiling[(k, 1)]), ms(ceiling[(k, 2)]), up[k])))
    slow = [i for i in ids if (i, 1) in ours and (i, 2) in ours and ours[(i, 1)][0] > 50]
    if slow:
        lines.append('')
        lines.append('| button above 50 ms on one thread | 1 → 2 threads | of the scalar ceiling | of the vector ceiling |')
        lines.append('|---|---:|---:|---:|')
        for i in slow:
            x = ours[(i, 1)][0] / ours[(i, 2)][0]
            lines.append('| %s | %.2fx | %.0f %% | %.0f %% |' % (i, x, 100 * x / up['scalar'], 100 * x / up['vector']))
if 'InPlace' in floors:
    lines.append('')
    lines.append('Memory floors of one thread in the same run (buttons_bench): the picture rewritten in place %s ms,'
                 ' copied into mapped storage %s ms.' % (ms(floors['InPlace']), ms(floors.get('Copy', 0))))
    lines.append('')
    lines.append('| table-driven point effect | 1 thread ms | × in-place floor |')
    lines.append('|---|---:|---:|')
    for i in ('red-up', 'red-down', 'green-up', 'green-down', 'blue-up', 'blue-down', 'tv', 'plasma',
              'sepia', 'negative'):
        if (i, 1) in ours:
            lines.append('| %s | %s | %.1fx |' % (i, ms(ours[(i, 1)][0]), ours[(i, 1)][0] / floors['InPlace']))
table = note.strip() + '\n\n' + '\n'.join(lines) + '\n'
text = open(doc).read()
begin, end = '<!-- table: begin -->\n', '<!-- table: end -->'
a, b = text.index(begin) + len(begin), text.index(end)
open(doc, 'w').write(text[:a] + table + text[b:])
