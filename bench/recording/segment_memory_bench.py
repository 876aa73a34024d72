#!/usr/bin/env python3
"""The recorder's resident memory across the segments of one recording.

Drives the real `tavrik` through "start", SEGMENTS pause/resume cycles of SECONDS each
and "stop", recording the screen, the first microphone and system audio, and reads
VmRSS from /proc/PID/status after each segment's "paused" (its files are finished
then) and after "finish". Prints each reading in MiB, the growth from the first
segment to the last and the recorder's CPU time (user + system) up to "finish"; exits
1 when that growth exceeds --limit MiB.

Needs a display and a sound server with a microphone:
  source scripts/services.sh; start_services
  bench/recording/segment_memory_bench.py [--tavrik PATH] [--segments 40] [--seconds 2.5]
  stop_services
"""

import argparse
import json
import os
import queue
import shutil
import subprocess
import sys
import tempfile
import threading
import time

SIG = "pqwdnzruvb83617x92h5k4tc"


def cpu_seconds(pid):
    """User and system CPU of the process so far."""
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError("no VmRSS")


class Recorder:
    def __init__(self, tavrik, env):
        self.process = subprocess.Popen([tavrik], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True, env=env)
        self.events = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            if line.startswith("{"):
                self.events.put(json.loads(line))
        self.events.put(None)

    def send(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()

    def wait_for(self, name, timeout=60):
        deadline = time.monotonic() + timeout
        while True:
            event = self.events.get(timeout=max(0.1, deadline - time.monotonic()))
            if event is None:
                raise RuntimeError(f"the recorder ended while waiting for {name!r}")
            if event.get("event") == "error":
                raise RuntimeError(f"error while waiting for {name!r}: {event}")
            if event.get("event") == name:
                return event


def first_microphone(tavrik, env):
    listed = subprocess.run([tavrik, "devices", "audios"], stdout=subprocess.PIPE, text=True, env=env,
                            check=True).stdout
    audios = json.loads(json.loads(listed)["audios"])  # the list is a JSON text inside the event
    if not audios:
        sys.exit("no microphone is listed: start a sound server (scripts/services.sh)")
    return audios[0]["id"]


def request(folder, segment, microphone):
    return json.dumps({"sig": SIG, "outputPath": f"{folder}/screen-{segment}.mp4", "fps": 30,
                       "microphoneID": microphone, "micOutputPath": f"{folder}/mic-{segment}.m4a",
                       "systemAudio": True, "sysOutputPath": f"{folder}/sys-{segment}.m4a"})


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tavrik", default="build/default/tavrik/tavrik")
    parser.add_argument("--segments", type=int, default=40)
    parser.add_argument("--seconds", type=float, default=2.5)
    parser.add_argument("--limit", type=float, default=20.0, help="allowed growth in MiB (default 20)")
    arguments = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        sys.exit("no display: source scripts/services.sh; start_services")

    env = dict(os.environ)
    microphone = first_microphone(arguments.tavrik, env)
    folder = tempfile.mkdtemp(prefix="segment-memory-")
    recorder = Recorder(arguments.tavrik, env)
    pid = recorder.process.pid
    readings = []
    try:
        recorder.wait_for("ready")
        before = rss_kib(pid)
        recorder.send("start " + request(folder, 0, microphone))
        recorder.wait_for("started")
        for segment in range(1, arguments.segments + 1):
            time.sleep(arguments.seconds)
            recorder.send("pause")
            recorder.wait_for("paused")
            readings.append(rss_kib(pid))
            print(f"segment {segment:3d}: VmRSS {readings[-1] / 1024:7.1f} MiB", flush=True)
            if segment < arguments.segments:
                recorder.send("resume " + request(folder, segment, microphone))
                recorder.wait_for("resumed")
        recorder.send("stop")
        recorder.wait_for("finish")
        after_finish = rss_kib(pid)
        cpu = cpu_seconds(pid)
        recorder.send("quit")
        recorder.process.wait(30)
    finally:
        if recorder.process.poll() is None:
            recorder.process.kill()
            recorder.process.wait()
        shutil.rmtree(folder, ignore_errors=True)

    growth = (readings[-1] - readings[0]) / 1024
    print(f"before start {before / 1024:.1f} MiB; after the first segment {readings[0] / 1024:.1f} MiB, "
          f"after segment {len(readings)} {readings[-1] / 1024:.1f} MiB (growth {growth:+.1f} MiB, "
          f"largest {max(readings) / 1024:.1f} MiB); after finish {after_finish / 1024:.1f} MiB; "
          f"CPU {cpu:.1f} s")
    return 0 if growth <= arguments.limit else 1


if __name__ == "__main__":
    sys.exit(main())
