#!/usr/bin/env python3
"""torvane-me --stats and --vectors-json against a computation of its own on the tool's pictures.

The clip is grey (R = G = B), so the luma the run compares is each pixel's
value and U, V are 0: the compensated luma is the --show compensated picture
itself. PSNR and SSIM (8x8 windows every 4 samples, FFmpeg's `ssim` filter's
definition) are computed here from the raw frames, the vector shares from the
--vectors-csv records, which --vectors-json must repeat in half pels.
"""
import csv
import json
import math
import os
import subprocess
import sys
import tempfile

TOOL = sys.argv[1]
W, H = 64, 48
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)


def texture(x, y, seed):
    v = (x * 73856093) ^ (y * 19349663) ^ (seed * 83492791)
    v = (v ^ (v >> 13)) * 1274126177
    return 40 + ((v >> 7) & 0x7F) + ((x * 3 + y * 5) & 0x3F)


def grey_clip():
    """Frames of one moving texture; frame 3 repeats frame 2 (nothing moves);
    in frame 5 the picture's parts left and right of x = 40 (the middle of a
    block) move apart, so that block splits."""
    frames = []
    shifts = [(0, 0), (2, 1), (4, 1), (4, 1), (5, 3)]
    for sx, sy in shifts:
        frames.append([[texture(x - sx, y - sy, 1) for x in range(W)] for y in range(H)])
    frames.append([[texture(x - 6, y - 5, 1) if x < 40 else texture(x - 1, y, 1)
                    for x in range(W)] for y in range(H)])
    return frames


def colour_clip():
    frames = []
    for k in range(4):
        frames.append([[(texture(x - 2 * k, y - k, 1), texture(x - 2 * k, y - k, 2),
                         texture(x - 2 * k, y - k, 3)) for x in range(W)] for y in range(H)])
    return frames


def write_raw(path, frames, grey):
    with open(path, 'wb') as f:
        for fr in frames:
            row = bytearray()
            for line in fr:
                for p in line:
                    r, g, b = (p, p, p) if grey else p
                    row += bytes((b, g, r, 0))
            f.write(row)


def read_raw(path):
    data = open(path, 'rb').read()
    size = W * H * 4
    return [data[k:k + size] for k in range(0, len(data), size)]


def channel(frame, c):  # c: 0 = B, 1 = G, 2 = R of bgr0
    return frame[c::4]


def psnr(a, b):
    mse = sum((x - y) ** 2 for x, y in zip(a, b)) / len(a)
    return math.inf if mse == 0 else 10 * math.log10(255 * 255 / mse)


