#!/usr/bin/env python3
"""Holds docs/FILES.md to the files the README's commands made.

    files_page.py FILES.md WORK_FOLDER

Reads every table of the page that a marker comment names and checks it against the files in
WORK_FOLDER, with a reader of its own written from the page (no code shared with the writers):

- "<!-- layout: FILE at OFFSET [whole] -->": rows of Offset, Size, Field, Example. The rows must tile
  the part from 0 without gap or overlap; a "whole" table must end where FILE ends, and every other table
  must be one of its rows. Each Example is checked at its bytes: a hex number (the little-endian number
  of Size bytes), "text" (its bytes, zero to Size), zero, SHA-256 of F (sha256 of the file), F (the file's
  bytes), F, then 0xFF, exponent/modulus of KEY.pem (least significant byte first, from openssl),
  signature by KEY.pem [of F] (the bytes reversed verify with openssl over F, or over every byte of FILE
  before them); - is placed but not compared.
- "<!-- blf keys: BLF -->": rows of Section, Key, Example; each is the BLF's, and every key of the BLF is
  there (image keys of other numbers than the table's stand for themselves).
- "<!-- key file: FILE -->": the code block that follows matches FILE, with 0x........ for eight hex
  digits and a line ... for any lines.
- "<!-- cfg.ini keys: ZIP -->": rows of Key, Example; they are the lines of the zip's cfg.ini, all of them.

Exits 1 with every mismatch listed, 0 when the page holds.

    files_page.py --binfile PACKAGE.zip

checks the BinFile.bin of a library package (MakeDownloadPackage) as the page describes it.
"""

import configparser
import hashlib
import io
import os
import re
import subprocess
import sys
import tempfile
import zipfile

errors = []
checked = 0


def check_binfile(package):
    """The page's BinFile.bin of a library package: the data area's size D in the last 4 bytes, at D the
    entry count N, then per entry L, the name and its zero byte (L bytes) and six words, to the last 4
    bytes; each entry's ranges lie in the data area. Every file cfg.ini names is an entry or a member."""
    with zipfile.ZipFile(package) as z:
        container, cfg, members = z.read("BinFile.bin"), z.read("cfg.ini").decode(), set(z.namelist())
    word = lambda o: int.from_bytes(container[o:o + 4], "little")
    if len(container) < 8:
        return [f"{package}: BinFile.bin has {len(container)} bytes"]
    problems, names = [], set()
    data = word(len(container) - 4)
    at = data + 4
    for _ in range(word(data) if data + 4 <= len(container) else 0):
        length = word(at)
        name = container[at + 4:at + 4 + length]
        if not name.endswith(b"\0"):
            problems.append(f"{package}: a BinFile.bin name at {at + 4} does not end with its zero byte")
            break
        w = [word(at + 4 + length + 4 * i) for i in range(6)]
        plain = w[1] == w[2] == w[3] == w[4] == 0
        ranges = [(w[0], w[5])] if plain else [(w[0], w[1]), (w[2], w[3]), (w[4], w[5])]
        if any(a > b or b > data for a, b in ranges):
            problems.append(f"{package}: BinFile.bin entry {name[:-1].decode()} reaches past the data area ({ranges})")
        names.add(os.path.basename(name[:-1].decode()))
        at += 4 + length + 24
    if at != len(container) - 4:
        problems.append(f"{package}: BinFile.bin's directory ends at {at}, its last word at {len(container) - 4}")
    for line in cfg.splitlines()[1:]:
        value = line.split("=", 1)[-1].strip()
        if value.endswith(".bin") and value not in names | members:
            problems.append(f"{package}: cfg.ini names {value}, which is neither an entry of BinFile.bin nor a member")
    if not names:
        problems.append(f"{package}: BinFile.bin holds no entry")
    return problems


if sys.argv[1] == "--binfile":
    problems = check_binfile(sys.argv[2])
    for p in problems:
        print(p, file=sys.stderr)
    sys.exit(1 if problems else 0)
page_path, work = sys.argv[1], sys.argv[2]


def error(text):
    errors.append(text)


def cells(line):
    return [c.strip() for c in line.strip().strip("|").split("|")]


