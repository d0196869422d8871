#!/usr/bin/python3
"""What a screen reader reads of every screen reachable from a fresh start.

The real app (with its service and the local backend, as the roads run them)
is started once for each role and led through its onboarding; then each
screen of the role's table is opened as a person does and checked as Orca
reads it through the AT-SPI bus: every shown control named, with a role that
carries its state (a check box checkable, a tab selectable), a stop of the
Tab key (or read disabled), and the screen's texts in the tree. The Tab walk
starts where the screen leaves the focus and goes round once. Where a key
acts on a control that changes its look (a role card, a day, a wheel of the
time picker, a site added with Enter, Connect pressed again), the focus stays
on it and the next Tab goes on inside the screen. A message a screen shows
(a wrong code, password or PIN, a form sent incomplete, an answer's verdict,
a save confirmed) is spoken as it appears, as Orca speaks it (a notification
node shown, heard on the bus), and leaves the focus where it was.

A page opens saying where the user is (its title, or a quiz's first
question), on a control of its own. A secret (a PIN, a password) is typed
after the keyboard went to another window and came back: once the window is
activated again, the focus the app reports is the field, read as a password
field, so a screen reader never echoes what is typed.

Personal: the onboarding, the tabs and their pages, the mode editor with its
days and time picker, a saved mode opened again, and the screen that sets a
new password from the e-mailed link. Guardian and child, on two computers:
the guardian's onboarding and tabs; the child's pairing; the child's device
from the guardian's Profile, its rules, an installed application's hours (the
schedule editor) and a blocked site; then the child's block page on a hit of
that site with time asked from it, the request answered in the guardian's
Alerts, the child's tabs, a lesson, a game and the guardian area.

Portuguese, a sample on computers whose system speaks it: a guardian's invite
code, the PIN and rules pages of the child's device, account deletion and a
new PIN, each read with the texts the app's catalogue gives in Portuguese.

Usage: screens_a11y_test.py <build folder> [--dump]
"""

import glob
import json
import os
import subprocess
import time
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tests", "roads"))
import driver  # noqa: E402
import language  # noqa: E402

PASSWORD = "a11y-pass-2468"
TAB_WAIT = 5.0  # seconds a screen with one stop is given to show that Tab keeps it there
TITLE_BAR = {"Minimize", "Maximize or restore", "Close"}
failures = []


def starts(prefix):
    return lambda name: name.startswith(prefix)


class Texts:
    """The app's texts in one language, each asked for by its English (the
    walk is written in English): in Portuguese, as the app's catalogue
    translates it, with its values ("%1") put in. An English text the
    catalogue translates in two ways, or not at all, fails the walk."""

    def __init__(self, lang):
        self.lang = lang
        self.translations = {}
        if lang == "pt":
            for path in sorted(glob.glob(os.path.join(language.SOURCE, "app", "l10n", "texts_*.cpp"))):
                self._gather(language._lists(path))

    def _gather(self, node):
        if not isinstance(node, list):
            return
        if len(node) == 3 and all(isinstance(text, str) for text in node):
            self.translations.setdefault(node[1], set()).add(node[2])
            return
        for child in node:
            self._gather(child)

    def __call__(self, english, *values):
        text = english
        if self.lang == "pt":
            found = self.translations.get(english, set())
            if len(found) != 1:
                raise driver.RoadFailure("the catalogue translates %r as %r" % (english, sorted(found)))
            text = next(iter(found))
        for number, value in enumerate(values, 1):
            text = text.replace("%%%d" % number, value)
        return text


ENGLISH = Texts("en")


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL: " + message, flush=True)
    return condition


class Ears:
    """What a screen reader meets beyond the driver's own record, between
    start() and stop() (read as the driver's waits and stop() pump the bus's
    events, in the order the app sent them): each move of the
    focus with the dialog it lies in (a screen reader names that dialog as
    the focus enters it), each node shown with its path, and each value a
    node reports (a progress bar's percentage is spoken as it changes)."""

    def __init__(self, road):
        self.road = road
        self.events = []
        self.on = False
        A = road.atspi
        A.Registry.registerEventListener(self.on_focused, "object:state-changed:focused")
        A.Registry.registerEventListener(self.on_showing, "object:state-changed:showing")
        A.Registry.registerEventListener(self.on_value, "object:property-change:accessible-value")
        A.Registry.registerEventListener(self.on_caret, "object:text-caret-moved")
        A.Registry.registerEventListener(self.on_window, "window:activate")
        A.Registry.registerEventListener(self.on_window, "window:deactivate")

    @staticmethod
    def path(node):
        return node.path

    def dialog_of(self, node):
        """The name of the dialog the node lies in (itself included), or None."""
        for _ in range(80):
            if node is None:
                return None
            if node.getRole() == self.road.atspi.ROLE_DIALOG:
                return node.name
            node = node.parent
        return None

    def on_focused(self, event):
        if not self.on or not event.detail1:
            return
        try:
            node = event.source
            self.events.append(("focus", node.get_process_id(), node.getRoleName(), node.name, self.dialog_of(node)))
        except Exception:
            pass

    def on_showing(self, event):
        if not self.on or not event.detail1:
            return
        try:
            path = self.path(event.source)
        except Exception:
            return
        try:
            source = event.source
            self.events.append(("shown", source.get_process_id(), source.getRoleName(), source.name, path))
        except Exception:
            # Gone before it was read: a screen reader that knew the node
            # reads it as what it was, with no name.
            self.events.append(("shown", None, None, None, path))

    def on_value(self, event):
        if not self.on:
            return
        try:
            source = event.source
            self.events.append(("value", source.get_process_id(), source.getRoleName(), source.name, self.path(source)))
        except Exception:
            pass

    def on_caret(self, event):
        if not self.on:
            return
        try:
            source = event.source
            self.events.append(("caret", source.get_process_id(), source.getRoleName(), source.name, None))
        except Exception:
            pass

    def told_first(self, met, pid, role, name):
        """What a screen reader heard first of the field: its focus, or its
        cursor (which makes the focus that follows name nothing)."""
        for kind, who, r, n, _ in met:
            if who == pid and (r, n) == (role, name) and kind in ("focus", "caret"):
                return kind
        return None

    def on_window(self, event):
        if not self.on:
            return
        try:
            kind = "activate" if event.type.endswith(":activate") else "deactivate"
            self.events.append((kind, event.source.get_process_id(), None, None, None))
        except Exception:
            pass

    def heard(self, kind, pid):
        return any(e[0] == kind and e[1] == pid for e in self.events)

    def start(self):
        self.road._pump()  # what came before, unheard
        del self.events[:]
        self.on = True

    def stop(self):
        self.road._pump()
        self.on = False
        out = list(self.events)
        del self.events[:]
        return out

    def focus_moves(self):
        return len([e for e in self.events if e[0] == "focus"])

    def wait_focus_move(self, after, what):
        """Waits until a move of the focus beyond the first `after` is heard."""
        self.road.wait(lambda: self.road._pump() or self.focus_moves() > after, what)

    def notifications(self, me):
        """The paths of every notification node of the app, shown or not."""
        found = set()

        def walk(node, depth):
            try:
                if node is None or depth > 80:
                    return
                if node.getRole() == self.road.atspi.ROLE_NOTIFICATION:
                    found.add(self.path(node))
                for i in range(node.childCount):
                    walk(node.getChildAtIndex(i), depth + 1)
            except Exception:
                return
        walk(me.accessible, 0)
        return found

    def focus_place(self, me):
        """Where the focus reads it is: the focused node's role, name and path."""
        node = self.road.focused(me)
        return None if node is None else (node.getRoleName(), node.name, self.path(node))

    def nothing_torn(self, me, where, provoke, until, what):
        """provoke() takes a page away (or closes one): no message of it is
        heard, not even as an empty "notification". A Tab and a Shift+Tab
        after it mark the end: the app sends its events in order, so what the
        page's going sent is heard before the focus moves."""
        known = self.notifications(me)
        check(bool(known), "%s: the app shows no notification node to follow" % where)
        self.start()
        try:
            provoke()
            self.road.wait(until, what)
            count = self.focus_moves()
            before = self.focus_place(me)
            self.road.key("Tab")
            # On a loaded bus the move's event is now and then never delivered,
            # while the focus itself has moved: either ends the wait.
            self.road.wait(lambda: self.road._pump() or self.focus_moves() > count
                           or self.focus_place(me) != before, "the focus to move after %s" % what)
        finally:
            met = self.stop()
        self.road.key("shift+Tab")
        pid = me.app.pid
        # A message shown and read with its words is one a screen reader says
        # rightly; one gone before it was read, or read with no name, is the
        # page's going heard as an empty "notification".
        torn = [e for e in met if e[0] == "shown" and e[4] in known and (e[1] is None or (e[1] == pid and not e[3]))]
        check(not torn, "%s: messages heard as the page went: %r" % (where, [e[3] for e in torn]))

    def focus_in_dialogs(self, me, where, met, last_only=False):
        """Each move of the focus after a dialog shows lies in that dialog,
        which a screen reader names as the focus enters it (with last_only,
        the last move only: where the focus comes to rest)."""
        pid = me.app.pid
        dialog = None
        moves = []
        for kind, who, role, name, extra in met:
            if who != pid:
                continue
            if kind == "shown" and role == "dialog" and name:
                dialog = name
                moves = []
            elif kind == "focus" and dialog is not None:
                moves.append((role, name, extra))
        for role, name, extra in (moves[-1:] if last_only else moves):
            check(extra == dialog, "%s: the focus on the %s %r is read in the dialog %r, not in %r" % (
                where, role, name, extra, dialog))


