#!/usr/bin/env python3
"""Opens a page of vela-cli report in headless Chromium, over the DevTools protocol on a pipe
(no network port, nothing but Python's standard library), and checks what a person would see:

    check_report.py PAGE [--lanes N] [--marks N] [--screenshot PNG] [--loads N]

It fails (exit status 1, with the reasons) when the console shows an error or the page throws,
when the page asks for anything but itself, or when it does not show N client lanes or N event
marks, or when selecting an item does not show its JSON. --screenshot writes what the window shows; --loads N opens the page N times and prints
the median time from navigation to the end of the load event, in milliseconds."""

import argparse
import base64
import fcntl
import json
import os
import pathlib
import select
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

TIMEOUT = 120  # seconds for any one answer: a 2-core machine, a large page


class Browser:
    def __init__(self, profile):
        to_browser, self.commands = os.pipe()
        self.answers, from_browser = os.pipe()
        # The browser reads commands on descriptor 3 and writes answers on 4.
        keep = [fcntl.fcntl(to_browser, fcntl.F_DUPFD, 10), fcntl.fcntl(from_browser, fcntl.F_DUPFD, 10)]
        os.close(to_browser)
        os.close(from_browser)

        def wire():
            os.dup2(keep[0], 3)
            os.dup2(keep[1], 4)

        flags = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--user-data-dir=" + profile, "--remote-debugging-pipe", "--window-size=1400,900"]
        if os.geteuid() == 0:
            flags.append("--no-sandbox")  # Chromium refuses to run as root with its sandbox
        self.process = subprocess.Popen([shutil.which("chromium") or "chromium"] + flags,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL, preexec_fn=wire,
                                        pass_fds=(3, 4) + tuple(keep))
        for fd in keep:
            os.close(fd)
        self.buffer = b""
        self.events = []
        self.next_id = 0
        self.session = None

    def send(self, method, params=None, session=True):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session and self.session:
            message["sessionId"] = self.session
        os.write(self.commands, json.dumps(message).encode() + b"\0")
        reply = self.wait(lambda m: m.get("id") == self.next_id)
        if "error" in reply:
            raise RuntimeError(method + ": " + json.dumps(reply["error"]))
        return reply.get("result", {})

    def wait(self, wanted):
        deadline = time.monotonic() + TIMEOUT
        for index, message in enumerate(self.events):
            if wanted(message):
                return self.events.pop(index)
        while True:
            while b"\0" in self.buffer:
                raw, self.buffer = self.buffer.split(b"\0", 1)
                message = json.loads(raw)
                if wanted(message):
                    return message
                self.events.append(message)
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.answers], [], [], left)[0]:
                raise RuntimeError("no answer from Chromium within %d s" % TIMEOUT)
            chunk = os.read(self.answers, 1 << 20)
            if not chunk:
                raise RuntimeError("Chromium ended")
            self.buffer += chunk

    def close(self):
        try:
            self.send("Browser.close", session=False)
        except RuntimeError:
            pass
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("page")
    parser.add_argument("--lanes", type=int)
    parser.add_argument("--marks", type=int)
    parser.add_argument("--screenshot")
    parser.add_argument("--loads", type=int, default=0)
    args = parser.parse_args()
    url = pathlib.Path(args.page).resolve().as_uri()
    profile = tempfile.mkdtemp(prefix="vela-report-chromium-")
    browser = Browser(profile)
    failures = []
    try:
        target = browser.send("Target.createTarget", {"url": "about:blank"}, session=False)
        browser.session = browser.send("Target.attachToTarget",
                                       {"targetId": target["targetId"], "flatten": True},
                                       session=False)["sessionId"]
        for domain in ("Page", "Runtime", "Log", "Network"):
            browser.send(domain + ".enable")
        loads = []
        for _ in range(max(args.loads, 1)):
            browser.events.clear()
            browser.send("Page.navigate", {"url": url})
            browser.wait(lambda m: m.get("method") == "Page.loadEventFired")
            timing = browser.send("Runtime.evaluate", {
                "expression": "performance.getEntriesByType('navigation')[0].loadEventEnd",
                "returnByValue": True})
            loads.append(timing["result"]["value"])
        seen = browser.send("Runtime.evaluate", {"returnByValue": True, "expression": """
            JSON.stringify({
              lanes: document.querySelectorAll('.lane[data-client]').length,
              marks: document.querySelectorAll('.lane .e').length,
              requests: document.querySelectorAll('.lane .r').length,
              items: document.body.dataset.items,
              renderMs: document.body.dataset.renderMs,
              // Selecting an item shows its line of the session as JSON.
              shown: Array.from(document.querySelectorAll('.lane [data-i]')).slice(0, 50).every(
                item => { item.click();
                          const pre = document.querySelector('#details pre');
                          return pre !== null && JSON.parse(pre.textContent).time !== undefined; })
            })"""})["result"]["value"]
        seen = json.loads(seen)
        if not seen["shown"]:
            failures.append("selecting an item does not show its JSON")
        # The first of the events below that a page can cause, seen in any of its loads.
        for message in browser.events:
            method, params = message.get("method"), message.get("params", {})
            if method == "Runtime.exceptionThrown":
                failures.append("the page threw: " +
                                params["exceptionDetails"].get("text", "") + " " +
                                json.dumps(params["exceptionDetails"].get("exception", {})
                                           .get("description", "")))
            elif method == "Runtime.consoleAPICalled" and params.get("type") in ("error", "assert"):
                failures.append("console %s: %s" % (params["type"], json.dumps(params.get("args"))))
            elif method == "Log.entryAdded" and params["entry"].get("level") == "error":
                failures.append("console error: " + params["entry"].get("text", ""))
            elif method == "Network.requestWillBeSent" and params["request"]["url"] != url:
                failures.append("the page asked for " + params["request"]["url"])
        if args.lanes is not None and seen["lanes"] != args.lanes:
            failures.append("%d client lane(s) shown, %d wanted" % (seen["lanes"], args.lanes))
        if args.marks is not None and seen["marks"] != args.marks:
            failures.append("%d event mark(s) shown, %d wanted" % (seen["marks"], args.marks))
        if args.screenshot:
            shot = browser.send("Page.captureScreenshot", {"format": "png"})
            pathlib.Path(args.screenshot).write_bytes(base64.b64decode(shot["data"]))
        print("%s: %d lane(s), %d request(s), %d event mark(s); script %s ms" %
              (args.page, seen["lanes"], seen["requests"], seen["marks"], seen["renderMs"]))
        if args.loads:
            print("loaded in %.0f ms (median of %d loads: %s)" %
                  (statistics.median(loads), len(loads), ", ".join("%.0f" % l for l in loads)))
    finally:
        browser.close()
        shutil.rmtree(profile, ignore_errors=True)
    for failure in failures:
        print("FAIL: " + failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
