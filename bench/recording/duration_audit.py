#!/usr/bin/env python3
"""Whether the durations the recorder tells its host match what its files hold.

Runs COUNT recordings of the real `tavrik` on a private Xvfb and a private sound
server (the classic PulseAudio daemon, or PipeWire with WirePlumber and
pipewire-pulse), each of the whole screen at 30 fps with the microphone (440 Hz) and
system audio (660 Hz). The first half runs on a quiet machine, the second with one busy
loop per core; within each half, half the recordings are of a still screen and half of
the painter's screen (a new picture every tick). A third of them are one segment, a
third pause once and a third twice, each resume into new files; a segment lasts 2 to
6 s.

For every file of every segment it compares the duration the host was told (the
"paused" or "finish" event of that segment) with the one "info" answers for the file
and with ffprobe's container duration. A video passes within one frame interval, an
audio file within 21.3 ms (one AAC frame at 48 kHz). A video's last picture must also
be held to the segment's end: its last frame's time plus that frame's duration must
reach the container's duration within one frame interval.

Prints every failure (file, told, info, ffprobe), then a table per check: files,
failures and the worst difference, and the failures by condition; and the load
average during each half. The files are kept when anything failed (KEEP_RECORDINGS=1
keeps them always); the folder is printed. Exits 1 when anything failed.

  bench/recording/duration_audit.py [--count 100] [--build-dir build/default]
                                    [--sound-server pulse|pipewire]

The build folder: an absolute path as it is, a relative one from the repository's
root; the recorder and the painter are built there first. ffprobe is the one the build
was configured with, else the one on PATH.
"""

import argparse
import json
import math
import os
import random
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from start_latency_bench import SIG, Children, Recorder, lay_out, start_sound_server, start_xvfb  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
FPS = 30
FRAME_MS = 1000.0 / FPS
AUDIO_MS = 1024 * 1000.0 / 48000  # one AAC frame at 48 kHz: 21.3 ms
MICROPHONE = "bench_microphone"
SERVERS = {"pulse": ("pulseaudio", ["pulseaudio", "pactl", "pacat"]),
           "pipewire": ("pipewire", ["pipewire", "wireplumber", "pipewire-pulse", "dbus-daemon", "pactl", "pacat"])}

# The checks, each with the file kinds it applies to and its tolerance in ms.
CHECKS = [
    ("video: told vs info", ("screen",), FRAME_MS),
    ("video: told vs ffprobe", ("screen",), FRAME_MS),
    ("video: last picture held to the end", ("screen",), FRAME_MS),
    ("audio: told vs info", ("mic", "sys"), AUDIO_MS),
    ("audio: told vs ffprobe", ("mic", "sys"), AUDIO_MS),
]
UNREADABLE = "file missing or unreadable"


def absolute_build(path):
    return path if os.path.isabs(path) else os.path.join(ROOT, path)


def configured_ffprobe(build):
    try:
        with open(os.path.join(build, "CMakeCache.txt")) as cache:
            for line in cache:
                if line.startswith("TEST_SUPPORT_FFPROBE:"):
                    path = line.split("=", 1)[1].strip()
                    if os.access(path, os.X_OK):
                        return path
    except OSError:
        pass
    return shutil.which("ffprobe")


def load_average():
    with open("/proc/loadavg") as loadavg:
        return float(loadavg.read().split()[0])