class Audit:
    """The checks of one screen, on one computer's app."""

    def __init__(self, road, computer):
        self.road = road
        self.me = computer
        A = road.atspi
        self.S = A.state
        self.interactive = {A.ROLE_PUSH_BUTTON, A.ROLE_CHECK_BOX, A.ROLE_RADIO_BUTTON, A.ROLE_PAGE_TAB,
                            A.ROLE_TOGGLE_BUTTON, A.ROLE_ENTRY, A.ROLE_TEXT, A.ROLE_PASSWORD_TEXT, A.ROLE_LINK,
                            A.ROLE_SPIN_BUTTON, A.ROLE_SLIDER, A.ROLE_LIST_ITEM, A.ROLE_MENU_ITEM}

    def key(self, node):
        return (node.getRoleName(), node.name)

    def under(self, root):
        """The shown nodes under root (itself included)."""
        out = []

        def walk(node, depth):
            try:
                if node is None or depth > 80 or not node.getState().contains(self.S.STATE_SHOWING):
                    return
                out.append(node)
                for i in range(node.childCount):
                    walk(node.getChildAtIndex(i), depth + 1)
            except Exception:
                return
        walk(root, 0)
        return out

    def controls(self, root=None):
        """The shown controls outside the title bar (inside root, a modal
        dialog, when given); list rows only where they are a stop."""
        out = []
        for node in (self.under(root) if root is not None else self.road.nodes(self.me)):
            try:
                role = node.getRole()
                if role not in self.interactive or node.name in TITLE_BAR:
                    continue
                states = node.getState()
                if role == self.road.atspi.ROLE_LIST_ITEM and not states.contains(self.S.STATE_FOCUSABLE):
                    continue
                out.append(node)
            except Exception:
                continue
        return out

    def tab_walk(self, limit, stops):
        """The controls the Tab key reaches in turn, once round (or limit presses).
        Each press is seen to land before the next: under load a stop passed
        between two looks would read as never reached. With more than one stop
        every press moves the focus, so a slow move is waited for as long as
        any other event; only a screen with one stop may keep it where it is,
        and only a short look can tell that from a late move."""
        reached = []
        first = None
        for _ in range(limit):
            before = self.road.focused(self.me)
            self.road.key("Tab")
            moved = []
            try:
                self.road.wait(lambda: moved.append(self.road.focused(self.me)) or (
                    moved[-1] is not None and (before is None or not self.same(moved[-1], before))),
                    "the focus to move", driver.WAIT if stops > 1 else TAB_WAIT)
            except driver.RoadFailure:
                if stops > 1:
                    break  # the focus is stuck: the controls not reached are said below
            node = moved[-1] if moved else None
            if node is None:
                break
            here = self.key(node) + (self.place(node),)
            if first is None:
                first = here
            elif here == first:
                break
            reached.append(here)
        return reached

    def same(self, a, b):
        try:
            return self.key(a) == self.key(b) and self.place(a) == self.place(b)
        except Exception:
            return False

    def place(self, node):
        try:
            box = node.queryComponent().getExtents(self.road.atspi.WINDOW_COORDS)
            return (box.x, box.y)
        except Exception:
            return None

    def settled(self, root):
        first = [self.key(n) for n in self.controls(root)]
        time.sleep(0.3)
        return first == [self.key(n) for n in self.controls(root)]

    def run(self, where, texts=(), root=None):
        road = self.road
        if road.dump_each:
            print("--- " + where, flush=True)
            road.dump(self.me)
        for text in texts:
            try:
                road.wait(lambda: text in road.texts(self.me), "the text %r" % text)
            except driver.RoadFailure:
                check(False, "%s: the text %r is not in the tree" % (where, text))
        # The screen settled: its controls stay as they are for a moment.
        road.wait(lambda: self.settled(root), "%s settled" % where)
        controls = self.controls(root)
        wanted = []
        for node in controls:
            states = node.getState()
            role = node.getRole()
            check(bool(node.name), "%s: a %s has no name (%s)" % (where, node.getRoleName(), self.whereabouts(node)))
            if role == road.atspi.ROLE_PAGE_TAB:
                check(states.contains(self.S.STATE_SELECTABLE), "%s: the tab %r is not selectable" % (where, node.name))
            if states.contains(self.S.STATE_ENABLED) and states.contains(self.S.STATE_SENSITIVE):
                wanted.append(node)
        # Round with Tab, from where the screen leaves the focus (twice when
        # the first round misses a control: it may have started mid-change).
        start = road.focused(self.me)
        on_control = start is not None and start.getRole() in self.interactive
        reached = self.tab_walk(len(controls) + 12, len(wanted))
        # The first Tab stays in the screen: a new page or step leaves the
        # focus in it, not on the window, whence Tab starts at the title bar
        # (from the screen's last control, Tab goes round to the title bar).
        if reached and not on_control:
            check(reached[0][1] not in TITLE_BAR, "%s: the first Tab lands on the title bar's %r" % (
                where, reached[0][1]))
        keys = {(role, name) for role, name, _ in reached}
        if any(self.key(node) not in keys for node in wanted):
            reached += self.tab_walk(len(controls) + 12, len(wanted))
            keys = {(role, name) for role, name, _ in reached}
        for node in wanted:
            check(self.key(node) in keys, "%s: Tab never reaches the %s %r" % (where, node.getRoleName(), node.name))
        if road.dump_each:
            print("  Tab reached: " + ", ".join("%s %r" % (r, n) for r, n, _ in reached), flush=True)

    def whereabouts(self, node):
        """Where an unnamed node sits, to tell which control it is: its place,
        its description, and the names of its nearest named ancestor and children."""
        try:
            parent = node.parent
            while parent is not None and not parent.name:
                parent = parent.parent
            kids = [node.getChildAtIndex(i).name for i in range(node.childCount)]
            return "at %s, described %r, in %r, holding %r" % (
                self.place(node), node.description, parent.name if parent is not None else None, kids)
        except Exception as error:
            return "unreadable: %s" % error

    def spoken(self, where, texts, provoke, stays=True):
        """provoke() shows messages: each is spoken where the user stands,
        read as a notification, and the focus stays where it was."""
        try:
            self.road.spoken(self.me, texts, provoke, stays=stays)
        except driver.RoadFailure as failure:
            check(False, "%s: %s" % (where, failure))

    def quiet(self, where, provoke, until, what):
        """provoke() changes or removes a message, or leaves a field: a
        screen reader speaks nothing of it."""
        try:
            met = self.road.overheard(self.me, provoke, until, what)
        except driver.RoadFailure as failure:
            check(False, "%s: %s" % (where, failure))
            return
        spoken = [name for kind, name in met if kind == "notification"]
        check(not spoken, "%s: spoken %r" % (where, spoken))

    def press_on(self, role, name, key="Return"):
        """What presses the control from the keyboard, with the focus on it
        (where the focus is to stay)."""
        def press():
            node = self.focus_on(role, name)
            self.road.key(key)
            return node
        return press

    def focus_on(self, role, name):
        """Puts the focus on the control, as Tab does (without a pointer press)."""
        road = self.road
        node = road.control(self.me, role, name)
        node.queryComponent().grabFocus()
        road.wait(lambda: node.getState().contains(self.S.STATE_FOCUSED), "the %s %r focused" % (role, name))
        return node

    def keeps_focus(self, where, role, name, key, after=None):
        """Acts on the focused control with a key: the focus stays on it (or
        on the control after names, when the action moves it on), and the
        next Tab goes on inside the screen (to the title bar only where it
        went before the action), not from the title bar as from a focus lost
        to the window."""
        road = self.road
        want = road.role(role if after is None else after[0])
        named = name if after is None else after[1]
        control = road.focused(self.me)
        onward = self.next_stop()
        road.key("shift+Tab")
        road.wait(lambda: self.same(road.focused(self.me), control), "the focus back on %r" % control.name)

        def there():
            node = road.focused(self.me)
            return node is not None and node.getRole() == want and (
                node.name == named if isinstance(named, str) else named(node.name))
        road.key(key)
        try:
            road.wait(there, "the focus after %s" % key)
        except driver.RoadFailure:
            node = road.focused(self.me)
            check(False, "%s: after %s the focus is on %s" % (
                where, key, "%s %r" % (node.getRoleName(), node.name) if node is not None else "nothing"))
            return
        # The landing may change with the screen (a button the action
        # disabled); the title bar is right only where it was before.
        now = self.next_stop()
        check(now is not None and (now.name not in TITLE_BAR or (onward is not None and onward.name in TITLE_BAR)),
              "%s: the Tab after %s lands on %s, not on %s" % (
                  where, key, self.key(now) if now is not None else None, self.key(onward) if onward else None))
        road.key("shift+Tab")

    def next_stop(self):
        """Where one Tab from the focused control lands."""
        road = self.road
        before = road.focused(self.me)
        road.key("Tab")
        moved = []
        # Asked where the screen has more stops than one: the focus moves.
        try:
            road.wait(lambda: moved.append(road.focused(self.me)) or (
                moved[-1] is not None and not self.same(moved[-1], before)), "the focus to move")
        except driver.RoadFailure:
            pass
        return moved[-1] if moved else None


