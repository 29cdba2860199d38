#!/usr/bin/env python3
"""Tests of torvane-me as it is installed and packaged.

  package_tests.py install BUILD_DIR
      cmake --install of the build into a DESTDIR, the prefix moved elsewhere:
      the installed files, and the tool run from another directory giving the
      build tree's bytes.
  package_tests.py deb BUILD_DIR [--install]
      the Debian package of the build's version that scripts/package made
      (build/package/torvane-me_VERSION_ARCH.deb): its files and
      dependencies, lintian, and the tool
      run from a dpkg -x extraction; with --install (as root) also a real
      apt-get install, a run from /usr/bin and a purge.

Exit status 0 = passed, 1 = failed, 77 = skipped.
"""
import gzip
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

SKIP = 77


class Failure(Exception):
    pass


def run(cmd, cwd=None, env=None, check=True):
    p = subprocess.run([str(c) for c in cmd], cwd=cwd, env=env, capture_output=True, text=True,
                       timeout=600)
    if check and p.returncode != 0:
        raise Failure(f"{' '.join(map(str, cmd))}: exit {p.returncode}\n{p.stdout}{p.stderr}")
    return p


# Every file an install puts under its prefix, besides the documentation's
# pictures (share/doc/torvane-me/docs/, which mirror the repository's docs/).
INSTALLED = {
    "bin/torvane-me",
    "lib/torvane-me/torvane-me-video.so",
    "share/man/man1/torvane-me.1",
    "share/bash-completion/completions/torvane-me",
    "share/doc/torvane-me/README.md",
    "share/doc/torvane-me/LICENSE",
}
# The Debian package's form of the same files under /usr.
PACKAGED = ({f for f in INSTALLED if f not in ("share/man/man1/torvane-me.1",
                                                "share/doc/torvane-me/LICENSE")} |
            {"share/man/man1/torvane-me.1.gz", "share/doc/torvane-me/copyright",
             "share/doc/torvane-me/changelog.gz"})
DOCS = "share/doc/torvane-me/docs/"


def files_under(root):
    return {str(p.relative_to(root)) for p in Path(root).rglob("*") if not p.is_dir()}


def check_files(root, expected, repo):
    found = files_under(root)
    docs = {f for f in found if f.startswith(DOCS)}
    want_docs = {DOCS + str(p.relative_to(repo / "docs")) for p in (repo / "docs").rglob("*")
                 if p.is_file()}
    if found - docs != expected or docs != want_docs:
        raise Failure(f"installed files differ: missing {sorted(expected - found)}, "
                      f"unexpected {sorted(found - docs - expected)}, docs missing "
                      f"{sorted(want_docs - docs)}, docs unexpected {sorted(docs - want_docs)}")


def check_no_build_paths(root, build):
    """Nothing installed refers to the build tree (no RUNPATH into it, no path
    to the module there), so the tool works with the build tree gone."""
    needle = str(build).encode()
    for f in sorted(files_under(root)):
        if f.startswith(DOCS):
            continue
        path = Path(root) / f
        data = path.read_bytes()
        if data[:4] == b"\x7fELF":
            dyn = run(["readelf", "-d", path]).stdout
            if "RPATH" in dyn or "RUNPATH" in dyn:
                raise Failure(f"{f} has a library search path:\n{dyn}")
            # Debug information names the build directory; nothing the
            # program reads at run time may.
            with tempfile.TemporaryDirectory() as tmp:
                run(["strip", "--strip-debug", "-o", Path(tmp) / "stripped", path])
                data = (Path(tmp) / "stripped").read_bytes()
        if needle in data:
            raise Failure(f"{f} names the build directory {build}")


def demo_outputs(tool, cwd):
    """The demo clip's first frames as a lossless video (which loads the video
    module) and the log, run from `cwd`."""
    cwd.mkdir(parents=True, exist_ok=True)
    run([tool, "-q", "--demo", "--frames", "6", "--vectors", "--log", "log.csv", "demo.mkv"],
        cwd=cwd)
    return {f: (cwd / f).read_bytes() for f in ("demo.mkv", "log.csv")}


def compare_with_build(tool, build, work, what):
    want = demo_outputs(build / "torvane-me", work / "build-run")
    got = demo_outputs(tool, work / "installed-run")
    for f in want:
        if want[f] != got[f]:
            raise Failure(f"{what}: {f} differs from the build tree's")
    version = run([tool, "--version"], cwd=work).stdout
    if "FFmpeg libraries: libavutil" not in version:
        raise Failure(f"{what}: --version does not show the libraries:\n{version}")


def check_man_page(page):
    text = gzip.decompress(page.read_bytes()) if page.suffix == ".gz" else page.read_bytes()
    if b".SH OPTIONS" not in text or b"\\-\\-demo" not in text:
        raise Failure(f"{page} is not the tool's manual page")