def tables(lines):
    """(marker text, rows, line index) for each marker followed by a table or a code block."""
    found = []
    for i, line in enumerate(lines):
        m = re.fullmatch(r"<!-- (.+?) -->", line.strip())
        if not m:
            continue
        rows, j = [], i + 1
        if j < len(lines) and lines[j].startswith("```"):
            j += 1
            while j < len(lines) and not lines[j].startswith("```"):
                rows.append(lines[j])
                j += 1
        else:
            while j < len(lines) and lines[j].startswith("|"):
                row = cells(lines[j])
                if not all(re.fullmatch(r"-+", c) for c in row):
                    rows.append(row)
                j += 1
            rows = rows[1:]  # the heading row
        found.append((m.group(1), rows, i + 1))
    return found


def read(name):
    with open(os.path.join(work, name), "rb") as f:
        return f.read()


def unquote(text):
    return text[1:-1] if len(text) >= 2 and text[0] == text[-1] == "`" else text


def rsa_numbers(pem):
    text = subprocess.run(["openssl", "rsa", "-pubin", "-in", os.path.join(work, pem), "-noout", "-text"],
                          check=True, capture_output=True, text=True).stdout
    modulus = subprocess.run(["openssl", "rsa", "-pubin", "-in", os.path.join(work, pem), "-noout", "-modulus"],
                             check=True, capture_output=True, text=True).stdout.strip().split("=", 1)[1]
    exponent = int(re.search(r"^Exponent: (\d+)", text, re.M).group(1))
    return int(modulus, 16), exponent


def verifies(pem, signature_le, signed):
    with tempfile.TemporaryDirectory() as folder:
        sig, data = os.path.join(folder, "sig"), os.path.join(folder, "data")
        open(sig, "wb").write(signature_le[::-1])
        open(data, "wb").write(signed)
        return subprocess.run(["openssl", "dgst", "-sha256", "-verify", os.path.join(work, pem), "-signature", sig,
                               data], capture_output=True).returncode == 0


def check_value(where, value, field, data, start):
    """The Example value against field, the bytes at start of data."""
    size = len(field)
    value = unquote(value)
    if value == "-":
        return
    m = re.fullmatch(r"0x([0-9A-Fa-f]+)", value)
    if m:
        expected = int(m.group(1), 16)
        if len(m.group(1)) > 2 * size or int.from_bytes(field, "little") != expected:
            error(f"{where}: {field.hex()} is not {value} as a {size}-byte number")
        return
    m = re.fullmatch(r'"(.*)"', value)
    if m:
        text = m.group(1).encode()
        if field != text + bytes(size - len(text)):
            error(f"{where}: {field!r} is not {value}")
        return
    if value == "zero":
        if any(field):
            error(f"{where}: not zero")
        return
    m = re.fullmatch(r"SHA-256 of (\S+)", value)
    if m:
        if field != hashlib.sha256(read(m.group(1))).digest()[:size]:
            error(f"{where}: not the SHA-256 of {m.group(1)}")
        return
    m = re.fullmatch(r"(exponent|modulus) of (\S+\.pem)", value)
    if m:
        modulus, exponent = rsa_numbers(m.group(2))
        number = modulus if m.group(1) == "modulus" else exponent
        if field != number.to_bytes(size, "little"):
            error(f"{where}: not the {m.group(1)} of {m.group(2)}, least significant byte first")
        return
    m = re.fullmatch(r"signature by (\S+\.pem)(?: of (\S+))?", value)
    if m:
        signed = read(m.group(2)) if m.group(2) else data[:start]
        if not verifies(m.group(1), field, signed):
            error(f"{where}: does not verify with {m.group(1)} over {m.group(2) or 'the bytes before it'}")
        return
    m = re.fullmatch(r"(\S+?)(, then 0xFF)?", value)
    if m and os.path.isfile(os.path.join(work, m.group(1))):
        content = read(m.group(1))
        padded = content + b"\xff" * (size - len(content)) if m.group(2) else content
        if field != padded:
            error(f"{where}: not the bytes of {m.group(1)}{' padded with 0xFF' if m.group(2) else ''}")
        return
    error(f"{where}: the example value {value!r} is of no form this test reads")


