"""Writes the README's Python blocks to OUT_DIR/example_1.py, example_2.py, ...; the first is the
example under the heading "A first client":

    python3 readme_example.py README.md OUT_DIR
"""

import os
import re
import sys

with open(sys.argv[1], encoding="utf-8") as readme:
    text = readme.read()
blocks = re.findall(r"^```python\n(.*?)^```$", text, re.M | re.S)
first = re.search(r"^## A first client\n(.*?)^```python\n", text, re.M | re.S)
if not blocks or not first or "```" in first.group(1):
    sys.exit(f"{sys.argv[1]}: the first Python block is not under the heading 'A first client'")
for number, block in enumerate(blocks, 1):
    with open(os.path.join(sys.argv[2], f"example_{number}.py"), "w", encoding="utf-8") as out:
        out.write(block)
