#!/usr/bin/python3
"""Road 1, a person on their own computer: onboarding as Personal, sign-up with
the code the backend prints, the PIN, home; a site added and blocked by the
service; a mode with a schedule whose start is set with the time picker; the
protection paused with the PIN, resumed and paused again; Breath earned with a
task and traded for minutes of the blocked site; signed out, the password reset
through the e-mailed link and signed in with the new one; the account kept after
a wrong password and deleted with the right one. Having opened every screen of
the Personal role, the app stays within its memory budget.

Usage: personal_road.py <build folder> [--dump]
"""

import sys
import os

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import driver  # noqa: E402
import language  # noqa: E402
import time


class starts:
    """A name that starts with the prefix (and says so when nothing matched)."""

    def __init__(self, prefix):
        self.prefix = prefix

    def __call__(self, name):
        return name.startswith(self.prefix)

    def __repr__(self):
        return "%r..." % self.prefix


EMAIL = "pat@example.com"
PASSWORD = "road-pass-1234"
ROLE_MEMORY_MB = 150
NEW_PASSWORD = "road-pass-9876"
PIN = "482615"
SITE = "news.example.org"


def blocked_behind_a_shield(road, me, name):
    """Asks a name the site's rule blocks and nobody asked before, and puts
    back the shield its hit raises. The service reports each name's hits at
    most once a minute, so asking the site itself again would raise a shield
    or not depending on how fast the road went."""
    road.check_dns(me, name, "blocked")
    shown = lambda n: n in (name + " is blocked right now", SITE + " is blocked right now")  # noqa: E731
    road.control(me, "heading", shown)
    road.click(me, "push button", "Back to focus")
    road.wait(lambda: road.find(me, "heading", shown) is None, "the shield closed")


