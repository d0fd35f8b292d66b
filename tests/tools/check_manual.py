#!/usr/bin/env python3
"""Checks that a tool's manual page, as man shows it, says what the tool's section of the guide
says: every word of the section, in its order (the page may add its own, such as its headings).

    check_manual.py GUIDE TOOL RENDERED

GUIDE is docs/tools.md, TOOL the section's heading ("## TOOL"), RENDERED the page's text as man
prints it. Words are runs of letters and digits, compared without case; a table's header row
and a link's target are left out, as the page shows neither."""

import re
import sys


def section(guide, tool):
    lines = guide.splitlines()
    start = lines.index("## " + tool) + 1
    end = next((i for i in range(start, len(lines)) if re.match(r"#{1,2} ", lines[i])), len(lines))
    return lines[start:end]


def guide_words(lines):
    kept = []
    for i, line in enumerate(lines):
        following = lines[i + 1] if i + 1 < len(lines) else ""
        if line.startswith("|") and re.fullmatch(r"\|[-:| ]+\|", following.strip()):
            continue  # a header row
        kept.append(re.sub(r"\]\([^)]*\)", "]", line))
    return re.findall(r"[a-z0-9]+", "\n".join(kept).lower())


def main():
    guide_path, tool, rendered_path = sys.argv[1:4]
    with open(guide_path, encoding="utf-8") as guide:
        wanted = guide_words(section(guide.read(), tool))
    with open(rendered_path, encoding="utf-8") as rendered:
        shown = re.findall(r"[a-z0-9]+", rendered.read().lower())
    at = 0
    for count, word in enumerate(wanted):
        while at < len(shown) and shown[at] != word:
            at += 1
        if at == len(shown):
            context = " ".join(wanted[max(0, count - 8):count + 8])
            print(f"man {tool} lacks '{word}' of docs/tools.md, word {count + 1} of "
                  f"{len(wanted)}: ... {context} ...", file=sys.stderr)
            return 1
        at += 1
    print(f"   man {tool}: the {len(wanted)} words of its section of docs/tools.md, in order")
    return 0


if __name__ == "__main__":
    sys.exit(main())
