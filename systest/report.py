#!/usr/bin/env python3
"""Reads the guests' consoles and reports the system test.

Each guest prints "RESULT PASS|FAIL|SKIP name: detail" per scenario,
"MEASURE kind key=value ..." for the figures, and files it hands over between
"FILE-BEGIN name" and "FILE-END name" as base64. Here the recordings killed
outright are opened with Python's wave module (FLAC ones decoded with flac), the losses per unplug, the
times to reconnect and the cost table are put together, and the run ends
with "N passed, M failed".
"""

import argparse
import base64
import re
import statistics
import subprocess
import sys
import wave
from pathlib import Path

# The cost targets on the real driver, against cat reading the same kind of node.
READS_OVER_CAT = 1.1
CPU_OVER_CAT = 1.15


def parse(log):
    text = Path(log).read_text(errors="replace") if Path(log).exists() else ""
    results, measures, files = [], [], {}
    current = None
    failed_checks = []  # the "  failed: ..." lines since the last result
    for line in text.splitlines():
        line = line.rstrip("\r")
        if current is not None:
            if line == f"FILE-END {current[0]}":
                files[current[0]] = base64.b64decode("".join(current[1]))
                current = None
            else:
                current[1].append(line.strip())
            continue
        if line.startswith("FILE-BEGIN "):
            current = (line.split(" ", 1)[1], [])
        elif m := re.match(r"RESULT (PASS|FAIL|SKIP) ([^:]+): ?(.*)", line):
            verdict, name, detail = m.groups()
            if verdict == "FAIL" and failed_checks:
                detail += "".join(f"\n    failed: {c}" for c in failed_checks)
            results.append((verdict, name, detail))
            failed_checks = []
        elif line.startswith("  failed: "):
            failed_checks.append(line[len("  failed: "):])
        elif line.startswith("MEASURE "):
            kind, *pairs = line.split()[1:]
            m = dict(p.split("=", 1) for p in pairs if "=" in p)
            if m.get("arch") == "aarch64":
                m["arch"] = "arm64"  # the guest's own name for it, as Debian's
            measures.append((kind, m))
    up = "GUEST-UP" in text
    done = "GUEST-DONE" in text
    return results, measures, files, up, done


def check_killed_flac(path):
    """A FLAC recording killed mid-stream decodes with flac as 16-bit stereo 16 kHz, up to its last whole frame."""
    shown = subprocess.run(["metaflac", "--show-channels", "--show-bps", "--show-sample-rate", str(path)],
                           capture_output=True, text=True)
    params = tuple(shown.stdout.split())
    decoded = subprocess.run(["flac", "-d", "-c", "--silent", "--force-raw-format", "--endian=little",
                              "--sign=signed", str(path)], capture_output=True)
    frames = len(decoded.stdout) // 4
    if shown.returncode != 0 or params != ("2", "16", "16000") or decoded.returncode != 0 or frames == 0:
        return "FAIL", f"flac reads {params}, {frames} frames: {decoded.stderr.decode(errors='replace').strip()}"
    return "PASS", f"flac decodes it: 2 channels, 16-bit, 16000 Hz, {frames} frames ({frames * 4} bytes)"


