#!/usr/bin/env python3
"""Idle cost of the ktr5160-tool process itself under Xvfb: CPU (utime + stime of /proc/PID/stat) over a
quiet period and VmRSS (/proc/PID/status), once with no port open and once after a click on "打开" has
opened COM1 (ktr5160-sim) at 9600 bit/s; nothing else is pressed. The click is made with xdotool at the
button's place in the form; the saved settings are preset so that COM1 and 9600 are selected. Both
phases then click into the address box, so that focus and text cursor are the same in both.

    idle_tool_bench.py TOOL SIM [--seconds N] [--pty-churn N]

With --pty-churn, another process makes and closes N pseudo-terminals a second during both phases, as
terminals, containers and build tools do; COM1 is a pseudo-terminal too. Each phase also counts the
pseudo-terminals that appeared in /dev/pts meanwhile (this script's own and every other program's).
"""
import ctypes
import ctypes.util
import argparse
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from startup_bench import start_sim, start_xvfb, stop, tool_env, work_with_saved_com1  # noqa: E402

# "打开" (cmdOpenPort): panel at 240, 840 twips, button at 1440, 585, 585 x 345; 15 twips a pixel.
OPEN_BUTTON = ((240 + 1440 + 585 // 2) // 15, (840 + 585 + 345 // 2) // 15)
# The address box "地址" (Slaveaddr: panel at 7680, 960, box at 105, 315, 735 x 375). Both phases end with
# a click into it, so both have the same focus and the same blinking text cursor.
ADDRESS_BOX = ((7680 + 105 + 735 // 2) // 15, (960 + 315 + 375 // 2) // 15)
TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def rss_mib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return float("nan")


CHURN = """
import os, sys, time
period = 1.0 / float(sys.argv[1])
while True:
    master, slave = os.openpty()
    time.sleep(period / 2)
    os.close(slave)
    os.close(master)
    time.sleep(period / 2)
"""


class PtyCount:
    """Counts the entries made in /dev/pts from now on (inotify IN_CREATE). Deletions are watched too:
    inotify merges an event into the one before it when they are alike, and a pty number is given
    again at once, so creations alone would come as one."""

    IN_CREATE = 0x100
    IN_DELETE = 0x200

    def __init__(self):
        self.libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
        self.fd = self.libc.inotify_init1(os.O_NONBLOCK)
        self.libc.inotify_add_watch(self.fd, b"/dev/pts", self.IN_CREATE | self.IN_DELETE)
        self.count = 0

    def take(self):
        while True:
            try:
                data = os.read(self.fd, 65536)
            except BlockingIOError:
                return self.count
            at = 0
            while at + 16 <= len(data):
                mask, name_len = int.from_bytes(data[at + 4:at + 8], "little"), int.from_bytes(data[at + 12:at + 16], "little")
                if mask & self.IN_CREATE:
                    self.count += 1
                at += 16 + name_len

    def close(self):
        os.close(self.fd)


def holds(pid, device):
    fd_dir = f"/proc/{pid}/fd"
    for fd in os.listdir(fd_dir):
        try:
            if os.readlink(f"{fd_dir}/{fd}") == device:
                return True
        except OSError:
            pass
    return False


def phase(tool, env, seconds, open_port, device):
    proc = subprocess.Popen([tool], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    try:
        for line in proc.stderr:
            if "startup splash-closed" in line:
                break
        proc.stderr.close()
        time.sleep(1)
        wid = subprocess.run(["xdotool", "search", "--sync", "--pid", str(proc.pid), "--name", "KTR5160"],
                             env=env, capture_output=True, text=True, timeout=10).stdout.split()
        if not wid:
            raise SystemExit("idle_tool_bench: main window not found")
        for x, y in ([OPEN_BUTTON] if open_port else []) + [ADDRESS_BOX]:
            subprocess.run(["xdotool", "mousemove", "--window", wid[-1], str(x), str(y), "click", "1"], env=env,
                           check=True, timeout=10)
            time.sleep(1)
        if open_port and not holds(proc.pid, device):
            raise SystemExit("idle_tool_bench: the click on 打开 did not open COM1")
        time.sleep(1)
        ptys = PtyCount()
        cpu0, t0 = cpu_seconds(proc.pid), time.monotonic()
        for _ in range(seconds):
            time.sleep(1)
            ptys.take()
        wall = time.monotonic() - t0
        cpu = 100 * (cpu_seconds(proc.pid) - cpu0) / wall
        made = ptys.take() / wall
        ptys.close()
        return cpu, rss_mib(proc.pid), holds(proc.pid, device), made
    finally:
        stop(proc)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("tool")
    parser.add_argument("sim")
    parser.add_argument("--seconds", type=int, default=60)
    parser.add_argument("--pty-churn", type=float, default=0)
    args = parser.parse_args()

    work = work_with_saved_com1("ktr5160-idle.")
    xvfb, display = start_xvfb()
    sim = start_sim(args.sim, work)
    churn = subprocess.Popen([sys.executable, "-c", CHURN, str(args.pty_churn)]) if args.pty_churn > 0 else None
    try:
        device = os.path.realpath(f"{work}/COM1")
        env = tool_env(display, work)
        closed = phase(args.tool, env, args.seconds, False, device)
        opened = phase(args.tool, env, args.seconds, True, device)
    finally:
        if churn:
            churn.kill()
            churn.wait()
        sim.terminate()
        sim.wait()
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(work, ignore_errors=True)

    churned = f", another program making {args.pty_churn:g} ptys a second" if churn else ""
    print(f"\n== Idle cost of the ktr5160-tool process under Xvfb ({args.seconds} s each, CPU as % of one core"
          f"{churned})")
    print(f"idle     tool, no port open         CPU {closed[0]:6.3f} %   RSS {closed[1]:7.1f} MiB   "
          f"ptys made on the machine: {closed[3]:.1f} a second")
    print(f"idle     tool, COM1 open, 50 ms poll CPU {opened[0]:6.3f} %   RSS {opened[1]:7.1f} MiB   "
          f"ptys made on the machine: {opened[3]:.1f} a second   "
          f"(port still open at the end: {'yes' if opened[2] else 'NO'}; goal: at most 0.5 %)")
    return 0 if opened[2] else 1


if __name__ == "__main__":
    sys.exit(main())
