#!/usr/bin/env python3
"""Tests of the Windows build (torvane-me.vdf and torvane-host.exe) under Wine.

Every command runs with a private Wine prefix and one Xvfb display that the
`setup` command starts and `cleanup` stops (the ctest fixture of the build).

  wine_tests.py --build DIR [--native TOOL] COMMAND [ARGS]

Commands: setup, cleanup, exports, template, output PICTURE, refuse, summary,
numbers, dialog CASE, screenshot PNG, zip ZIP. Exit status 0 = passed, 77 = skipped.
"""
import argparse
import os
import random
import re
import shutil
import signal
import struct
import subprocess
import sys
import time
import zipfile
from pathlib import Path

SKIP = 77
HOMEPAGE = "https://torvane.example/video"


class Failure(Exception):
    pass


class Ran:
    def __init__(self, returncode, stdout, stderr):
        self.returncode, self.stdout, self.stderr = returncode, stdout, stderr


# What Wine's launcher prints when it could not start the program at all. On a
# busy machine it now and then fails so for a program that starts the next
# time (seen once among the parallel tests of a run); a program that is
# really missing fails every time. No program of ours prints it.
WINE_LAUNCH_FAILED = "ShellExecuteEx failed"
WINE_LAUNCH_ATTEMPTS = 3


def run_wine_once(cmd, env, cwd, timeout):
    import tempfile
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        p = subprocess.run(cmd, cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                           timeout=timeout)
        out.seek(0)
        err.seek(0)
        return Ran(p.returncode, out.read().decode("utf-8", "replace"),
                   err.read().decode("utf-8", "replace"))


def run_wine(cmd, env, cwd=None, timeout=300):
    """Runs a Wine program with its output in files, not pipes: Wine's own
    service processes, which a program may start, inherit the descriptors and
    outlive it, and a pipe would stay open until they exit. A launch that Wine
    itself failed is tried again."""
    for attempt in range(WINE_LAUNCH_ATTEMPTS):
        p = run_wine_once(cmd, env, cwd, timeout)
        launch_failed = p.returncode != 0 and WINE_LAUNCH_FAILED in p.stdout + p.stderr
        if not launch_failed or attempt + 1 == WINE_LAUNCH_ATTEMPTS:
            return p
        print(f"note: Wine could not start {cmd[1] if len(cmd) > 1 else cmd[0]}"
              f" (attempt {attempt + 1}); trying again", file=sys.stderr)


# ---------------------------------------------------------------- environment

class Env:
    def __init__(self, args):
        self.build = Path(args.build).resolve()
        self.native = Path(args.native).resolve() if args.native else None
        self.objdump = args.objdump
        self.windres = args.windres
        self.prefix = self.build / "wine-prefix"
        self.state = self.build / "wine-prefix.state"
        self.work_root = self.build / "wine-work"
        self.host = self.build / "torvane-host.exe"
        self.module = self.build / "torvane-me.vdf"

    def wine_env(self, extra_path=None):
        env = dict(os.environ)
        env["WINEPREFIX"] = str(self.prefix)
        env["WINEDEBUG"] = "-all"
        env["WINEDLLOVERRIDES"] = "mscoree,mshtml="  # no installer dialogs for .NET or Gecko
        if self.state.exists():
            env["DISPLAY"] = self.state.read_text().split()[0]
        if extra_path:
            env["PATH"] = str(extra_path) + os.pathsep + env.get("PATH", "")
        return env

    def work(self, name):
        d = self.work_root / name
        shutil.rmtree(d, ignore_errors=True)
        d.mkdir(parents=True)
        return d

    def run_host(self, args, cwd, extra_path=None, check=True, cpu=None):
        cmd = ["wine", str(self.host), "--module", str(self.module)] + list(args)
        e = self.wine_env(extra_path)
        if cpu:
            e["TORVANE_CPU"] = cpu
        p = run_wine(cmd, e, cwd=cwd, timeout=240)
        if check and p.returncode != 0:
            raise Failure(f"{' '.join(args)}: exit {p.returncode}\n{p.stdout}{p.stderr}")
        return p

    def run_native(self, args, cwd):
        if self.native is None or not self.native.exists():
            raise Failure(f"native torvane-me not found at {self.native}: build the release preset first")
        p = subprocess.run([str(self.native), "-y"] + list(args), cwd=cwd, capture_output=True, text=True,
                           timeout=240)
        if p.returncode != 0:
            raise Failure(f"torvane-me {' '.join(args)}: exit {p.returncode}\n{p.stderr}")
        return p


def wine_available():
    missing = [t for t in ("wine", "Xvfb") if shutil.which(t) is None]
    return missing


# ---------------------------------------------------------------- fixture

