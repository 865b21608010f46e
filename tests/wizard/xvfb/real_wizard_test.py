#!/usr/bin/env python3
"""The real wizard on a real X server (Xvfb, 1920x1080 at scale 2), driven with the keyboard by
xdotool: two sources given on the command line, Advanced opened and skip duplicates set, the
target chosen with Browse, the names typed, the merge run to its end. Checks that the window fits
the screen, that the log's last line is on screen at the end, and that the summary's counts are
what an independent reader (pypff) finds in the new file.

Usage: real_wizard_test.py BUILD_DIR. Exits 77 (skipped) when Xvfb, xdotool or pypff is missing.
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

SKIP = 77


def skip(why):
    print("SKIP:", why)
    sys.exit(SKIP)


def main():
    build = os.path.abspath(sys.argv[1])
    for tool in ("Xvfb", "xdotool"):
        if shutil.which(tool) is None:
            skip(tool + " is not installed")
    try:
        import pypff  # noqa: F401
    except ImportError:
        skip("python3-pypff is not installed")
    work = tempfile.mkdtemp(prefix="zorvane-xvfb-")
    xvfb = app = None
    try:
        if not os.path.exists(os.path.join(build, "app", "zorvane")):
            skip("the desktop program is not built")
        xvfb, app, failure = run(build, work)
        if failure:
            print("FAIL:", failure)
            return 1
        print("PASS")
        return 0
    finally:
        for process in (app, xvfb):
            if process and process.poll() is None:
                process.terminate()
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    process.kill()
        shutil.rmtree(work, ignore_errors=True)


def start_display(work):
    for number in range(140, 200):
        if os.path.exists("/tmp/.X11-unix/X%d" % number) or os.path.exists("/tmp/.X%d-lock" % number):
            continue
        xvfb = subprocess.Popen(["Xvfb", ":%d" % number, "-screen", "0", "1920x1080x24",
                                 "-nolisten", "tcp"], stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        for _ in range(50):
            if os.path.exists("/tmp/.X11-unix/X%d" % number):
                return xvfb, ":%d" % number
            if xvfb.poll() is not None:
                break
            time.sleep(0.1)
        if xvfb.poll() is None:
            xvfb.terminate()
    skip("no free X display number")


def xdo(env, *args, check=True, timeout=30):
    result = subprocess.run(["xdotool", *args], env=env, capture_output=True, text=True,
                            timeout=timeout)
    if check and result.returncode != 0:
        raise RuntimeError("xdotool %s: %s" % (" ".join(args), result.stderr.strip()))
    return result.stdout.strip()


def window(env, name):
    """The newest visible window whose title is `name`."""
    for _ in range(100):
        found = xdo(env, "search", "--onlyvisible", "--name", "^%s$" % re.escape(name), check=False)
        if found:
            return found.split()[-1]
        time.sleep(0.2)
    raise RuntimeError("no window named " + name)


def keys(env, target, *sequence):
    xdo(env, "windowfocus", "--sync", target)
    time.sleep(0.3)
    for key in sequence:
        if key.startswith("type:"):
            xdo(env, "type", "--delay", "30", key[5:])
        else:
            xdo(env, "key", key)
        time.sleep(0.4)


def count_items(path):
    import pypff
    store = pypff.file()
    store.open(path)

    def walk(folder):
        total = folder.number_of_sub_messages
        for index in range(folder.number_of_sub_folders):
            total += walk(folder.get_sub_folder(index))
        return total

    total = walk(store.get_root_folder())
    store.close()
    return total


def run(build, work):
    sources = []
    for name, seed in (("a", 1), ("b", 2)):
        path = os.path.join(work, name + ".pst")
        subprocess.run([os.path.join(build, "cli", "zorvane-pst"), "generate", path, "--messages",
                        "120", "--folders", "3", "--contacts", "10", "--seed", str(seed),
                        "--store-name", name.upper(), "--quiet"], check=True)
        sources.append(path)
    out = os.path.join(work, "out")
    config = os.path.join(work, "config")
    runtime = os.path.join(work, "run")
    os.makedirs(out)
    os.makedirs(os.path.join(config, "Zorvane1"))
    os.makedirs(runtime, mode=0o700)
    # The folder dialog starts in the folder used last: the target.
    with open(os.path.join(config, "Zorvane1", "Zorvane.conf"), "w") as settings:
        settings.write("[Folders]\nLast=%s\n" % out)
    report_path = os.path.join(work, "report.json")

    xvfb, display = start_display(work)
    env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", QT_SCALE_FACTOR="2",
               HOME=work, XDG_CONFIG_HOME=config, XDG_RUNTIME_DIR=runtime,
               ZORVANE_WINDOW_REPORT=report_path)
    env.pop("QT_QPA_PLATFORMTHEME", None)
    app = subprocess.Popen([os.path.join(build, "app", "zorvane"), *sources], env=env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    main_window = window(env, "Zorvane")
    time.sleep(1.5)
    keys(env, main_window, "Return")                      # Next: the options page
    keys(env, main_window, "alt+a")                       # Advanced...
    advanced = window(env, "Advanced Options")
    keys(env, advanced, "alt+s", "Return")                # skip duplicates, OK
    keys(env, main_window, "alt+r")                       # Browse...
    browse = window(env, "Select The Target Folder")
    keys(env, browse, "Return")                           # the folder it starts in
    keys(env, main_window, "alt+p", "type:merged", "alt+m", "type:Merged", "Return")  # Next
    for _ in range(600):
        if os.path.exists(report_path):
            break
        if app.poll() is not None:
            return xvfb, app, "the wizard ended early"
        time.sleep(0.2)
    else:
        return xvfb, app, "the merge did not end"
    with open(report_path) as handle:
        report = json.load(handle)
    keys(env, window(env, "Zorvane"), "Return")           # the completion message
    keys(env, main_window, "ctrl+q")
    try:
        app.wait(10)
    except subprocess.TimeoutExpired:
        return xvfb, app, "Ctrl+Q did not end the program"

    problems = []
    x, y, width, height = report["frame"]
    if x < 0 or y < 0 or x + width > 1920 or y + height > 1080:
        problems.append("the window %s does not fit the 1920x1080 screen" % report["frame"])
    if not report["last_line_visible"]:
        problems.append("the log's last line is not on screen")
    log = report["log"]
    if not log.startswith("Advanced Options : Skip duplicates"):
        problems.append("the log does not state the advanced choices: " + log[:80])
    target = os.path.join(out, "merged.pst")
    if ("New PST file: " + target) not in log:
        problems.append("the log does not name the new file")

    def figure(label):
        found = re.search("^" + re.escape(label) + r" : ([\d,.\u00a0 ]+)$", log, re.M)
        return int(re.sub(r"\D", "", found.group(1))) if found else None

    copied = figure("Items copied")
    expected = count_items(target) if os.path.exists(target) else None
    if copied is None or copied != expected:
        problems.append("the summary says %s items copied, pypff counts %s" % (copied, expected))
    if figure("Items not copied") != 0 or figure("Duplicates skipped") is None:
        problems.append("the summary's other counts are missing or wrong")
    if ("File written : " + target) not in log:
        problems.append("the summary does not name the file written")
    print("window %s; last line visible: %s; items copied %s, pypff %s" %
          (report["frame"], report["last_line_visible"], copied, expected))
    return xvfb, app, "; ".join(problems)


if __name__ == "__main__":
    sys.exit(main())