def app_window(road, me):
    """The X window of the computer's app (its largest, should it have more)."""
    found = road.wait(lambda: subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(me.app.pid)],
                                             capture_output=True, text=True, timeout=driver.WAIT).stdout.split(),
                      "the app's window")

    def area(window):
        shape = road.xdotool_out("getwindowgeometry", "--shell", window)
        return int(shape.get("WIDTH", 0)) * int(shape.get("HEIGHT", 0))
    return max(found, key=area)


def secret_after_switch(road, me, audit, where, name, secret):
    """The secret field focused, the keyboard goes to another window and comes
    back to the app's, as Alt+Tab does, and the secret is typed. A screen
    reader takes the focus the app reports after it reports the window
    activated: that is the field (else it stays on the window's frame and
    echoes each key as typed on it), read as a password field, whose text
    reads hidden."""
    field = audit.focus_on("password text", name)
    pid = me.app.pid
    ears = road.ears
    window = app_window(road, me)
    ears.start()
    try:
        # The desktop (the root window) takes the keyboard, as another window would.
        road.xdotool("windowfocus", str(road.screen.root))
        road.wait(lambda: road._pump() or ears.heard("deactivate", pid), "the app's window deactivated")
        road.xdotool("windowfocus", window)
        road.wait(lambda: road._pump() or ears.heard("activate", pid), "the app's window activated again")

        def field_told():
            road._pump()
            last = max(i for i, e in enumerate(ears.events) if e[0] == "activate" and e[1] == pid)
            return any(e[0] == "focus" and e[1] == pid for e in ears.events[last + 1:])
        try:
            road.wait(field_told, "a focus told after the activation")
        except driver.RoadFailure:
            pass  # said below
    finally:
        met = ears.stop()
    last = max([i for i, e in enumerate(met) if e[0] == "activate" and e[1] == pid] or [-1])
    after = [(e[2], e[3]) for e in met[last + 1:] if e[0] == "focus" and e[1] == pid]
    check(last >= 0 and after and after[-1] == ("password text", name),
          "%s: after the window is activated again, the focus is told on %r, not on the field %r" % (
              where, after, name))
    check(field.getState().contains(audit.S.STATE_FOCUSED), "%s: the field %r lost the focus to the switch" % (
        where, name))
    road.key("ctrl+a", "BackSpace")
    road.type(secret)
    road.wait(lambda: field.queryText().characterCount == len(secret), "the secret typed")
    shown = field.queryText().getText(0, -1)
    check(secret not in shown and not any(c.isalnum() for c in shown),
          "%s: the field %r reads its text as %r" % (where, name, shown))
    road.step(where + " typed after a window switch")


def onboard(road, me, role_card, start, audit=None, T=ENGLISH):
    """From the first screen to the end of the deck."""
    road.click(me, "radio button", starts(role_card))
    road.click(me, "push button", start)
    road.see(me, T("Skip"))
    if audit:
        audit.run("onboarding: the deck", ["INSTEAD OF THE SCREEN"])
    road.click(me, "push button", T("Skip"))


def sign_up_checks(road, me, audit):
    """The sign-up form's errors are spoken when it is sent, not as the
    person types, nor as they Tab past an empty field; a cleared error says
    nothing."""
    email = road.click(me, "text", "Email")
    road.wait(lambda: email.getState().contains(audit.S.STATE_FOCUSED), "the e-mail field focused")
    audit.quiet("sign-up: Tab past the empty e-mail", lambda: road.key("Tab"),
                lambda: not email.getState().contains(audit.S.STATE_FOCUSED) and road.focused(me) is not None,
                "the focus past the e-mail")
    audit.spoken("sign-up: sent empty", ["Enter your email.", "Enter your password."],
                 audit.press_on("push button", "Create account"))
    email = road.click(me, "text", "Email")
    road.wait(lambda: email.getState().contains(audit.S.STATE_FOCUSED), "the e-mail field focused")
    audit.quiet("sign-up: typing an invalid e-mail", lambda: road.type("pa"),
                lambda: "Enter a valid email." in email.description, "the e-mail's error to change")
    audit.quiet("sign-up: the e-mail fixed", lambda: road.type("t@example.com"),
                lambda: "Enter a valid email." not in road.texts(me), "the e-mail's error to clear")
    road.key("ctrl+a", "BackSpace")


def sign_up(road, me, email, audit=None, T=ENGLISH):
    road.see(me, T("Create account"))
    road.fill(me, "text", T("Email"), email)
    road.fill(me, "password text", T("Password"), PASSWORD)
    road.click(me, "check box", starts(T("I've read and accept the ") + T("Terms of Use")))
    if audit:
        # The code page is said as it opens, its field taking the keyboard,
        # named: its focus is heard before its cursor.
        road.ears.start()
        try:
            audit.spoken("sign-up: the code page", ["Check your email"],
                         lambda: road.click(me, "push button", "Create account"), stays=False)
            road.wait(lambda: road.focused(me) is not None and road.focused(me).name == "Confirmation code",
                      "the focus in the code field")
        except driver.RoadFailure as failure:
            check(False, "sign-up: the code page: %s" % failure)
        finally:
            met = road.ears.stop()
        first = road.ears.told_first(met, me.app.pid, "text", "Confirmation code")
        check(first == "focus", "sign-up: of the code page's field, its %s is heard first" % first)
    else:
        road.click(me, "push button", T("Create account"))
    code = road.backend_says(r"Confirmation e-mail for %s: code (\d+)" % email, "confirmation code").group(1)
    if audit:
        # A wrong code, sent with Enter from the field: refused and said so.
        road.fill(me, "text", "Confirmation code", "000000" if code != "000000" else "111111")
        audit.spoken("sign-up: a wrong code", [starts("Wrong or expired code.")], lambda: road.key("Return"))
        road.key("ctrl+a", "BackSpace")
        road.type(code)
    else:
        road.fill(me, "text", T("Confirmation code"), code)
    road.click(me, "push button", T("Confirm"))


# The personal shell's tabs, each with texts it shows.
PERSONAL_TABS = [
    ("Blocking", ["Blocking"]),
    ("Stats", ["Stats"]),
    ("Tasks", ["Tasks"]),
    ("Profile", ["Profile"]),
]
BLOCKING_PANES = [
    ("Blocking", "Sites", ["BLOCK AN ADDRESS"]),
    ("Blocking", "Modes", ["Modes"]),
]

# From a tab, the buttons that open a page, sheet or dialog: the texts it
# shows, the dialog it is (named by its title; None for a routed page), and
# how many Escapes and Backs lead back to the tab.
PERSONAL_PAGES = [
    ("Home", ["Breath available: 0 minutes. Tap for the ledger."], ["No movement yet."], "Breath ledger", 1, 0),
    ("Blocking", ["Create mode"], ["New mode"], None, 0, 1),
    ("Profile", ["Account"], ["Account"], None, 0, 1),
    ("Profile", ["Account", "Delete account"], ["Delete account"], "Delete your account", 1, 1),
    ("Profile", ["Protection"], ["Protection"], None, 0, 1),
    ("Profile", ["Protection", "Parental PIN: not set"], ["New PIN"], "Set a PIN", 1, 1),
    ("Profile", ["Protection", "What this device covers: 5 of 5"], [], "What this device covers", 1, 1),
    ("Profile", ["Family"], ["Family"], None, 0, 1),
    ("Profile", ["Suggestion"], [], "Your suggestion", 1, 0),
]
GUARDIAN_TABS = [
    ("Home", []),
    ("Blocking", []),
    ("Alerts", []),
    ("Profile", []),
]
GUARDIAN_PAGES = [
    ("Profile", ["Account"], ["APPEARANCE"], None, 0, 1),
    ("Profile", ["Add device"], [], "New device", 1, 0),
]


def to_tab(road, me, tab):
    """Clicks a tab and waits until it is the one shown."""
    node = road.click(me, "page tab", tab)
    road.wait(lambda: node.getState().contains(road.atspi.state.STATE_SELECTED), "the tab %r selected" % tab)
    time.sleep(0.3)


def enter_dialog(road, me, where, dialog, provoke):
    """provoke() opens the dialog: the focus goes into it, and each move of
    the focus once it shows is read in it (a screen reader names the dialog
    the focus enters). Answers the dialog."""
    road.ears.start()
    try:
        provoke()
        node = road.wait(lambda: road.find(me, "dialog", dialog), "the dialog %r" % dialog)
        try:
            road.wait(lambda: road.ears.dialog_of(road.focused(me)) == dialog if road.focused(me) else False,
                      "the focus in the dialog %r" % dialog)
        except driver.RoadFailure:
            node_now = road.focused(me)
            check(False, "%s: the focus is not in the dialog %r but on %s" % (
                where, dialog, "%s %r" % (node_now.getRoleName(), node_now.name) if node_now else "nothing"))
    finally:
        met = road.ears.stop()
    road.ears.focus_in_dialogs(me, where, met)
    return node