def cmd_setup(env, _):
    if wine_available():
        return SKIP
    env.work_root.mkdir(parents=True, exist_ok=True)
    cmd_cleanup(env, None)
    # One X server for every test of the run; the display number is chosen by Xvfb.
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1024x768x24",
                             "-nolisten", "tcp"], pass_fds=(write_fd,), start_new_session=True,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    number = b""
    with os.fdopen(read_fd, "rb") as r:
        while not number.endswith(b"\n"):
            chunk = r.read(1)
            if not chunk:
                break
            number += chunk
    if not number.strip():
        raise Failure("Xvfb did not start")
    display = ":" + number.decode().strip()
    env.state.write_text(f"{display} {xvfb.pid}\n")
    e = env.wine_env()
    fresh = not (env.prefix / "system.reg").exists()
    # A new prefix takes a while; wineserver -w waits until wineboot has finished.
    run_wine(["wineboot", "-i"], e, timeout=600)
    run_wine(["wineserver", "-w"], e, timeout=600)
    if fresh:
        # Wine draws the window frames itself (there is no window manager), and
        # its URL handler finds only our stand-in "xdg-open": no browser ever starts.
        reg = env.work_root / "setup.reg"
        reg.write_text("REGEDIT4\r\n\r\n"
                       "[HKEY_CURRENT_USER\\Software\\Wine\\X11 Driver]\r\n\"Decorated\"=\"N\"\r\n\r\n"
                       "[HKEY_CURRENT_USER\\Software\\Wine\\WineBrowser]\r\n"
                       "\"Browsers\"=\"xdg-open\"\r\n\"Mailers\"=\"xdg-email\"\r\n\r\n")
        run_wine(["wine", "regedit", "/S", str(reg)], e)
        run_wine(["wineserver", "-w"], e)
    p = run_wine(["wine", str(env.host), "--help"], e)
    if p.returncode != 0:
        raise Failure(f"torvane-host.exe does not run under Wine:\n{p.stdout}{p.stderr}")
    print(f"prefix {env.prefix} ready, display {display}")
    return 0


def cmd_cleanup(env, _):
    if env.state.exists():
        fields = env.state.read_text().split()
        if len(fields) == 2:
            try:
                os.kill(int(fields[1]), signal.SIGTERM)
            except (ProcessLookupError, ValueError):
                pass
        env.state.unlink()
    if env.prefix.exists() and shutil.which("wineserver"):
        e = dict(os.environ, WINEPREFIX=str(env.prefix))
        subprocess.run(["wineserver", "-k"], env=e, capture_output=True, timeout=60)
    return 0


# ---------------------------------------------------------------- module shape

SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "shell32.dll", "msvcrt.dll", "gdi32.dll",
               "advapi32.dll"}


def cmd_exports(env, _):
    out = subprocess.run([env.objdump, "-p", str(env.module)], capture_output=True, text=True,
                         check=True).stdout
    dlls = {m.lower() for m in re.findall(r"DLL Name: (\S+)", out)}
    foreign = dlls - SYSTEM_DLLS
    if foreign:
        raise Failure(f"torvane-me.vdf imports non-system DLLs: {sorted(foreign)}")
    table = out.split("[Ordinal/Name Pointer] Table", 1)
    if len(table) != 2:
        raise Failure("torvane-me.vdf has no export table")
    names = re.findall(r"^\s*\[\s*\d+\]\s+(\S+)\s*$", table[1], re.M)
    if sorted(names) != ["VirtualdubFilterModuleDeinit", "VirtualdubFilterModuleInit2"]:
        raise Failure(f"torvane-me.vdf exports {names}")
    print(f"imports {sorted(dlls)}; exports {sorted(names)}")
    return 0


# The settings dialog's template: id, class, style bits (beyond WS_CHILD|WS_VISIBLE),
# text, rectangle (x, y, cx, cy in dialog units), extended style.
WS_CHILD, WS_VISIBLE, WS_GROUP, WS_TABSTOP, WS_BORDER = 0x40000000, 0x10000000, 0x20000, 0x10000, 0x800000
BS_PUSHBUTTON, BS_AUTOCHECKBOX, BS_GROUPBOX, BS_AUTORADIOBUTTON = 0x0, 0x3, 0x7, 0x9
ES_AUTOHSCROLL, SS_ICON, SS_REALSIZEIMAGE, WS_EX_TRANSPARENT = 0x80, 0x3, 0x800, 0x20
BUTTON, EDIT, STATIC = 0x80, 0x81, 0x82
CONTROLS = [
    (-1, BUTTON, BS_GROUPBOX, "Output", (7, 3, 185, 99), 0),
    (1005, BUTTON, BS_AUTORADIOBUTTON | WS_GROUP, "Show source", (22, 12, 57, 10), 0),
    (1007, BUTTON, BS_AUTORADIOBUTTON, "Show residual after motion compensating", (22, 24, 147, 10), 0),
    (1006, BUTTON, BS_AUTORADIOBUTTON, "Show residual before motion compensating", (22, 36, 153, 10), 0),
    (1008, BUTTON, BS_AUTORADIOBUTTON, "Show compensated frame", (22, 48, 99, 10), 0),
    (1021, BUTTON, BS_AUTOCHECKBOX | WS_GROUP | WS_TABSTOP, "Show motion vectors", (12, 60, 83, 10), 0),
    (1002, BUTTON, BS_AUTOCHECKBOX | WS_TABSTOP, "Calculate residual and compensated frame in RGB",
     (12, 74, 174, 10), 0),
    (1031, BUTTON, BS_AUTOCHECKBOX | WS_TABSTOP, "Draw nothing (for speed test)", (12, 88, 111, 10), 0),
    (-1, BUTTON, BS_GROUPBOX, "Logging", (7, 106, 115, 49), 0),
    (1011, BUTTON, BS_AUTOCHECKBOX | WS_TABSTOP, "Write log file:", (12, 117, 55, 10), 0),
    (1012, EDIT, WS_BORDER | ES_AUTOHSCROLL | WS_TABSTOP, "", (12, 133, 102, 14), 0),
    (1, BUTTON, BS_PUSHBUTTON | WS_GROUP | WS_TABSTOP, "OK", (12, 161, 50, 14), 0),
    (2, BUTTON, BS_PUSHBUTTON | WS_TABSTOP, "Cancel", (73, 161, 50, 14), 0),
    (-1, STATIC, SS_ICON | SS_REALSIZEIMAGE, 102, (136, 110, 21, 20), WS_EX_TRANSPARENT),
    (1022, BUTTON, BS_PUSHBUTTON | WS_TABSTOP, "Homepage", (134, 161, 50, 14), 0),
]
DIALOG_STYLE = 0x80000000 | 0x00C00000 | 0x40 | 0x8  # WS_POPUP|WS_CAPTION|DS_SETFONT|DS_FIXEDSYS
CLASS_NAMES = {BUTTON: "Button", EDIT: "Edit", STATIC: "Static"}