def check_layouts(found):
    global checked
    wholes = {}
    parts = []
    for marker, rows, line in found:
        m = re.fullmatch(r"layout: (\S+) at (\d+)( whole)?", marker)
        if not m:
            continue
        name, base, whole = m.group(1), int(m.group(2)), bool(m.group(3))
        data = read(name)
        at = 0
        spans = []
        for row in rows:
            where = f"FILES.md line {line}, {name} at {base}, row {row[0]}"
            if len(row) != 4 or not row[0].isdigit() or not row[1].isdigit():
                error(f"{where}: not Offset | Size | Field | Example")
                continue
            offset, size = int(row[0]), int(row[1])
            if offset != at:
                error(f"{where}: the row starts at {offset}, the one before it ends at {at}")
            at = offset + size
            start = base + offset
            if start + size > len(data):
                error(f"{where}: past the end of {name} ({len(data)} bytes)")
                continue
            check_value(where, row[3], data[start:start + size], data, start)
            spans.append((base + offset, size))
            checked += 1
        if whole:
            wholes[name] = set(spans)
            if base != 0 or at != len(data):
                error(f"FILES.md line {line}: the parts of {name} end at {at}; the file has {len(data)} bytes")
        else:
            parts.append((name, base, at, line))
    for name, base, size, line in parts:
        if (base, size) not in wholes.get(name, set()):
            error(f"FILES.md line {line}: {name} at {base} ({size} bytes) is no part of the file's table")


def check_blf(found):
    global checked
    for marker, rows, line in found:
        m = re.fullmatch(r"blf keys: (\S+)", marker)
        if not m:
            continue
        blf = configparser.ConfigParser(interpolation=None, comment_prefixes=(";",), strict=False)
        blf.optionxform = str
        blf.read(os.path.join(work, m.group(1)))
        stated = {}
        for row in rows:
            section, key, value = row[0], unquote(row[1]), unquote(row[2])
            stated[(section, key)] = value
            actual = blf.get(section, key, fallback=None)
            if actual != value:
                error(f"FILES.md line {line}: {m.group(1)} has [{section}] {key} = {actual}, the page says {value}")
            checked += 1
        numbers = {re.match(r"(\d+)_", k).group(1) for (_, k) in stated if re.match(r"\d+_", k)}
        for section in blf.sections():
            for key in blf[section]:
                n = re.match(r"(\d+)_(.*)", key)
                named = (section, key) in stated or (n and any((section, f"{x}_{n.group(2)}") in stated for x in numbers))
                if not named:
                    error(f"FILES.md line {line}: [{section}] {key} of {m.group(1)} is not on the page")


def check_key_file(found):
    global checked
    for marker, rows, line in found:
        m = re.fullmatch(r"key file: (\S+)", marker)
        if not m:
            continue
        pattern = ""
        for row in rows:
            if row == "...":
                pattern += r"(?:.*\n)*?"
            else:
                pattern += re.escape(row).replace(r"0x\.\.\.\.\.\.\.\.", "0x[0-9A-F]{8}") + r"\n"
        text = read(m.group(1)).decode()
        if not re.fullmatch(pattern, text):
            error(f"FILES.md line {line}: {m.group(1)} is not the key file the page shows")
        checked += 1


def check_cfg(found):
    global checked
    for marker, rows, line in found:
        m = re.fullmatch(r"cfg.ini keys: (\S+)", marker)
        if not m:
            continue
        with zipfile.ZipFile(os.path.join(work, m.group(1))) as z:
            text = z.read("cfg.ini").decode()
        lines = text.splitlines()
        if not lines or lines[0] != "[DownloadPackageCfg]":
            error(f"FILES.md line {line}: cfg.ini does not begin with [DownloadPackageCfg]")
        actual = dict(tuple(part.strip() for part in l.split("=", 1)) for l in lines[1:] if "=" in l)
        stated = {unquote(row[0]): unquote(row[1]) for row in rows}
        if actual != stated:
            error(f"FILES.md line {line}: cfg.ini holds {actual}, the page says {stated}")
        checked += len(stated)


with open(page_path) as f:
    found = tables(f.read().splitlines())
check_layouts(found)
check_blf(found)
check_key_file(found)
check_cfg(found)
for e in errors:
    print(e, file=sys.stderr)
if errors:
    sys.exit(1)
kinds = {"layout", "blf keys", "key file", "cfg.ini keys"} - {marker.split(":")[0] for marker, _, _ in found}
if kinds:
    print(f"FILES.md has no table of the kinds {sorted(kinds)}", file=sys.stderr)
    sys.exit(1)
print(f"docs/FILES.md holds: {checked} rows checked against the files made")