def step_opened(road, me, where, provoke, title, progress, first_role):
    """provoke() opens an onboarding step: its title and place ("step n of
    total") are said as it opens, and no progress bar outside the tree
    speaks a percentage."""
    road.ears.start()
    try:
        provoke()
        road.see(me, title)
        want = road.role(first_role)
        road.wait(lambda: road.focused(me) is not None and road.focused(me).getRole() == want,
                  "the step's first control (a %s) focused" % first_role)
    finally:
        met = road.ears.stop()
    pid = me.app.pid
    said = [e[3] for e in met if e[0] == "shown" and e[1] == pid and e[2] == "notification"]
    check("%s. %s" % (title, progress) in said, "%s: the step is not said as it opens (said: %r)" % (where, said))
    tree = {road.ears.path(n) for n in road.nodes(me)}
    stray = [e for e in met if e[0] == "value" and e[1] == pid and e[4] not in tree]
    check(not stray, "%s: a %s out of the tree speaks its value: %r" % (
        where, stray[0][2] if stray else "", [(e[2], e[3]) for e in stray]))


def pages(road, me, audit, table, T=ENGLISH):
    for tab, buttons, texts, dialog, escapes, backs in table:
        where = " > ".join([tab] + buttons)
        to_tab(road, me, tab)
        for button in buttons[:-1]:
            road.click(me, "push button", button)
        node = None
        if dialog:
            # The page or sheet takes the focus, read in the dialog named by
            # its own title (not the page beneath).
            node = enter_dialog(road, me, where, dialog, lambda: road.click(me, "push button", buttons[-1]))
        else:
            road.click(me, "push button", buttons[-1])
        if texts:
            road.see(me, texts[0])
        elif not dialog:
            time.sleep(0.5)
        # Tab keeps to a dialog, over what lies beneath.
        audit.run(where, texts, node)
        road.step(where)
        for i in range(escapes):
            if i == 0 and dialog:
                road.ears.nothing_torn(me, where + " left with Escape", lambda: road.key("Escape"),
                                       lambda: road.find(me, "dialog", dialog) is None, "the dialog %r closed" % dialog)
            else:
                road.key("Escape")
            time.sleep(0.3)
        for _ in range(backs):
            road.click(me, "push button", T("Back"))


ROLES = {"personal": None, "family": None, "portuguese": None}


def start_apps(road, names, languages=None):
    """One computer for each name, their apps started together: the client
    learns of no app that comes on the bus after it first lists them. Each app
    has a temporary folder of its own (its link socket is named per user in
    it, and an app that finds another's hands over to it). Their windows
    map in no set order on a busy machine: a walk brings the one it works
    with to the front first. languages: the language of the named apps
    whose system says other than English."""
    computers = []
    for name in names:
        me = road.computer(name)
        tmp = os.path.join(me.root, "tmp")
        os.makedirs(tmp)
        os.environ["TMPDIR"] = tmp
        find = me._find_app
        me._find_app = lambda: True
        me.start_app(language=(languages or {}).get(name))
        me._find_app = find
        computers.append(me)
    for me in computers:
        me.accessible = road.wait(me._find_app, "the %s app on the accessibility bus" % me.name)
    return computers


def install_game(road):
    """An application installed where the guardian's computer looks for
    them: its rules list it, with its hours."""
    programs = os.path.join(road.temp, "programs")
    os.makedirs(os.path.join(programs, "Jogo"))
    open(os.path.join(programs, "Jogo", "jogo.exe"), "wb").close()
    os.environ["ProgramFiles"] = programs


def walk(road):
    role = sys.argv[sys.argv.index("--role") + 1]
    road.listen()
    road.ears = Ears(road)
    if role == "family":
        # The child's computer pulls its rules this often (the road tests only).
        os.environ["MURVELLO_TEST_KID_SYNC_SECONDS"] = "3"
        install_game(road)
        child, parent = start_apps(road, ["kid", "guardian"])
        parent.to_front()
        code = guardian(road, parent)
        child.to_front()
        kid_pairing(road, child, code)
        parent.to_front()
        guardian_device(road, parent)
        child.to_front()
        kid_block(road, child)
        parent.to_front()
        guardian_answer(road, parent)
        parent.app.terminate()
        parent.app.wait(driver.WAIT)
        child.to_front()
        kid(road, child)
    elif role == "portuguese":
        portuguese(road)
    else:
        me = road.computer(role)
        me.start_app()
        ROLES[role](road, me)
    print("screens read: %d failure(s)" % len(failures), flush=True)
    if failures:
        raise driver.RoadFailure("%d screen(s) read wrong:\n  %s" % (len(failures), "\n  ".join(failures)))


def personal(road, me):
    audit = Audit(road, me)
    road.wait(lambda: road.focused(me) is not None, "a focused node at start")
    audit.run("onboarding: the role", ["Who uses this device?"])
    audit.focus_on("radio button", starts("Personal. "))
    audit.keeps_focus("onboarding: a role picked", "radio button", starts("Personal. "), "space")
    onboard(road, me, "Personal. ", "Start as Personal", audit)
    audit.run("onboarding: permissions", ["What the blocking needs"])
    step_opened(road, me, "onboarding: shield", lambda: road.click(me, "push button", "Continue"),
                "What goes dark?", "Personal. Setup progress: step 3 of 4", "check box")
    audit.run("onboarding: shield", ["What goes dark?"])
    # Two categories can be ticked together: check boxes, not radio buttons.
    cards = [n for n in road.nodes(me) if n.getRole() in (road.atspi.ROLE_CHECK_BOX, road.atspi.ROLE_RADIO_BUTTON)]
    check(len(cards) >= 2 and all(n.getRole() == road.atspi.ROLE_CHECK_BOX for n in cards),
          "onboarding: shield: the categories read as %r" % sorted({n.getRoleName() for n in cards}))
    # The sign-up step says its title and opens on one of its controls, not
    # on its own surface (a bare panel).
    audit.spoken("onboarding: sign-up opened", ["Create account"],
                 lambda: road.click(me, "push button", "Turn protection on"), stays=False)
    try:
        road.wait(lambda: road.focused(me) is not None and road.focused(me).getRole() in audit.interactive
                  and road.focused(me).name not in TITLE_BAR, "the focus on a control of the sign-up")
    except driver.RoadFailure:
        at = road.focused(me)
        check(False, "onboarding: sign-up opens with the focus on %s" % (
            "%s %r" % (at.getRoleName(), at.name) if at is not None else "nothing"))
    audit.run("onboarding: sign-up", ["Create account"])
    # Sent empty, its errors said; Escape then goes back one step, the focus on
    # the button that led here, and nothing is said of the errors as the form goes.
    road.click(me, "push button", "Create account")
    road.see(me, "Enter your email.")

    def back_on_the_button():
        node = road.focused(me)
        return node is not None and node.getRole() == road.atspi.ROLE_PUSH_BUTTON and node.name == "Turn protection on"
    road.ears.nothing_torn(me, "onboarding: sign-up left with Escape", lambda: road.key("Escape"), back_on_the_button,
                           "the focus back on 'Turn protection on'")
    road.click(me, "push button", "Turn protection on")
    road.see(me, "Create account")
    sign_up_checks(road, me, audit)
    road.click(me, "link", "Sign in")
    road.see(me, "Forgot my password")
    audit.run("onboarding: sign-in", ["Sign in", "Sync this computer with your account."])
    road.click(me, "link", "Create account")
    sign_up(road, me, "pat@example.com", audit)
    road.see(me, "Protection active")
    audit.run("home", ["Protection active"])
    road.step("personal home")
    for tab, texts in PERSONAL_TABS:
        to_tab(road, me, tab)
        road.see(me, texts[0])
        audit.run(tab, texts)
        road.step(tab)
    for tab, pane, texts in BLOCKING_PANES:
        to_tab(road, me, tab)
        road.click(me, "page tab", pane)
        road.see(me, texts[0])
        audit.run("%s: %s" % (tab, pane), texts)
        road.step("%s %s" % (tab, pane))
    # The pages opened from the tabs, and back.
    pages(road, me, audit, PERSONAL_PAGES)
    feedback(road, me, audit)
    account(road, me, audit)
    # A site added with Enter: the focus stays in the field for the next one.
    to_tab(road, me, "Blocking")
    road.click(me, "page tab", "Sites")
    road.fill(me, "text", "Address", "not an address")
    audit.spoken("Blocking: Sites, an invalid address", ["Type a valid address, like example.com"],
                 lambda: road.key("Return"))
    road.key("ctrl+a", "BackSpace")
    road.type("news.example.org")
    audit.keeps_focus("Blocking: Sites, a site added with Enter", "text", "Address", "Return")
    road.see(me, "news.example.org")
    road.step("site added")
    mode_editor(road, me, audit)
    reset_password(road, me, audit)