def read_res(path):
    """Resources of a .res file: {(type, name): bytes}."""
    data = path.read_bytes()
    pos, out = 0, {}

    def sz_or_ord(p):
        if struct.unpack_from("<H", data, p)[0] == 0xFFFF:
            return struct.unpack_from("<H", data, p + 2)[0], p + 4
        end = p
        while struct.unpack_from("<H", data, end)[0] != 0:
            end += 2
        return data[p:end].decode("utf-16-le"), end + 2

    while pos + 8 <= len(data):
        size, header = struct.unpack_from("<II", data, pos)
        rtype, p = sz_or_ord(pos + 8)
        name, p = sz_or_ord(p)
        out[(rtype, name)] = data[pos + header:pos + header + size]
        pos = (pos + header + size + 3) & ~3
    return out


class Reader:
    def __init__(self, data):
        self.d, self.p = data, 0

    def u(self, fmt):
        v = struct.unpack_from("<" + fmt, self.d, self.p)
        self.p += struct.calcsize("<" + fmt)
        return v if len(v) > 1 else v[0]

    def sz_or_ord(self):
        first = self.u("H")
        if first == 0xFFFF:
            return self.u("H")
        s = []
        while first != 0:
            s.append(chr(first))
            first = self.u("H")
        return "".join(s)

    def align(self):
        self.p = (self.p + 3) & ~3


def parse_dialogex(data):
    r = Reader(data)
    ver, sig = r.u("HH")
    if (ver, sig) != (1, 0xFFFF):
        raise Failure("dialog 9 is not an extended template")
    help_id, exstyle, style, count = r.u("IIIH")
    rect = r.u("hhhh")
    menu, cls, title = r.sz_or_ord(), r.sz_or_ord(), r.sz_or_ord()
    font = None
    if style & 0x40:
        size, weight, italic, charset = r.u("HHBB")
        font = (size, weight, italic, charset, r.sz_or_ord())
    items = []
    for _ in range(count):
        r.align()
        i_help, i_ex, i_style = r.u("III")
        i_rect = r.u("hhhh")
        i_id = r.u("i")
        i_cls = r.sz_or_ord()
        i_text = r.sz_or_ord()
        extra = r.u("H")
        r.p += extra
        if isinstance(i_cls, str):
            i_cls = {v.lower(): k for k, v in CLASS_NAMES.items()}.get(i_cls.lower(), i_cls)
        items.append((i_id, i_cls, i_style, i_text, i_rect, i_ex))
    return dict(exstyle=exstyle, style=style, rect=rect, menu=menu, cls=cls, title=title,
                font=font, items=items)


