# SPDX-License-Identifier: MIT
"""bench/results_file.py - a bench's section of bench/RESULTS.md, between its markers: the one
there is replaced, or the section goes at the end."""
import os

RESULTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "RESULTS.md")


def markers(name):
    """The begin and end markers of the section of bench/NAME."""
    return f"<!-- {name}: begin -->", f"<!-- {name}: end -->"


def write_section(name, title, lines):
    begin, end = markers(name)
    section = "\n".join([begin, title, "", *lines, end]) + "\n"
    text = open(RESULTS, encoding="utf-8").read() if os.path.exists(RESULTS) else ""
    if begin in text and end in text:
        text = text[:text.index(begin)] + section + text[text.index(end) + len(end) + 1:]
    else:
        text = text + ("\n" if text and not text.endswith("\n\n") else "") + section
    with open(RESULTS, "w", encoding="utf-8") as file:
        file.write(text)