def feedback(road, me, audit):
    """A suggestion sent without a title: refused, and said so, each time
    it is sent. The sheet opened again (its walk above left the title in
    error) shows no error before the first."""
    to_tab(road, me, "Profile")
    road.click(me, "push button", "Suggestion")
    sheet = road.dialog(me, "Your suggestion")
    road.wait(lambda: audit.settled(sheet), "the suggestion sheet settled")
    check("Write at least a title." not in road.texts(me), "Profile > Suggestion: opened again, it shows an error")
    for attempt in ("", ", sent again"):
        audit.spoken("Profile > Suggestion, without a title" + attempt, ["Write at least a title."],
                     audit.press_on("push button", "Send suggestion"))
    road.key("Escape")
    road.wait(lambda: road.find(me, "dialog", "Your suggestion") is None, "the suggestion sheet closed")


def account(road, me, audit):
    """Account, a page over the tabs read as a dialog: its current role
    heard; the deletion refused for a wrong password, said with the focus
    left on the button pressed; Escape leaves each page, the focus back on
    what opened it."""
    to_tab(road, me, "Profile")
    road.click(me, "push button", "Account")
    road.control(me, "dialog", "Account")
    role = road.control(me, "radio button", "Personal")
    states = role.getState()
    check(states.contains(audit.S.STATE_CHECKED) and states.contains(audit.S.STATE_ENABLED)
          and states.contains(audit.S.STATE_FOCUSABLE), "Account: the current role cannot take the focus")
    road.click(me, "push button", "Delete account")
    road.see(me, "Delete your account")
    road.fill(me, "password text", "Your password", "not-the-password")

    def refused():
        button = audit.focus_on("push button", "Delete my account")
        road.key("Return")
        road.dialog(me, "Delete the account?")
        audit.focus_on("push button", "Delete")
        road.key("Return")
        road.wait(lambda: road.find(me, "dialog", "Delete the account?") is None, "the confirmation closed")
        return button
    audit.spoken("Delete account: a wrong password", ["Wrong password."], refused)
    road.step("delete account refused")
    road.key("Escape")
    road.wait(lambda: road.find(me, "dialog", "Delete your account") is None, "the deletion page closed")
    try:
        road.press(me, "Escape", "push button", "Account")
    except driver.RoadFailure as failure:
        check(False, "Account left with Escape: %s" % failure)


def mode_editor(road, me, audit):
    """A mode made with a schedule, its days and its time picker, then opened again from its card."""
    to_tab(road, me, "Blocking")
    road.click(me, "page tab", "Modes")
    road.click(me, "push button", "Create mode")
    road.see(me, "New mode")
    audit.spoken("mode editor: saved without a name", ["Give the mode a name"],
                 audit.press_on("push button", "Save mode"))
    road.fill(me, "text", "Mode name", "Evening")
    road.fill(me, "text", "Executable", "game.exe")
    road.click(me, "push button", "Add app")
    road.see(me, "game.exe")
    road.click(me, "radio button", "Only during the chosen hours")
    road.control(me, "check box", "Monday")
    audit.run("mode editor: the chosen hours",
              ["New mode", "Days of the week", "Outside these hours, the mode's blocks don't apply."])
    audit.focus_on("check box", "Monday")
    audit.keeps_focus("mode editor: a day picked", "check box", "Monday", "space")
    check(road.find(me, "check box", "Monday").getState().contains(audit.S.STATE_CHECKED),
          "mode editor: Space does not pick the day")
    # Add window from the keyboard: the focus goes to the new window's start
    # time, which is read, not left on the button that says nothing new.
    audit.focus_on("push button", "Add window")
    try:
        road.press(me, "Return", "push button", starts("Start: "))
    except driver.RoadFailure as failure:
        check(False, "mode editor: Add window: %s" % failure)
    road.click(me, "push button", starts("Start: "))
    picker = road.dialog(me, "Change the start time")
    audit.run("mode editor: the time picker", ["Change the start time"], picker)
    hour = audit.focus_on("spin button", "Hour")
    before = hour.description
    audit.keeps_focus("time picker: the hour turned", "spin button", "Hour", "Up")
    after = road.control(me, "spin button", "Hour").description
    check(before.isdigit() and after.isdigit() and int(after) == (int(before) + 1) % 24,
          "time picker: Up turns the hour from %r to %r" % (before, after))
    road.click(me, "push button", "OK")
    road.wait(lambda: road.find(me, "dialog", "Change the start time") is None, "the time picker closed")
    audit.run("mode editor: a window", [])
    road.step("mode editor")
    # Saved: the page closes, and the confirmation is spoken over the one
    # beneath; nothing else is said of the page as it goes.
    def save():
        audit.spoken("mode editor: saved", ["Saved on this device."],
                     lambda: road.click(me, "push button", "Save mode"), stays=False)
        road.control(me, "check box", "Evening mode")

    def on_the_card():
        node = road.focused(me)
        return node is not None and (node.name == "Evening mode" or node.name.startswith("Edit"))
    # Back on the tab, the focus is on the new mode's card.
    try:
        road.ears.nothing_torn(me, "mode editor: saved", save, on_the_card, "the focus on the new mode's card")
    except driver.RoadFailure:
        node = road.focused(me)
        check(False, "mode editor: saved, the focus is on %s" % (
            "%s %r" % (node.getRoleName(), node.name) if node is not None else "nothing"))
    road.click(me, "push button", starts("Edit"))
    road.see(me, "Edit mode")
    audit.run("mode editor: a saved mode", ["Edit mode"])
    road.step("mode edited")
    road.click(me, "push button", "Back")


def reset_password(road, me, audit):
    """Signed out, the password reset through the e-mailed link: the screen that sets the new one."""
    to_tab(road, me, "Profile")
    road.click(me, "push button", "Account")
    road.click(me, "push button", "Sign out")
    road.control(me, "dialog", "Sign out?")
    # The messages that go with the pages are removed unspoken.
    def signed_in_page():
        return road.find(me, "heading", "Sign in") is not None
    # The sign-in page says where the user is, and nothing else is said.
    def sign_out():
        try:
            heard = road.spoken(me, ["Sign in"], lambda: road.click(me, "push button", "Sign out"), stays=False)
        except driver.RoadFailure as failure:
            check(False, "signed out: the sign-in page: %s" % failure)
            return
        check(all(name == "Sign in" for name in heard), "signed out: spoken %r" % heard)
    road.ears.nothing_torn(me, "signed out", sign_out, signed_in_page, "the sign-in page")
    road.control(me, "heading", "Sign in")
    road.fill(me, "text", "Email", "pat@example.com")
    # A wrong password, sent with Enter from its field: refused, and said so.
    road.fill(me, "password text", "Password", "not-the-password")
    audit.spoken("sign-in: a wrong password", ["Wrong e-mail or password."], lambda: road.key("Return"))
    road.click(me, "link", "Forgot my password")
    link = road.backend_says(r"Password reset e-mail for pat@example.com: code \d+, link (\S+)", "reset link").group(1)
    me.open_link(driver.follow_email_link(link))
    road.see(me, "Set a new password")
    audit.run("reset password", ["Set a new password",
                                 "Choose the password you will use from now on to sign in to Murvello."])
    road.step("reset password")


def email_notice(road, me, audit, where, T=ENGLISH, read=True):
    """The notice of the weekly e-mail, shown once some time after a
    guardian's sign-up: read (unless read is false: the sample in Portuguese
    only closes it, as it may have come while another computer was in
    front), then closed."""
    title = T("What goes out by e-mail")
    node = road.find(me, "dialog", title)
    if node is None:
        return
    if not read:
        road.click(me, "push button", T("Got it"))
        road.wait(lambda: road.find(me, "dialog", title) is None, "the e-mail notice closed")
        return
    # It takes the keyboard on its control, read in the notice: a focus
    # on the sheet's own surface says nothing.
    try:
        road.wait(lambda: road.focused(me) is not None and road.focused(me).getRole() in audit.interactive
                  and road.ears.dialog_of(road.focused(me)) == title,
                  "the focus on a control of the e-mail notice")
    except driver.RoadFailure:
        at = road.focused(me)
        check(False, "%s: the e-mail notice opens with the focus on %s" % (
            where, "%s %r" % (at.getRoleName(), at.name) if at is not None else "nothing"))
    audit.run(where + ": the e-mail notice", [title], node)
    road.click(me, "push button", T("Got it"))
    road.wait(lambda: road.find(me, "dialog", title) is None, "the e-mail notice closed")


