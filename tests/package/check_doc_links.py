#!/usr/bin/env python3
"""Follows every relative link of the Markdown files in a package's documentation folder:

    check_doc_links.py DOC_FOLDER

Each link to a file (an image too) must reach a file of the folder, each link to a folder a
folder with a README.md; web addresses and links within a page are not followed. Prints what
each page links to, or every link that reaches nothing."""

import os
import re
import sys

LINK = re.compile(r"!?\[[^\]]*\]\(([^)\s]+)\)")


def main():
    root = os.path.realpath(sys.argv[1])
    pages = sorted(os.path.join(folder, name) for folder, _, names in os.walk(root)
                   for name in names if name.endswith(".md"))
    if not pages:
        print(f"no Markdown files in {root}", file=sys.stderr)
        return 1
    broken = 0
    followed = 0
    for page in pages:
        with open(page, encoding="utf-8") as text:
            # Code is no link: fenced blocks and spans are left out.
            body = re.sub(r"^```.*?^```$", "", text.read(), flags=re.M | re.S)
            body = re.sub(r"`[^`\n]*`", "", body)
        for target in LINK.findall(body):
            if re.match(r"[a-z]+:", target) or target.startswith("#"):
                continue
            followed += 1
            path = os.path.realpath(os.path.join(os.path.dirname(page), target.split("#")[0]))
            inside = path == root or path.startswith(root + os.sep)
            if not inside or not (os.path.isfile(path) or
                                  os.path.isfile(os.path.join(path, "README.md"))):
                broken += 1
                print(f"{os.path.relpath(page, root)}: the link to {target} reaches nothing in "
                      "the package", file=sys.stderr)
    if broken:
        return 1
    print(f"   {len(pages)} documents, {followed} links, each reaching a document of the package")
    return 0


if __name__ == "__main__":
    sys.exit(main())