def check_killed(name, data, out):
    """A recording killed mid-stream opens with the wave module as 16-bit stereo 16 kHz."""
    path = out / name
    path.write_bytes(data)
    if name.endswith(".flac"):
        return check_killed_flac(path)
    try:
        with wave.open(str(path), "rb") as w:
            params = (w.getnchannels(), w.getsampwidth(), w.getframerate())
            frames = w.getnframes()
            w.readframes(frames)
    except (wave.Error, EOFError) as e:
        return "FAIL", f"wave module: {e}"
    if params != (2, 2, 16000) or frames == 0:
        return "FAIL", f"wave module reads {params}, {frames} frames"
    return "PASS", f"wave module opens it: 2 channels, 16-bit, 16000 Hz, {frames} frames ({frames * 4} bytes)"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", type=Path, required=True)
    ap.add_argument("--seconds", type=int, default=0)
    ap.add_argument("logs", nargs="+")
    args = ap.parse_args()

    passed = failed = skipped = 0
    losses, costs, stops, times, replugs = [], [], [], {}, {}
    for log in args.logs:
        arch = Path(log).parent.name
        results, measures, files, up, done = parse(log)
        print(f"\n== {arch} guest ({log})")
        if not up:
            results.append(("FAIL", "boot", "the guest did not come up"))
        elif not done:
            results.append(("FAIL", "run", "the guest stopped before the end of its scenarios"))
        for name, data in files.items():
            verdict, detail = check_killed(name, data, args.out)
            results.append((verdict, "stop/SIGKILL file", detail))
        for verdict, name, detail in results:
            print(f"{verdict} {arch} {name}: {detail}")
            passed += verdict == "PASS"
            failed += verdict == "FAIL"
            skipped += verdict == "SKIP"
        for kind, m in measures:
            if kind == "loss":
                losses.append(m)
            elif kind == "cost":
                costs.append(m)
            elif kind == "stop":
                stops.append(m)
            elif kind == "reconnect":
                replugs.setdefault((m["arch"], m["prog"], m["name"]), []).append(m)
            elif kind == "time":
                times.setdefault(m["arch"], []).append(f"{m['scenario']} {float(m['seconds']):.0f} s")

    if losses:
        print("\nBlocks lost around each unplug (hotplug scenario): all, those sent before the cut"
              " (gone with the link) and those sent after the replug before the reader was back")
        print(f"{'guest':8} {'program':10} {'unplugs':>7} {'lost':>5} {'mean':>6} {'max':>4}"
              f" {'at cut: mean':>13} {'max':>4} {'at reconnect: mean':>19} {'max':>4}")
        for m in losses:
            if "cuts" not in m:
                continue
            cuts = max(int(m["cuts"]), 1)
            print(f"{m['arch']:8} {m['prog']:10} {m['cuts']:>7} {m['lost_total']:>5} "
                  f"{float(m['lost_per_cut']):>6.2f} {m['lost_max']:>4}"
                  f" {int(m['at_cut_total']) / cuts:>13.2f} {m['at_cut_max']:>4}"
                  f" {int(m['at_reconnect_total']) / cuts:>19.2f} {m['at_reconnect_max']:>4}")
    if replugs:
        print("\nReconnects against a board that never waits (reconnect scenario), per replug:\n"
              "  (a) from the replug to the node the program opens (for udev's name, udev's part included),\n"
              "  (b) from the node's return to the first block the program kept,\n"
              "  (c) blocks of the clock lost from the node's return on")
        print(f"{'guest':8} {'program':10} {'node':16} {'replugs':>7} {'(a) median':>10} {'worst':>7}"
              f" {'(b) median':>10} {'worst':>7} {'(c) mean':>8} {'max':>4}  node opened: median, worst")
        for (arch, prog, name), ms in replugs.items():
            def col(key):
                return [float(m[key]) for m in ms]
            node = "/dev/ttyESP32_A" if name == "udev" else "/dev/ttyACM<n>"
            a, b, c, o = col("node_ms"), col("reopen_ms"), col("lost"), col("open_ms")
            note = f"{statistics.median(o):.0f} ms, {max(o):.0f} ms"
            if name == "udev":
                note += f"; the kernel's node: {statistics.median(col('kernel_ms')):.0f} ms (median)"
            print(f"{arch:8} {prog:10} {node:16} {len(ms):>7} {statistics.median(a):>7.0f} ms {max(a):>4.0f} ms"
                  f" {statistics.median(b):>7.0f} ms {max(b):>4.0f} ms {statistics.mean(c):>8.1f} {max(c):>4.0f}"
                  f"  {note}")
    if stops:
        worst = max(stops, key=lambda m: float(m["seconds"]))
        print(f"\nSlowest stop: {worst['seconds']} s ({worst['arch']}, {worst['signal']}, {worst['board']} board)")
    if costs:
        print("\nCost on the real driver at the board's pace (full-speed link, TCG emulation)")
        print(f"{'guest':8} {'program':10} {'blocks':>6} {'reads/block':>11} {'writes/block':>12} "
              f"{'CPU ms per s of audio':>21}  targets")
        for arch in sorted({m["arch"] for m in costs}):
            rows = {m["prog"]: m for m in costs if m["arch"] == arch}
            cat = rows.get("cat")
            for prog in ("blockpipe", "blockrec", "blockrec-flac", "cat"):
                m = rows.get(prog)
                if m is None:
                    continue
                note = ""
                if prog == "blockrec-flac" and rows.get("blockrec"):
                    ratio = float(m["cpu_ms_per_audio_s"]) / float(rows["blockrec"]["cpu_ms_per_audio_s"])
                    print(f"{arch:8} {prog:10} {'':>6} {'':>11} {'':>12} {float(m['cpu_ms_per_audio_s']):>21.2f}  "
                          f"CPU {ratio:.2f}x the WAV recording (goal <= 1.5x)")
                    continue
                # The targets are set for the x86_64 guest; the arm64 one, emulated
                # instruction by instruction, is shown for what it is.
                if cat and prog != "cat" and arch == "x86_64":
                    reads_ok = float(m["reads_per_block"]) <= float(cat["reads_per_block"]) + READS_OVER_CAT
                    ratio = float(m["cpu_ms_per_audio_s"]) / float(cat["cpu_ms_per_audio_s"])
                    note = (f"reads <= cat + {READS_OVER_CAT}: {'met' if reads_ok else 'missed'}; "
                            f"CPU {ratio:.2f}x cat (<= {CPU_OVER_CAT}x): {'met' if ratio <= CPU_OVER_CAT else 'missed'}")
                print(f"{arch:8} {prog:10} {m['blocks']:>6} {float(m['reads_per_block']):>11.2f} "
                      f"{float(m['writes_per_block']):>12.2f} {float(m['cpu_ms_per_audio_s']):>21.2f}  {note}")

    for arch, spent in times.items():
        print(f"\nTime in the {arch} guest: {', '.join(spent)}")
    print(f"\nSystem test took {args.seconds} s")
    summary = f"{passed} passed, {failed} failed"
    if skipped:
        summary += f", {skipped} skipped"
    print(summary)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
