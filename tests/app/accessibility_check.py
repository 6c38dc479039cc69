#!/usr/bin/python3
"""Reads Nortavel's window as a screen reader does, over AT-SPI.

Starts its own X server (Xvfb), D-Bus session and accessibility bus, a loopback countdown
service stand-in, and the app on xcb with its accessibility bridge on. Then, through the
accessibility tree alone: every showing control, label, dialog and the notice has a role and a
name; the focus goes into each dialog when it opens and back when it closes; the result
dialog's URL reads as text; a failed Submit's notice is announced as an alert.

Usage: accessibility_check.py NORTAVEL_EXECUTABLE
"""
import ctypes
import warnings
import http.server
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

# libatspi 2.46 marks get_action_name as deprecated without the newer name there.
warnings.filterwarnings("ignore", category=DeprecationWarning)

RESULT_URL = "https://countdown.example/c/42"
ENDPOINT_PATH = "/wizard/clockgen-CF_GPT.php"
TOOLS = ["Xvfb", "xwininfo", "dbus-daemon", "dbus-send", "/usr/libexec/at-spi-bus-launcher"]
PACKAGES = ("xvfb, x11-utils, dbus-daemon, at-spi2-core and python3-pyatspi "
            "(scripts/install-deps.sh)")

failures = []


def fail_now(message):
    print(f"FAIL  {message}")
    sys.exit(1)


def check(description, condition, detail=""):
    if condition:
        print(f"PASS  {description}")
    else:
        print(f"FAIL  {description}" + (f": {detail}" if detail else ""))
        failures.append(description)
    return condition


def missing_tools():
    missing = [tool for tool in TOOLS if not shutil.which(tool) and not os.access(tool, os.X_OK)]
    try:
        import gi

        gi.require_version("Atspi", "2.0")
        from gi.repository import Atspi  # noqa: F401
    except (ImportError, ValueError):
        missing.append("python3-pyatspi")
    return missing


class Service(http.server.BaseHTTPRequestHandler):
    """Answers the first Submit with the result URL; closes every later one without an answer,
    which the app reports as a failure in its notice."""

    requests = 0

    def do_POST(self):
        length = min(int(self.headers.get("content-length", "0")), 1 << 16)
        self.rfile.read(length)
        Service.requests += 1
        if Service.requests == 1:
            body = RESULT_URL.encode()
            self.send_response(200)
            self.send_header("content-type", "text/plain; charset=utf-8")
            self.send_header("content-length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
        self.close_connection = True

    def log_message(self, *args):
        pass


class Session:
    """The X server, the buses and the app, ended in reverse order."""

    def __init__(self, executable):
        self.processes = []
        self.home = tempfile.mkdtemp(prefix="nortavel-a11y-")
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.home,
            "XDG_RUNTIME_DIR": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, "config"),
            "LANG": "C.UTF-8",
        }
        read_end, write_end = os.pipe()
        self.start(["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp",
                    "-screen", "0", "1024x768x24"], env, pass_fds=(write_end,))
        os.close(write_end)
        with os.fdopen(read_end) as display:
            env["DISPLAY"] = ":" + display.readline().strip()
        bus = self.start(["dbus-daemon", "--session", "--nofork", "--print-address=1"], env,
                         stdout=subprocess.PIPE)
        env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().decode().strip()
        self.start(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"], env)
        self.env = env

        self.server = http.server.HTTPServer(("127.0.0.1", 0), Service)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        app_env = dict(env)
        app_env.update({
            "QT_QPA_PLATFORM": "xcb",
            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
            "NORTAVEL_ENDPOINT_URL":
                f"http://127.0.0.1:{self.server.server_port}{ENDPOINT_PATH}",
            "NORTAVEL_API_KEY": "accessibility-test-key",
        })
        # What the app writes on standard error (a sanitizer's report, say) is shown on failure.
        self.app_errors = os.path.join(self.home, "app-errors")
        try:
            # The accessibility bus must be there before the app looks for it.
            self.wait_for_bus_name("org.a11y.Bus")
            with open(self.app_errors, "wb") as errors:
                self.app = self.start([executable], app_env, stderr=errors)
            self.give_input_focus()
        except SystemExit:
            # Nothing started here may outlive the check: CTest waits for its output to close.
            self.close()
            raise

    def give_input_focus(self):
        """Does what a window manager does for a new window: gives it the input focus, which
        makes it the active window. There is no window manager on this X server."""
        # A sanitizer build on a loaded machine starts slowly.
        deadline = time.monotonic() + 60
        window = None
        while window is None and time.monotonic() < deadline:
            tree = subprocess.run(["xwininfo", "-root", "-tree"], env=self.env,
                                  capture_output=True, text=True).stdout
            found = re.search(r'^\s*(0x[0-9a-f]+) "Nortavel"', tree, re.MULTILINE)
            window = int(found.group(1), 16) if found else None
            time.sleep(0.1)
        if window is None:
            with open(self.app_errors, errors="replace") as errors:
                print(errors.read()[-4000:])
            fail_now("the app's window did not appear")
        x11 = ctypes.CDLL("libX11.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int,
                                       ctypes.c_ulong]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        display = x11.XOpenDisplay(self.env["DISPLAY"].encode())
        revert_to_parent = 2
        x11.XSetInputFocus(display, window, revert_to_parent, 0)
        x11.XCloseDisplay(display)  # flushes the request

    def start(self, command, env, **options):
        options.setdefault("stderr", subprocess.DEVNULL)
        process = subprocess.Popen(command, env=env, **options)
        self.processes.append(process)
        return process

    def wait_for_bus_name(self, name):
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            names = subprocess.run(
                ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                 "/org/freedesktop/DBus", "org.freedesktop.DBus.ListNames"],
                env=self.env, capture_output=True, text=True).stdout
            if f'"{name}"' in names:
                return
            time.sleep(0.1)
        fail_now(f"{name} did not appear on the session bus")

    def close(self):
        self.server.shutdown()
        for process in reversed(self.processes):
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        shutil.rmtree(self.home, ignore_errors=True)