def cmd_template(env, _):
    work = env.work("template")
    res = work / "module.res"
    subprocess.run([env.windres, "-i", str(env.module), "-O", "res", "-o", str(res)], check=True)
    resources = read_res(res)
    if (5, 9) not in resources:
        raise Failure("torvane-me.vdf has no dialog resource 9")
    d = parse_dialogex(resources[(5, 9)])
    problems = []

    def want(what, got, expected):
        if got != expected:
            problems.append(f"{what}: {got!r}, expected {expected!r}")

    want("dialog style", hex(d["style"]), hex(DIALOG_STYLE))
    want("dialog extended style", d["exstyle"], 0)
    want("dialog rectangle", d["rect"], (0, 0, 199, 182))
    want("caption", d["title"], "Filter: Motion Estimation")
    want("menu", d["menu"], "")
    want("class", d["cls"], "")
    want("font", d["font"], (8, 0, 0, 0, "MS Shell Dlg"))
    want("control count", len(d["items"]), len(CONTROLS))
    for n, (got, exp) in enumerate(zip(d["items"], CONTROLS), 1):
        gid, gcls, gstyle, gtext, grect, gex = got
        eid, ecls, estyle, etext, erect, eex = exp
        want(f"control {n} id", gid, eid)
        want(f"control {n} class", gcls, ecls)
        want(f"control {n} style", hex(gstyle), hex(estyle | WS_CHILD | WS_VISIBLE))
        want(f"control {n} text", gtext, etext)
        want(f"control {n} rectangle", grect, erect)
        want(f"control {n} extended style", gex, eex)
    # Icon 102: one 64x64 image in 256 colours.
    group = resources.get((14, 102))
    if group is None:
        problems.append("no icon group 102")
    else:
        _, kind, count = struct.unpack_from("<HHH", group, 0)
        want("icon images", count, 1)
        w, h, colours, _, planes, bits, size, icon_id = struct.unpack_from("<BBBBHHIH", group, 6)
        want("icon entry", (w, h, colours, bits), (64, 64, 0, 8))
        image = resources.get((3, icon_id))
        if image is None:
            problems.append(f"icon image {icon_id} missing")
        else:
            hsize, iw, ih, ip, ibits = struct.unpack_from("<IiiHH", image, 0)
            want("icon bitmap", (hsize, iw, ih, ibits), (40, 64, 128, 8))
            want("icon bytes", len(image), 40 + 256 * 4 + 64 * 64 + 64 * 8)
    if problems:
        raise Failure("\n".join(problems))
    print(f"dialog 9: {len(d['items'])} controls as laid out; icon 102: 64x64, 8 bits")
    return 0


# ---------------------------------------------------------------- output equality

def noise_clip(path, w, h, frames, seed):
    """Random texture that drifts by whole and half pixels, with flat and extreme patches."""
    rnd = random.Random(seed)
    base = [rnd.randrange(256) for _ in range((w + 64) * (h + 64) * 3)]
    out = bytearray()
    for f in range(frames):
        ox, oy = 2 * f, f
        for y in range(h):
            for x in range(w):
                i = ((y + oy) * (w + 64) + (x + ox)) * 3
                b, g, r = base[i], base[i + 1], base[i + 2]
                if x < 6 and y < 6:
                    b = g = r = 255 if f % 2 else 0
                out += bytes((b, g, r, rnd.randrange(256) if x == y else 0))
    path.write_bytes(bytes(out))


# Real footage, where Debian's opencv-doc is installed: a street scene, 768x576.
FOOTAGE = Path("/usr/share/doc/opencv-doc/examples/data/vtest.avi")
CLIPS = [("demo", 320, 240, 6), ("noise", 53, 37, 5), ("footage", 768, 576, 3)]


def make_clips(env, work):
    clips = []
    for name, w, h, frames in CLIPS:
        path = work / f"{name}.raw"
        if name == "demo":
            env.run_native(["--demo", "--show", "source", "--frames", str(frames), str(path)], work)
        elif name == "footage":
            if not FOOTAGE.exists():
                print(f"note: {FOOTAGE} not installed, no real footage in this run")
                continue
            env.run_native(["--show", "source", "--frames", str(frames), str(FOOTAGE), str(path)],
                           work)
        else:
            noise_clip(path, w, h, frames, seed=20261221)
        clips.append((name, w, h, path))
    return clips


CPU_LEVELS = ("c", "sse2", "avx2")  # TORVANE_CPU: each kernel level the CPU has
THREADS = (1, 4)  # the host's thread only, and the module's own workers


def compare_run(env, work, clip, tag, options):
    """The native tool once, the module under Wine at every kernel level and
    thread count: same bytes."""
    name, w, h, path = clip
    files = ("out.raw", "stats.csv", "vectors.csv")
    args = ["--raw", f"{w}x{h}"] + options + ["--log", "stats.csv", "--vectors-csv", "vectors.csv",
                                               str(path), "out.raw"]
    d = work / f"{name}-{tag}-native"
    d.mkdir()
    env.run_native(args, d)
    native = {f: (d / f).read_bytes() for f in files}
    for f in files:
        if not native[f]:
            raise Failure(f"{name} {tag}: torvane-me wrote an empty {f}")
    for level in CPU_LEVELS:
        for threads in THREADS:
            d = work / f"{name}-{tag}-wine-{level}-{threads}"
            d.mkdir()
            env.run_host(["--threads", str(threads)] + args, d, cpu=level)
            for f in files:
                a, b = native[f], (d / f).read_bytes()
                if a != b:
                    first = next((i for i in range(min(len(a), len(b))) if a[i] != b[i]),
                                 min(len(a), len(b)))
                    raise Failure(f"{name} {tag} (TORVANE_CPU={level}, {threads} threads): {f} "
                                  f"differs from torvane-me's at byte {first} ({len(b)} bytes, "
                                  f"native {len(a)})")
    return len(native["out.raw"])


