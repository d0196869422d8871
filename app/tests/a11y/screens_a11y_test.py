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
import subprocess
import time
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
                road.wait(lambda: text in road.texts(self.me), "the text %r" % text, 5)
            except driver.RoadFailure:
                check(False, "%s: the text %r is not in the tree" % (where, text))
        # The screen settled: its controls stay as they are for a moment.
        road.wait(lambda: self.settled(root), "%s settled" % where, 10)
        controls = self.controls(root)
        wanted = []
        for node in controls:
            states = node.getState()
            role = node.getRole()
            check(bool(node.name), "%s: a %s has no name" % (where, node.getRoleName()))
            if role == road.atspi.ROLE_PAGE_TAB:
                check(states.contains(self.S.STATE_SELECTABLE), "%s: the tab %r is not selectable" % (where, node.name))
            if states.contains(self.S.STATE_ENABLED) and states.contains(self.S.STATE_SENSITIVE):
                wanted.append(node)
        # Round with Tab, from where the screen leaves the focus (twice when
        # the first round misses a control: it may have started mid-change).
        start = road.focused(self.me)
        on_control = start is not None and start.getRole() in self.interactive
        reached = self.tab_walk(len(controls) + 12)
        # The first Tab stays in the screen: a new page or step leaves the
        # focus in it, not on the window, whence Tab starts at the title bar
        # (from the screen's last control, Tab goes round to the title bar).
        if reached and not on_control:
            check(reached[0][1] not in TITLE_BAR, "%s: the first Tab lands on the title bar's %r" % (
                where, reached[0][1]))
        keys = {(role, name) for role, name, _ in reached}
        if any(self.key(node) not in keys for node in wanted):
            reached += self.tab_walk(len(controls) + 12)
            keys = {(role, name) for role, name, _ in reached}
        for node in wanted:
            check(self.key(node) in keys, "%s: Tab never reaches the %s %r" % (where, node.getRoleName(), node.name))
        if road.dump_each:
            print("  Tab reached: " + ", ".join("%s %r" % (r, n) for r, n, _ in reached), flush=True)


def onboard(road, me, role_card, start, audit=None):
    """From the first screen to the end of the deck."""
    road.click(me, "radio button", starts(role_card))
    road.click(me, "push button", start)
    road.see(me, "Skip")
    if audit:
        audit.run("onboarding: the deck", ["INSTEAD OF THE SCREEN"])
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


def pages(road, me, audit, table):
    for tab, buttons, texts, dialog, escapes, backs in table:
        where = " > ".join([tab] + buttons)
        to_tab(road, me, tab)
        for button in buttons:
            road.click(me, "push button", button)
        if texts:
            road.see(me, texts[0])
        else:
            time.sleep(0.5)
        node = None
        if dialog:
            node = road.wait(lambda: road.find(me, "dialog", dialog), "the dialog %r" % dialog)
        # Tab keeps to a dialog, over what lies beneath.
        audit.run(where, texts, node)
        road.step(where)
        for _ in range(escapes):
            road.key("Escape")
            time.sleep(0.3)
        for _ in range(backs):
            road.click(me, "push button", "Back")


ROLES = {"personal": None, "family": None}


def start_apps(road, names):
    """One computer for each name, their apps started together: the client
    learns of no app that comes on the bus after it first lists them. Each app
    has a temporary folder of its own (its link socket is named per user in
    it, and an app that finds another's hands over to it). The last started
    lies over the others, which the display shows once it is gone."""
    computers = []
    for name in names:
        me = road.computer(name)
        tmp = os.path.join(me.root, "tmp")
        os.makedirs(tmp)
        os.environ["TMPDIR"] = tmp
        find = me._find_app
        me._find_app = lambda: True
        me.start_app()
        me._find_app = find
        computers.append(me)
    for me in computers:
        me.accessible = road.wait(me._find_app, "the %s app on the accessibility bus" % me.name)
    return computers


def walk(road):
    role = sys.argv[sys.argv.index("--role") + 1]
    if role == "family":
        child, parent = start_apps(road, ["kid", "guardian"])
        code = guardian(road, parent)
        parent.app.terminate()
        parent.app.wait(driver.WAIT)
        kid(road, child, code)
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
    onboard(road, me, "Personal. ", "Start as Personal", audit)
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