def walk(road):
    me = road.computer("personal")
    me.start_app()
    # In English nothing reads Portuguese but the onboarding's facts (Portuguese
    # only by design).
    seen = language.watch(road, me, "en", language.learning_content("proprio"))

    road.click(me, "radio button", starts("Personal. "))
    road.click(me, "push button", "Start as Personal")
    road.step("role chosen")
    # The curiosities: six slides, each with its own Continue. (The deck's
    # progress, "Screen 1 of 6", is sometimes exposed as an unnamed filler, so
    # the road follows the slides by their texts.)
    for slide in range(1, 6):
        before = road.texts(me)
        road.click(me, "push button", "Continue")
        road.wait(lambda: road.texts(me) - before, "slide %d's texts" % (slide + 1))
    road.click(me, "push button", "Continue setting up")
    road.step("curiosities read")
    road.see(me, "What the blocking needs")
    road.see(me, "1 of 1 permissions granted")
    road.click(me, "push button", "Continue")
    road.step("permissions")
    road.see(me, "What goes dark?")
    road.click(me, "check box", starts("Social networks. "))
    road.see(me, "1 group selected")
    road.click(me, "push button", "Turn protection on")
    road.step("shield")
    road.see(me, "Create account")
    road.fill(me, "text", "Email", EMAIL)
    road.fill(me, "password text", "Password", PASSWORD)
    road.click(me, "check box", starts("I've read and accept the Terms of Use"))
    road.click(me, "push button", "Create account")
    code = road.backend_says(r"Confirmation e-mail for %s: code (\d+)" % EMAIL, "confirmation code").group(1)
    road.step("sign-up sent")
    road.see(me, "We sent a six-digit code to %s. It is valid for 10 minutes." % EMAIL)
    road.fill(me, "text", "Confirmation code", code)
    road.click(me, "push button", "Confirm")
    road.step("e-mail confirmed")
    road.see(me, "Protection active")
    road.click(me, "page tab", "Profile")
    road.step("home")

    # The PIN, from the protection settings, and the PIN as the friction to pause.
    road.click(me, "push button", "Protection")
    road.click(me, "push button", "Parental PIN: not set")
    road.see(me, "Set a PIN")
    road.fill(me, "password text", "New PIN", PIN)
    road.fill(me, "password text", "Repeat the new PIN", PIN)
    road.click(me, "push button", "Set PIN")
    road.see(me, "PIN updated")
    road.control(me, "push button", "Parental PIN: set")
    road.step("PIN set")
    road.click(me, "radio button", "PIN")
    road.see(me, "Only someone with the PIN can pause.")
    road.step("PIN to pause")

    # A site blocked: the service's DNS proxy answers it with the block answer.
    road.check_dns(me, SITE, "answered")
    road.click(me, "push button", "Back")
    road.click(me, "page tab", "Blocking")
    # The Apps tab comes first: its field is named even without a label.
    road.control(me, "text", "e.g.: game.exe")
    road.click(me, "page tab", "Sites")
    road.fill(me, "text", "Address", SITE)
    road.click(me, "push button", "Add")
    road.see(me, SITE)
    road.check_dns(me, SITE, "blocked")
    road.check_dns(me, "www." + SITE, "blocked")
    road.step("site blocked")
    # The hit brings the shield up over the window.
    road.control(me, "heading", SITE + " is blocked right now")
    road.click(me, "push button", "Back to focus")
    road.wait(lambda: road.find(me, "heading", SITE + " is blocked right now") is None, "the shield closed")
    road.step("shield on the hit")

    # A mode with a schedule whose start is set with the time picker.
    road.click(me, "page tab", "Modes")
    road.click(me, "push button", "Create mode")
    road.see(me, "New mode")
    road.fill(me, "text", "Mode name", "Evening")
    road.fill(me, "text", "Executable", "game.exe")
    road.click(me, "push button", "Add app")
    road.click(me, "radio button", "Only during the chosen hours")
    road.click(me, "push button", "Add window")
    road.click(me, "push button", "Start: 22:00")
    road.dialog(me, "Change the start time")
    road.wheel_to(me, "spin button", "Hour", "21", 24)
    road.wheel_to(me, "spin button", "Minute", "55", 60)
    road.step("start time picked")
    road.click(me, "push button", "OK")
    road.control(me, "push button", "Start: 21:55")
    road.see(me, "21:55 to 06:00 — crosses into the next day")
    road.step("start time set")
    road.click(me, "check box", "Monday")
    road.click(me, "push button", "Save mode")
    road.see(me, "Mon · 21:55 – 06:00 · 1 app")
    road.control(me, "check box", "Evening mode")
    road.step("mode saved")

    # Protection paused with the PIN, resumed, and paused again: the sheet's second opening.
    road.click(me, "check box", "Protection on this device")
    road.dialog(me, "Guardian PIN")
    road.fill(me, "password text", "PIN", PIN)
    road.click(me, "push button", "Pause now")
    road.wait(lambda: road.find(me, "heading", "Guardian PIN") is None, "the PIN sheet closed")
    road.check_dns(me, SITE, "answered")
    road.see(me, "Protection paused")
    road.see(me, "Nothing is being blocked at the moment.")
    road.step("paused with the PIN")
    road.click(me, "check box", "Protection on this device")
    road.see(me, "Protection active")
    blocked_behind_a_shield(road, me, "resumed." + SITE)
    road.step("resumed")
    road.click(me, "check box", "Protection on this device")
    road.dialog(me, "Guardian PIN")
    road.fill(me, "password text", "PIN", PIN)
    road.click(me, "push button", "Pause now")
    road.wait(lambda: road.find(me, "heading", "Guardian PIN") is None, "the PIN sheet closed")
    road.see(me, "Protection paused")
    road.check_dns(me, SITE, "answered")
    road.step("paused again")

    # Breath earned with a task and traded for a few minutes of the blocked site.
    road.click(me, "check box", "Protection on this device")
    road.see(me, "Protection active")
    blocked_behind_a_shield(road, me, "again." + SITE)
    road.click(me, "page tab", "Tasks")
    road.click(me, "push button", "Create the task Read 10 pages")
    road.click(me, "check box", "Read 10 pages · every day · +5 Breath")
    road.see(me, "+5 Breath today · all done")
    road.control(me, "push button", "Breath available: 5 minutes. Tap for the ledger.")
    road.step("Breath earned")
    road.click(me, "page tab", "Blocking")
    road.click(me, "page tab", "Sites")
    road.click(me, "push button", "Unlock with Breath: *." + SITE)
    road.see(me, "Trade Breath for a pause")
    road.click(me, "push button", "Confirm trade · 0 will remain")
    road.see(me, "Unlocked for 5 min.")
    road.check_dns(me, SITE, "answered")
    road.control(me, "push button", "Breath available: 0 minutes. Tap for the ledger.")
    road.step("Breath traded")

    # Three names entered in a row, each typed while the save before it may
    # still run: each is added whole, and nothing is added that was not typed.
    fast = ["one.road-example.com", "two.road-example.com", "three.road-example.com"]
    road.fill(me, "text", "Address", fast[0])
    for name in fast[1:]:
        road.key("Return")
        road.type(name)
    road.key("Return")
    road.see(me, "4 addresses")
    road.control(me, "push button", "Remove " + fast[0])
    # The list builds only the rows on screen: the others are asked of the
    # service, whose block answers raise the shield again.
    for name in fast[1:]:
        road.check_dns(me, name, "blocked")
    shield = lambda n: n.endswith(".road-example.com is blocked right now")  # noqa: E731
    road.control(me, "heading", shield)
    road.click(me, "push button", "Back to focus")
    road.wait(lambda: road.find(me, "heading", shield) is None, "the shield closed")
    garbled = [t for t in road.texts(me) if t and t.count("road-example") > 1]
    if garbled:
        raise driver.RoadFailure("names nobody typed are on the list: %s" % garbled)
    road.step("three sites in a row")

    # The one tab of the role the road has no errand in.
    road.click(me, "page tab", "Stats")
    road.control(me, "heading", "Stats")
    road.step("stats")

    # Signed out; the password reset through the e-mailed link to a new one,
    # which signs in; signed out again, and in with the new password only.
    sign_out(road, me)
    road.fill(me, "text", "Email", EMAIL)
    road.click(me, "link", "Forgot my password")
    road.see(me, "We sent a link to %s to reset your password." % EMAIL)
    link = road.backend_says(r"Password reset e-mail for %s: code \d+, link (\S+)" % EMAIL, "reset link").group(1)
    me.open_link(driver.follow_email_link(link))
    road.see(me, "Set a new password")
    road.step("reset link opened")
    road.fill(me, "password text", "New password", NEW_PASSWORD)
    road.click(me, "push button", "Save password")
    road.see(me, "Protection active")
    road.step("new password saved")
    sign_out(road, me)
    road.fill(me, "text", "Email", EMAIL)
    road.fill(me, "password text", "Password", PASSWORD)
    road.click(me, "push button", "Sign in")
    road.control(me, "notification", "Wrong e-mail or password.")
    road.control(me, "heading", "Sign in")
    road.step("old password refused")
    refill(road, me, "password text", "Password", NEW_PASSWORD)
    road.click(me, "push button", "Sign in")
    road.control(me, "label", EMAIL)
    road.wait(lambda: road.find(me, "heading", "Sign in") is None, "the sign-in page closed")
    road.step("signed in with the new password")

    # The account deleted: a wrong password first keeps it and says so.
    road.click(me, "push button", "Account")
    road.click(me, "push button", "Delete account")
    road.see(me, "Delete your account")
    road.fill(me, "password text", "Your password", PASSWORD)
    road.click(me, "push button", "Delete my account")
    road.control(me, "dialog", "Delete the account?")
    road.click(me, "push button", "Delete")
    road.control(me, "panel", "Delete your account")
    road.see(me, "Wrong password.")
    road.step("wrong password refused")
    road.click(me, "push button", "Back")
    road.control(me, "push button", "Sign out")
    road.control(me, "label", EMAIL)
    road.step("still signed in")
    road.click(me, "push button", "Delete account")
    refill(road, me, "password text", "Your password", NEW_PASSWORD)
    road.click(me, "push button", "Delete my account")
    road.control(me, "dialog", "Delete the account?")
    road.click(me, "push button", "Delete")
    road.control(me, "heading", "Sign in")
    road.step("account deleted")
    road.fill(me, "text", "Email", EMAIL)
    road.fill(me, "password text", "Password", NEW_PASSWORD)
    road.click(me, "push button", "Sign in")
    road.control(me, "notification", "Wrong e-mail or password.")
    road.step("the account is gone")
    # Every screen of the Personal role has been open by now.
    me.check_memory(ROLE_MEMORY_MB)
    print("%d texts read, none of them Portuguese" % len(seen), flush=True)


def refill(road, me, role, name, text):
    """Types the text over what the field holds."""
    road.fill(me, role, name, "")
    road.key("ctrl+a")
    road.type(text)


def sign_out(road, me):
    road.click(me, "page tab", "Profile")
    road.click(me, "push button", "Account")
    road.click(me, "push button", "Sign out")
    road.control(me, "dialog", "Sign out?")
    road.click(me, "push button", "Sign out")
    road.control(me, "heading", "Sign in")
    road.step("signed out")


if __name__ == "__main__":
    sys.exit(driver.run("personal", 240, walk))
