#!/usr/bin/python3
"""Road 2, a guardian and a child on two computers joined to one local backend:
the guardian's onboarding with a step back to the PIN and on again, the
invitation, the child's pairing, a site and an app blocked for the child, the
child's service blocking the site, the kid block page on the hit, the child's
request for time, the guardian's grant from Alerts and the site answering again,
the child's service stopped and started again, read in the guardian's Alerts,
the guardian's computer left at rest, applying nothing and installing no
filters again, and the rules the child's computer applied read on the
guardian's Blocking tab.

The app's rule reaches the child's rule set but is walked no further: on this
platform application filters block nothing, so no app block page is raised.
The grant's end is not walked either: a grant lasts at least a minute.

Usage: family_road.py <build folder> [--dump]
"""

import json
import os
import re
import sqlite3
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import driver  # noqa: E402


def starts(prefix):
    return lambda name: bool(name) and name.startswith(prefix)


EMAIL = "ana@example.com"
PASSWORD = "road-pass-1234"
PIN = "482615"
CHILD = "Bia"
SITE = "jogos.example"
APP = "jogo.exe"
# The child's computer pulls its rules and grants this often (the product
# waits 300 s); only the road tests shorten it.
KID_SYNC_SECONDS = "3"
# A service reports a new version of its rules with its next heartbeat (the
# product waits 300 s); the least it takes is 30 s.
HEARTBEAT_SECONDS = "30"
# Long enough for several rounds of a loop that re-applied every ~5 s.
REST_SECONDS = 25


def set_pin(road, computer, current=None):
    if current:
        road.fill(computer, "password text", "Current PIN", current)
    road.fill(computer, "password text", "New PIN", PIN)
    road.fill(computer, "password text", "Repeat the new PIN", PIN)


def applied_rules(computer):
    """The rule set the computer's service applies, as it keeps it on disk."""
    try:
        with open(os.path.join(computer.data, "ruleset.json"), encoding="utf-8") as document:
            return document.read()
    except OSError:
        return ""


def applied_version(computer):
    """The version of the rule set the computer's service applies, none without one."""
    try:
        return json.loads(applied_rules(computer)).get("version")
    except ValueError:
        return None


def filter_lines(computer):
    """The lines of the computer's service log where its filters were installed again."""
    try:
        with open(os.path.join(computer.root, "service.log"), encoding="utf-8", errors="replace") as log:
            return [line.strip() for line in log if "filtros WFP reinstalados" in line or "filtros WFP sumiram" in line]
    except OSError:
        return []


def outbox_rows(computer):
    """The edits the computer's app keeps for the backend and has not sent yet."""
    for folder, _, files in os.walk(computer.app_data):
        if "murvello.sqlite" in files:
            database = sqlite3.connect("file:%s?mode=ro" % os.path.join(folder, "murvello.sqlite"), uri=True,
                                       timeout=5)
            try:
                return database.execute("SELECT COUNT(*) FROM pending_mutations").fetchone()[0]
            except sqlite3.OperationalError:
                return None
            finally:
                database.close()
    return None


def guardian_onboarding(road, guardian):
    road.click(guardian, "radio button", starts("Guardian. "))
    road.click(guardian, "push button", "Start as Guardian")
    road.click(guardian, "push button", "Skip")
    road.step("guardian chosen, facts skipped")
    road.see(guardian, "Create account")
    road.fill(guardian, "text", "Email", EMAIL)
    road.fill(guardian, "password text", "Password", PASSWORD)
    road.click(guardian, "check box", starts("I've read and accept the Terms of Use"))
    road.click(guardian, "push button", "Create account")
    code = road.backend_says(r"Confirmation e-mail for %s: code (\d+)" % EMAIL, "confirmation code").group(1)
    road.fill(guardian, "text", "Confirmation code", code)
    road.click(guardian, "push button", "Confirm")
    road.see(guardian, "What the blocking needs")
    road.step("guardian signed up")
    road.click(guardian, "push button", "Continue")
    road.see(guardian, "Create the PIN that unlocks")
    set_pin(road, guardian)
    road.click(guardian, "push button", "Set PIN")
    road.see(guardian, "Connect the person you look after")
    road.step("PIN set")
    # A step back to the PIN: it asks for the one just set, and on again.
    road.click(guardian, "push button", "Back")
    road.see(guardian, "Create the PIN that unlocks")
    set_pin(road, guardian, current=PIN)
    road.click(guardian, "push button", "Set PIN")
    road.see(guardian, "Connect the person you look after")
    road.step("back to the PIN and on again")
    road.fill(guardian, "text", "Name of the person who will use it", CHILD)
    road.click(guardian, "push button", "Generate code")
    shown = road.control(guardian, "label", lambda name: bool(name) and re.match(r"Invite code: \w{6}$", name))
    invite = shown.name.split(": ", 1)[1]
    road.see(guardian, "Waiting for %s's device to join…" % CHILD)
    road.step("invite code")
    return invite


def child_pairing(road, child, invite):
    road.click(child, "radio button", starts("Child. "))
    road.click(child, "push button", "Start as Child")
    road.click(child, "push button", "Skip")
    road.see(child, "Let's connect")
    road.fill(child, "text", "Guardian's code", invite)
    road.click(child, "push button", "Connect")
    road.see(child, "Device permissions")
    road.step("child paired")
    road.click(child, "push button", "Allow and continue")
    road.fill(child, "text", "YOUR NAME", CHILD)
    road.click(child, "radio button", "Year 4")
    road.click(child, "push button", "Continue")
    road.see(child, "Welcome, %s. The agreement now applies on this device." % CHILD)
    road.click(child, "push button", "Start")
    road.see(child, "Hi, %s!" % CHILD)
    road.step("child home")