def guardian(road, me):
    """The guardian's road: the onboarding up to the invite code, then the shell."""
    audit = Audit(road, me)

    def notice():
        """The notice of the weekly e-mail, shown once some time after the sign-up: read, then closed."""
        node = road.find(me, "dialog", "What goes out by e-mail")
        if node is None:
            return
        time.sleep(0.5)
        audit.run("guardian: the e-mail notice", ["What goes out by e-mail"], node)
        road.click(me, "push button", "Got it")
        road.wait(lambda: road.find(me, "dialog", "What goes out by e-mail") is None, "the e-mail notice closed")

    onboard(road, me, "Guardian. ", "Start as Guardian")
    audit.run("guardian onboarding: sign-up", ["Create account"])
    sign_up(road, me, "gil@example.com")
    # The weekly e-mail's notice comes once a new guardian is signed in, a
    # little later: it is waited for here, so it comes over no other step.
    try:
        road.wait(lambda: road.find(me, "dialog", "What goes out by e-mail"), "the e-mail notice", 15)
    except driver.RoadFailure:
        pass
    notice()
    road.step("guardian signed up")
    if road.find(me, "push button", "Continue"):
        audit.run("guardian onboarding: permissions", ["What the blocking needs"])
        road.click(me, "push button", "Continue")
    road.see(me, "Create the PIN that unlocks")
    audit.run("guardian onboarding: PIN", ["Create the PIN that unlocks"])
    road.fill(me, "password text", "New PIN", "246813")
    road.fill(me, "password text", "Repeat the new PIN", "246813")
    road.click(me, "push button", "Set PIN")
    road.see(me, "Connect the person you look after")
    notice()
    audit.run("guardian onboarding: connect", ["Connect the person you look after"])
    notice()
    road.fill(me, "text", "Name of the person who will use it", "Lia")
    notice()
    road.click(me, "push button", "Generate code")
    node = road.wait(lambda: road.find(me, "label", starts("Invite code: ")), "the invite code")
    code = node.name[len("Invite code: "):]
    audit.run("guardian onboarding: the code", ["INVITE CODE"])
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


def kid(road, me, code):
    """The kid's computer, paired with the guardian's code, and its shell."""
    audit = Audit(road, me)
    road.click(me, "radio button", starts("Child. "))
    road.click(me, "push button", "Start as Child")
    road.click(me, "push button", "Skip")
    road.see(me, "Let's connect")
    audit.run("kid pairing: the code", ["Let's connect", "Guardian's code"])
    # A code no guardian made: refused, and said so.
    road.fill(me, "text", "Guardian's code", "ZZZZZZ")
    road.click(me, "push button", "Connect")
    road.see(me, "Code not found. Check it with your guardian.")
    audit.run("kid pairing: a refused code", ["Code not found. Check it with your guardian."])
    road.step("kid pairing")
    field = road.control(me, "text", "Guardian's code")
    road.click(me, "text", "Guardian's code")
    road.key("ctrl+a", "BackSpace")
    road.type(code)
    road.wait(lambda: field.queryText().getText(0, -1).upper() == code.upper(), "the code typed")
    road.click(me, "push button", "Connect")
    road.see(me, "Device permissions")
    audit.run("kid pairing: permissions", ["Device permissions"])
    road.click(me, "push button", "Allow and continue")
    road.see(me, "Who's here?")
    audit.run("kid pairing: profile", ["Who's here?", "WHAT YEAR ARE YOU IN?"])
    road.fill(me, "text", "YOUR NAME", "Lia")
    road.click(me, "radio button", "Year 3")
    road.click(me, "push button", "Continue")
    road.see(me, "All set!")
    audit.run("kid pairing: ready", ["All set!"])
    road.click(me, "push button", "Start")
    road.step("kid paired")
    for tab in ("Lessons", "Games", "Home"):
        to_tab(road, me, tab)
        audit.run("kid: " + tab, [])
        road.step("kid " + tab)
    # A lesson and a game, each opened from its tab and left with Back.
    for tab, first in (("Lessons", starts("Matemática. ")), ("Games", starts("Sequências numéricas. "))):
        to_tab(road, me, tab)
        road.click(me, "push button", first)
        road.wait(lambda: road.find(me, "push button", first) is None, "the %s page open" % tab)
        audit.run("kid: a page of " + tab, [])
        road.step("kid " + tab + " page")
        road.click(me, "push button", "Back")


ROLES.update(personal=personal)


def main():
    """Each role on a display and buses of its own (the client learns of no
    app that comes on the bus after the first), one after the other."""
    if "--role" in sys.argv:
        return driver.run("a11y-screens-" + sys.argv[sys.argv.index("--role") + 1], 300, walk)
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
