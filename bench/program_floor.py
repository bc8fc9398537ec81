#!/usr/bin/env python3
"""How close the programs come to the protocol's floor, end to end.

Runs each tq5ctl command several times with --trace, from exec to exit, and
computes its floor from the frames the run put on the bus: after every frame
sent 10 ms, 50 ms more before each write acknowledgement, 500 ms before each
store poll, or the receiver's own reply time where that is longer; plus the
program's start-up (tq5ctl --version). Prints the median wall time, the floor,
whether it is within 1.05 x floor + 60 ms, and the slowest run with its margin
to that bound.

  $ bench/program_floor.py build            # sim, and virtualcan with tq5sim
  get      sim         wall    48.1 ms  floor    40.2 ms  ratio 1.20  within 1.05x+60ms: yes
  ...
"""
import json
import os
import pathlib
import socket
import statistics
import subprocess
import sys
import tempfile
import time

RUNS = int(os.environ.get("TQ5_BENCH_RUNS", "7"))
GAP_MS, ACK_MS, POLL_MS = 10.0, 50.0, 500.0
STORE_DELAY_MS = 300


def parse_trace(path):
    """(time s, id, data bytes, sent?) per traced frame."""
    frames = []
    for line in pathlib.Path(path).read_text().splitlines():
        parts = line.split()
        if len(parts) < 4 or "#" not in parts[2]:
            continue
        ident, data = parts[2].split("#", 1)
        frames.append((float(parts[0].strip("()")), int(ident, 16), bytes.fromhex(data), parts[3] == "T"))
    return frames


def floor_ms(frames, startup_ms):
    """The protocol's own waits, or the receiver's reply time where longer."""
    total = startup_ms
    sent = [i for i, f in enumerate(frames) if f[3]]
    write_bytes_left = 0
    for n, i in enumerate(sent):
        t, ident, data, _ = frames[i]
        is_header = write_bytes_left == 0
        if is_header:
            kind = data[0] & 0x0F
            writing = kind == 1
            if writing:
                write_bytes_left = data[5] + 2
            # A store poll: a read of one byte of the control page's store bytes.
            if kind == 0 and data[1] == 3 and data[4] in (3, 4) and data[5] == 1 and n > 0:
                total += POLL_MS
        else:
            write_bytes_left -= len(data)
            writing = True
        wait = GAP_MS + (ACK_MS if writing else 0.0)
        end = frames[sent[n + 1]][0] if n + 1 < len(sent) else float("inf")
        replies = [f[0] for f in frames[i + 1:] if not f[3] and f[0] < end and f[1] == ident + 1]
        reply_ms = (replies[-1] - t) * 1000.0 if replies else 0.0
        total += max(wait, reply_ms)
    return total


def timed(command, env):
    start = time.perf_counter()
    result = subprocess.run(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    wall = (time.perf_counter() - start) * 1000.0
    # diff says with 8 that the files differ.
    if result.returncode not in (0, 8):
        raise SystemExit(f"{' '.join(command)} failed ({result.returncode}): {result.stderr.decode()[-400:]}")
    return wall


def measure(tq5ctl, bus, args, env, startup_ms, folder):
    walls, floors = [], []
    trace = folder / "trace.log"
    for _ in range(RUNS):
        trace.unlink(missing_ok=True)
        walls.append(timed([tq5ctl, f"--can={bus}", "--base=0x4E4", "--no-history", f"--trace={trace}", *args], env))
        floors.append(floor_ms(parse_trace(trace), startup_ms))
    worst = max(w - (1.05 * f + 60.0) for w, f in zip(walls, floors))
    return statistics.median(walls), statistics.median(floors), max(walls), worst


def free_port():
    # Held only to learn a number nobody uses now; tq5sim binds it next.
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def main():
    build = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "build").resolve()
    tq5ctl = str(build / "tools/tq5ctl/tq5ctl")
    tq5sim = str(build / "tools/tq5sim/tq5sim")
    folder = pathlib.Path(tempfile.mkdtemp(prefix="tq5-floor-"))
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", XDG_CONFIG_HOME=str(folder / "config"),
               XDG_DATA_HOME=str(folder / "data"), XDG_RUNTIME_DIR=str(folder))
    config = folder / "config.json"
    config.write_text(json.dumps({"output": "switched", "mode": 3, "id": 7, "pairs": []}))
    startup = statistics.median(timed([tq5ctl, "--version"], env) for _ in range(RUNS))
    print(f"start-up (tq5ctl --version) {startup:.1f} ms; {RUNS} runs each, medians")
    commands = [("get", ["get"]), ("info", ["info"]), ("send", ["send", str(config)]), ("diff", ["diff", str(config)]),
                ("read", ["read", "10", "0", "59"]), ("write", ["write", "7", "0", "01020304"])]

    port = free_port()
    virtual = f"virtualcan:tcp://127.0.0.1:{port}/can0"
    sim = subprocess.Popen([tq5sim, f"--can={virtual}", f"--options=store-delay={STORE_DELAY_MS}"], env=env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    failures = 0
    try:
        time.sleep(1.5)  # until it serves the port and sends idle status
        for bus in (f"sim:store-delay={STORE_DELAY_MS}", virtual):
            name = "sim" if bus.startswith("sim") else "virtualcan"
            for label, args in commands:
                wall, floor, slowest, over = measure(tq5ctl, bus, args, env, startup, folder)
                ok = wall <= 1.05 * floor + 60.0
                failures += not ok
                # The slowest run, and how far it stayed from the bound (negative: inside it).
                print(f"{label:6} {name:11} wall {wall:8.1f} ms  floor {floor:8.1f} ms  ratio {wall / floor:5.2f}"
                      f"  within 1.05x+60ms: {'yes' if ok else 'NO'}  slowest {slowest:8.1f} ms ({over:+.1f})")
    finally:
        sim.terminate()
        sim.wait()
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