def guardian(road, me):
    """The guardian's road: the onboarding up to the invite code, then the shell."""
    audit = Audit(road, me)

    def notice():
        email_notice(road, me, audit, "guardian")

    onboard(road, me, "Guardian. ", "Start as Guardian")
    audit.run("guardian onboarding: sign-up", ["Create account"])
    # From the sign-up on, the steps are heard as they open.
    road.ears.start()
    sign_up(road, me, "gil@example.com")
    # The weekly e-mail's notice comes once a new guardian is signed in, a
    # little later: it is waited for here, so it comes over no other step.
    try:
        road.wait(lambda: road.find(me, "dialog", "What goes out by e-mail"), "the e-mail notice")
    except driver.RoadFailure:
        pass
    notice()
    road.step("guardian signed up")
    if road.find(me, "push button", "Continue"):
        audit.run("guardian onboarding: permissions", ["What the blocking needs"])
        road.click(me, "push button", "Continue")
    road.see(me, "Create the PIN that unlocks")
    road.wait(lambda: road.focused(me) is not None and road.focused(me).getRole() == road.atspi.ROLE_PASSWORD_TEXT,
              "the PIN step's field focused")
    met = road.ears.stop()
    said = [e[3] for e in met if e[0] == "shown" and e[1] == me.app.pid and e[2] == "notification"]
    check(any(name.startswith("Create the PIN that unlocks. Guardian. Setup progress: step ") for name in said),
          "guardian onboarding: the PIN step is not said as it opens (said: %r)" % said)
    # The field the step opens on is named: its focus is heard before its cursor.
    first = road.ears.told_first(met, me.app.pid, "password text", "New PIN")
    check(first == "focus", "guardian onboarding: of the PIN step's field, its %s is heard first" % first)
    # On the fresh form, a PIN too short (said as the focus leaves it) and
    # repeated wrong (said on Enter in the repetition, where the focus stays).
    road.fill(me, "password text", "New PIN", "2468")
    audit.spoken("guardian onboarding: a short PIN repeated wrong",
                 ["The PIN must be 6 to 8 digits long.", "Both fields must match."],
                 lambda: (road.fill(me, "password text", "Repeat the new PIN", "2469"), road.key("Return"))[0])
    for field in ("New PIN", "Repeat the new PIN"):
        road.click(me, "password text", field)
        road.key("ctrl+a", "BackSpace")
        road.type("246813")
    audit.run("guardian onboarding: PIN", ["Create the PIN that unlocks"])
    road.click(me, "push button", "Set PIN")
    road.see(me, "Connect the person you look after")
    notice()
    audit.run("guardian onboarding: connect", ["Connect the person you look after"])
    notice()
    road.fill(me, "text", "Name of the person who will use it", "Lia")
    notice()
    audit.spoken("guardian onboarding: the code", [starts("Invite code: ")], audit.press_on("push button", "Generate code"),
                 stays=False)
    node = road.wait(lambda: road.find(me, "label", starts("Invite code: ")), "the invite code")
    code = node.name[len("Invite code: "):]
    audit.run("guardian onboarding: the code", ["INVITE CODE"])
    code_reached(road, me, audit, "guardian onboarding: the code", code)
    notice()
    road.click(me, "push button", "Finish")
    road.step("guardian onboarded")
    for tab, texts in GUARDIAN_TABS:
        notice()
        to_tab(road, me, tab)
        if texts:
            road.see(me, texts[0])
        audit.run("guardian: " + tab, texts)
        road.step("guardian " + tab)
    for pane in ("Week", "Settings"):
        to_tab(road, me, "Alerts")
        to_tab(road, me, pane)
        audit.run("guardian: Alerts > " + pane, [])
    pages(road, me, audit, GUARDIAN_PAGES)
    return code


SITE = "jogos.example"


def code_reached(road, me, audit, where, code, T=ENGLISH):
    """The invite code is a stop of the Tab key, read whole."""
    reached = audit.tab_walk(40, 2)
    check(("label", T("Invite code: %1", code)) in {(role, name) for role, name, _ in reached},
          "%s: Tab never reaches the code (reached: %r)" % (where, [name for _, name, _ in reached]))


def new_code_for_child(road, me, audit):
    """Add device, a fresh code for the child already in the family, asked
    from the keyboard: the code is said as it shows, and the focus (its
    button gone) goes to the code, whence Tab goes round the sheet."""
    to_tab(road, me, "Profile")
    road.click(me, "push button", "Add device")
    sheet = road.dialog(me, "New device")
    road.wait(lambda: audit.settled(sheet), "the sheet settled")
    audit.focus_on("push button", "New code for Lia")
    audit.spoken("guardian: Add device, a new code for Lia", [starts("Invite code: ")], lambda: road.key("Return"),
                 stays=False)
    node = road.wait(lambda: road.find(me, "label", starts("Invite code: ")), "the new code")
    try:
        road.wait(lambda: road.focused(me) is not None and road.focused(me).name == node.name, "the focus on the code")
    except driver.RoadFailure:
        at = road.focused(me)
        check(False, "guardian: Add device, a new code: the focus is on %s" % (
            "%s %r" % (at.getRoleName(), at.name) if at is not None else "nothing"))
    code_reached(road, me, audit, "guardian: Add device, a new code", node.name[len("Invite code: "):])
    road.step("guardian new code for a child")
    road.key("Escape")
    road.wait(lambda: road.find(me, "dialog", "New device") is None, "the sheet closed")


def top_page(road, me):
    """The page a page host shows over the others (a dialog named by its
    title), the one Tab keeps to."""
    return road.wait(lambda: road.find(me, "dialog", lambda name: True), "a page over the others")


def guardian_device(road, me):
    """The child's device from the guardian's Profile, its rules made with
    the PIN, an installed application blocked with its hours, a site blocked."""
    audit = Audit(road, me)
    new_code_for_child(road, me, audit)
    to_tab(road, me, "Profile")
    # The device's row is a Tab stop that Enter opens.
    road.control(me, "push button", starts("Lia. "))
    audit.run("guardian: Profile, a device connected", [])
    try:
        audit.focus_on("push button", starts("Lia. "))
        road.key("Return")
        road.control(me, "push button", "Create rules for this device")
    except driver.RoadFailure as failure:
        check(False, "guardian: the device's row from the keyboard: %s" % failure)
        road.click(me, "push button", starts("Lia. "))
    road.control(me, "push button", "Create rules for this device")
    road.control(me, "dialog", lambda name: bool(name))
    audit.run("guardian: the device", ["No rule set assigned", "Tamper attempts"])
    check("wfp_filters_missing" not in road.texts(me), "guardian: the device page shows a raw reason code")
    road.step("guardian device page")
    rules_made(road, me, audit, "guardian")
    road.click(me, "check box", "Block jogo")
    road.click(me, "push button", "Set hours")
    road.see(me, "Save schedule")
    audit.run("guardian: the hours of an application",
              ["Hours", "Rule: jogo", "Save schedule", "The rule applies 24 hours a day, every day."], top_page(road, me))
    road.click(me, "radio button", "Only during the chosen hours")
    road.control(me, "check box", "Monday")
    audit.run("guardian: the chosen hours of an application", ["Hours", "Outside the windows, access is open."],
              top_page(road, me))
    road.step("schedule editor")
    road.click(me, "push button", "Back")
    road.click(me, "page tab", "Sites")
    road.fill(me, "text", "Address", SITE)
    # The site added is said (the page shows no message of it).
    audit.spoken("guardian: a site added to the child's rules", ["%s added to the blocked addresses." % SITE],
                 lambda: road.click(me, "push button", "Add"), stays=False)
    road.see(me, SITE)
    road.step("the child's site blocked")


def rules_made(road, me, audit, where, T=ENGLISH):
    """From the device page, its rules made with the PIN: the PIN page and
    then the rules page, each a dialog named by its title. Once the PIN is
    confirmed the focus goes from the PIN page straight to the rules page:
    each move heard lies in one of the two, in that order, and the page
    beneath (or a node named by no title) never takes it on the way."""
    # The rules page is named after the device (its computer's name), as the
    # device page beneath it is.
    device = road.control(me, "dialog", lambda name: bool(name)).name
    asking, rules = T("Confirm your PIN"), T("Rules for %1", device)
    pin = enter_dialog(road, me, where + ": the device's PIN", asking,
                       lambda: road.click(me, "push button", T("Create rules for this device")))
    audit.run(where + ": the device's PIN", [asking], pin)
    road.fill(me, "password text", T("Current PIN"), "246813")
    # "Rules created" is said once the rules page is shown and holds the
    # focus, not before (it would be lost in the page's arrival).
    created = T("Rules created. Now choose what to block.")
    block = T("Block %1", "jogo")
    road.ears.start()
    try:
        met = road.overheard(me, lambda: road.click(me, "push button", T("Confirm PIN")),
                             lambda: road.find(me, "check box", block) is not None
                             and road.find(me, "notification", created) is not None, "the rules page and its message")
    finally:
        heard = road.ears.stop()
    moves = [(role, name, dialog) for kind, who, role, name, dialog in heard if kind == "focus" and who == me.app.pid]
    if not moves:
        # A loaded bus now and then delivers none of the moves: then where the
        # focus comes to rest is all there is to read.
        at = road.focused(me)
        if at is not None:
            moves = [(at.getRoleName(), at.name, road.ears.dialog_of(at))]
    # The dialogs the moves lie in, each once as the focus enters it.
    entered = [dialog for i, (_, _, dialog) in enumerate(moves) if i == 0 or dialog != moves[i - 1][2]]
    check(entered in ([rules], [asking, rules]),
          "%s: from the PIN page to the rules page the focus goes %r" % (where, moves))
    said = [i for i, (kind, name) in enumerate(met) if kind == "notification" and name == created]
    shown = [i for i, (kind, _) in enumerate(met) if kind == "dialog"]
    check(said and shown and all(i < said[0] for i in shown),
          "%s: %r is not said after the rules page shows (met: %r)" % (where, created, met))
    road.see(me, created)
    road.control(me, "check box", block)
    audit.run(where + ": the child's rules", ["jogo"], top_page(road, me))