def cmd_output(env, args):
    picture = args.arg
    work = env.work(f"output-{picture}")
    clips = make_clips(env, work)
    combos = [("yuv", []), ("rgb", ["--rgb"]), ("yuv-vectors", ["--vectors"]),
              ("rgb-vectors", ["--rgb", "--vectors"])]
    if picture == "residual-after":
        combos.append(("draw-nothing", ["--draw-nothing", "--vectors"]))
    checked = 0
    for clip in clips:
        for tag, extra in combos:
            checked += compare_run(env, work, clip, tag, ["--show", picture] + extra)
    print(f"{picture}: frames, log and vectors identical to torvane-me ({checked} frame bytes)")
    return 0


# ---------------------------------------------------------------- the release zip

ZIP_ENTRIES = ["README.txt", "LICENSE.txt", "plugins32/torvane-me.vdf", "plugins64/torvane-me.vdf"]
PE_MACHINES = {0x14C: "32", 0x8664: "64"}  # IMAGE_FILE_MACHINE_I386, _AMD64


def pe_bits(data):
    """"32" or "64" for a PE image's machine, None for anything else."""
    if len(data) < 64 or data[:2] != b"MZ":
        return None
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        return None
    return PE_MACHINES.get(struct.unpack_from("<H", data, pe + 4)[0])


def cmd_zip(env, args):
    """The Windows zip that scripts/package makes: its entries, and the module
    of this build's bits loaded from its folder in the unpacked zip, giving
    torvane-me's bytes."""
    path = Path(args.arg).resolve()
    if not path.exists():
        if os.environ.get("TORVANE_REQUIRE_PACKAGE_TESTS"):
            raise Failure(f"no {path}: scripts/package makes it")
        print(f"skipped: no {path} (scripts/package makes it)")
        return SKIP
    work = env.work("zip")
    with zipfile.ZipFile(path) as z:
        names = z.namelist()
        if sorted(names) != sorted(ZIP_ENTRIES):
            raise Failure(f"{path.name} holds {names}, expected {ZIP_ENTRIES}")
        z.extractall(work / "unpacked")
    unpacked = work / "unpacked"
    for bits in ("32", "64"):
        got = pe_bits((unpacked / f"plugins{bits}/torvane-me.vdf").read_bytes())
        if got != bits:
            raise Failure(f"plugins{bits}/torvane-me.vdf is a {got}-bit module, not {bits}-bit")
    for text in ("README.txt", "LICENSE.txt"):
        data = (unpacked / text).read_bytes()
        if data.count(b"\n") != data.count(b"\r\n"):
            raise Failure(f"{text} does not have Windows line ends")
    if b"GNU GENERAL PUBLIC LICENSE" not in (unpacked / "LICENSE.txt").read_bytes():
        raise Failure("LICENSE.txt is not the licence")
    readme = (unpacked / "README.txt").read_text()
    for needed in ("plugins32", "plugins64", "TORVANE_THREADS", "LogMVErrors.csv", "GPL-2.0-or-later"):
        if needed not in readme:
            raise Failure(f"README.txt does not mention {needed}")
    bits = pe_bits(env.module.read_bytes())
    env.module = unpacked / f"plugins{bits}" / "torvane-me.vdf"
    name, w, h, frames = CLIPS[1]
    clip = work / f"{name}.raw"
    noise_clip(clip, w, h, frames, seed=20270101)
    checked = compare_run(env, work, (name, w, h, clip), "zip", ["--vectors"])
    print(f"{path.name}: plugins{bits}/torvane-me.vdf loads from its folder and gives "
          f"torvane-me's bytes ({checked} frame bytes)")
    return 0


# ---------------------------------------------------------------- registration, summary

def cmd_refuse(env, _):
    work = env.work("refuse")
    p = env.run_host(["--refuse-registration", "--raw", "8x8", "none.raw", "out.raw"], work,
                     check=False)
    if p.returncode != 1:
        raise Failure(f"exit {p.returncode} when the host refuses the registration")
    want = "VirtualdubFilterModuleInit2 returned 1, version and compatibility left untouched"
    if want not in p.stderr or len(p.stderr.strip().splitlines()) != 1:
        raise Failure(f"unexpected report: {p.stderr!r}")
    if (work / "out.raw").exists():
        raise Failure("an output was written although the filter was never registered")
    print(p.stderr.strip())
    return 0


def cmd_summary(env, _):
    work = env.work("summary")
    cases = [([], " logging: No"),
             (["--log", "LogMVErrors.csv"], " logging: LogMVErrors.csv"),
             (["--log", "n" * 49], " logging: " + "n" * 49)]
    for options, expected in cases:
        out = env.run_host(["--summary"] + options, work).stdout.rstrip("\r\n")
        if out != expected:
            raise Failure(f"summary with {options}: {out!r}, expected {expected!r}")
    return 0


# ---------------------------------------------------------------- number formatting

