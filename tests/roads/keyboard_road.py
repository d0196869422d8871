#!/usr/bin/python3
"""Road 3, the keyboard alone: the personal road from onboarding to the first
blocked site with Tab, Space, Enter and Escape (and typed text), checking after
each key that the focus is on the node expected.

Usage: keyboard_road.py <build folder> [--learn]
"""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import driver  # noqa: E402

EMAIL = "kim@example.com"
PASSWORD = "road-pass-5678"
SITE = "feed.example.net"


def starts(prefix):
    return lambda name: name.startswith(prefix)


def walk(road):
    me = road.computer("personal")
    me.start_app()
    learn = "--learn" in sys.argv

    def press(key, role=None, name=None):
        if learn:
            road.key(key)
            time.sleep(0.6)
            node = road.focused(me)
            print("after %s: %s" % (key, node and "%s %r" % (node.getRoleName(), node.name)), flush=True)
            return
        road.press(me, key, role, name)

    road.wait(lambda: road.focused(me) is not None, "a focused node at start")
    press("Tab", "radio button", starts("Guardian. "))
    press("Tab", "radio button", starts("Child. "))
    press("Tab", "push button", "Start as Personal")
    road.step("role chosen")
    # The deck gives the focus to its button, in a pane named by its fact.
    press("Return", "push button", "Continue")
    road.see(me, "Skip")
    press("Tab", "push button", "Skip")
    # So does each step shown, to its first control. The limits note opens
    # its sheet, so the keyboard reaches it first.
    press("Return", "push button", starts("The daily time limit per app does not apply on the computer"))
    road.step("curiosities skipped")
    press("Tab", "push button", "Continue")
    # The categories may be ticked together: check boxes.
    press("Return", "check box", starts("Gambling. "))
    press("Tab", "check box", starts("Social networks. "))
    press("space", "check box", starts("Social networks. "))
    road.see(me, "1 group selected")
    press("Tab", "check box", starts("Video. "))
    press("Tab", "check box", starts("Games. "))
    press("Tab", "push button", "Turn protection on")
    road.step("shield")
    # The sign-up step opens on its first control, its title said.
    press("Return", "push button", "Back")
    press("Tab", "text", "Email")
    road.type(EMAIL)
    press("Tab", "password text", "Password")
    road.type(PASSWORD)
    press("Tab", "push button", "Show password")
    press("Tab", "check box", starts("I've read and accept the Terms of Use"))
    press("space", "check box", starts("I've read and accept the Terms of Use"))
    road.wait(lambda: road.focused(me).getState().contains(road.atspi.state.STATE_CHECKED), "the terms ticked")
    press("Tab", "link", "Terms of Use")
    press("Tab", "link", "Privacy Policy")
    press("Tab", "push button", "Create account")
    road.step("sign-up filled")
    # The code field takes the keyboard as the form gives way to it.
    press("Return", "text", "Confirmation code")
    code = road.backend_says(r"Confirmation e-mail for %s: code (\d+)" % EMAIL, "confirmation code").group(1)
    road.see(me, "Check your email")
    road.type(code)
    press("Tab", "push button", "Confirm")
    press("Return", "push button", "Breath available: 0 minutes. Tap for the ledger.")
    road.see(me, "Protection active")
    road.step("home")
    press("Tab", "push button", "Open Blocking")
    press("Return", "push button", "Breath available: 0 minutes. Tap for the ledger.")
    road.see(me, "Protection active")
    press("Tab", "check box", "Protection on this device")
    press("Tab", "page tab", "Apps")
    press("Tab", "page tab", "Sites")
    press("space", "page tab", "Sites")
    road.see(me, "BLOCK AN ADDRESS")
    for role, name in [("page tab", "Modes"), ("check box", "Block the Betting and casino category"),
                       ("check box", "Block the Social networks category"), ("check box", "Block the Video category"),
                       ("check box", "Block the Online games category"), ("text", "Address")]:
        press("Tab", role, name)
    road.type(SITE)
    # Saving keeps the focus in the field, once it is saved too.
    press("Return", "text", "Address")
    road.see(me, SITE)
    focus = road.focused(me)
    if focus is None or focus.name != "Address":
        raise driver.RoadFailure("the address saved, the focus is on %r" % (focus and focus.name))
    road.check_dns(me, SITE, "blocked")
    road.step("site blocked")


if __name__ == "__main__":
    sys.exit(driver.run("keyboard", 240, walk))