def guardian_rules(road, guardian):
    road.click(guardian, "push button", "Finish")
    road.click(guardian, "push button", "Got it")
    road.click(guardian, "page tab", "Blocking")
    road.click(guardian, "push button", "Open the device")
    road.click(guardian, "push button", "Create rules for this device")
    # This computer keeps a PIN already: the child's rules take that one, so
    # only it is asked for.
    road.control(guardian, "dialog", "Confirm your PIN")
    road.fill(guardian, "password text", "Current PIN", PIN)
    road.click(guardian, "push button", "Confirm PIN")
    road.see(guardian, "Rules created. Now choose what to block.")
    road.step("child's rules created")
    road.fill(guardian, "text", starts("App identifier on the target device"), APP)
    road.click(guardian, "push button", "Block")
    road.see(guardian, APP)
    road.click(guardian, "page tab", "Sites")
    road.fill(guardian, "text", "Address", SITE)
    road.click(guardian, "push button", "Add")
    road.see(guardian, SITE)
    # Shown in the list once saved here; it has left once the outbox is empty.
    road.wait(lambda: outbox_rows(guardian) == 0, "the guardian's edits sent to the backend")
    road.step("site and app blocked")


def walk(road):
    os.environ["MURVELLO_TEST_KID_SYNC_SECONDS"] = KID_SYNC_SECONDS
    os.environ["MURVELLO_HEARTBEAT_SECS"] = HEARTBEAT_SECONDS
    guardian = road.computer("guardian")
    guardian.start_app()
    invite = guardian_onboarding(road, guardian)
    # The child's computer is set up once the guardian has a code to give.
    child = road.computer("child")
    child.start_app()
    child.to_front()
    child_pairing(road, child, invite)
    guardian.to_front()
    road.see(guardian, "Connected")
    road.step("guardian sees the child connected")
    guardian_rules(road, guardian)

    # The child's computer pulls the rules: its service answers the site with
    # the block answer, and the hit opens the kid block page for the site.
    road.check_dns(child, SITE, "blocked")
    road.check_dns(child, "www." + SITE, "blocked")
    child.to_front()
    road.control(child, "heading", "This site is blocked right now")
    road.see(child, "%s is blocked by this device's rules." % SITE)
    road.step("kid block page on the hit")
    # The app's rule reached the child's rule set too, as its service keeps
    # it; no app block page is raised on this platform, so the app goes no further.
    road.wait(lambda: APP in applied_rules(child), "%s in the child's applied rule set" % APP)
    road.click(child, "push button", "Ask for 15 minutes")
    road.control(child, "push button", "Request sent")
    road.see(child, "Waiting for an answer from the grown-up who looks after you.")
    road.step("child asked for time")

    guardian.to_front()
    # From the rules page back to the device, and back to the tabs.
    road.click(guardian, "push button", "Back")
    road.control(guardian, "push button", "Edit rules")
    road.click(guardian, "push button", "Back")
    # The child's computer reported the rules it applied: the Blocking tab
    # measures that report by the version the backend served it.
    road.see(guardian, "Applied on %s's device" % CHILD)
    road.step("the rules applied on the child's computer, read on the Blocking tab")
    road.click(guardian, "page tab", "Alerts")
    road.see(guardian, "Bia asked for 15 minutes")
    road.step("the request in Alerts")
    road.click(guardian, "push button", "Release 15 min")
    road.step("15 minutes granted")

    road.check_dns(child, SITE, "answered")
    child.to_front()
    road.see(child, "Unblocked for 15 minutes")
    road.step("the site answers again")

    # Someone stops the child's service (Ctrl+C in its terminal): its app
    # reports the stop, and the guardian reads it in Alerts.
    child.stop_service()
    road.check_dns(child, SITE, "no answer")
    guardian.to_front()
    road.wait(lambda: any(text and text.startswith("Windows service stopped") for text in road.texts(guardian)),
              "the stopped service in the guardian's Alerts", timeout=60)
    road.step("the stopped service in Alerts")
    # Started again, it answers with the guardian's rules (the site is still released).
    child.start_service()
    road.check_dns(child, SITE, "answered")
    road.step("the child's service started again")

    # A family at rest stays quiet: the guardian's own computer applies its
    # rules no more while nothing changes (it once did every few seconds, each
    # apply's heartbeat bringing about the next).
    # Nor do the services' watchdogs install filters again: a rule set with
    # nothing to filter (the guardian's own, with no rule) is a whole filter set.
    resting = road.wait(lambda: applied_version(guardian), "the guardian's own rules applied")
    reinstalled = {computer.name: len(filter_lines(computer)) for computer in (guardian, child)}
    moved = road.settles(lambda: applied_version(guardian) != resting, REST_SECONDS)
    if moved:
        raise driver.RoadFailure("the guardian's applied version moved at rest: %s, then %s"
                                 % (resting, applied_version(guardian)))
    for computer in (guardian, child):
        lines = filter_lines(computer)[reinstalled[computer.name]:]
        if lines:
            raise driver.RoadFailure("the %s's service installed its filters again at rest: %s"
                                     % (computer.name, lines[0]))
    road.step("the guardian's computer at rest")

    # The child's service told the family which rules it applied: the
    # guardian's Blocking tab says so.
    guardian.to_front()
    road.click(guardian, "page tab", "Blocking")
    road.see(guardian, "Applied on %s's device" % CHILD)
    road.step("the guardian reads the rules applied on the child's computer")


if __name__ == "__main__":
    sys.exit(driver.run("family", 210, walk))