class Reader:
    """The app as a screen reader sees it: its tree and the events it sends."""

    def __init__(self, Atspi, GLib):
        self.Atspi = Atspi
        self.context = GLib.MainContext.default()
        self.events = []
        self.listener = Atspi.EventListener.new(lambda event: self.events.append(
            (event.type, event.detail1, self.describe(event.source))))
        for kind in ("object:state-changed:showing", "object:state-changed:focused"):
            self.listener.register(kind)
        self.slowest = (0.0, 1, "nothing")
        self.app = self.wait_for(self.find_app, "the app in the accessibility tree", 30)

    def pump(self):
        while self.context.pending():
            self.context.iteration(False)

    def wait_for(self, predicate, what, seconds=10, required=True):
        """What the predicate gives once it gives something; on a timeout, the end of the
        test, or None when not required."""
        began = time.monotonic()
        deadline = began + seconds
        while time.monotonic() < deadline:
            self.pump()
            found = predicate()
            if found:
                took = time.monotonic() - began
                # The one nearest its limit, as a share of it.
                if took / seconds > self.slowest[0] / self.slowest[1]:
                    self.slowest = (took, seconds, what)
                return found
            time.sleep(0.05)
        if required:
            fail_now(f"timed out waiting for {what}")
        return None

    def find_app(self):
        desktop = self.Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            if app is not None and app.get_name() == "nortavel":
                return app
        return None

    def describe(self, node):
        try:
            return (node.get_role_name(), node.get_name())
        except Exception:  # the object is gone already
            return ("gone", "")

    def showing(self, node):
        states = node.get_state_set()
        return states.contains(self.Atspi.StateType.SHOWING)

    def walk(self, node=None):
        """Every showing object beneath the app."""
        node = node or self.app
        for i in range(node.get_child_count()):
            child = node.get_child_at_index(i)
            if child is not None and self.showing(child):
                yield child
                yield from self.walk(child)

    def find(self, role, name=None, within=None):
        for node in self.walk(within):
            if node.get_role_name() == role and (name is None or node.get_name() == name):
                return node
        return None

    def focused(self):
        for node in self.walk():
            if node.get_state_set().contains(self.Atspi.StateType.FOCUSED):
                return node
        return None

    def contains(self, ancestor, node):
        while node is not None:
            if node == ancestor:
                return True
            node = node.get_parent()
        return False

    def press(self, node):
        names = [self.Atspi.Action.get_action_name(node, i)
                 for i in range(node.get_n_actions())]
        node.do_action(names.index("Press") if "Press" in names else 0)

    def type_into(self, node, text):
        node.set_text_contents(text)


# Roles whose objects a screen reader reads out by name: controls, labels, dialogs, notices.
NAMED_ROLES = {"push button", "text", "entry", "password text", "check box", "radio button",
               "combo box", "spin button", "label", "dialog", "alert", "notification", "frame",
               "list", "list item", "menu item", "page tab", "slider", "table cell", "calendar"}


def check_names(reader, where):
    unnamed = []
    for node in reader.walk():
        role = node.get_role_name()
        if role in ("unknown", "invalid", ""):
            unnamed.append(f"an object without a role ({node.get_name()!r})")
        elif role in NAMED_ROLES and not node.get_name().strip():
            unnamed.append(f"a {role} without a name")
    check(f"every showing control, label and dialog has a role and a name ({where})",
          not unnamed, "; ".join(sorted(set(unnamed))))


