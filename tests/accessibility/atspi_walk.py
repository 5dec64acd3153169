#!/usr/bin/python3
"""Walks the tool's main window through the AT-SPI bus, as a screen reader does, and by the keyboard.

  dbus-run-session -- /usr/bin/python3 atspi_walk.py TOOL SIMULATOR

Starts an X server of its own (Xvfb), the simulator as COM1, the tool on it with its accessibility
bridge on, and then:
  - every button, check box, list and text box of the window has a name, no two the same, and can
    take the focus;
  - pressing Tab from the first control reaches every control that is enabled.
Prints each fault and one summary line; exit 1 on faults.
"""

import os
import subprocess
import sys
import tempfile
import time

import pyatspi

CONTROL_ROLES = {
    pyatspi.ROLE_PUSH_BUTTON,
    pyatspi.ROLE_TOGGLE_BUTTON,
    pyatspi.ROLE_CHECK_BOX,
    pyatspi.ROLE_RADIO_BUTTON,
    pyatspi.ROLE_COMBO_BOX,
    pyatspi.ROLE_TEXT,
    pyatspi.ROLE_ENTRY,
    pyatspi.ROLE_SPIN_BUTTON,
}


def start_x():
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
        pass_fds=[write_end], stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read_end, 16)
        if not chunk:
            raise RuntimeError("Xvfb did not start")
        number += chunk
    os.close(read_end)
    return xvfb, ":" + number.decode().strip()


def main_window(pid, deadline):
    """The tool's main frame, once it holds its controls."""
    while time.time() < deadline:
        try:
            desktop = pyatspi.Registry.getDesktop(0)
            for app in desktop:
                if app is None or app.get_process_id() != pid:
                    continue
                for window in app:
                    if window is not None and "KTR5160" in (window.name or "") and window.childCount > 10:
                        # The splash closes as the main window opens; give it a moment.
                        time.sleep(1.0)
                        others = [w.name for w in app if w is not None and w != window
                                  and w.getState().contains(pyatspi.STATE_SHOWING)]
                        return window, others
        except Exception:  # the bus is still coming up
            pass
        time.sleep(0.5)
    return None, []


def controls_of(node, out):
    for child in node:
        if child is None:
            continue
        if child.getRole() in CONTROL_ROLES:
            out.append(child)
            continue  # a list's own popup and line belong to the list
        controls_of(child, out)


def main():
    if len(sys.argv) != 3:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    tool, simulator = sys.argv[1], sys.argv[2]
    faults = []
    xvfb, display = start_x()
    home = tempfile.TemporaryDirectory()
    ports = os.path.join(home.name, "ports")
    os.mkdir(ports)
    # A port to find, so that the window starts without its no-port warning over it.
    sim = subprocess.Popen([simulator, "--link", os.path.join(ports, "COM1")],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(100):
        if os.path.exists(os.path.join(ports, "COM1")):
            break
        time.sleep(0.05)
    env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", QT_ACCESSIBILITY="1",
               QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", XDG_CONFIG_HOME=os.path.join(home.name, "config"),
               XDG_DATA_HOME=os.path.join(home.name, "data"), KTR5160_PORT_DIR=ports)
    app = subprocess.Popen([tool], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        window, others = main_window(app.pid, time.time() + 90)
        if window is None:
            print("accessibility: FAILED, the main window never showed on the AT-SPI bus")
            return 1
        if others:
            faults.append(f"other windows over the main window: {others}")
        controls = []
        controls_of(window, controls)
        if len(controls) < 100:
            faults.append(f"only {len(controls)} controls on the bus")
        names = {}
        for c in controls:
            name = c.name or ""
            states = c.getState()
            where = f"{c.getRoleName()} {name!r}"
            if not name.strip():
                faults.append(f"{c.getRoleName()} without a name (description {c.description!r})")
            elif name in names:
                faults.append(f"{where}: the name is given twice")
            names[name] = c
            if not states.contains(pyatspi.STATE_FOCUSABLE):
                faults.append(f"{where}: cannot take the focus")

        # The keyboard: Tab round the whole chain with the port closed, open, and with a live run
        # going (each state enables other controls); every visible control must be reached in one.
        visible = [c for c in controls if c.getState().contains(pyatspi.STATE_VISIBLE)]
        env_x = dict(os.environ, DISPLAY=display)
        wid = subprocess.run(["xdotool", "search", "--sync", "--pid", str(app.pid), "--name", "KTR5160"],
                             env=env_x, capture_output=True, text=True, timeout=30).stdout.split()
        if not wid:
            faults.append("xdotool found no window")
        else:
            reached = set()
            ever_enabled = set()
            for state, button in (("closed", None), ("open", "通迅口 打开"), ("running", "连续测量 开始")):
                if button is not None:
                    if button not in names:
                        faults.append(f"no button {button!r} to press")
                        break
                    names[button].queryAction().doAction(0)
                    time.sleep(1.5)
                subprocess.run(["xdotool", "windowfocus", "--sync", wid[-1]], env=env_x, timeout=30)
                enabled = [c for c in visible if c.getState().contains(pyatspi.STATE_ENABLED)]
                ever_enabled.update(c.name for c in enabled)
                for _ in range(len(enabled) + 10):
                    subprocess.run(["xdotool", "key", "Tab"], env=env_x, timeout=30)
                    focused = None
                    for attempt in range(40):
                        focused = next((c for c in enabled if c.getState().contains(pyatspi.STATE_FOCUSED)), None)
                        if focused is not None:
                            break
                        time.sleep(0.05)
                    if focused is not None:
                        reached.add(focused.name)
                    if os.environ.get("KTR5160_ATSPI_TRACE"):
                        print(f"focus ({state}):", focused.name if focused is not None else None, flush=True)
            for c in visible:
                if c.name in ever_enabled and c.name not in reached:
                    faults.append(f"{c.getRoleName()} {c.name!r}: Tab never reaches it")
                elif c.name not in ever_enabled:
                    faults.append(f"{c.getRoleName()} {c.name!r}: enabled in none of the three states")
    finally:
        app.terminate()
        try:
            app.wait(10)
        except subprocess.TimeoutExpired:
            app.kill()
        sim.terminate()
        sim.wait()
        xvfb.terminate()
        xvfb.wait()
    for f in faults:
        print(f"accessibility: {f}")
    if faults:
        print(f"accessibility: FAILED, {len(faults)} faults")
        return 1
    print(f"accessibility: clean ({len(controls)} controls named, {len(visible)} visible ones reached by Tab)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