def ssim(a, b):
    c1 = int(.01 * .01 * 255 * 255 * 64 + .5)
    c2 = int(.03 * .03 * 255 * 255 * 64 * 63 + .5)
    total, n = 0.0, 0
    for y0 in range(0, (H // 4 - 1) * 4, 4):
        for x0 in range(0, (W // 4 - 1) * 4, 4):
            s1 = s2 = ss = s12 = 0
            for y in range(y0, y0 + 8):
                for x in range(x0, x0 + 8):
                    p, q = a[y * W + x], b[y * W + x]
                    s1 += p
                    s2 += q
                    ss += p * p + q * q
                    s12 += p * q
            var = ss * 64 - s1 * s1 - s2 * s2
            cov = s12 * 64 - s1 * s2
            total += (2 * s1 * s2 + c1) * (2 * cov + c2) / ((s1 * s1 + s2 * s2 + c1) * (var + c2))
            n += 1
    return total / n


def near(text, want, tol):
    if math.isinf(want):
        return text == 'inf'
    return text not in ('', 'inf') and abs(float(text) - want) <= tol


def vector_shares(vectors_csv):
    """Per frame: split share, zero share, half-pel share, mean length (per area)."""
    frames = {}
    for rec in csv.DictReader(open(vectors_csv)):
        f = frames.setdefault(int(rec['frame']), {'blocks': 0, 'split': 0, 'zero': 0.0,
                                                  'half': 0.0, 'length': 0.0, 'splitting': set()})
        dx, dy, kind = int(rec['dx']), int(rec['dy']), int(rec['kind'])
        sub = int(rec['sub'])
        if sub < 0:
            f['blocks'] += 1
            if rec['split'] == '1':
                f['split'] += 1
                continue
            area = 1.0
        else:
            area = 0.25
        hx, hy = 2 * dx + (1 if kind & 2 else 0), 2 * dy + (1 if kind & 1 else 0)
        f['zero'] += area if (dx, dy, kind) == (0, 0, 0) else 0
        f['half'] += area if kind else 0
        f['length'] += area * math.hypot(hx, hy) / 2
    return {k: (f['split'] / f['blocks'], f['zero'] / f['blocks'], f['half'] / f['blocks'],
                f['length'] / f['blocks']) for k, f in frames.items()}


def zero_tie_shares(frames, vectors_csv):
    """Per frame: the share of blocks whose error (the 16x16 search's) equals
    the zero vector's SAD, on the grey frames' values."""
    errors = {}
    for rec in csv.DictReader(open(vectors_csv)):
        if int(rec['sub']) < 0:
            errors.setdefault(int(rec['frame']), []).append(int(rec['error']))
    shares = {}
    for k in range(1, len(frames)):
        ties = 0
        for b, error in enumerate(errors[k]):
            by, bx = divmod(b, W // 16)
            sad = sum(abs(frames[k][y][x] - frames[k - 1][y][x])
                      for y in range(16 * by, 16 * by + 16) for x in range(16 * bx, 16 * bx + 16))
            ties += error == sad
        shares[k] = ties / len(errors[k])
    return shares


def run(*args):
    return subprocess.run([TOOL, '-q', '-y', *args], capture_output=True, text=True)


with tempfile.TemporaryDirectory() as d:
    src = os.path.join(d, 'grey.bgra')
    frames = grey_clip()
    write_raw(src, frames, True)
    out, stats, vec = (os.path.join(d, n) for n in ('comp.bgra', 'stats.csv', 'vectors.csv'))
    vjson = os.path.join(d, 'vectors.jsonl')
    r = run('--raw', f'{W}x{H}', '--fps', '10', '--show', 'compensated', '--stats', stats,
            '--vectors-csv', vec, '--vectors-json', vjson, src, out)
    check(r.returncode == 0, f'YUV run failed: {r.stderr}')
    rows = list(csv.DictReader(open(stats)))
    source, comp = read_raw(src), read_raw(out)
    shares = vector_shares(vec)
    ties = zero_tie_shares(frames, vec)
    check(ties[3] == 1.0, f'a repeated frame ties with the zero vector in {ties[3]} of its blocks')
    check(len(rows) == len(frames), f'{len(rows)} records for {len(frames)} frames')
    first = rows[0]
    check(first['frame'] == '0' and float(first['time']) == 0.0, f'first record {first}')
    check(all(v == '' for k, v in first.items() if k not in ('frame', 'time')),
          f'first frame not left empty: {first}')
    for k in range(1, len(rows)):
        row = rows[k]
        cur, prev, pred = (channel(f, 1) for f in (source[k], source[k - 1], comp[k]))
        check(abs(float(row['time']) - k / 10) < 1e-9, f'frame {k}: time {row["time"]}')
        want = {'psnr_y': psnr(pred, cur), 'psnr_previous_y': psnr(prev, cur)}
        for name, value in want.items():
            check(near(row[name], value, 0.01), f'frame {k}: {name} {row[name]}, want {value}')
        for name in ('psnr_u', 'psnr_v', 'psnr_previous_u', 'psnr_previous_v'):
            check(row[name] == 'inf', f'frame {k}: {name} {row[name]} for planes of zeros')
        p, q = want['psnr_y'], want['psnr_previous_y']
        gain = 0.0 if math.isinf(p) and math.isinf(q) else p - q
        check(near(row['gain'], gain, 0.01), f'frame {k}: gain {row["gain"]}, want {gain}')
        check(abs(float(row['ssim_y']) - ssim(pred, cur)) <= 0.0005,
              f'frame {k}: ssim {row["ssim_y"]}, want {ssim(pred, cur)}')
        for name, value in zip(('split_share', 'zero_share', 'half_pel_share', 'mean_length'),
                               shares[k]):
            check(abs(float(row[name]) - value) <= 1e-4, f'frame {k}: {name} {row[name]}, want {value}')
        value = ties[k]
        check(abs(float(row['zero_tie_share']) - value) <= 1e-6,
              f'frame {k}: zero_tie_share {row["zero_tie_share"]}, want {value}')
    check(rows[3]['psnr_previous_y'] == 'inf' and rows[3]['gain'] == '0.0000',
          f'a repeated frame: {rows[3]}')

    # --vectors-json: the CSV's records, the vector in half pels.
    def half_pels(rec):
        dx, dy, kind = int(rec['dx']), int(rec['dy']), int(rec['kind'])
        return {'x': 2 * dx + (1 if kind & 2 else 0), 'y': 2 * dy + (1 if kind & 1 else 0),
                'plane': kind, 'sad': int(rec['error'])}
    want = {}
    for rec in csv.DictReader(open(vec)):
        blocks = want.setdefault(int(rec['frame']), [])
        if int(rec['sub']) < 0:
            blocks.append(dict(half_pels(rec), split=rec['split'] == '1'))
        else:
            blocks[-1].setdefault('quarters', []).append(half_pels(rec))
    objects = [json.loads(line) for line in open(vjson)]
    check(len(objects) == len(frames), f'{len(objects)} vector objects for {len(frames)} frames')
    for k, obj in enumerate(objects):
        check(obj['frame'] == k and abs(obj['time'] - k / 10) < 1e-9 and
              obj['grid'] == {'rows': H // 16, 'cols': W // 16}, f'vectors object {k} header')
        check(obj['blocks'] == want[k], f'frame {k}: --vectors-json differs from --vectors-csv')
    check(any('quarters' in b for o in objects for b in o['blocks']), 'no split block to check')

    # RGB arithmetic, JSON lines, no OUTPUT and nothing drawn: the same
    # prediction as the --show compensated --rgb picture.
    src = os.path.join(d, 'colour.bgra')
    frames = colour_clip()
    write_raw(src, frames, False)
    jsonl = os.path.join(d, 'stats.jsonl')
    r = run('--raw', f'{W}x{H}', '--rgb', '--show', 'compensated', src, out)
    check(r.returncode == 0, f'RGB picture run failed: {r.stderr}')
    r = subprocess.run([TOOL, '-y', '--raw', f'{W}x{H}', '--rgb', '--draw-nothing', '--stats',
                        jsonl, src], capture_output=True, text=True)
    check(r.returncode == 0, f'RGB statistics run failed: {r.stderr}')
    records = [json.loads(line) for line in open(jsonl)]
    source, comp = read_raw(src), read_raw(out)
    check(len(records) == len(frames), f'{len(records)} JSON records for {len(frames)} frames')
    check(all(v is None for k, v in records[0].items() if k not in ('frame', 'time')),
          f'first JSON record not null: {records[0]}')
    gains, psnrs = [], []
    for k in range(1, len(records)):
        rec = records[k]
        pred = [psnr(channel(comp[k], c), channel(source[k], c)) for c in (2, 1, 0)]
        prev = [psnr(channel(source[k - 1], c), channel(source[k], c)) for c in (2, 1, 0)]
        for n, c in enumerate('rgb'):
            check(abs(rec['psnr_' + c] - pred[n]) <= 0.01, f'frame {k}: psnr_{c} {rec["psnr_" + c]}, want {pred[n]}')
            check(abs(rec['psnr_previous_' + c] - prev[n]) <= 0.01, f'frame {k}: psnr_previous_{c}')
        gains.append(sum(pred) / 3 - sum(prev) / 3)
        psnrs.append(sum(pred) / 3)
        check(abs(rec['gain'] - gains[-1]) <= 0.01, f'frame {k}: gain {rec["gain"]}, want {gains[-1]}')
    summary = f'mean prediction PSNR-RGB {sum(psnrs) / len(psnrs):.2f} dB, mean gain {sum(gains) / len(gains):+.2f} dB'
    check(summary in r.stderr, f'summary line {r.stderr!r} lacks {summary!r}')

    # A black bar over the top block row of a moving texture: its blocks tie
    # everywhere, and the first rule keeps (-32, -32) there, which the summary
    # explains in one line naming --ties nearest; the nearest rule keeps (0, 0)
    # with the same errors and the same share of ties, and needs no such line.
    src = os.path.join(d, 'bars.bgra')
    bars = [[[0 if y < 16 else texture(x - 2 * k, y - k, 4) for x in range(W)] for y in range(H)]
            for k in range(4)]
    write_raw(src, bars, True)
    runs = {}
    for rule in ('first', 'nearest'):
        stats_path, vec_path = (os.path.join(d, f'{rule}.{n}') for n in ('stats.csv', 'vectors.csv'))
        r = subprocess.run([TOOL, '-y', '--raw', f'{W}x{H}', '--ties', rule, '--stats', stats_path,
                            '--vectors-csv', vec_path, src], capture_output=True, text=True)
        check(r.returncode == 0, f'--ties {rule} run failed: {r.stderr}')
        records = list(csv.DictReader(open(vec_path)))
        runs[rule] = {
            'advice': [l for l in r.stderr.splitlines() if '--ties nearest' in l],
            'bar': [(int(v['dx']), int(v['dy']), int(v['kind'])) for v in records
                    if v['row'] == '0' and v['frame'] != '0' and v['sub'] == '-1'],
            'errors': [v['error'] for v in records],
            'ties': [row['zero_tie_share'] for row in csv.DictReader(open(stats_path))],
        }
    first, nearest = runs['first'], runs['nearest']
    check(len(first['advice']) == 1 and '33.3% of blocks' in first['advice'][0],
          f'the first rule\'s summary: {first["advice"]}')
    check(nearest['advice'] == [], f'the nearest rule\'s summary: {nearest["advice"]}')
    check(set(first['bar']) == {(-32, -32, 0)}, f'the first rule in the bar: {set(first["bar"])}')
    check(set(nearest['bar']) == {(0, 0, 0)}, f'the nearest rule in the bar: {set(nearest["bar"])}')
    check(first['errors'] == nearest['errors'], 'the tie rules give different errors')
    check(first['ties'] == nearest['ties'] and float(first['ties'][1]) > 0.333,
          f'zero ties {first["ties"]} and {nearest["ties"]}')
    r = run('--raw', f'{W}x{H}', '--stats', stats, src)
    check(r.returncode == 0 and r.stderr == '', f'-q printed {r.stderr!r}')

    # A name of another kind is refused before any output is touched.
    keep = b'not to be overwritten'
    open(out, 'wb').write(keep)
    for option, bad in (('--stats', 'stats.txt'), ('--stats', 'stats.json'), ('--stats', '.csv'),
                        ('--stats', 'dir/.jsonl'), ('--vectors-json', 'v.json'),
                        ('--vectors-json', 'v.csv'), ('--ties', 'shortest'), ('--ties', '')):
        r = run('--raw', f'{W}x{H}', option, bad if option == '--ties' else os.path.join(d, bad),
                src, out)
        check(r.returncode == 2 and r.stderr.count('\n') == 1 and option in r.stderr,
              f'{option} {bad}: exit {r.returncode}, {r.stderr!r}')
    check(open(out, 'rb').read() == keep, 'a refused run touched the output')
    # -n keeps an existing statistics file.
    open(stats, 'wb').write(keep)
    r = subprocess.run([TOOL, '-q', '-n', '--raw', f'{W}x{H}', '--stats', stats, src],
                       capture_output=True, text=True)
    check(r.returncode != 0 and open(stats, 'rb').read() == keep, f'-n overwrote --stats: {r.stderr!r}')

for f in failures:
    print('FAIL:', f)
print(f'{0 if failures else 1} passed, {1 if failures else 0} failed')
sys.exit(1 if failures else 0)
