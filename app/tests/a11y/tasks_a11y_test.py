#!/usr/bin/python3
"""What a screen reader reads of the tasks tab.

Starts its own Xvfb, D-Bus session bus and accessibility bus, runs the host
program (tasks_a11y_host) there with Qt's accessibility bridge on, and reads the
tab's tree through the AT-SPI client: every shown control named and focusable
(or reported disabled), every visible text present, the dialogs named by their
title with their body, a field's error in its description, and the press
action doing what a click does. Every wait is bounded; a missing tool fails the
test rather than skipping it.

Usage: tasks_a11y_test.py <path of tasks_a11y_host> [--dump]
"""

import ctypes
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

WAIT = 60.0  # seconds, for each thing awaited: a loaded machine takes its time

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL: " + message, flush=True)
    return condition


def read_line(stream, timeout, what):
    """One line from a child's pipe, or an error after timeout seconds."""
    deadline = time.monotonic() + timeout
    line = b""
    fd = stream.fileno()
    while time.monotonic() < deadline:
        ready, _, _ = select.select([fd], [], [], max(0.0, deadline - time.monotonic()))
        if not ready:
            break
        chunk = os.read(fd, 1)
        if not chunk:
            raise RuntimeError("%s: the program ended" % what)
        if chunk == b"\n":
            return line.decode()
        line += chunk
    raise RuntimeError("%s: nothing within %.0f s" % (what, timeout))