def cmd_install(args):
    build = Path(args[0]).resolve()
    repo = Path(__file__).resolve().parents[2]
    with tempfile.TemporaryDirectory(prefix="torvane-install-") as tmp:
        work = Path(tmp)
        env = dict(os.environ, DESTDIR=str(work / "stage"))
        run([os.environ.get("TORVANE_CMAKE", "cmake"), "--install", build, "--prefix", "/opt/torvane"], env=env)
        staged = work / "stage/opt/torvane"
        check_files(staged, INSTALLED, repo)
        check_man_page(staged / "share/man/man1/torvane-me.1")
        if (staged / "share/doc/torvane-me/LICENSE").read_bytes() != (repo / "LICENSE").read_bytes():
            raise Failure("the installed LICENSE is not the repository's")
        # The prefix moved after the install: the tool still finds its module.
        moved = work / "elsewhere/prefix"
        moved.parent.mkdir()
        shutil.move(staged, moved)
        check_no_build_paths(moved, build)
        compare_with_build(moved / "bin/torvane-me", build, work, "moved prefix")
    print("install: the expected files; a moved prefix runs from another directory")
    return 0


def package_field(deb, field):
    return run(["dpkg-deb", "-f", deb, field]).stdout.strip()


def project_version(build):
    for line in (build / "CMakeCache.txt").read_text().splitlines():
        if line.startswith("CMAKE_PROJECT_VERSION:"):
            return line.split("=", 1)[1]
    raise Failure(f"no project version in {build}/CMakeCache.txt")


def cmd_deb(args):
    build = Path(args[0]).resolve()
    repo = Path(__file__).resolve().parents[2]
    arch = run(["dpkg", "--print-architecture"]).stdout.strip()
    deb = repo / "build/package" / f"torvane-me_{project_version(build)}_{arch}.deb"
    if not deb.exists():
        raise Failure(f"no package {deb}: run scripts/package")
    depends = package_field(deb, "Depends")
    for library in ("libavcodec", "libavformat", "libavutil", "libswscale", "libc6", "libstdc++6"):
        if library not in depends:
            raise Failure(f"Depends lacks {library}: {depends}")
    if shutil.which("lintian"):
        p = run(["lintian", "--fail-on", "error", deb], check=False)
        if p.returncode != 0:
            raise Failure(f"lintian reports errors:\n{p.stdout}{p.stderr}")
    elif os.environ.get("TORVANE_REQUIRE_PACKAGE_TESTS"):
        raise Failure("lintian is not installed")
    else:
        print("note: lintian not installed, not run")
    with tempfile.TemporaryDirectory(prefix="torvane-deb-") as tmp:
        work = Path(tmp)
        run(["dpkg-deb", "-x", deb, work / "root"])
        usr = work / "root/usr"
        check_files(usr, PACKAGED, repo)
        check_man_page(usr / "share/man/man1/torvane-me.1.gz")
        check_no_build_paths(usr, build)
        compare_with_build(usr / "bin/torvane-me", build, work, "dpkg -x extraction")
        if "--install" in args:
            install_and_remove(deb, build, work)
    print(f"deb: {deb.name}: files, dependencies, lintian and the extracted tool checked")
    return 0


def install_and_remove(deb, build, work):
    """apt-get install ./DEB, a run from /usr/bin in another directory, and a
    purge that leaves nothing behind. Only as root, and only when no
    torvane-me is installed already (a test never removes one it did not
    install)."""
    if os.geteuid() != 0:
        print("note: not root: the package was not installed")
        return
    state = run(["dpkg-query", "-W", "-f=${Status}", "torvane-me"], check=False).stdout
    if "installed" in state.split():
        print("note: torvane-me is installed already: left alone, not reinstalled")
        return
    apt = ["apt-get", "-y", "-q", "-o", "DPkg::Lock::Timeout=300"]
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    run(apt + ["install", "--no-install-recommends", deb], env=env)
    try:
        listed = run(["dpkg", "-L", "torvane-me"]).stdout.split()
        if "/usr/bin/torvane-me" not in listed:
            raise Failure("the installed package has no /usr/bin/torvane-me")
        compare_with_build("/usr/bin/torvane-me", build, work / "installed", "apt-get install")
        page = run(["man", "-w", "torvane-me"]).stdout.strip()
        if page != "/usr/share/man/man1/torvane-me.1.gz":
            raise Failure(f"man finds {page!r}")
    finally:
        run(apt + ["purge", "torvane-me"], env=env)
    left = [p for p in ("/usr/bin/torvane-me", "/usr/lib/torvane-me",
                        "/usr/share/doc/torvane-me") if os.path.lexists(p)]
    if left:
        raise Failure(f"left behind after the purge: {left}")
    print("deb: installed with apt-get, ran from /usr/bin, purged cleanly")


COMMANDS = {"install": cmd_install, "deb": cmd_deb}


def main():
    if len(sys.argv) < 3 or sys.argv[1] not in COMMANDS:
        print(__doc__, file=sys.stderr)
        return 2
    try:
        return COMMANDS[sys.argv[1]](sys.argv[2:])
    except Failure as f:
        print(f"FAILED: {f}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