def kid_pairing(road, me, code):
    """The kid's computer, paired with the guardian's code."""
    audit = Audit(road, me)
    road.click(me, "radio button", starts("Child. "))
    road.click(me, "push button", "Start as Child")
    # The code step says where the child is as it opens.
    audit.spoken("kid pairing: the code step opened", ["Let's connect"], lambda: road.click(me, "push button", "Skip"),
                 stays=False)
    road.see(me, "Let's connect")
    audit.run("kid pairing: the code", ["Let's connect", "Guardian's code"])
    # A code no guardian made: refused, and said so.
    road.fill(me, "text", "Guardian's code", "ZZZZZZ")
    audit.spoken("kid pairing: a refused code", ["Code not found. Check it with your guardian."],
                 audit.press_on("push button", "Connect"))
    audit.run("kid pairing: a refused code", ["Code not found. Check it with your guardian."])
    # Connect pressed again from the keyboard: the focus stays on it, and the
    # refusal is said again.
    audit.focus_on("push button", "Connect")
    audit.spoken("kid pairing: the code refused again", ["Code not found. Check it with your guardian."],
                 lambda: audit.keeps_focus("kid pairing: Connect again", "push button", "Connect", "Return"),
                 stays=False)
    road.step("kid pairing")
    field = road.control(me, "text", "Guardian's code")
    road.click(me, "text", "Guardian's code")
    road.key("ctrl+a", "BackSpace")
    road.type(code)
    road.wait(lambda: field.queryText().getText(0, -1).upper() == code.upper(), "the code typed")
    audit.spoken("kid pairing: permissions opened", ["Device permissions"],
                 lambda: road.click(me, "push button", "Connect"), stays=False)
    road.see(me, "Device permissions")
    audit.run("kid pairing: permissions", ["Device permissions"])
    # Paired, there is no way back: no Back shown that Tab cannot reach.
    check(road.find(me, "push button", "Back") is None, "kid pairing: permissions: a dead Back is shown")
    # The footer's button stays where it was, only renamed: the step's title says where the child is.
    audit.spoken("kid pairing: profile opened", ["Who's here?"], audit.press_on("push button", "Allow and continue"),
                 stays=False)
    road.see(me, "Who's here?")
    # The step takes the keyboard in its name field.
    try:
        road.wait(lambda: road.focused(me) is not None and road.focused(me).name == "YOUR NAME",
                  "the focus in the name field")
    except driver.RoadFailure:
        node = road.focused(me)
        check(False, "kid pairing: Who's here? opens with the focus on %s" % (
            "%s %r" % (node.getRoleName(), node.name) if node is not None else "nothing"))
    audit.run("kid pairing: profile", ["Who's here?", "WHAT YEAR ARE YOU IN?"])
    road.fill(me, "text", "YOUR NAME", "Lia")
    road.click(me, "radio button", "Year 3")
    audit.spoken("kid pairing: ready opened", ["All set!"], audit.press_on("push button", "Continue"), stays=False)
    road.see(me, "All set!")
    audit.run("kid pairing: ready", ["All set!"])
    road.click(me, "push button", "Start")
    road.see(me, "Hi, Lia!")
    road.step("kid paired")


def right_answer(shown):
    """The right one of the answers a question shows, read from the content
    the app ships (its questions come in an order of their own)."""
    content = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "assets", "content")
    for folder in ("jogos", "licoes"):
        for name in sorted(os.listdir(os.path.join(content, folder))):
            with open(os.path.join(content, folder, name), encoding="utf-8") as source:
                data = json.load(source)
            questions = data.get("rounds", [])
            for band in data.get("bands", []):
                for lesson in band.get("lessons", []):
                    questions += lesson.get("questions", [])
            for question in questions:
                if sorted(question["options"]) == sorted(shown):
                    return question["options"][question["answer"]]
    return None


def kid_block(road, me):
    """The kid's block page on a hit of the blocked site, and time asked from it."""
    audit = Audit(road, me)
    road.check_dns(me, SITE, "blocked", 90)
    road.control(me, "heading", "This site is blocked right now")
    audit.run("kid: the block page", ["This site is blocked right now", "%s is blocked by this device's rules." % SITE,
                                      "Earn time now", "+60"])
    road.step("kid block page")
    # Asked from the keyboard: the button, renamed, keeps the focus, and the
    # request sent is said with what comes next.
    audit.spoken("kid: the block page, time asked", [
        "Request sent. Waiting for an answer from the grown-up who looks after you."],
        audit.press_on("push button", "Ask for 15 minutes"), stays=False)
    road.control(me, "push button", "Request sent")
    audit.run("kid: the block page, time asked", ["Waiting for an answer from the grown-up who looks after you."])


def guardian_answer(road, me):
    """The child's request answered from the keyboard in the guardian's
    Alerts: the answer is said, and the focus, its buttons gone, goes to the
    next request, or (none left) to the list's heading, whence Tab goes on
    inside the screen, not from the title bar."""
    audit = Audit(road, me)
    # From the rules page back to the device, and back to the tabs.
    road.click(me, "push button", "Back")
    road.control(me, "push button", "Edit rules")
    road.click(me, "push button", "Back")
    to_tab(road, me, "Alerts")
    # The tab's own Alerts pane (its walk above left it on another), right of the rail's tab of that name.
    panes = [n for n in road.nodes(me) if n.getRole() == road.atspi.ROLE_PAGE_TAB and n.name == "Alerts"]
    pane = max(panes, key=lambda n: n.queryComponent().getExtents(road.atspi.DESKTOP_COORDS).x)
    x, y = road.extents(pane, "the Alerts pane's tab")
    road.xdotool("mousemove", x, y, "click", "1")
    road.wait(lambda: pane.getState().contains(road.atspi.state.STATE_SELECTED), "the Alerts pane selected")
    # The tab was read before the request came: pulled down, it reads again.
    if road.find(me, "push button", "Decline") is None:
        x, y = road.extents(road.control(me, "push button", "Not now"), "Not now")
        road.xdotool("mousemove", x, y, "mousedown", "1")
        for step in range(1, 13):
            road.xdotool("mousemove", x, y + 25 * step)
            time.sleep(0.05)
        road.xdotool("mouseup", "1")
    road.control(me, "push button", "Decline")
    road.see(me, "Lia asked for 15 minutes")
    road.step("guardian: the request in Alerts")
    answered = ("Answer sent", "Received by the device", "Released on the device")
    audit.spoken("guardian: Alerts, a request released", [lambda name: name.startswith(answered)],
                 audit.press_on("push button", "Release 15 min"), stays=False)

    def on_heading():
        node = road.focused(me)
        return node is not None and node.getRole() == road.atspi.ROLE_HEADING and node.name == "Alerts"
    try:
        road.wait(on_heading, "the focus on the Alerts heading")
    except driver.RoadFailure:
        node = road.focused(me)
        check(False, "guardian: Alerts, a request released: the focus is on %s" % (
            "%s %r" % (node.getRoleName(), node.name) if node is not None else "nothing"))
    now = audit.next_stop()
    check(now is not None and now.name not in TITLE_BAR,
          "guardian: Alerts, a request released: the next Tab lands on %s" % (
              "%s %r" % (now.getRoleName(), now.name) if now is not None else "nothing"))
    road.step("guardian: the request released")


