"""Acceptance run of Parketon through the accessibility tree and real input.

Started by run.sh inside Xvfb and a private D-Bus session. Prints one line per check and a
closing "N passed, N failed" line; exits non-zero when a check fails.
"""
import os
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import pyatspi

BIN = sys.argv[1]
results = {"passed": 0, "failed": 0}
# The program runs under this file-size limit: the 44 x 44 tiles fit, a 1000 x 44 one does not.
FILE_SIZE_LIMIT = 64 * 1024


def check(name, ok, detail=""):
    results["passed" if ok else "failed"] += 1
    print(("ok   " if ok else "FAIL ") + name + ("" if ok else "  -- " + detail), flush=True)


def wait_for(condition, seconds=20.0):
    deadline = time.time() + seconds
    while time.time() < deadline:
        try:
            value = condition()
        except Exception:  # the tree changes under us while windows open and close
            value = None
        if value:
            return value
        time.sleep(0.1)
    return None


def walk(node):
    yield node
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            yield from walk(child)


def find(root, role=None, name=None, pred=None):
    for node in walk(root):
        if role is not None and node.getRoleName() != role:
            continue
        if name is not None and node.name != name:
            continue
        if pred is not None and not pred(node):
            continue
        return node
    return None


def app_node():
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.name == "parketon":
            return app
    return None


def centre(node):
    extents = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return extents.x + extents.width // 2, extents.y + extents.height // 2


def xdotool(*args):
    subprocess.run(["xdotool", *map(str, args)], check=True)


def click(node):
    x, y = centre(node)
    xdotool("mousemove", x, y)
    time.sleep(0.1)
    xdotool("click", 1)


def type_text(text):
    xdotool("type", "--delay", 15, text)


def label_texts(frame):
    return [n.name for n in walk(frame) if n.getRoleName() == "label"]


def report_death(work):
    """Prints the stack of a program that dumped its core in `work`, where gdb is installed."""
    cores = [name for name in os.listdir(work) if name.startswith("core")]
    print(f"cores in {work}: {cores or 'none'}", flush=True)
    if cores and shutil.which("gdb"):
        subprocess.run(["gdb", "-batch", "-ex", "thread apply all bt 20",
                        os.path.join(BIN, "parketon"), os.path.join(work, cores[0])])


