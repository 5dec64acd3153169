#!/usr/bin/env python3
"""Cost of a live run in the ktr5160-tool process itself under Xvfb: COM1 (ktr5160-sim, 9600 bit/s) opened
by a click on "打开", then in the "连续测量" panel "温度+阻值" chosen, "开始" (period 1 s) and "趋势图"
clicked, all with xdotool at the controls' places; then CPU (utime + stime of /proc/PID/stat) and VmRSS
over a quiet period. The simulator's log counts the cycles that went out meanwhile.

    live_tool_bench.py TOOL SIM [--seconds N]
"""
import argparse
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from idle_tool_bench import OPEN_BUTTON, cpu_seconds, holds, rss_mib  # noqa: E402
from startup_bench import start_sim, start_xvfb, stop, tool_env, work_with_saved_com1  # noqa: E402

# The panel stands at 9720, 6615 twips; its controls (left, top, width, height) within it; 15 twips a pixel.
PANEL = (9720, 6615)


def centre(left, top, width, height):
    return ((PANEL[0] + left + width // 2) // 15, (PANEL[1] + top + height // 2) // 15)


WHAT_LIST = centre(1020, 300, 1350, 330)
START_BUTTON = centre(90, 675, 720, 345)
CHART_BUTTON = centre(1620, 675, 825, 345)
TEMPERATURE_READ = "03 00 28 00 08"  # "读取所有" of "实时温度(℃)", after the station byte
RESISTANCE_READ = "03 00 50 00 08"  # "读取所有" of "NTC阻值(Ω)"


def reads(log, request):
    try:
        with open(log) as f:
            return sum(1 for line in f if line.startswith("RX") and request in line)
    except OSError:
        return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("tool")
    parser.add_argument("sim")
    parser.add_argument("--seconds", type=int, default=60)
    args = parser.parse_args()

    work = work_with_saved_com1("ktr5160-live.")
    log = f"{work}/sim.log"
    xvfb, display = start_xvfb()
    sim = start_sim(args.sim, work, ["--log", log])
    env = tool_env(display, work)
    proc = subprocess.Popen([args.tool], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    try:
        for line in proc.stderr:
            if "startup splash-closed" in line:
                break
        proc.stderr.close()
        time.sleep(1)
        wid = subprocess.run(["xdotool", "search", "--sync", "--pid", str(proc.pid), "--name", "KTR5160"],
                             env=env, capture_output=True, text=True, timeout=10).stdout.split()
        if not wid:
            raise SystemExit("live_tool_bench: main window not found")

        def click(point):
            subprocess.run(["xdotool", "mousemove", "--window", wid[-1], str(point[0]), str(point[1]), "click",
                            "1"], env=env, check=True, timeout=10)
            time.sleep(1)

        click(OPEN_BUTTON)
        if not holds(proc.pid, os.path.realpath(f"{work}/COM1")):
            raise SystemExit("live_tool_bench: the click on 打开 did not open COM1")
        click(WHAT_LIST)
        subprocess.run(["xdotool", "key", "Down", "Return"], env=env, check=True, timeout=10)
        time.sleep(0.5)
        click(START_BUTTON)
        click(CHART_BUTTON)
        time.sleep(5)  # the first cycles and the chart's first frames
        temps0, res0 = reads(log, TEMPERATURE_READ), reads(log, RESISTANCE_READ)
        cpu0, t0 = cpu_seconds(proc.pid), time.monotonic()
        time.sleep(args.seconds)
        wall = time.monotonic() - t0
        cpu = 100 * (cpu_seconds(proc.pid) - cpu0) / wall
        done = reads(log, TEMPERATURE_READ) - temps0
        resistances = reads(log, RESISTANCE_READ) - res0
        rss = rss_mib(proc.pid)
    finally:
        stop(proc)
        sim.terminate()
        sim.wait()
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(work, ignore_errors=True)

    print(f"\n== A live run in the ktr5160-tool process under Xvfb ({args.seconds} s, 1 s period, temperatures "
          "and resistances, chart open)")
    print(f"live     tool CPU {cpu:6.3f} % of one core   RSS {rss:7.1f} MiB   {done} cycles, {resistances} with "
          "resistances   (goal under 2 %)")
    return 0 if done >= args.seconds // 2 and resistances >= args.seconds // 2 else 1


if __name__ == "__main__":
    sys.exit(main())