def cmd_numbers(env, _):
    """The log's number formatter on its test cases: the native build's text."""
    native = env.native.parent / "format-numbers" if env.native else None
    if native is None or not native.exists():
        raise Failure(f"native format-numbers not found next to {env.native}: build the release preset first")
    work = env.work("numbers")
    subprocess.run([str(native), "native.txt"], cwd=work, check=True, timeout=240)
    p = run_wine(["wine", str(env.build / "format-numbers.exe"), "windows.txt"], env.wine_env(),
                 cwd=work, timeout=240)
    if p.returncode != 0:
        raise Failure(f"format-numbers.exe: exit {p.returncode}\n{p.stderr}")
    a = (work / "native.txt").read_bytes().splitlines()
    b = (work / "windows.txt").read_bytes().splitlines()
    for i, (x, y) in enumerate(zip(a, b)):
        if x != y:
            raise Failure(f"case {i + 1}: {y.decode()}, native {x.decode()}")
    if len(a) != len(b):
        raise Failure(f"{len(b)} cases written, native {len(a)}")
    print(f"{len(a)} numbers formatted as by the native build")
    return 0


# ---------------------------------------------------------------- the dialog

DEFAULTS = dict(showVectors=0, showResidualAfter=1, showResidualBefore=0, showCompensated=0,
                drawNothing=0, showSource=0, writeLog=0, logPath="LogMVErrors.csv", rgbArithmetic=0)
MODES = {1005: "showSource", 1006: "showResidualBefore", 1007: "showResidualAfter",
         1008: "showCompensated"}
BOXES = {1021: "showVectors", 1002: "rgbArithmetic", 1031: "drawNothing", 1011: "writeLog"}
FULL = ["--show", "compensated", "--vectors", "--rgb", "--draw-nothing", "--log", "full.csv"]
FULL_RECORD = dict(DEFAULTS, showResidualAfter=0, showCompensated=1, showVectors=1, rgbArithmetic=1,
                   drawNothing=1, writeLog=1, logPath="full.csv")
NAME60 = "".join(chr(ord("a") + i % 26) for i in range(57)) + ".60"


def opens_showing(record, focus):
    mode = next((i for i in (1007, 1008, 1006) if record[MODES[i]]), 1005)
    lines = [f"expect-radio {mode}"]
    lines += [f"expect-check {i} {1 if record[f] else 0}" for i, f in BOXES.items()]
    lines += [f"expect-text 1012 {record['logPath']}", f"expect-focus {focus}"]
    return lines


def with_mode(record, button):
    r = dict(record)
    for i, f in MODES.items():
        r[f] = 1 if i == button else 0
    return r


def dialog_cases():
    """name -> (options, script lines, configProc result, settings after, record unchanged)."""
    cases = {}
    # Opening: the controls show the record; the dialog manager focuses the
    # first tab stop, which is the selected radio button (a checked automatic
    # radio button carries the group's tab stop).
    cases["opens-defaults"] = ([], opens_showing(DEFAULTS, 1007) + ["click 2"], 1, DEFAULTS, True)
    cases["opens-record"] = (FULL, opens_showing(FULL_RECORD, 1008) + ["click 2"], 1, FULL_RECORD, True)
    for button, field in MODES.items():
        after = with_mode(DEFAULTS, button)
        if button == 1005:
            after["showSource"] = 1
        cases[f"radio-{button}"] = ([], [f"click {button}", f"expect-radio {button}", "click 1"], 0,
                                    after, None)
    for button, field in BOXES.items():
        cases[f"tick-{button}"] = ([], [f"click {button}", f"expect-check {button} 1", "click 1"], 0,
                                   dict(DEFAULTS, **{field: 1}), None)
        cases[f"untick-{button}"] = (FULL, [f"click {button}", f"expect-check {button} 0", "click 1"],
                                     0, dict(FULL_RECORD, **{field: 0}), None)
    cases["name-60"] = ([], [f"settext 1012 {NAME60}", f"expect-text 1012 {NAME60}", "click 1"], 0,
                        dict(DEFAULTS, logPath=NAME60[:49]), None)
    cases["name-empty"] = (FULL, ["settext 1012 ", "click 1"], 0, dict(FULL_RECORD, logPath=""), None)
    cases["ok-unchanged"] = (FULL, ["click 1"], 0, FULL_RECORD, None)
    changes = ["click 1005", "click 1021", "click 1011", "settext 1012 other.csv"]
    cases["cancel"] = ([], changes + ["click 2"], 1, DEFAULTS, True)
    cases["escape"] = ([], changes + ["key escape"], 1, DEFAULTS, True)
    cases["cancel-command"] = (FULL, changes + ["command 2"], 1, FULL_RECORD, True)
    cases["enter"] = ([], changes + ["key enter"], 0,
                      dict(with_mode(DEFAULTS, 1005), showVectors=1, writeLog=1, logPath="other.csv"),
                      None)
    cases["homepage"] = ([], ["click 1022", "expect-open", "click 1022", "click 1022", "expect-open"]
                         + opens_showing(DEFAULTS, 1022)[:-1] + ["click 2"], 1, DEFAULTS, True)
    # Records the dialog never writes itself: the mode buttons' priority, flag
    # bytes other than 1, a name that fills all 50 bytes.
    def record(**fields):
        return ([a for k, v in fields.items() for a in ("--set", f"{k}={v}")], dict(DEFAULTS, **fields))

    opts, rec = record(showResidualBefore=1)
    cases["priority-after-before"] = (opts, opens_showing(rec, 1007) + ["click 1"], 0,
                                      dict(rec, showResidualBefore=0), None)
    opts, rec = record(showResidualAfter=0, showCompensated=1, showResidualBefore=1)
    cases["priority-compensated-before"] = (opts, opens_showing(rec, 1008) + ["click 2"], 1, rec, True)
    opts, rec = record(showResidualAfter=0, showResidualBefore=1)
    cases["priority-before"] = (opts, opens_showing(rec, 1006) + ["click 2"], 1, rec, True)
    opts, rec = record(showResidualAfter=0, showSource=0)
    cases["priority-none"] = (opts, opens_showing(rec, 1005) + ["click 1"], 0,
                              dict(rec, showSource=1), None)
    opts, rec = record(showSource=1)
    cases["source-not-looked-at"] = (opts, opens_showing(rec, 1007) + ["click 1"], 0,
                                     dict(rec, showSource=0), None)
    opts, rec = record(showVectors=2, writeLog=255, rgbArithmetic=128)
    cases["nonzero-bytes"] = (opts, opens_showing(rec, 1007) + ["click 1"], 0,
                              dict(rec, showVectors=1, writeLog=1, rgbArithmetic=1), None)
    opts = ["--set", "logPath:50=q"]
    rec = dict(DEFAULTS, logPath="q" * 49)
    cases["name-unterminated"] = (opts, opens_showing(rec, 1007) + ["click 1"], 0, rec, None)
    return cases


