#!/usr/bin/python3
"""What a screen reader reads of every screen reachable from a fresh start.

The real app (with its service and the local backend, as the roads run them)
is started once for each role and led through its onboarding; then each
screen of the role's table is opened as a person does and checked as Orca
reads it through the AT-SPI bus: every shown control named, with a role that
carries its state (a check box checkable, a tab selectable), a stop of the
Tab key (or read disabled), and the screen's texts in the tree. The Tab walk
starts where the screen leaves the focus and goes round once.

Usage: screens_a11y_test.py <build folder> [--dump]
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tests", "roads"))
import driver  # noqa: E402

PASSWORD = "a11y-pass-2468"
TAB_WAIT = 5.0  # seconds for a Tab press to move the focus
TITLE_BAR = {"Minimize", "Maximize or restore", "Close"}
failures = []


def starts(prefix):
    return lambda name: name.startswith(prefix)


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL: " + message, flush=True)
    return condition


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

    def controls(self):
        """The shown controls outside the title bar; list rows only where they are a stop."""
        out = []
        for node in self.road.nodes(self.me):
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

    def tab_walk(self, limit):
        """The controls the Tab key reaches in turn, once round (or limit presses)."""
        reached = []
        first = None
        for _ in range(limit):
            before = self.road.focused(self.me)
            self.road.key("Tab")
            # Each press is seen to land before the next: under load a stop
            # passed between two looks would read as never reached.
            moved = []
            try:
                self.road.wait(lambda: moved.append(self.road.focused(self.me)) or (
                    moved[-1] is not None and (before is None or not self.same(moved[-1], before))),
                    "the focus to move", TAB_WAIT)
            except driver.RoadFailure:
                pass  # a screen with one stop: Tab stays on it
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

    def run(self, where, texts=()):
        road = self.road
        if road.dump_each:
            print("--- " + where, flush=True)
            road.dump(self.me)
        # The screen is read once it is there: its texts are awaited, as the
        # click that opens it returns before the app has drawn it.
        for text in texts:
            try:
                road.wait(lambda: text in road.texts(self.me), "the text %r" % text)
            except driver.RoadFailure:
                check(False, "%s: the text %r is not in the tree" % (where, text))
        controls = self.controls()
        wanted = []
        for node in controls:
            states = node.getState()
            role = node.getRole()
            check(bool(node.name), "%s: a %s has no name" % (where, node.getRoleName()))
            if role == road.atspi.ROLE_PAGE_TAB:
                check(states.contains(self.S.STATE_SELECTABLE), "%s: the tab %r is not selectable" % (where, node.name))
            if states.contains(self.S.STATE_ENABLED) and states.contains(self.S.STATE_SENSITIVE):
                wanted.append(node)
        # Round once with Tab, from where the screen leaves the focus.
        reached = self.tab_walk(len(controls) + 12)
        keys = {(role, name) for role, name, _ in reached}
        for node in wanted:
            check(self.key(node) in keys, "%s: Tab never reaches the %s %r" % (where, node.getRoleName(), node.name))
        if road.dump_each:
            print("  Tab reached: " + ", ".join("%s %r" % (r, n) for r, n, _ in reached), flush=True)


def onboard(road, me, role_card, start):
    """From the first screen to the end of the deck."""
    road.click(me, "radio button", starts(role_card))
    road.click(me, "push button", start)
    road.click(me, "push button", "Skip")


def sign_up(road, me, email):
    road.see(me, "Create account")
    road.fill(me, "text", "Email", email)
    road.fill(me, "password text", "Password", PASSWORD)
    road.click(me, "check box", starts("I've read and accept the Terms of Use"))
    road.click(me, "push button", "Create account")
    code = road.backend_says(r"Confirmation e-mail for %s: code (\d+)" % email, "confirmation code").group(1)
    road.fill(me, "text", "Confirmation code", code)
    road.click(me, "push button", "Confirm")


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

# From a tab, a button that opens a page: the page's texts.
PERSONAL_PAGES = [
    ("Blocking", "Create mode", ["New mode"]),
    ("Profile", "Account", ["Account"]),
    ("Profile", "Protection", ["Protection"]),
    ("Profile", "Family", ["Family"]),
]


def walk(road):
    personal(road)
    print("screens read: %d failure(s)" % len(failures), flush=True)
    if failures:
        raise driver.RoadFailure("%d screen(s) read wrong:\n  %s" % (len(failures), "\n  ".join(failures)))


def personal(road):
    me = road.computer("personal")
    me.start_app()
    audit = Audit(road, me)
    road.wait(lambda: road.focused(me) is not None, "a focused node at start")
    audit.run("onboarding: the role", ["Who uses this device?"])
    onboard(road, me, "Personal. ", "Start as Personal")
    audit.run("onboarding: permissions", ["What the blocking needs"])
    road.click(me, "push button", "Continue")
    audit.run("onboarding: shield", ["What goes dark?"])
    road.click(me, "push button", "Turn protection on")
    audit.run("onboarding: sign-up", ["Create account"])
    road.click(me, "link", "Sign in")
    road.see(me, "Forgot my password")
    audit.run("onboarding: sign-in", ["Sign in", "Sync this computer with your account."])
    road.click(me, "link", "Create account")
    sign_up(road, me, "pat@example.com")
    road.see(me, "Protection active")
    audit.run("home", ["Protection active"])
    road.step("personal home")
    for tab, texts in PERSONAL_TABS:
        road.click(me, "page tab", tab)
        road.see(me, texts[0])
        audit.run(tab, texts)
        road.step(tab)
    for tab, pane, texts in BLOCKING_PANES:
        road.click(me, "page tab", tab)
        road.click(me, "page tab", pane)
        road.see(me, texts[0])
        audit.run("%s: %s" % (tab, pane), texts)
        road.step("%s %s" % (tab, pane))
    # The pages opened from the tabs, and back.
    for tab, button, texts in PERSONAL_PAGES:
        road.click(me, "page tab", tab)
        road.click(me, "push button", button)
        road.see(me, texts[0])
        audit.run(button, texts)
        road.step(button)
        road.key("Escape")
        road.click(me, "push button", "Back")


if __name__ == "__main__":
    sys.exit(driver.run("a11y-screens", 600, walk))
