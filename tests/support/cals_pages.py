# SPDX-License-Identifier: MIT
"""Pages for the tests of the image loaders (the desktop loaders, the WIC decoder, the GDAL
driver): a raw PBM of given pixels and the rows of one that calstool wrote, and a CALS file made to
carry another view perspective."""

RORIENT_OFFSET = 896  # record 8 of the CALS text header
RECORD_LENGTH = 128
CT4_ORIENTATION_MARK_OFFSET = 30

# The rorient pair that the CALS text header carries for each view perspective.
PERSPECTIVE_RORIENT = {1: (0, 270), 2: (180, 90), 3: (180, 270), 4: (0, 90),
                       5: (90, 90), 6: (270, 270), 7: (270, 90), 8: (90, 270)}


def write_pbm(path, width, height, black):
    """A raw PBM of the (x, y) pixels in black."""
    stride = (width + 7) // 8
    rows = bytearray(stride * height)
    for x, y in black:
        rows[y * stride + x // 8] |= 0x80 >> (x % 8)
    with open(path, "wb") as file:
        file.write(b"P4\n%d %d\n" % (width, height) + bytes(rows))


def read_pbm(path):
    """(width, height, rows) of a raw PBM as calstool writes it."""
    with open(path, "rb") as file:
        data = file.read()
    fields = []
    position = 0
    while len(fields) < 3:
        while data[position:position + 1].isspace():
            position += 1
        start = position
        while not data[position:position + 1].isspace():
            position += 1
        fields.append(data[start:position])
    assert fields[0] == b"P4", fields
    width, height = int(fields[1]), int(fields[2])
    return width, height, data[position + 1:]


def with_rorient(cals, perspective):
    """The CALS file's bytes with the rorient record of the view perspective."""
    pel_path, line_progression = PERSPECTIVE_RORIENT[perspective]
    record = (b"rorient: %03d,%03d" % (pel_path, line_progression)).ljust(RECORD_LENGTH, b" ")
    return cals[:RORIENT_OFFSET] + record + cals[RORIENT_OFFSET + RECORD_LENGTH:]


def without_orientation_mark(ct4):
    """The CT4 file's bytes without the mark of the normal orientation."""
    return ct4[:CT4_ORIENTATION_MARK_OFFSET] + b"\0\0\0\0" + ct4[CT4_ORIENTATION_MARK_OFFSET + 4:]