def parse_config_output(text):
    values = {}
    for line in text.splitlines():
        line = line.rstrip("\r")
        if ": " in line:
            k, v = line.split(": ", 1)
            values[k] = v
        elif line.endswith(":"):
            values[line[:-1]] = ""
    return values


def cmd_dialog(env, args):
    name = args.arg
    cases = dialog_cases()
    if name not in cases:
        raise Failure(f"unknown dialog case {name}; known: {', '.join(cases)}")
    options, script, result, after, unchanged = cases[name]
    work = env.work(f"dialog-{name}")
    (work / "script.txt").write_text("\n".join(script) + "\n")
    # The Homepage button's shell call ends in this stand-in, which only notes the address.
    bin_dir = work / "bin"
    bin_dir.mkdir()
    opened = work / "opened.txt"
    for tool in ("xdg-open", "sensible-browser", "x-www-browser"):
        stub = bin_dir / tool
        stub.write_text(f"#!/bin/sh\necho \"$@\" >> '{opened}'\n")
        stub.chmod(0o755)
    p = env.run_host(["--dialog-script", "script.txt"] + options, work, extra_path=bin_dir,
                     check=False)
    if p.returncode != 0:
        raise Failure(f"dialog script failed (exit {p.returncode}):\n{p.stdout}{p.stderr}")
    values = parse_config_output(p.stdout)
    problems = []
    if values.get("configProc") != str(result):
        problems.append(f"configProc returned {values.get('configProc')}, expected {result}")
    for field, v in after.items():
        if values.get(field) != str(v):
            problems.append(f"{field} is {values.get(field)!r}, expected {v!r}")
    if unchanged is not None and values.get("record") != ("unchanged" if unchanged else "changed"):
        problems.append(f"record {values.get('record')}, expected {'unchanged' if unchanged else 'changed'}")
    if name == "homepage":
        # The shell hands the address to the desktop's URL opener asynchronously.
        for _ in range(100):
            if opened.exists() and opened.read_text().count(HOMEPAGE) >= 3:
                break
            time.sleep(0.1)
        got = opened.read_text() if opened.exists() else ""
        if HOMEPAGE not in got:
            problems.append(f"Homepage did not open {HOMEPAGE} (the URL opener got {got!r})")
    elif opened.exists():
        problems.append(f"a URL was opened: {opened.read_text()!r}")
    if problems:
        raise Failure("\n".join(problems) + "\n" + p.stdout + p.stderr)
    return 0


