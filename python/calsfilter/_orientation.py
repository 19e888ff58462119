# SPDX-License-Identifier: MIT
"""View perspectives: how the stored rows of a file lie on the upright page.

Each perspective is three moves applied in order to the stored pixels: transposed (the stored
rows run up or down the page, so upright x comes from the stored row number), then mirror_x and
mirror_y (the upright columns and rows counted from the right and the bottom). The same table as
calstool's, so that an array made upright here equals calstool's PNG of the file. The same
three moves are one of Pillow's transpositions, by its numbers (Image.Transpose).
"""

from collections import namedtuple

import numpy

Placement = namedtuple("Placement", "transposed mirror_x mirror_y meaning")

PLACEMENTS = {
    1: Placement(False, False, False, "top-left"),      # rows run right, stacked downwards
    2: Placement(False, True, False, "top-right"),      # rows run left, stacked downwards
    3: Placement(False, True, True, "bottom-right"),    # rows run left, stacked upwards
    4: Placement(False, False, True, "bottom-left"),    # rows run right, stacked upwards
    5: Placement(True, True, True, "right-bottom"),     # rows run up, stacked leftwards
    6: Placement(True, True, False, "right-top"),       # rows run down, stacked leftwards
    7: Placement(True, False, False, "left-top"),       # rows run down, stacked rightwards
    8: Placement(True, False, True, "left-bottom"),     # rows run up, stacked rightwards
}

# Image.Transpose: FLIP_LEFT_RIGHT 0, FLIP_TOP_BOTTOM 1, ROTATE_90 2 (counter-clockwise),
# ROTATE_180 3, ROTATE_270 4, TRANSPOSE 5 (about the main diagonal), TRANSVERSE 6 (the other one).
PILLOW_TRANSPOSE = {1: None, 2: 0, 3: 3, 4: 1, 5: 6, 6: 4, 7: 5, 8: 2}


def placement(view_perspective):
    try:
        return PLACEMENTS[view_perspective]
    except (KeyError, TypeError):
        raise ValueError(f"view perspective {view_perspective!r} is outside 1 to 8") from None


def upright_view(stored, view_perspective):
    """The upright page of stored pixels (a 2-D array), as a view where numpy allows."""
    move = placement(view_perspective)
    page = stored.T if move.transposed else stored
    if move.mirror_x:
        page = page[:, ::-1]
    if move.mirror_y:
        page = page[::-1, :]
    return page


def upright(stored, view_perspective):
    """The upright page of stored pixels, C-contiguous."""
    return numpy.ascontiguousarray(upright_view(stored, view_perspective))



TURN_BAND_ROWS = 256


def upright_size(width, height, view_perspective):
    """(width, height) of the upright page of a stored image."""
    return (height, width) if placement(view_perspective).transposed else (width, height)


def _stored_block(rows, width, height, move, first, last):
    """The stored pixels that upright rows first..last come from, as bool, already moved upright."""
    if not move.transposed:
        lines = slice(height - last, height - first) if move.mirror_y else slice(first, last)
        block = numpy.unpackbits(rows[lines], axis=1, count=width).view(numpy.bool_)
        if move.mirror_y:
            block = block[::-1]
        return block[:, ::-1] if move.mirror_x else block
    # Upright rows are stored columns: unpack only the bytes that hold them.
    begin, end = (width - last, width - first) if move.mirror_y else (first, last)
    first_byte = begin // 8
    block = numpy.unpackbits(rows[:, first_byte:(end + 7) // 8], axis=1).view(numpy.bool_)
    block = block[:, begin - first_byte * 8:end - first_byte * 8].T
    if move.mirror_y:
        block = block[::-1]
    return block[:, ::-1] if move.mirror_x else block


# Each byte with its bits in the other order.
_REVERSED_BITS = numpy.unpackbits(numpy.arange(256, dtype=numpy.uint8)[:, None], axis=1)[:, ::-1].copy()
_REVERSED_BITS = numpy.packbits(_REVERSED_BITS, axis=1)[:, 0]


def _mirrored_packed(rows, width, height, move, first, last):
    """Upright rows first..last of an unturned page, made from the packed rows without unpacking."""
    block = rows[height - last:height - first][::-1] if move.mirror_y else rows[first:last]
    if not move.mirror_x:
        return block
    # Mirrored rows: the bytes in the other order, each byte's bits too; the padding that ended
    # the stored row now begins it, and the row is moved left over it.
    block = _REVERSED_BITS[block[:, ::-1]]
    pad = block.shape[1] * 8 - width
    if pad == 0:
        return block
    moved = block << pad
    moved[:, :-1] |= block[:, 1:] >> (8 - pad)
    return moved


def upright_from_packed(rows, width, view_perspective, packed, for_each_band):
    """The upright page of packed stored rows, as bool pixels or packed rows, made band by band
    so that the whole page is never unpacked beside the result."""
    move = placement(view_perspective)
    height = rows.shape[0]
    up_width, up_height = upright_size(width, height, view_perspective)
    if packed:
        page = numpy.empty((up_height, (up_width + 7) // 8), dtype=numpy.uint8)
    else:
        page = numpy.empty((up_height, up_width), dtype=numpy.bool_)

    def turn_band(first, last):
        if packed and not move.transposed:
            page[first:last] = _mirrored_packed(rows, width, height, move, first, last)
            return
        block = _stored_block(rows, width, height, move, first, last)
        page[first:last] = numpy.packbits(block, axis=1) if packed else block

    # Bands of a few hundred rows: each unpacks into bool pixels for a moment, on every band
    # thread at once, and a band of a turned page unpacks every stored row.
    for_each_band(up_height, turn_band, TURN_BAND_ROWS)
    return page