def kid(road, me):
    """The kid's shell, its tabs, a lesson, a game, and the guardian area."""
    audit = Audit(road, me)
    road.click(me, "push button", "Back")
    for tab in ("Lessons", "Games", "Home"):
        to_tab(road, me, tab)
        audit.run("kid: " + tab, [])
        road.step("kid " + tab)
    # A lesson and a game, each opened from its tab and left with Back.
    # (A lesson is opened from its subject's page.)
    for tab, subject, first in (("Lessons", starts("Matemática. "), starts("Números até 100. ")),
                                ("Games", None, starts("Sequências numéricas. "))):
        to_tab(road, me, tab)
        if subject is not None:
            road.click(me, "push button", subject)
            road.control(me, "push button", first)
            audit.run("kid: a subject of " + tab, [])
        counter = "QUESTION 1 OF" if tab == "Lessons" else "ROUND 1 OF"
        # Opened from the keyboard: the first question is said, and the focus
        # is on its first answer.
        audit.spoken("kid: a page of %s opened" % tab, [starts(counter)], audit.press_on("push button", first),
                     stays=False)
        road.wait(lambda: road.find(me, "push button", first) is None, "the %s page open" % tab)
        try:
            road.wait(lambda: road.focused(me) is not None
                      and road.focused(me).getRole() == road.atspi.ROLE_RADIO_BUTTON, "the focus on an answer")
        except driver.RoadFailure:
            node = road.focused(me)
            check(False, "kid: a page of %s opens with the focus on %s" % (
                tab, "%s %r" % (node.getRoleName(), node.name) if node is not None else "nothing"))
        audit.run("kid: a page of " + tab, [])
        # The right answer, picked from the keyboard: "Right." and why are
        # spoken, and the focus stays on it.
        shown = [n.name for n in road.nodes(me) if n.getRole() == road.atspi.ROLE_RADIO_BUTTON and n.name]
        if shown:
            answer = right_answer(shown)
            check(answer is not None, "kid: no question of the content offers the answers %r" % shown)
            answer = answer or shown[0]
            audit.focus_on("radio button", answer)
            # (keeps_focus sees the focus stay on the answer, then Tabs on.)
            audit.spoken("kid: the right answer in " + tab, [starts("Right. ")], lambda: audit.keeps_focus(
                "kid: an answer in " + tab, "radio button", answer, "space"), stays=False)
            audit.run("kid: a page of %s, answered" % tab, [])
            # On to the next from the keyboard: the new question is read, and
            # the focus is on its first answer, not on the spent button.
            counter = "QUESTION 2 OF" if tab == "Lessons" else "ROUND 2 OF"
            next_label = "Next question" if tab == "Lessons" else "Next round"

            def onward():
                audit.focus_on("push button", next_label)
                road.key("Return")
            road.ears.start()
            try:
                audit.spoken("kid: the next in " + tab, [starts(counter)], onward, stays=False)
                road.wait(lambda: road.focused(me) is not None
                          and road.focused(me).getRole() == road.atspi.ROLE_RADIO_BUTTON, "the focus on an answer")
            except driver.RoadFailure:
                pass  # said below
            finally:
                met = road.ears.stop()
            order = [e for e in met if e[1] == me.app.pid and (
                (e[0] == "shown" and e[2] == "notification" and (e[3] or "").startswith(counter))
                or (e[0] == "focus" and e[2] == "radio button"))]
            check(order and order[0][0] == "shown",
                  "kid: after %s the question is not said before its first answer (heard: %r)" % (
                      next_label, [(e[0], e[3]) for e in order]))
            node = road.focused(me)
            check(node is not None and node.getRole() == road.atspi.ROLE_RADIO_BUTTON,
                  "kid: after %s the focus is on %s" % (next_label, "%s %r" % (
                      node.getRoleName(), node.name) if node is not None else "nothing"))
        road.step("kid " + tab + " page")
        road.click(me, "push button", "Back")
    # The guardian area, behind the guardian's PIN: a wrong one is refused.
    to_tab(road, me, "Home")
    road.click(me, "push button", "Guardian area")
    road.see(me, "Guardian area")
    # The gate opens on its PIN field.
    try:
        road.wait(lambda: road.focused(me) is not None and road.focused(me).getRole() == road.atspi.ROLE_PASSWORD_TEXT
                  and road.focused(me).name == "PIN", "the focus on the PIN field")
    except driver.RoadFailure:
        at = road.focused(me)
        check(False, "kid: the guardian area's gate opens with the focus on %s" % (
            "%s %r" % (at.getRoleName(), at.name) if at is not None else "nothing"))
    audit.run("kid: the guardian area", [
        "Guardian area", "Only someone with the PIN can pause protection on this device.",
        "This area is for the grown-up who looks after this device. Enter the PIN to continue."])
    secret_after_switch(road, me, audit, "kid: the guardian area's PIN", "PIN", "000000")
    audit.spoken("kid: the guardian area, a wrong PIN", ["Wrong PIN."], audit.press_on("push button", "Continue"))
    audit.run("kid: the guardian area, a wrong PIN", ["Wrong PIN."])
    road.step("kid guardian area")
    # The right PIN, sent with Enter from its field: the area's title is said
    # as it opens, and the focus goes to its first control (not left on the
    # hidden field, whence Tab would start at the title bar).
    field = road.click(me, "password text", "PIN")
    road.wait(lambda: field.getState().contains(audit.S.STATE_FOCUSED), "the PIN field focused")
    road.key("ctrl+a", "BackSpace")
    road.type("246813")
    audit.spoken("kid: the guardian area opened", ["Guardian area"], lambda: road.key("Return"), stays=False)
    road.control(me, "radio button", "Grade 1")
    try:
        road.wait(lambda: road.focused(me) is not None and road.focused(me).getRole() in audit.interactive
                  and road.focused(me).name not in ("PIN", "Continue") and road.focused(me).name not in TITLE_BAR
                  and road.focused(me).getState().contains(audit.S.STATE_SHOWING), "the focus on the area's first control")
    except driver.RoadFailure:
        at = road.focused(me)
        check(False, "kid: the guardian area opened with the focus on %s" % (
            "%s %r" % (at.getRoleName(), at.name) if at is not None else "nothing"))
    audit.run("kid: the guardian area, opened", [])
    road.step("kid guardian area opened")


def portuguese(road):
    """A sample in Portuguese (the system's language pt_BR), the texts as the
    app's catalogue translates them: a guardian's invite code said and read
    whole; the PIN page and the rules page of the child's device; and, on a
    personal user's computer, account deletion and a new PIN. Each page pushed
    over the tabs takes the focus, read in the dialog named by its own title.
    One app for each computer, as the roles in English have; the child's
    computer (in English) only pairs."""
    T = Texts("pt")
    install_game(road)
    child, parent, alone = start_apps(road, ["kid", "guardian", "personal"],
                                      {"guardian": "pt_BR", "personal": "pt_BR"})
    parent.to_front()
    audit = Audit(road, parent)
    where = "Portuguese, guardian"
    onboard(road, parent, T("Guardian") + ". ", T("Start as %1", T("Guardian")), T=T)
    sign_up(road, parent, "gil@example.com", T=T)
    try:
        road.wait(lambda: road.find(parent, "dialog", T("What goes out by e-mail")), "the e-mail notice")
    except driver.RoadFailure:
        pass
    email_notice(road, parent, audit, where, T, read=False)
    if road.find(parent, "push button", T("Continue")):
        road.click(parent, "push button", T("Continue"))
    road.fill(parent, "password text", T("New PIN"), "246813")
    road.fill(parent, "password text", T("Repeat the new PIN"), "246813")
    road.click(parent, "push button", T("Set PIN"))
    road.see(parent, T("Connect the person you look after"))
    email_notice(road, parent, audit, where, T, read=False)
    road.fill(parent, "text", T("Name of the person who will use it"), "Lia")
    email_notice(road, parent, audit, where, T, read=False)
    said = T("Invite code: %1", "")
    audit.spoken(where + ": the code", [starts(said)], audit.press_on("push button", T("Generate code")), stays=False)
    code = road.wait(lambda: road.find(parent, "label", starts(said)), "the invite code").name[len(said):]
    code_reached(road, parent, audit, where + ": the code", code, T)
    road.step("Portuguese guardian's code")
    email_notice(road, parent, audit, where, T, read=False)
    road.click(parent, "push button", T("Finish"))
    child.to_front()
    kid_paired(road, child, code)
    parent.to_front()
    email_notice(road, parent, audit, where, T, read=False)
    to_tab(road, parent, T("Profile"))
    road.click(parent, "push button", starts("Lia. "))
    road.control(parent, "push button", T("Create rules for this device"))
    rules_made(road, parent, audit, where, T)
    road.step("Portuguese child's rules")

    alone.to_front()
    audit = Audit(road, alone)
    onboard(road, alone, T("Personal") + ". ", T("Start as %1", T("Personal")), T=T)
    road.click(alone, "push button", T("Continue"))
    road.click(alone, "push button", T("Turn protection on"))
    sign_up(road, alone, "pat@example.com", T=T)
    road.see(alone, T("Protection active"))
    pages(road, alone, audit, [
        (T("Profile"), [T("Account"), T("Delete account")], [T("Delete account")], T("Delete your account"), 1, 1),
        (T("Profile"), [T("Protection"), T("Parental PIN") + ": " + T("not set")], [T("New PIN")], T("Set a PIN"), 1, 1),
    ], T)
    # A new PIN and the password of account deletion, each typed after a window switch.
    for buttons, dialog, field, secret in (
            ([T("Protection"), T("Parental PIN") + ": " + T("not set")], T("Set a PIN"), T("New PIN"), "246813"),
            ([T("Account"), T("Delete account")], T("Delete your account"), T("Your password"), "hunter2")):
        to_tab(road, alone, T("Profile"))
        for button in buttons:
            road.click(alone, "push button", button)
        road.dialog(alone, dialog)
        secret_after_switch(road, alone, audit, "Portuguese: " + dialog, field, secret)
        road.key("Escape")
        road.wait(lambda: road.find(alone, "dialog", dialog) is None, "the page %r closed" % dialog)
        road.click(alone, "push button", T("Back"))


def kid_paired(road, me, code):
    """The child's computer paired with the guardian's code, its screens unread."""
    road.click(me, "radio button", starts("Child. "))
    road.click(me, "push button", "Start as Child")
    road.click(me, "push button", "Skip")
    road.fill(me, "text", "Guardian's code", code)
    road.click(me, "push button", "Connect")
    road.click(me, "push button", "Allow and continue")
    road.fill(me, "text", "YOUR NAME", "Lia")
    road.click(me, "radio button", "Year 3")
    road.click(me, "push button", "Continue")
    road.click(me, "push button", "Start")
    road.see(me, "Hi, Lia!")


ROLES.update(personal=personal)


def main():
    """Each role on a display and buses of its own (the client learns of no
    app that comes on the bus after the first), one after the other."""
    if "--role" in sys.argv:
        return driver.run("a11y-screens-" + sys.argv[sys.argv.index("--role") + 1], 600, walk)
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    failed = []
    for role in ROLES:
        code = subprocess.call([sys.executable, os.path.abspath(__file__)] + sys.argv[1:] + ["--role", role])
        if code != 0:
            failed.append(role)
    print("screens of every role read as expected" if not failed else "failed: " + ", ".join(failed), flush=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