def muldiv(a, b, c):
    return (a * b + c // 2) // c


def cmd_layout(env, _):
    """The running dialog, as the dialog manager built it from the template."""
    work = env.work("dialog-layout")
    (work / "script.txt").write_text("dump\nclick 2\n")
    p = env.run_host(["--dialog-script", "script.txt"], work, check=False)
    if p.returncode != 0:
        raise Failure(p.stdout + p.stderr)
    lines = [l.rstrip("\r") for l in p.stdout.splitlines()]
    dialog = next(l for l in lines if l.startswith("dialog "))
    m = re.search(r"style=0x(\w+) .*base=(\d+),(\d+) .*font=([^,]*),.* caption=(.*)$", dialog)
    style, bx, by, face, caption = int(m[1], 16), int(m[2]), int(m[3]), m[4], m[5]
    problems = []
    if style & 0x80000:
        problems.append("the dialog has a system menu")
    if style & 0x00C00000 != 0x00C00000 or not style & 0x80000000:
        problems.append(f"dialog style {style:#x} lacks WS_POPUP or WS_CAPTION")
    if caption != "Filter: Motion Estimation":
        problems.append(f"caption {caption!r}")
    if face != "MS Shell Dlg":
        problems.append(f"font {face!r}")
    controls = [l for l in lines if l.startswith("control ")]
    if len(controls) != len(CONTROLS):
        problems.append(f"{len(controls)} controls")
    for line, (cid, cls, cstyle, text, (x, y, cx, cy), ex) in zip(controls, CONTROLS):
        m = re.search(r"id=(-?\d+) class=(\w+) style=0x(\w+) exstyle=0x(\w+) rect=(-?\d+),(-?\d+),(\d+),(\d+) text=(.*)$", line)
        gid, gcls, gstyle, gex = int(m[1]), m[2], int(m[3], 16), int(m[4], 16)
        rect = tuple(int(m[i]) for i in range(5, 9))
        if (gid, gcls) != (cid, CLASS_NAMES[cls]):
            problems.append(f"{line}: expected id {cid} class {CLASS_NAMES[cls]}")
        want_rect = (muldiv(x, bx, 4), muldiv(y, by, 8), muldiv(cx, bx, 4), muldiv(cy, by, 8))
        if cls == STATIC:
            want_rect = want_rect[:2] + (64, 64)  # shown at the icon's own size
        if rect != want_rect:
            problems.append(f"{line}: expected rectangle {want_rect}")
        # Automatic radio buttons move the group's tab stop to the selected one.
        mask = ~WS_TABSTOP if cstyle & 0xF == BS_AUTORADIOBUTTON else ~0
        if cls == EDIT and gex & 0x200:  # the dialog manager draws a bordered edit sunken
            gstyle |= WS_BORDER
        if (gstyle & mask & 0xFFFF0FFF) != ((cstyle | WS_CHILD | WS_VISIBLE) & mask):
            problems.append(f"{line}: expected style {cstyle | WS_CHILD | WS_VISIBLE:#x}")
        if isinstance(text, str) and m[9] != text and cid != 1012:
            problems.append(f"{line}: expected text {text!r}")
        if ex & WS_EX_TRANSPARENT and not gex & WS_EX_TRANSPARENT:
            problems.append(f"{line}: not transparent")
    if problems:
        raise Failure("\n".join(problems) + "\n" + p.stdout)
    return 0


# ---------------------------------------------------------------- screenshot

def cmd_screenshot(env, args):
    """Opens the dialog on a record and saves a picture of it (docs/dialog.png)."""
    out = Path(args.arg).resolve()
    work = env.work("screenshot")
    ready, done = work / "ready.txt", work / "done.txt"
    (work / "script.txt").write_text(f"click 1021\nhold ready.txt done.txt\nclick 2\n")
    e = env.wine_env()
    cmd = ["wine", str(env.host), "--module", str(env.module), "--dialog-script", "script.txt",
           "--log", "LogMVErrors.csv"]
    proc = subprocess.Popen(cmd, cwd=work, env=e, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(600):
        if ready.exists() and ready.read_text().strip():
            break
        time.sleep(0.1)
    else:
        proc.kill()
        raise Failure("the dialog did not open")
    time.sleep(1.5)  # let it paint
    x, y, w, h = (int(v) for v in ready.read_text().split())
    shot = work / "root.png"
    subprocess.run(["import", "-display", e["DISPLAY"], "-window", "root", str(shot)], check=True)
    done.write_text("done\n")
    proc.wait(timeout=120)
    margin = 0
    subprocess.run(["convert", str(shot), "-crop",
                    f"{w + 2 * margin}x{h + 2 * margin}+{max(0, x - margin)}+{max(0, y - margin)}",
                    "+repage", str(out)], check=True)
    print(f"wrote {out} ({w}x{h} dialog at {x},{y})")
    return 0


COMMANDS = {"setup": cmd_setup, "cleanup": cmd_cleanup, "exports": cmd_exports,
            "template": cmd_template, "output": cmd_output, "refuse": cmd_refuse,
            "summary": cmd_summary, "numbers": cmd_numbers, "dialog": cmd_dialog, "layout": cmd_layout,
            "screenshot": cmd_screenshot, "zip": cmd_zip,
            "cases": lambda env, args: print(";".join(dialog_cases())) or 0}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--native")
    ap.add_argument("--objdump", default="objdump")
    ap.add_argument("--windres", default="windres")
    ap.add_argument("command", choices=sorted(COMMANDS))
    ap.add_argument("arg", nargs="?")
    args = ap.parse_args()
    env = Env(args)
    needs_wine = args.command not in ("exports", "template", "cleanup", "cases")
    if needs_wine and wine_available():
        print(f"skipped: {', '.join(wine_available())} not installed")
        return SKIP
    try:
        if needs_wine and args.command != "setup" and not env.state.exists():
            raise Failure("the Wine prefix is not set up (run the setup fixture first)")
        return COMMANDS[args.command](env, args)
    except Failure as f:
        print(f"FAILED: {f}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
