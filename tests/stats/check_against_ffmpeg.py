#!/usr/bin/env python3
"""torvane-me --stats against FFmpeg's own psnr and ssim filters, on real footage.

RGB arithmetic: FFmpeg's psnr filter compares the tool's --show compensated
--rgb pictures with the source (the prediction's PSNR of R, G and B) and the
source with itself a frame later (the previous frame's). YUV arithmetic on
the clip made grey (R = G = B, so the luma the run compares is each pixel's
value): FFmpeg's psnr and ssim filters on the grey --show compensated
pictures give PSNR-Y and SSIM-Y. The filters print two decimals of PSNR and
six of SSIM; the tool must agree within 0.01 dB and 0.0005.
"""
import csv
import os
import re
import subprocess
import sys
import tempfile

TOOL = sys.argv[1]
CLIP = '/usr/share/doc/opencv-doc/examples/data/vtest.avi'
W, H, FRAMES = 768, 576, 8
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)


def ffmpeg(*args):
    r = subprocess.run(['ffmpeg', '-nostdin', '-loglevel', 'error', '-y', *args],
                       capture_output=True, text=True)
    if r.returncode != 0:
        sys.exit(f'ffmpeg {" ".join(args)} failed: {r.stderr}')


def tool(*args):
    r = subprocess.run([TOOL, '-q', '-y', '--raw', f'{W}x{H}', *args], capture_output=True,
                       text=True)
    check(r.returncode == 0, f'torvane-me {" ".join(args)} failed: {r.stderr}')


def raw_input(path):
    return ['-f', 'rawvideo', '-pix_fmt', 'bgr0', '-s', f'{W}x{H}', '-i', path]


def filter_stats(log):
    """Per frame (numbered from 1 as the filters number them): {key: value}."""
    frames = {}
    for line in open(log):
        fields = dict(re.findall(r'(\w+):(\S+)', line))
        frames[int(fields['n'])] = fields
    return frames


def compare(d, a, b, filters, grey, skip_first=False):
    """Runs FFmpeg's filters (psnr, ssim) between raw clips a and b (b a frame
    behind a with skip_first; of a grey clip its G samples alone, as a grey
    plane); returns each filter's stats by frame."""
    out = {}
    plane = ',format=gbrp,extractplanes=g' if grey else ''
    trim = ',trim=start_frame=1,setpts=PTS-STARTPTS' if skip_first else ''
    for name in filters:
        log = os.path.join(d, f'{name}.log')
        graph = f'[0]null{trim}{plane}[a];[1]null{plane}[b];[a][b]{name}=stats_file={log}'
        ffmpeg(*raw_input(a), *raw_input(b), '-lavfi', graph, '-f', 'null', '-')
        out[name] = filter_stats(log)
    return out


def near(text, want, tol):
    if want == 'inf':
        return text == 'inf'
    return text not in ('', 'inf') and abs(float(text) - float(want)) <= tol


if not os.path.exists(CLIP):
    print(f'{CLIP} is missing (Debian\'s opencv-doc)')
    sys.exit(77)

with tempfile.TemporaryDirectory() as d:
    src, comp, stats = (os.path.join(d, n) for n in ('src.bgra', 'comp.bgra', 'stats.csv'))
    for grey in (False, True):
        vf = ['-vf', 'format=gray,format=bgr0'] if grey else []
        ffmpeg('-i', CLIP, '-frames:v', str(FRAMES), *vf, '-pix_fmt', 'bgr0', '-f', 'rawvideo', src)
        rgb = [] if grey else ['--rgb']
        tool(*rgb, '--show', 'compensated', src, comp)
        tool(*rgb, '--draw-nothing', '--stats', stats, src)
        rows = list(csv.DictReader(open(stats)))
        check(len(rows) == FRAMES, f'{len(rows)} records for {FRAMES} frames')
        prediction = compare(d, comp, src, ['psnr', 'ssim'] if grey else ['psnr'], grey)
        previous = compare(d, src, src, ['psnr'], grey, skip_first=True)['psnr']
        planes = [('y', 'y')] if grey else [('r', 'r'), ('g', 'g'), ('b', 'b')]
        for k in range(1, FRAMES):
            row = rows[k]
            for column, key in planes:
                want = prediction['psnr'][k + 1]['psnr_' + key]
                check(near(row['psnr_' + column], want, 0.01),
                      f'frame {k}: psnr_{column} {row["psnr_" + column]}, FFmpeg {want}')
                want = previous[k]['psnr_' + key]
                check(near(row['psnr_previous_' + column], want, 0.01),
                      f'frame {k}: psnr_previous_{column} {row["psnr_previous_" + column]}, FFmpeg {want}')
            if grey:
                want = prediction['ssim'][k + 1]['Y']
                check(abs(float(row['ssim_y']) - float(want)) <= 0.0005,
                      f'frame {k}: ssim_y {row["ssim_y"]}, FFmpeg {want}')

for f in failures:
    print('FAIL:', f)
sys.exit(1 if failures else 0)
