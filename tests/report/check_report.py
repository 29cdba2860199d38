#!/usr/bin/env python3
"""torvane-me --report in headless Chromium, offline, from file://.

Runs the tool on small clips, loads each report's page in Chromium driven
through its DevTools protocol over a pipe (no network, no port) and checks
that it loads without a console message or an exception, that its charts hold
every frame and its strip the sampled frames (every picture loaded), that
hovering a chart shows a frame's values, that a click on a chart flashes the
nearest sampled frame, and that the viewer opens a picture at full size and
steps with the arrow keys. A screenshot of each page is kept in the work
directory (in the build tree).

Usage: check_report.py TORVANE_ME WORKDIR
"""
import base64
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path


class Failure(Exception):
    pass


def chromium():
    for name in ("chromium", "chromium-browser", "google-chrome"):
        path = shutil.which(name)
        if path:
            return path
    return None


class Browser:
    """Chromium with its DevTools protocol on fds 3 and 4 (--remote-debugging-pipe)."""

    def __init__(self, exe, profile):
        to_browser_r, self.to_browser = os.pipe()
        self.from_browser, from_browser_w = os.pipe()
        # The child's fds 3 and 4 must be these pipe ends.
        # (either end may be 3 or 4 already, so both move out of the way first).
        def child_fds():
            ends = os.dup(to_browser_r), os.dup(from_browser_w)
            for fd, end in zip((3, 4), ends):
                os.dup2(end, fd)
                os.set_inheritable(fd, True)
        self.proc = subprocess.Popen(
            [exe, "--headless", "--disable-gpu", "--no-sandbox", "--no-first-run",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             "--disable-default-apps", "--disable-extensions", "--no-default-browser-check",
             "--hide-scrollbars", "--remote-debugging-pipe", f"--user-data-dir={profile}",
             "--window-size=1280,1000", "about:blank"],
            preexec_fn=child_fds, close_fds=False,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(to_browser_r)
        os.close(from_browser_w)
        self.buffer = b""
        self.next_id = 0
        self.events = []
        self.session = None

    def send(self, method, params=None, session=True, timeout=30):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session and self.session:
            message["sessionId"] = self.session
        os.write(self.to_browser, json.dumps(message).encode() + b"\0")
        deadline = time.time() + timeout
        while time.time() < deadline:
            reply = self.receive(deadline)
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise Failure(f"{method}: {reply['error']}")
                return reply.get("result", {})
            self.events.append(reply)
        raise Failure(f"{method}: no answer in {timeout} s")

    def receive(self, deadline):
        while b"\0" not in self.buffer:
            import select
            ready, _, _ = select.select([self.from_browser], [], [], max(0.0, deadline - time.time()))
            if not ready:
                raise Failure("the browser does not answer")
            chunk = os.read(self.from_browser, 1 << 20)
            if not chunk:
                raise Failure("the browser closed its pipe")
            self.buffer += chunk
        message, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(message)

    def wait_for(self, method, timeout=30):
        deadline = time.time() + timeout
        for k, e in enumerate(self.events):
            if e.get("method") == method:
                return self.events.pop(k)
        while time.time() < deadline:
            e = self.receive(deadline)
            if e.get("method") == method:
                return e
            self.events.append(e)
        raise Failure(f"no {method} in {timeout} s")

    def open(self, url):
        target = self.send("Target.createTarget", {"url": "about:blank"}, session=False)
        attached = self.send("Target.attachToTarget", {"targetId": target["targetId"], "flatten": True},
                             session=False)
        self.session = attached["sessionId"]
        for domain in ("Page", "Runtime", "Log"):
            self.send(domain + ".enable")
        self.send("Page.navigate", {"url": url})
        self.wait_for("Page.loadEventFired", timeout=60)

    def evaluate(self, expression):
        r = self.send("Runtime.evaluate", {"expression": expression, "returnByValue": True})
        if "exceptionDetails" in r:
            raise Failure(f"{expression}: {r['exceptionDetails']}")
        return r["result"].get("value")

    def wait_until(self, expression, timeout=10):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if self.evaluate(expression):
                return True
            time.sleep(0.05)
        return False

    def mouse(self, kind, x, y):
        self.send("Input.dispatchMouseEvent", {"type": kind, "x": x, "y": y, "button": "left",
                                               "clickCount": 1 if kind != "mouseMoved" else 0})

    def key(self, name):
        for kind in ("keyDown", "keyUp"):
            self.send("Input.dispatchKeyEvent", {"type": kind, "key": name, "code": name})

    def problems(self):
        """Console messages, exceptions and failed loads the page caused."""
        said = []
        for e in self.events:
            m, p = e.get("method"), e.get("params", {})
            if m == "Runtime.exceptionThrown":
                said.append("exception: " + json.dumps(p["exceptionDetails"])[:400])
            elif m == "Runtime.consoleAPICalled":
                said.append("console." + p["type"] + ": " + json.dumps(p["args"])[:400])
            elif m == "Log.entryAdded":
                said.append("log " + p["entry"]["level"] + ": " + p["entry"]["text"])
        return said

    def screenshot(self, path):
        height = self.evaluate("document.documentElement.scrollHeight")
        self.send("Emulation.setDeviceMetricsOverride",
                  {"width": 1280, "height": min(int(height), 4000), "deviceScaleFactor": 1, "mobile": False})
        shot = self.send("Page.captureScreenshot", {"format": "png"})
        Path(path).write_bytes(base64.b64decode(shot["data"]))
        self.send("Emulation.clearDeviceMetricsOverride")

    def close(self):
        try:
            self.send("Browser.close", session=False, timeout=10)
        except Failure:
            pass
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def check(condition, what):
    if not condition:
        raise Failure(what)


def run_tool(tool, args, cwd):
    p = subprocess.run([tool, "-q", "-y"] + args, cwd=cwd, capture_output=True, text=True)
    if p.returncode != 0:
        raise Failure(f"torvane-me {' '.join(args)}: exit {p.returncode}: {p.stderr}")


def check_page(exe, report, frames, shot, interact):
    page = report / "index.html"
    html = page.read_text()
    check("http://" not in html and "https://" not in html, "the page names a network address")
    # DIR holds the page and the pictures it names, nothing left of frames that left the samples.
    import re
    named = set(re.findall(r'(?:src|data-full)="([^"]+)"', html))
    present = {p.name for p in report.iterdir()} - {"index.html"}
    check(named == present, f"pictures named but missing {sorted(named - present)[:4]}, "
                            f"present but not named {sorted(present - named)[:4]}")
    profile = tempfile.mkdtemp(prefix="report-browser-")
    browser = Browser(exe, profile)
    try:
        browser.open(page.resolve().as_uri())
        check(browser.evaluate("document.body.dataset.ready") == "yes", "the page's script did not finish")
        check(browser.evaluate("document.body.dataset.frames") == str(frames),
              f"the charts do not hold {frames} frames")
        samples = browser.evaluate("document.querySelectorAll('.sample').length")
        check(1 <= samples <= 24, f"{samples} sampled frames")
        check(samples == min(24, frames - 1) or frames > 25, f"{samples} sampled frames of {frames}")
        broken = browser.evaluate(
            "Array.from(document.querySelectorAll('.sample img')).filter(i => !i.complete || i.naturalWidth === 0).length")
        check(broken == 0, f"{broken} pictures did not load")
        check(browser.evaluate("document.querySelectorAll('.sample img').length") == 4 * samples, "not four pictures a frame")
        if interact:
            box = browser.evaluate("(() => { const r = document.getElementById('chart-sad')"
                                   ".getBoundingClientRect(); return [r.left, r.top, r.width, r.height]; })()")
            # The middle of the plot (56 px of axis on the left, 12 on the right).
            x, y = box[0] + 56 + (box[2] - 68) / 2, box[1] + box[3] / 2
            browser.mouse("mouseMoved", x, y)
            tip = browser.evaluate("document.getElementById('tip').textContent")
            check(tip.startswith("frame ") and "PSNR prediction" in tip and "average error" in tip,
                  f"hovering shows {tip!r}")
            hovered = int(tip.split()[1])
            browser.mouse("mousePressed", x, y)
            browser.mouse("mouseReleased", x, y)
            flashed = browser.evaluate("(() => { const c = document.querySelector('.sample.flash');"
                                       " return c ? Number(c.dataset.frame) : null; })()")
            sampled = browser.evaluate("Array.from(document.querySelectorAll('.sample'))"
                                       ".map(c => Number(c.dataset.frame))")
            nearest = min(sampled, key=lambda f: (abs(f - hovered), f))
            check(flashed == nearest, f"a click on frame {hovered} shows {flashed}, not {nearest}")
            browser.evaluate("document.querySelectorAll('.sample')[1].querySelectorAll('img')[2].click()")
            check(browser.evaluate("document.getElementById('viewer').classList.contains('open')"),
                  "a click on a picture opens no viewer")
            source = browser.evaluate("document.getElementById('viewer-image').getAttribute('src')")
            check(source == f"frame-{sampled[1]}-flow.png", f"the viewer shows {source}")
            browser.key("ArrowRight")
            browser.key("ArrowDown")
            source = browser.evaluate("document.getElementById('viewer-image').getAttribute('src')")
            check(source == f"frame-{sampled[2]}-error.png", f"after right and down the viewer shows {source}")
            check(browser.wait_until("document.getElementById('viewer-image').complete && "
                                     "document.getElementById('viewer-image').naturalWidth > 0"),
                  "the full-size picture did not load")
            browser.key("Escape")
            check(not browser.evaluate("document.getElementById('viewer').classList.contains('open')"),
                  "Escape leaves the viewer open")
        browser.screenshot(shot)
        problems = browser.problems()
        check(not problems, "the page said:\n  " + "\n  ".join(problems))
    finally:
        browser.close()
        shutil.rmtree(profile, ignore_errors=True)


def raw_clip(path, w, h, frames):
    """Frames of a texture moving right a pixel a frame, with a still border."""
    import random
    rng = random.Random(5)
    texture = [rng.randrange(1 << 24) for _ in range((w + frames) * h)]
    with open(path, "wb") as f:
        for k in range(frames):
            row = bytearray()
            for y in range(h):
                for x in range(w):
                    v = texture[y * (w + frames) + (x + frames - k)]
                    row += (v & 0xFFFFFF).to_bytes(4, "little")
            f.write(row)


def main():
    tool, work = sys.argv[1], Path(sys.argv[2])
    exe = chromium()
    if exe is None:
        if os.environ.get("CI"):
            print("chromium is not installed (scripts/install-deps installs it)", file=sys.stderr)
            return 1
        print("skipped: chromium is not installed")
        return 77
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    # The demo clip (fewer frames than samples: every predicted frame is one),
    # and a long raw clip whose charts draw min/max columns.
    run_tool(tool, ["--demo", "--frames", "12", "--report", "demo"], work)
    check_page(exe, work / "demo", 12, work / "demo.png", interact=True)
    run_tool(tool, ["--demo", "--rgb", "--gain", "6", "--report", "rgb"], work)
    check_page(exe, work / "rgb", 60, work / "rgb.png", interact=True)
    raw_clip(work / "long.bgra", 16, 16, 64)
    with open(work / "long.bgra", "rb") as f:
        clip = f.read()
    with open(work / "longer.bgra", "wb") as f:
        for _ in range(400):
            f.write(clip)
    run_tool(tool, ["--raw", "16x16", "longer.bgra", "--report", "long"], work)
    started = time.time()
    check_page(exe, work / "long", 64 * 400, work / "long.png", interact=True)
    print(f"report pages checked in Chromium; screenshots in {work} "
          f"(the 25600-frame page in {time.time() - started:.1f} s)")
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except Failure as e:
        print(f"check_report: {e}", file=sys.stderr)
        sys.exit(1)
