#!/usr/bin/env python3
"""Sends under injected faults against tq5sim, and checks that no send claims
what the receiver does not hold.

Each round starts tq5sim on a loopback virtualcan port with one fault (a
random kind, shown a random number of times), sends one of two configuration
files with tq5ctl, then reads the receiver's EE block back once the faults are
spent. A send that exits 0 must leave exactly its file's block in EE; a send
that fails must not say "sent OK". Some rounds interrupt the send with SIGINT
at a random moment, under the same rule.

Usage: bench/send_soak.py [BUILD_DIR] [--rounds=N] [--seed=N]
"""
import json
import os
import random
import signal
import socket
import subprocess
import sys
import tempfile
import time

FAULTS = ["nak:3", "busy:20", "wrong-seq", "wrong-len", "bad-header-crc", "bad-data-crc", "drop", "extra"]
LASTING = ["store-fails", "readback-differs", "store-never"]  # no count: every store or read-back
FILES = [{"output": "switched", "mode": 14, "id": 12, "pairs": []},
         {"output": "can", "mode": "any", "id": "any", "pairs": [{"mode": 3, "id": 7}]}]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def run(args, env, interrupt_after=None):
    process = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
    if interrupt_after is not None:
        time.sleep(interrupt_after)
        process.send_signal(signal.SIGINT)
    try:
        out, err = process.communicate(timeout=60)
    except subprocess.TimeoutExpired:
        process.kill()
        out, err = process.communicate()
        return -1, out, err + "\n(did not end within 60 s)"
    return process.returncode, out, err


def main():
    build = "build"
    rounds, seed = 60, int(time.time())
    for argument in sys.argv[1:]:
        if argument.startswith("--rounds="):
            rounds = int(argument.split("=", 1)[1])
        elif argument.startswith("--seed="):
            seed = int(argument.split("=", 1)[1])
        else:
            build = argument
    tq5ctl = os.path.join(build, "tools/tq5ctl/tq5ctl")
    tq5sim = os.path.join(build, "tools/tq5sim/tq5sim")
    rng = random.Random(seed)
    folder = tempfile.mkdtemp(prefix="send_soak.")
    env = dict(os.environ, XDG_DATA_HOME=folder + "/data", XDG_CONFIG_HOME=folder + "/config")
    paths = []
    for i, block in enumerate(FILES):
        paths.append(os.path.join(folder, "%d.json" % i))
        with open(paths[-1], "w") as f:
            json.dump(block, f)
    tally = {}
    false_claims = []
    for r in range(rounds):
        fault = rng.choice(FAULTS + LASTING)
        count = rng.randint(1, 4)
        shown = fault if fault in LASTING else "%s:%d" % (fault, count)
        bus = "virtualcan:tcp://127.0.0.1:%d/can0" % free_port()
        sim = subprocess.Popen([tq5sim, "--can=" + bus, "--options=store-delay=100,fault=" + shown],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
        sim.stdout.readline()  # its banner: it is on the bus
        sent = r % 2
        interrupt = rng.uniform(0.0, 1.0) if rng.random() < 0.2 else None
        status, out, err = run([tq5ctl, "--can=" + bus, "--base=0x4E4", "--no-history", "send", paths[sent]], env,
                               interrupt)
        claimed = "sent OK" in out
        # The faults are spent after a few exchanges (a lasting one touches no
        # read of page 10); the read that succeeds tells what EE holds.
        held = None
        for _ in range(8):
            s, o, _e = run([tq5ctl, "--can=" + bus, "--base=0x4E4", "--no-history", "get"], env)
            if s == 0:
                held = json.loads(o)
                break
        sim.send_signal(signal.SIGTERM)
        sim.wait(timeout=10)
        key = "%s -> %d" % (fault, status)
        tally[key] = tally.get(key, 0) + 1
        wrong = None
        if status == 0 and (not claimed or held is None or held != FILES[sent]):
            wrong = "exit 0, but the receiver holds %s" % held
        elif status != 0 and claimed:
            wrong = "exit %d, yet it said sent OK" % status
        elif status == -1:
            wrong = "did not end"
        if wrong:
            false_claims.append("round %d (%s%s): %s\n%s%s" % (
                r, shown, ", SIGINT at %.2f s" % interrupt if interrupt else "", wrong, out, err))
    print("seed %d, %d rounds" % (seed, rounds))
    for key in sorted(tally):
        print("  %-28s %d" % (key, tally[key]))
    for claim in false_claims:
        print("FALSE: " + claim)
    print("no false success" if not false_claims else "%d rounds wrong" % len(false_claims))
    return 1 if false_claims else 0


if __name__ == "__main__":
    sys.exit(main())