class TonePlayer:
    """pacat playing a sine tone into a sink for as long as it runs, fed one second
    (a whole number of periods) at a time from a thread."""

    def __init__(self, children, server, sink, frequency):
        second = b"".join(struct.pack("<ff", v, v) for v in
                          (0.5 * math.sin(2 * math.pi * frequency * i / 48000) for i in range(48000)))
        self.process = subprocess.Popen(
            ["pacat", "--playback", "--raw", "--format=float32le", "--rate=48000", "--channels=2",
             "--latency-msec=250", "--device=" + sink],
            env=dict(os.environ, PULSE_SERVER=server), stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        children.processes.append(self.process)
        threading.Thread(target=self._feed, args=(second,), daemon=True).start()

    def _feed(self, second):
        try:
            while True:
                self.process.stdin.write(second)
        except (BrokenPipeError, ValueError, OSError):
            pass


class Hogs:
    """One busy loop per core."""

    def __init__(self):
        self.processes = []

    def start(self):
        for _ in range(os.cpu_count() or 1):
            self.processes.append(subprocess.Popen(["awk", "BEGIN { for (;;) n++ }"]))

    def stop(self):
        for process in self.processes:
            process.kill()
            process.wait()
        self.processes = []


class Painter:
    def __init__(self, program, display):
        self.process = subprocess.Popen([program, "120"], env=dict(os.environ, DISPLAY=display),
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(1)
        if self.process.poll() is not None:
            sys.exit("the painter did not start")

    def stop(self):
        self.process.terminate()
        self.process.wait()


def plan(count):
    """The recordings in the order they run: quiet then loaded, each half still then
    moving; pauses cycle 0, 1, 2 within each group; segment lengths are random (fixed
    seed, so runs compare)."""
    lengths = random.Random(20261212)
    recordings = []
    half = count // 2
    for index in range(count):
        loaded = index >= half
        within = index - (half if loaded else 0)
        size = (count - half) if loaded else half
        moving = within >= (size + 1) // 2
        pauses = within % 3
        recordings.append({"index": index, "loaded": loaded, "moving": moving,
                           "seconds": [round(lengths.uniform(2.0, 6.0), 2) for _ in range(pauses + 1)]})
    return recordings


def request(folder, segment, sound):
    fields = {"sig": SIG, "outputPath": os.path.join(folder, "screen-%d.mp4" % segment), "fps": FPS}
    if sound:
        fields.update({"microphoneID": MICROPHONE, "micOutputPath": os.path.join(folder, "mic-%d.m4a" % segment),
                       "systemAudio": True, "sysOutputPath": os.path.join(folder, "sys-%d.m4a" % segment)})
    return json.dumps(fields)


class RecordingFailed(Exception):
    pass


def await_event(recorder, name, log, timeout=60.0):
    deadline = time.monotonic() + timeout
    while True:
        event = recorder.event(max(0.0, deadline - time.monotonic()))
        if event is None:
            raise RecordingFailed("no \"%s\" event" % name)
        log.write(json.dumps(event) + "\n")
        if event.get("event") == "error":
            raise RecordingFailed("error while waiting for \"%s\": %s" % (name, event.get("message")))
        if event.get("event") == name:
            return event


def record(tavrik, env, folder, recording, sound, pauses_rng):
    """Runs one recording; returns per segment the durations told and "info"'s replies,
    keyed by file kind: [{kind: (path, told_ms, info_reply)}]."""
    recorder = Recorder(tavrik, env)
    segments = []
    with open(os.path.join(folder, "events.jsonl"), "w") as log:
        try:
            recorder.send("start " + request(folder, 0, sound))
            await_event(recorder, "started", log)
            last = len(recording["seconds"]) - 1
            for segment, seconds in enumerate(recording["seconds"]):
                time.sleep(seconds)
                recorder.send("stop" if segment == last else "pause")
                ended = await_event(recorder, "finish" if segment == last else "paused", log)
                segments.append(ended.get("message") or {})
                if segment < last:
                    time.sleep(pauses_rng.uniform(0.3, 1.0))
                    recorder.send("resume " + request(folder, segment + 1, sound))
                    await_event(recorder, "resumed", log)
            files = []
            for segment, told in enumerate(segments):
                kinds = {"screen": "screen-%d.mp4", "mic": "mic-%d.m4a", "sys": "sys-%d.m4a"}
                entry = {}
                for kind, pattern in kinds.items():
                    if kind != "screen" and not sound:
                        continue
                    path = os.path.join(folder, pattern % segment)
                    recorder.send("info " + path)
                    reply = recorder.event(30)
                    log.write(json.dumps(reply) + "\n")
                    entry[kind] = (path, told.get(kind), reply or {})
                files.append(entry)
            return files
        finally:
            recorder.quit()


def ffprobe_durations(ffprobe, path, video):
    """(container duration ms, end of the last picture ms or None) by ffprobe."""
    entries = "format=duration,start_time" + (":packet=pts_time,duration_time" if video else "")
    command = [ffprobe, "-v", "error", "-select_streams", "v:0" if video else "a:0", "-show_entries", entries,
               "-of", "json", path]
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    if result.returncode != 0:
        return None, None
    probed = json.loads(result.stdout or "{}")
    form = probed.get("format", {})
    if "duration" not in form:
        return None, None
    start = float(form.get("start_time", 0) or 0)
    duration_ms = float(form["duration"]) * 1000
    held = None
    if video:
        packets = [p for p in probed.get("packets", []) if "pts_time" in p]
        if packets:
            last = max(packets, key=lambda p: float(p["pts_time"]))
            end = float(last["pts_time"]) + float(last.get("duration_time", 0) or 0)
            held = (end - start) * 1000
    return duration_ms, held


class Audit:
    def __init__(self):
        self.rows = []        # one per file: the figures and the condition
        self.failures = []    # (check, row, difference)
        self.errors = []      # recordings that failed as a whole

    def add_file(self, recording, segment, final, kind, path, told, info_reply, ffprobe):
        info = info_reply.get("info", {}).get("durationMs") if isinstance(info_reply, dict) else None
        probed, held = (None, None)
        if told is not None and os.path.exists(path):
            probed, held = ffprobe_durations(ffprobe, path, kind == "screen")
        row = {"recording": recording["index"], "segment": segment, "final": final, "kind": kind, "path": path,
               "loaded": recording["loaded"], "moving": recording["moving"], "told": told, "info": info,
               "ffprobe": probed, "held": held, "differences": {},
               "error": info_reply.get("error") if isinstance(info_reply, dict) else None}
        self.rows.append(row)
        if told is None or info is None or probed is None or (kind == "screen" and held is None):
            self.failures.append((UNREADABLE, row, None))
            return
        figures = {"info": told - info, "ffprobe": told - probed}
        for check, kinds, tolerance in CHECKS:
            if kind not in kinds:
                continue
            if check.endswith("held to the end"):
                difference = probed - held
            else:
                difference = figures[check.rsplit(" ", 1)[1]]
            row["differences"][check] = difference
            if abs(difference) > tolerance:
                self.failures.append((check, row, difference))


def condition(row):
    return "%s, %s, %s" % ("loaded" if row["loaded"] else "quiet", "moving" if row["moving"] else "still",
                           "final" if row["final"] else "paused")


def show(value):
    return "-" if value is None else ("%.1f" % value if isinstance(value, float) else str(value))


def by_condition(audit):
    """Per check, file kind and segment (paused or final), the median and the worst
    difference in each of the four conditions."""
    groups = [(loaded, moving) for loaded in (False, True) for moving in (False, True)]
    print()
    print("median / worst (told - file, ms) by condition:")
    print("%-38s %-13s" % ("", "file, segment") + "".join("%18s" % ("%s, %s" % ("loaded" if loaded else "quiet",
                                                                     "moving" if moving else "still"))
                                                   for loaded, moving in groups))
    for check, kinds, _ in CHECKS:
        for kind in kinds:
            for final in (False, True):
                cells = []
                for loaded, moving in groups:
                    values = [row["differences"][check] for row in audit.rows
                              if check in row["differences"] and row["kind"] == kind and row["final"] == final
                              and row["loaded"] == loaded and row["moving"] == moving]
                    cells.append("%+.1f / %+.1f" % (statistics.median(values), max(values, key=abs))
                                 if values else "-")
                print("%-38s %-13s" % (check, "%s %s" % (kind, "final" if final else "paused"))
                      + "".join("%18s" % cell for cell in cells))


def report(audit, recordings, loads, server_name, folder):
    print()
    print("%d recordings (%s), %d files, %d failed as a whole" % (
        len(recordings), server_name, len(audit.rows), len(audit.errors)))
    for index, message in audit.errors:
        print("  recording %d: %s" % (index, message))
    for half, values in loads.items():
        if values:
            print("load average (1 min) during the %s half: %.1f to %.1f, mean %.1f" % (
                half, min(values), max(values), sum(values) / len(values)))
    print()
    print("%-38s %6s %9s %11s %11s  %s" % ("check (told - file, ms)", "files", "failures", "worst", "tolerance",
                                          "worst file"))
    for check, kinds, tolerance in CHECKS:
        figures = [(row["differences"][check], row) for row in audit.rows if check in row["differences"]]
        failed = sum(1 for name, _, _ in audit.failures if name == check)
        if figures:
            worst, row = max(figures, key=lambda figure: abs(figure[0]))
            print("%-38s %6d %9d %+11.1f %11.1f  %s" % (check, len(figures), failed, worst, tolerance,
                                                      os.path.relpath(row["path"], folder)))
        else:
            print("%-38s %6d %9d %11s %11.1f" % (check, 0, failed, "-", tolerance))
    unreadable = [row for name, row, _ in audit.failures if name == UNREADABLE]
    print("%-38s %6d %9d" % (UNREADABLE, len(audit.rows), len(unreadable)))
    by_condition(audit)

    if audit.failures:
        print()
        print("failures by condition (quiet/loaded, still/moving, paused segment/final):")
        counts = {}
        for name, row, _ in audit.failures:
            key = (name, row["kind"], condition(row))
            counts[key] = counts.get(key, 0) + 1
        for (name, kind, where), number in sorted(counts.items()):
            print("  %-38s %-6s %-28s %d" % (name, kind, where, number))
        print()
        print("every failure (told, info, ffprobe, last picture's end in ms):")
        for name, row, difference in audit.failures:
            print("  %s: %s [%s] told %s info %s ffprobe %s held %s%s%s" % (
                name, os.path.relpath(row["path"], folder), condition(row), show(row["told"]), show(row["info"]),
                show(row["ffprobe"]), show(row["held"]),
                "" if difference is None else " (difference %+.1f)" % difference,
                " (info: %s)" % row["error"] if row["error"] else ""))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--count", type=int, default=100)
    parser.add_argument("--build-dir", default="build/default")
    parser.add_argument("--sound-server", choices=sorted(SERVERS), default="pulse")
    arguments = parser.parse_args()
    if arguments.count < 2:
        sys.exit("--count must be 2 or more")

    build = absolute_build(arguments.build_dir)
    if subprocess.run(["cmake", "--build", build, "--parallel", "4", "--target", "tavrik", "recording_painter"],
                      stdout=subprocess.DEVNULL).returncode != 0:
        sys.exit("the build failed")
    tavrik = os.path.join(build, "tavrik", "tavrik")
    painter = os.path.join(build, "bench", "recording", "recording_painter")
    ffprobe = configured_ffprobe(build)
    for tool in ["Xvfb", "awk"]:
        if not shutil.which(tool):
            sys.exit("needs " + tool)
    if not ffprobe:
        sys.exit("needs ffprobe")
    server_kind, server_tools = SERVERS[arguments.sound_server]
    sound = all(shutil.which(tool) for tool in server_tools)
    if not sound:
        print("no %s here: screen recordings only" % server_kind)

    recordings = plan(arguments.count)
    work = tempfile.mkdtemp(prefix="duration-audit-")
    children = Children()
    hogs = Hogs()
    painter_process = None
    audit = Audit()
    loads = {"quiet": [], "loaded": []}
    runtime = None
    try:
        display = start_xvfb(children)
        env = dict(os.environ, DISPLAY=display)
        env.pop("WAYLAND_DISPLAY", None)
        if sound:
            runtime = tempfile.mkdtemp(prefix="duration-audit-sound-")
            server = start_sound_server(children, server_kind, runtime)
            lay_out(server)
            TonePlayer(children, server, "bench_microphone_sink", 440)
            TonePlayer(children, server, "bench_speakers", 660)
            time.sleep(0.5)
            env["PULSE_SERVER"] = server
        pauses_rng = random.Random(7)
        print("%d recordings at %d fps, %s, files in %s" % (
            len(recordings), FPS, "microphone and system audio on " + server_kind if sound else "screen only", work))
        for recording in recordings:
            if recording["loaded"] and not hogs.processes:
                if painter_process:
                    painter_process.stop()
                    painter_process = None
                hogs.start()
                time.sleep(2)  # the busy loops take the cores before the first loaded recording
            if recording["moving"] and painter_process is None:
                painter_process = Painter(painter, display)
            if not recording["moving"] and painter_process is not None:
                painter_process.stop()
                painter_process = None
            folder = os.path.join(work, "rec-%03d-%s-%s-%dseg" % (
                recording["index"], "loaded" if recording["loaded"] else "quiet",
                "moving" if recording["moving"] else "still", len(recording["seconds"])))
            os.mkdir(folder)
            failures_before = len(audit.failures)
            try:
                files = record(tavrik, env, folder, recording, sound, pauses_rng)
            except RecordingFailed as failure:
                audit.errors.append((recording["index"], str(failure)))
                print("recording %3d: FAILED: %s" % (recording["index"], failure), flush=True)
                continue
            finally:
                loads["loaded" if recording["loaded"] else "quiet"].append(load_average())
            for segment, entry in enumerate(files):
                for kind, (path, told, reply) in entry.items():
                    audit.add_file(recording, segment, segment == len(files) - 1, kind, path, told, reply, ffprobe)
            print("recording %3d: %s, %s, segments %s s: %s" % (
                recording["index"], "loaded" if recording["loaded"] else "quiet",
                "moving" if recording["moving"] else "still", "+".join("%.2f" % s for s in recording["seconds"]),
                "%d failed checks" % (len(audit.failures) - failures_before)
                if len(audit.failures) > failures_before else "ok"), flush=True)
    finally:
        if painter_process:
            painter_process.stop()
        hogs.stop()
        children.stop_all()
        if runtime:
            shutil.rmtree(runtime, ignore_errors=True)
    report(audit, recordings, loads, server_kind if sound else "no sound server", work)
    failed = bool(audit.failures or audit.errors)
    if failed or os.environ.get("KEEP_RECORDINGS"):
        print("\nfiles kept in %s" % work)
    else:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    sys.exit(main())