def main():
    work = tempfile.mkdtemp(prefix="parketon-acceptance-")
    picture = os.path.join(work, "picture.bmp")
    subprocess.run(["convert", "-seed", "7", "-size", "100x50", "plasma:fractal",
                    "-type", "TrueColor", "BMP3:" + picture], check=True)
    out = os.path.join(work, "tiles")
    os.mkdir(out)

    # A loaded machine can take a while to bring the virtual X server up.
    ready = wait_for(lambda: subprocess.run(["xdotool", "getmouselocation"],
                                            capture_output=True).returncode == 0, 30)
    check("the X server answers", bool(ready))
    # In a process group of its own: the launcher starts a D-Bus daemon that would outlive it
    # (and hold the caller's output open) unless the whole group is ended.
    bus = subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
                           start_new_session=True)
    # Qt looks for the accessibility bus once, as the program starts: a program started before
    # the launcher answers on the session bus never appears on it.
    answered = wait_for(lambda: subprocess.run(
        ["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
         "org.a11y.Bus.GetAddress"], capture_output=True).returncode == 0, 30)
    check("the accessibility bus answers", bool(answered))
    env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1")
    # Under a file-size limit, as `ulimit -f` in a shell leaves it: SIGXFSZ at its default.
    def limit_file_size():
        signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
        resource.setrlimit(resource.RLIMIT_FSIZE, (FILE_SIZE_LIMIT, FILE_SIZE_LIMIT))
        # A program that dies at start leaves its core in the scratch folder, for the report.
        resource.setrlimit(resource.RLIMIT_CORE, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))

    program = subprocess.Popen([os.path.join(BIN, "parketon")], env=env, cwd=work,
                               preexec_fn=limit_file_size)
    try:
        app = wait_for(app_node, 60)
        check("the program appears on the accessibility bus", app is not None,
              "" if program.poll() is None else f"it ended with status {program.returncode}")
        if app is None:
            report_death(work)
            return
        frame = wait_for(lambda: find(app, "frame", "Parketon"))
        check("main window titled Parketon", frame is not None)
        size = frame.queryComponent().getSize()
        check("labels read 0x0 and 0 částí. at start",
              "0x0" in label_texts(frame) and "0 částí." in label_texts(frame), str(label_texts(frame)))

        path_field = find(frame, "text", "Cesta k obrázku")
        check("path field found", path_field is not None)
        click(path_field)
        xdotool("key", "ctrl+a")  # Qt's select-all
        for _ in range(40):
            xdotool("key", "BackSpace")
        type_text(picture)
        sized = wait_for(lambda: "100 x 50" in label_texts(frame))
        check("typing the path loads the picture and shows 100 x 50", bool(sized), str(label_texts(frame)))
        counted = wait_for(lambda: "6 částí." in label_texts(frame))
        check("the count reads 6 částí.", bool(counted), str(label_texts(frame)))

        x_field = find(frame, "text", "Šířka dlaždice")
        click(x_field)
        xdotool("key", "End")
        type_text("a-")  # refused by the key filter
        check("letters and signs do not enter the tile width",
              x_field.queryText().getText(0, -1) == "44", x_field.queryText().getText(0, -1))

        click(find(frame, "push button", "Oříznout"))
        dialog = wait_for(lambda: find(app, "dialog") or find(app, "frame", pred=lambda n: n.name != "Parketon"))
        check("the cut button opens the folder dialog", dialog is not None)
        time.sleep(0.5)
        xdotool("key", "ctrl+a")
        type_text(out)
        xdotool("key", "Return")
        time.sleep(0.3)
        if wait_for(lambda: find(app, "dialog") is None, 2) is None:
            xdotool("key", "Return")
        names = wait_for(lambda: sorted(os.listdir(out)) if len(os.listdir(out)) == 6 else None)
        check("six tiles written", names == ["0-0.bmp", "0-1.bmp", "1-0.bmp", "1-1.bmp", "2-0.bmp", "2-1.bmp"], str(names))

        reference = os.path.join(work, "reference")
        os.mkdir(reference)
        subprocess.run(["convert", picture, "-crop", "44x44", "+repage", "-background", "black",
                        "-extent", "44x44", "+adjoin", os.path.join(reference, "%d.bmp")], check=True)
        for c in range(3):
            for r in range(2):
                ours = os.path.join(out, f"{c}-{r}.bmp")
                theirs = os.path.join(reference, f"{r * 3 + c}.bmp")
                diff = subprocess.run(["compare", "-metric", "AE", ours, theirs, "null:"],
                                      capture_output=True, text=True)
                check(f"tile {c}-{r} equals ImageMagick's crop", diff.stderr.strip() == "0", diff.stderr.strip())

        # A tile past the file-size limit: the write fails, the program reports it and lives.
        big = os.path.join(work, "big")
        os.mkdir(big)
        click(x_field)
        xdotool("key", "ctrl+a")
        type_text("1000")
        click(find(frame, "push button", "Oříznout"))
        wait_for(lambda: find(app, "dialog"))
        time.sleep(0.5)
        xdotool("key", "ctrl+a")
        type_text(big)
        xdotool("key", "Return")

        def write_error_box():
            return find(app, pred=lambda n: n.getRoleName() in ("alert", "dialog") and any(
                "Stream write error" in t for t in label_texts(n)))

        box = wait_for(write_error_box, 2)
        if box is None and program.poll() is None:
            xdotool("key", "Return")
            box = wait_for(write_error_box)
        check("a tile past the file-size limit reports Stream write error", box is not None,
              "exit status %s" % program.poll())
        check("no partial tile is left", os.listdir(big) == [], str(os.listdir(big)))
        if box is not None:
            xdotool("key", "Return")
            wait_for(lambda: write_error_box() is None, 5)

        # English from the language menu, through the menu bar.
        click(find(frame, "menu item", "Jazyk"))
        english = wait_for(lambda: find(app, "menu item", "Anglictina", pred=lambda n: n.getState().contains(pyatspi.STATE_SHOWING)))
        if english is not None:
            click(english)
        switched = wait_for(lambda: find(frame, "push button", pred=lambda n: n.name not in ("Oříznout", "...")))
        check("the language menu switches the window to English", switched is not None,
              str(label_texts(frame)))

        menu_bar = find(frame, "menu bar")
        click(menu_bar.getChildAtIndex(2))  # Info, whatever the language calls it
        about = wait_for(lambda: find(app, "dialog") or find(app, "frame", pred=lambda n: n.name not in ("Parketon",)))
        check("Info opens the About window", about is not None)
        if about is not None:
            version = wait_for(lambda: [t for t in label_texts(about) if t.endswith("1.0.0")])
            check("the About window shows the version", bool(version), str(label_texts(about)))
            xdotool("key", "Return")
            closed = wait_for(lambda: find(app, "dialog") is None and find(app, "frame", pred=lambda n: n.name != frame.name) is None, 5)
            check("Enter closes the About window", closed is not None)

        file_menu = menu_bar.getChildAtIndex(0)
        click(file_menu)
        exit_item = wait_for(lambda: file_menu.getChildAtIndex(0).getChildAtIndex(0)
                             if file_menu.getChildAtIndex(0).getState().contains(pyatspi.STATE_SHOWING) else None)
        if exit_item is not None:
            click(exit_item)
        try:
            program.wait(timeout=10)
            check("the exit entry ends the program", program.returncode == 0, str(program.returncode))
        except subprocess.TimeoutExpired:
            check("the exit entry ends the program", False, "still running")
    finally:
        if program.poll() is None:
            program.kill()
        try:
            os.killpg(bus.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        bus.wait()
        print(f"{results['passed']} passed, {results['failed']} failed", flush=True)


main()
sys.exit(1 if results["failed"] else 0)