class Session:
    """Xvfb, a session bus (which starts the accessibility bus on demand) and the host."""

    def __init__(self, host):
        for tool in ("Xvfb", "dbus-daemon"):
            if not shutil.which(tool):
                raise RuntimeError("%s is missing (scripts/install-deps)" % tool)
        self.children = []
        self.runtime = tempfile.mkdtemp(prefix="a11y-")
        os.chmod(self.runtime, 0o700)

        try:
            self.start(host)
        except BaseException:
            self.close()
            raise

    def start(self, host):
        read_end, write_end = os.pipe()
        self.xvfb = self.spawn(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1300x24",
                                "-nolisten", "tcp", "-noreset"], pass_fds=(write_end,),
                               stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end, "rb", buffering=0) as display:
            self.display = ":" + read_line(display, WAIT, "Xvfb").strip()

        # The accessibility bus that the session bus starts puts its socket
        # under XDG_RUNTIME_DIR, else under HOME: this test's own, or a test
        # run at the same time by another build takes it over and removes it
        # when it ends, and the client finds no bus.
        bus_env = dict(os.environ, XDG_RUNTIME_DIR=self.runtime, HOME=self.runtime)
        self.bus = self.spawn(["dbus-daemon", "--session", "--nofork", "--print-address=1"], env=bus_env,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.bus_address = read_line(self.bus.stdout, WAIT, "dbus-daemon").strip()

        os.environ.update({
            "DISPLAY": self.display,
            "DBUS_SESSION_BUS_ADDRESS": self.bus_address,
            "XDG_RUNTIME_DIR": self.runtime,
            "NO_AT_BRIDGE": "0",
        })
        os.environ.pop("WAYLAND_DISPLAY", None)
        env = dict(os.environ)
        env.update({
            "QT_QPA_PLATFORM": "xcb",
            "QT_QUICK_BACKEND": "software",
            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
            "QT_ACCESSIBILITY": "1",
        })
        # On X the GL driver is loaded and unloaded at run time, so the leak
        # checker cannot name what it keeps, and the keyboard library reads X's
        # atom names without a terminator, which strict string checks refuse;
        # other memory faults still abort.
        if "ASAN_OPTIONS" in env:
            env["ASAN_OPTIONS"] += ":detect_leaks=0:strict_string_checks=0"
        self.host = self.spawn([host], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        line = read_line(self.host.stdout, WAIT, "host")
        if line != "ready":
            raise RuntimeError("host said %r instead of ready" % line)

    def spawn(self, args, **kwargs):
        # Each child ends with this test, even when the client library aborts
        # it: a child left running keeps the test's output open, and the run
        # would wait for its time limit instead of reporting the failure.
        child = subprocess.Popen(args, start_new_session=True, preexec_fn=end_with_parent, **kwargs)
        self.children.append(child)
        return child

    def command(self, line):
        self.host.stdin.write((line + "\n").encode())
        self.host.stdin.flush()
        answer = read_line(self.host.stdout, WAIT, "host answering %r" % line)
        if answer.startswith("error"):
            raise RuntimeError("host: " + answer)
        return answer

    def quit(self):
        self.host.stdin.write(b"quit\n")
        self.host.stdin.flush()
        self.host.wait(WAIT)

    def close(self):
        for child in reversed(self.children):
            if child.poll() is None:
                child.terminate()
                try:
                    child.wait(5)
                except subprocess.TimeoutExpired:
                    child.kill()
                    child.wait(5)
        shutil.rmtree(self.runtime, ignore_errors=True)


def end_with_parent():
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def wait_for(condition, what, timeout=WAIT):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.1)
    raise RuntimeError("waited %.0f s for %s" % (timeout, what))


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    session = Session(sys.argv[1])
    try:
        return run(session, "all" if "--dump-all" in sys.argv else "--dump" in sys.argv)
    finally:
        session.close()


def run(session, dump):
    # The client reads the environment when it is imported.
    import pyatspi

    S = pyatspi.state

    def application():
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and "a11y_host" in (app.name or ""):
                return app
        return None

    app = wait_for(application, "the host on the accessibility bus")

    # What a screen reader speaks of a message: a notification node shown
    # (Orca speaks "object:state-changed:showing" on one; an alert shown in a
    # window it leaves silent).
    from gi.repository import GLib
    spoken = []

    def on_showing(event):
        try:
            if event.detail1 and event.source.getRole() == pyatspi.ROLE_NOTIFICATION:
                spoken.append(event.source.name)
        except Exception:  # a node gone before it was read
            pass
    pyatspi.Registry.registerEventListener(on_showing, "object:state-changed:showing")

    def heard(text, what):
        """Waits for the text spoken as a notification, events pumped meanwhile."""
        def pump():
            while GLib.MainContext.default().iteration(False):
                pass
            return text in spoken
        try:
            wait_for(pump, what)
        except RuntimeError:
            check(False, "%s: not spoken (heard %r)" % (what, spoken))
        spoken.clear()

    def nodes(root):
        """Every node shown (scrolled out of view included), depth first."""
        out = []

        def walk(node, depth):
            if node is None or depth > 60:
                return
            states = node.getState()
            if not states.contains(S.STATE_VISIBLE) and node.getRole() != pyatspi.ROLE_APPLICATION:
                return
            out.append(node)
            for i in range(node.childCount):
                walk(node.getChildAtIndex(i), depth + 1)
        walk(root, 0)
        return out

    def describe(node):
        states = node.getState()
        flags = [name for name, state in (("focusable", S.STATE_FOCUSABLE), ("enabled", S.STATE_ENABLED),
                                          ("sensitive", S.STATE_SENSITIVE), ("checked", S.STATE_CHECKED),
                                          ("selected", S.STATE_SELECTED), ("checkable", S.STATE_CHECKABLE))
                 if states.contains(state)]
        return "%s %r desc=%r [%s]" % (node.getRoleName(), node.name, node.description, ",".join(flags))

    def show(title):
        if dump == "all":
            print("--- " + title + " (every node)")

            def walk(node, depth):
                print("  " * depth + describe(node))
                for i in range(node.childCount):
                    walk(node.getChildAtIndex(i), depth + 1)
            walk(app, 1)
        elif dump:
            print("--- " + title)
            for node in nodes(app):
                print("  " + describe(node))

    def by_name(name, role=None):
        for node in nodes(app):
            if node.name == name and (role is None or node.getRole() == role):
                return node
        return None

    def focused():
        """The node a screen reader is on: the innermost whose state says focused."""
        node = next((n for n in reversed(nodes(app)) if n.getState().contains(S.STATE_FOCUSED)), None)
        return (node.getRoleName(), node.name) if node is not None else None

    def texts():
        return {node.name for node in nodes(app)} | {node.description for node in nodes(app)}

    interactive = {pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_CHECK_BOX, pyatspi.ROLE_RADIO_BUTTON,
                   pyatspi.ROLE_PAGE_TAB, pyatspi.ROLE_TOGGLE_BUTTON, pyatspi.ROLE_ENTRY,
                   pyatspi.ROLE_TEXT, pyatspi.ROLE_PASSWORD_TEXT}

    def check_controls(where):
        for node in nodes(app):
            if node.getRole() not in interactive:
                continue
            states = node.getState()
            check(bool(node.name), "%s: a %s has no name" % (where, node.getRoleName()))
            if states.contains(S.STATE_ENABLED):
                check(states.contains(S.STATE_FOCUSABLE), "%s: %s is not focusable" % (where, describe(node)))

    # The tab: controls, texts and states.
    wait_for(lambda: by_name("Tasks"), "the page title")
    show("tasks tab")
    check_controls("tab")
    shown = texts()
    for text in ("Tasks", "Today", "1 of 2", "+10 Breath today · 1 still to go", "MY TASKS", "3 in total",
                 "25:00", "deep session · the phone becomes a rock",
                 "You've reached 50 tasks. Delete one to create another.",
                 "Every task you finish earns Breath — the minutes that unlock what's blocked."):
        check(text in shown, "tab: the text %r is not in the tree" % text)

    title = by_name("Tasks")
    check(title is not None and title.getRole() == pyatspi.ROLE_HEADING, "tab: the title is not a heading")
    create = by_name("Create task", pyatspi.ROLE_PUSH_BUTTON)
    if check(create is not None, "tab: no create button"):
        check(not create.getState().contains(S.STATE_ENABLED), "tab: the create tile at the limit reads enabled")
    done_row = next((n for n in nodes(app) if n.name.startswith("Water the plants")), None)
    if check(done_row is not None, "tab: no row of the done task"):
        check(done_row.getRole() == pyatspi.ROLE_CHECK_BOX, "tab: a task row is %s" % done_row.getRoleName())
        check(done_row.getState().contains(S.STATE_CHECKED), "tab: the done task is not checked")
        check(done_row.description == "edit the task", "tab: the row's long-press hint is %r" % done_row.description)
    pill = by_name("25 minute session")
    if check(pill is not None, "tab: no 25 minute pill"):
        check(pill.getRole() == pyatspi.ROLE_RADIO_BUTTON, "tab: a duration pill is %s" % pill.getRoleName())
        check(pill.getState().contains(S.STATE_CHECKED), "tab: the chosen duration is not checked")
    bar = next((n for n in nodes(app) if n.getRole() == pyatspi.ROLE_PROGRESS_BAR), None)
    if check(bar is not None, "tab: no progress bar"):
        check(bar.name == "1 of 2", "tab: the bar is named %r" % bar.name)
        value = bar.queryValue()
        check(value.currentValue == 50 and value.minimumValue == 0 and value.maximumValue == 100,
              "tab: the bar's value is %r of %r" % (value.currentValue, value.maximumValue))
        check(bar.description == "50%", "tab: the bar reads %r" % bar.description)

    # The press action does what a click does: the due task is completed.
    row = next((n for n in nodes(app) if n.name.startswith("Read 10 pages")), None)
    if check(row is not None, "tab: no row of the due task"):
        actions = row.queryAction()
        names = [actions.getName(i) for i in range(actions.nActions)]
        check("Press" in names, "tab: the row's actions are %r" % names)
        if "Press" in names:
            actions.doAction(names.index("Press"))
            wait_for(lambda: "complete a" in session.command("calls"), "the completion")
            wait_for(lambda: row.getState().contains(S.STATE_CHECKED), "the row checked")
            heard("+5 min of Breath", "tab: the snack bar")

    # The balance pill's press opens the ledger: a dialog named by its title.
    pill = by_name("47 min", pyatspi.ROLE_PUSH_BUTTON)  # 42 and the 5 the task earned
    if check(pill is not None, "tab: no balance pill"):
        pill.queryAction().doAction(0)
        wait_for(lambda: by_name("Breath ledger", pyatspi.ROLE_DIALOG), "the ledger sheet")
        check("No movement yet." in texts(), "ledger: the empty line is not in the tree")
        session.command("close-ledger")
        wait_for(lambda: by_name("Breath ledger", pyatspi.ROLE_DIALOG) is None, "the ledger closed")

    # The long press is an action of its own: it opens the edit sheet.
    row = next((n for n in nodes(app) if n.name.startswith("Run ")), None)
    if check(row is not None, "tab: no row of the weekday task"):
        actions = row.queryAction()
        names = [actions.getName(i) for i in range(actions.nActions)]
        if check("ShowMenu" in names, "tab: the row has no long-press action among %r" % names):
            check(actions.getDescription(names.index("ShowMenu")) == "edit the task",
                  "tab: the long press is described as %r" % actions.getDescription(names.index("ShowMenu")))
            actions.doAction(names.index("ShowMenu"))
            wait_for(lambda: by_name("Edit task", pyatspi.ROLE_DIALOG), "the sheet opened by the long press")

    # The edit sheet: a dialog named by its title, its controls named.
    session.command("edit a")
    sheet = wait_for(lambda: by_name("Edit task", pyatspi.ROLE_DIALOG), "the sheet as a dialog named by its title")
    show("edit sheet")
    check_controls("sheet")
    shown = texts()
    for text in ("NAME", "ICON", "REPEAT", "REWARD", "Save", "Delete task", "Close", "Icon: Book",
                 "Earns 5 minutes of Breath"):
        check(text in shown, "sheet: the text %r is not in the tree" % text)
    icon = by_name("Icon: Book")
    if check(icon is not None, "sheet: no icon cell"):
        check(icon.getRole() == pyatspi.ROLE_RADIO_BUTTON and icon.getState().contains(S.STATE_CHECKED),
              "sheet: the chosen icon reads %s" % describe(icon))

    # A field's error is in its description and on screen, and spoken where
    # the user stands.
    before = focused()
    session.command("name-error")
    field = wait_for(lambda: next((n for n in nodes(app) if n.getRole() in (pyatspi.ROLE_ENTRY, pyatspi.ROLE_TEXT)
                                   and n.name == "NAME"), None), "the name field")
    wait_for(lambda: field.description == "Give the task a name.", "the error in the field's description")
    heard("Give the task a name.", "sheet: the field's error")
    check(focused() == before, "sheet: the error moved the focus from %r to %r" % (before, focused()))
    check("Give the task a name." in texts(), "sheet: the error is not in the tree")
    save = by_name("Save", pyatspi.ROLE_PUSH_BUTTON)
    if check(save is not None, "sheet: no save button"):
        check(not save.getState().contains(S.STATE_ENABLED), "sheet: the save button without a name reads enabled")

    # The confirmation: named by its title, its body read.
    session.command("delete")
    dialog = wait_for(lambda: by_name("Delete this task?", pyatspi.ROLE_DIALOG), "the confirmation")
    show("confirmation")
    body = "It leaves your list. The Breath it already earned stays in your wallet."
    check(body in texts(), "confirmation: the body is not in the tree")
    check(by_name("Cancel", pyatspi.ROLE_PUSH_BUTTON) is not None, "confirmation: no Cancel button")
    check(by_name("Delete", pyatspi.ROLE_PUSH_BUTTON) is not None, "confirmation: no Delete button")
    del dialog, sheet

    session.quit()
    if failures:
        print("%d failure(s)" % len(failures))
        return 1
    print("the tasks tab reads as expected")
    return 0


if __name__ == "__main__":
    sys.exit(main())