def check_dialog_focus(reader, opener, open_dialog, close_dialog, what):
    """Opens a dialog with open_dialog(), checks that the focus goes into it, closes it with
    close_dialog(dialog), and checks that the focus comes back to the opener."""
    open_dialog()
    dialog = reader.wait_for(lambda: reader.find("dialog"), f"the {what} dialog")
    focus_inside = reader.wait_for(
        lambda: (lambda f: f if f is not None and reader.contains(dialog, f) else None)(
            reader.focused()), f"the focus inside the {what} dialog", 5, required=False)
    check(f"the focus moves into the {what} dialog when it opens", focus_inside is not None)
    check_names(reader, f"{what} dialog open")
    close_dialog(dialog)
    reader.wait_for(lambda: reader.find("dialog") is None, f"the {what} dialog to close")
    back = reader.wait_for(lambda: reader.focused() == opener and opener, "the focus to come back",
                           5, required=False)
    check(f"the focus goes back to {opener.get_name()!r} when the {what} dialog closes",
          back is not None)
    return dialog


def main():
    if len(sys.argv) != 2:
        fail_now("usage: accessibility_check.py NORTAVEL_EXECUTABLE")
    missing = missing_tools()
    if missing:
        fail_now(f"missing {', '.join(missing)}: install {PACKAGES}")

    session = Session(sys.argv[1])
    try:
        # libatspi finds the buses through the environment when it first connects.
        os.environ.update({key: session.env[key]
                           for key in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR")})
        import gi

        gi.require_version("Atspi", "2.0")
        from gi.repository import Atspi, GLib

        Atspi.init()
        reader = Reader(Atspi, GLib)
        run(reader, Atspi)
        took, seconds, what = reader.slowest
        print(f"INFO  the wait nearest its limit: {what}, {took:.3f} s of {seconds} s")
    finally:
        session.close()
    if failures:
        print(f"{len(failures)} failed")
        sys.exit(1)
    print("all passed")


def run(reader, Atspi):
    window = reader.wait_for(lambda: next(iter(reader.walk()), None), "the main window")
    check("the main window is a frame named Nortavel",
          reader.describe(window) == ("frame", "Nortavel"), repr(reader.describe(window)))
    submit = reader.wait_for(lambda: reader.find("push button", "Submit"), "the Submit button")
    check_names(reader, "the form")

    fields = {node.get_name(): node for node in reader.walk()
              if node.get_role_name() in ("text", "entry")}
    for name in ("Name", "Date", "Time", "Message"):
        if name not in fields:
            fail_now(f"no text field named {name} (fields: {sorted(fields)})")
    reader.type_into(fields["Name"], "Launch party")
    reader.type_into(fields["Message"], "See you there")

    # The pickers open on Space, as a keyboard user opens them.
    for name in ("Date", "Time"):
        field = fields[name]

        def open_picker(field=field):
            field.grab_focus()
            reader.wait_for(lambda: reader.focused() == field, f"the focus on {name}", 5)
            Atspi.generate_keyboard_event(0, " ", Atspi.KeySynthType.STRING)

        def pick(dialog):
            reader.press(reader.find("push button", "OK", dialog))

        check_dialog_focus(reader, field, open_picker, pick, f"{name.lower()} picker")

    submit.grab_focus()
    reader.wait_for(lambda: reader.focused() == submit, "the focus on Submit", 5)

    def read_result(dialog):
        read = [node.get_text(0, -1) for node in reader.walk(dialog)
                if node.get_role_name() == "text"]
        check("the result dialog's URL reads as text", RESULT_URL in read, repr(read))
        check("the result dialog is named by its title", dialog.get_name() == "Generated URL",
              dialog.get_name())
        reader.press(reader.find("push button", "Close", dialog))

    check_dialog_focus(reader, submit, lambda: reader.press(submit), read_result, "result")

    # The service closes the second Submit without an answer: the notice reports it.
    reader.events.clear()
    reader.press(submit)
    alert = reader.wait_for(lambda: next(
        (event for event in reader.events if event[0] == "object:state-changed:showing"
         and event[1] == 1 and event[2][0] == "alert"), None), "a notice announced as an alert",
        20)
    check("the notice is announced as an alert with its message", bool(alert[2][1].strip()),
          repr(alert))
    notice = reader.find("alert")
    check("the showing notice is an alert named by its message",
          notice is not None and notice.get_name() == alert[2][1])
    check_names(reader, "notice showing")


if __name__ == "__main__":
    main()
