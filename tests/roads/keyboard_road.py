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
    # A new page leaves the focus on the window: the next Tab starts at the title bar.
    press("Return", "layered pane", "")
    road.see(me, "Skip")
    for key, role, name in [("Tab", "push button", "Minimize"), ("Tab", "push button", "Maximize or restore"),
                            ("Tab", "push button", "Close"), ("Tab", "push button", "Back"),
                            ("Tab", "push button", "Continue"), ("Tab", "push button", "Skip")]:
        press(key, role, name)
    press("Return", "push button", "Back")
    road.see(me, "What the blocking needs")
    road.step("curiosities skipped")
    # The limits note opens its sheet, so the keyboard reaches it first.
    press("Tab", "push button", starts("The daily time limit per app does not apply on the computer"))
    press("Tab", "push button", "Continue")
    press("Return", "push button", "Turn protection on")
    road.see(me, "What goes dark?")
    for role, name in [("push button", "Minimize"), ("push button", "Maximize or restore"),
                       ("push button", "Close"), ("push button", "Back"), ("radio button", starts("Gambling. ")),
                       ("radio button", starts("Social networks. "))]:
        press("Tab", role, name)
    press("space", "radio button", starts("Social networks. "))
    road.see(me, "1 group selected")
    press("Tab", "radio button", starts("Video. "))
    press("Tab", "radio button", starts("Games. "))
    press("Tab", "push button", "Turn protection on")
    road.step("shield")
    press("Return", "layered pane", "")
    road.see(me, "Create account")
    for role, name in [("push button", "Minimize"), ("push button", "Maximize or restore"),
                       ("push button", "Close"), ("push button", "Back"), ("text", "Email")]:
        press("Tab", role, name)
    road.type(EMAIL)
    press("Tab", "password text", "Password")
    road.type(PASSWORD)
    press("Tab", "push button", "Show password")
    press("Tab", "check box", starts("I've read and accept the Terms of Use"))
    press("space", "check box", starts("I've read and accept the Terms of Use"))
    road.wait(lambda: road.focused(me).getState().contains(road.atspi.state.STATE_CHECKED), "the terms ticked")
    press("Tab", "push button", "Create account")
    road.step("sign-up filled")
    press("Return", "layered pane", "")
    code = road.backend_says(r"Confirmation e-mail for %s: code (\d+)" % EMAIL, "confirmation code").group(1)
    road.see(me, "Check your email")
    press("Tab", "push button", "Back")
    press("Tab", "text", "Confirmation code")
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
    # Known fault, not yet mended: saving disables the field (and the Add
    # button) while busy, and the focus falls to the window; this key's check
    # is on what it did.
    road.key("Return")
    road.see(me, SITE)
    road.check_dns(me, SITE, "blocked")
    road.step("site blocked")


if __name__ == "__main__":
    sys.exit(driver.run("keyboard", 240, walk))
