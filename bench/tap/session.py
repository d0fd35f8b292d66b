#!/usr/bin/env python3
"""Writes a synthetic session of LINES lines, as vela-cli tap records one, for the report's
load benchmark: eight clients over ten minutes, each an Execute exchange with its reply time
every so often, and events between them.

    session.py LINES FILE"""

import datetime
import json
import sys


def main():
    lines, path = int(sys.argv[1]), sys.argv[2]
    start = datetime.datetime(2026, 1, 31, 12, 0, tzinfo=datetime.timezone.utc)
    span_ms = 600000
    with open(path, "w") as out:
        for i in range(lines):
            at = start + datetime.timedelta(milliseconds=i * span_ms / lines)
            time = at.strftime("%Y-%m-%dT%H:%M:%S.") + "%03dZ" % (at.microsecond // 1000)
            client = 1 + i % 8
            if i < 8:
                line = {"time": time, "client": client, "method": "RegisterClient",
                        "data": json.dumps({"client": "bench", "n": client}),
                        "reply": json.dumps({"ok": True, "clientId": client}), "replyMs": 0.4}
            elif i % 3 == 0:
                line = {"time": time, "event": "status", "data": json.dumps({"tick": i}),
                        "clients": 1, "client": client}
            else:
                data = json.dumps({"cmd": "query", "id": i, "args": ["a", "b", i % 97]})
                line = {"time": time, "client": client, "method": "Execute", "data": data,
                        "reply": json.dumps({"ok": True, "echo": json.loads(data)}),
                        "replyMs": round(0.05 + (i % 13) * 0.7, 3)}
            out.write(json.dumps(line) + "\n")


if __name__ == "__main__":
    main()
