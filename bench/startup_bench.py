#!/usr/bin/env python3
"""Start-up time of ktr5160-tool under Xvfb: from process start (just before the fork) to the first
event loop turn, to the main window shown and to the splash closed, median over N starts.

The tool prints its milestones as CLOCK_MONOTONIC milliseconds on stderr when KTR5160_TRACE_STARTUP
is set; Python's time.monotonic_ns() reads the same clock. One Xvfb serves all starts, so the X
server's own start-up is not counted. ktr5160-sim stands in as COM1, so the port list is not empty.

    startup_bench.py TOOL SIM [--runs N] [--descriptors N] [--held N]

With --descriptors, other processes hold that many open descriptors during the starts, as a busy
desktop does: the port list looks at every process's descriptors to find a holder that took no lock.
With --held, N more ports (COM2 onward, pseudo-terminals this script makes) are held by another
program that took no lock, as a terminal or a Modbus tool would: the port list leaves them out.
"""
import argparse
import os
import resource
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time


def start_xvfb():
    for display in range(90, 140):
        if os.path.exists(f"/tmp/.X11-unix/X{display}") or os.path.exists(f"/tmp/.X{display}-lock"):
            continue
        proc = subprocess.Popen(["Xvfb", f":{display}", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(100):
            if os.path.exists(f"/tmp/.X11-unix/X{display}"):
                return proc, f":{display}"
            if proc.poll() is not None:
                break
            time.sleep(0.05)
        proc.terminate()
        proc.wait()
    raise SystemExit("startup_bench: no Xvfb display could be started")


def stop(proc):
    """SIGTERM, then SIGKILL if the process has not ended within 5 s."""
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(5)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def start_sim(sim, work, extra=()):
    """The simulator as COM1 of the port directory `work` (address 1, 9600 bit/s), once its link exists."""
    proc = subprocess.Popen([sim, "--link", f"{work}/COM1", "--address", "1", "--baud", "9600", *extra],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(100):
        if os.path.exists(f"{work}/COM1"):
            break
        time.sleep(0.05)
    return proc


HOLDER = """
import os, resource, sys, time
n = int(sys.argv[1])
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
fds = [os.open("/dev/null", os.O_RDONLY) for _ in range(n)]
print("holding", len(fds), flush=True)
time.sleep(3600)
"""


def hold_descriptors(count):
    """Processes with `count` descriptors open in all, each within the open-file limit, once they hold them."""
    _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    share = max(1, min(count, (hard if hard != resource.RLIM_INFINITY else count) - 64))
    procs = []
    while count > 0:
        n = min(share, count)
        proc = subprocess.Popen([sys.executable, "-c", HOLDER, str(n)], stdout=subprocess.PIPE, text=True)
        procs.append(proc)
        if not proc.stdout.readline().startswith("holding"):
            raise SystemExit(f"startup_bench: could not hold {n} descriptors")
        count -= n
    return procs


HELD = """
import os, sys, time
fds = [os.open(name, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK) for name in sys.argv[1:]]
print("holding", len(fds), flush=True)
time.sleep(3600)
"""


def hold_ports(work, count):
    """COM2.. COM(count+1): pseudo-terminals made here (this script keeps their master sides) and held
    open by another process without a lock. Returns that process and the masters."""
    masters, names = [], []
    for n in range(count):
        master, slave = os.openpty()
        names.append(os.ttyname(slave))
        os.close(slave)
        masters.append(master)
        os.symlink(names[-1], f"{work}/COM{n + 2}")
    proc = subprocess.Popen([sys.executable, "-c", HELD, *names], stdout=subprocess.PIPE, text=True)
    if not proc.stdout.readline().startswith("holding"):
        raise SystemExit("startup_bench: could not hold the ports")
    return proc, masters


def work_with_saved_com1(prefix):
    """A port directory whose tool settings choose COM1 at 9600 bit/s, as a technician left them."""
    work = tempfile.mkdtemp(prefix=prefix)
    os.makedirs(f"{work}/config")
    with open(f"{work}/config/ktr5160-tool.ini", "w") as f:
        f.write("[Config]\nComPort=0\nBaudrate=5\n")  # COM1, 9600
    return work


def tool_env(display, work):
    """The tool on the Xvfb display, its ports and settings inside `work`, start-up milestones on stderr."""
    env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", KTR5160_PORT_DIR=work,
               KTR5160_TRACE_STARTUP="1", XDG_CONFIG_HOME=f"{work}/config", XDG_RUNTIME_DIR=work)
    env.pop("WAYLAND_DISPLAY", None)
    return env


def one_start(tool, env):
    t0 = time.monotonic_ns() / 1e6
    proc = subprocess.Popen([tool], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    marks = {}
    deadline = time.monotonic() + 15
    try:
        for line in proc.stderr:
            words = line.split()
            if len(words) == 4 and words[0] == "ktr5160-tool:" and words[1] == "startup":
                marks[words[2]] = float(words[3]) - t0
            if "splash-closed" in marks or time.monotonic() > deadline:
                break
    finally:
        stop(proc)
    return marks


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("tool")
    parser.add_argument("sim")
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--descriptors", type=int, default=0)
    parser.add_argument("--held", type=int, default=0)
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="ktr5160-startup.")
    xvfb, display = start_xvfb()
    sim = start_sim(args.sim, work)
    holders = hold_descriptors(args.descriptors) if args.descriptors > 0 else []
    masters = []
    if args.held > 0:
        held, masters = hold_ports(work, args.held)
        holders.append(held)
    try:
        env = tool_env(display, work)
        one_start(args.tool, env)  # warm the file cache; not counted
        runs = [one_start(args.tool, env) for _ in range(args.runs)]
    finally:
        for holder in holders:
            holder.kill()
            holder.wait()
        for master in masters:
            os.close(master)
        sim.terminate()
        sim.wait()
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(work, ignore_errors=True)

    def median(key, base=None):
        values = [r[key] - (r[base] if base else 0) for r in runs if key in r and (base is None or base in r)]
        return (statistics.median(values), len(values)) if values else (float("nan"), 0)

    others = f", other processes holding {args.descriptors} descriptors" if args.descriptors else ""
    others += f", {args.held} ports held by another program" if args.held else ""
    print(f"\n== Start-up under Xvfb (median of {args.runs} starts, from process start{others})")
    for key, label, goal in (("event-loop", "first event loop turn ", ""),
                             ("main-window-shown", "main window shown     ", "(1500 ms after the splash starts)"),
                             ("splash-closed", "splash closed         ", "(2000 ms after the splash starts)")):
        value, n = median(key)
        print(f"startup  {label} {value:8.1f} ms  n={n} {goal}")
    for key, label, goal in (("main-window-shown", "main window - loop    ", 1500),
                             ("splash-closed", "splash closed - loop  ", 2000)):
        value, n = median(key, "event-loop")
        print(f"startup  {label} {value:8.1f} ms  n={n} (design {goal} ms, {value - goal:+.1f} ms)")
    return 0 if runs and all("splash-closed" in r for r in runs) else 1


if __name__ == "__main__":
    sys.exit(main())
