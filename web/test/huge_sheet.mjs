// huge_sheet.mjs - a CALS Type 2 sheet of any size up to the document's 65535 tiles, written
// directly: white tiles stored empty, and the given tiles copied from another Type 2 file (one
// calstool wrote, in the upright perspective), so that a sheet of 100000 x 100000 pixels with a
// drawing in a few tiles takes a few hundred kilobytes and no bitmap of its size is ever made.
// SPDX-License-Identifier: MIT
import { readFileSync, writeFileSync } from 'node:fs';

// The layout that calstool's writer gives a Type 2 file, by offset: the text header, the ODA
// preamble from HEADER on, the content portion attributes after it, the tile-type list (three
// bytes a tile), the tile sequence (30 84 and four length bytes), each tile (04 84, four length
// bytes, its data).
const HEADER = 2048;
const PREAMBLE = 299;
const ATTRIBUTES = 62;
const TILE_TYPE = 3;
const LONG_HEAD = 6;
const TILE = 512;
// Fields of the document, from its first byte: 32-bit big-endian.
const PROFILE_WIDTH = 21;
const PROFILE_HEIGHT = 27;
const PAGE_WIDTH = 273;
const PAGE_HEIGHT = 279;
const CONTENT_LENGTH = 295;
const ATTRIBUTES_LENGTH = 301;
const CODING_LENGTH = 320;
const CODING_WIDTH = 329;
const CODING_HEIGHT = 335;
const TILE_TYPES_LENGTH = 357;
const ATTRIBUTES_FIXED = 56;
const CODING_FIXED = 37;

function sizeOf(header) {
  const match = header.toString('latin1').match(/rpelcnt: (\d+),(\d+)/);
  if (!match) throw new Error('no rpelcnt record');
  return { width: Number(match[1]), height: Number(match[2]) };
}

// The tiles of a Type 2 file calstool wrote: { width, height, columns, rows, tiles: [Buffer] }.
export function readType2Tiles(path) {
  const bytes = readFileSync(path);
  const { width, height } = sizeOf(bytes.subarray(0, HEADER));
  const columns = Math.ceil(width / TILE);
  const rows = Math.ceil(height / TILE);
  let at = HEADER + PREAMBLE + ATTRIBUTES + TILE_TYPE * columns * rows;
  if (bytes[at] !== 0x30 || bytes[at + 1] !== 0x84) throw new Error(`${path}: no tile sequence where calstool puts it`);
  at += LONG_HEAD;
  const tiles = [];
  for (let t = 0; t < columns * rows; t++) {
    if (bytes[at] !== 0x04 || bytes[at + 1] !== 0x84) throw new Error(`${path}: tile ${t} has no head`);
    const size = bytes.readUInt32BE(at + 2);
    tiles.push(bytes.subarray(at + LONG_HEAD, at + LONG_HEAD + size));
    at += LONG_HEAD + size;
  }
  return { bytes, width, height, columns, rows, tiles };
}

// Writes the sheet: placed maps "column,row" of the sheet's grid to a tile index of source (or to
// the bytes of a tile, as they are).
export function writeHugeType2(source, out, width, height, placed) {
  const columns = Math.ceil(width / TILE);
  const rows = Math.ceil(height / TILE);
  const count = columns * rows;
  if (count > 65535) throw new Error('more tiles than a document holds');
  const header = Buffer.from(source.bytes.subarray(0, HEADER));
  const text = header.toString('latin1').replace(/rpelcnt: \d+,\d+/, `rpelcnt: ${String(width).padStart(6, '0')},${String(height).padStart(6, '0')}`);
  header.write(text, 0, 'latin1');
  const document = Buffer.from(source.bytes.subarray(HEADER, HEADER + PREAMBLE + ATTRIBUTES));
  const listLength = TILE_TYPE * count;
  for (const [offset, value] of [
    [PROFILE_WIDTH, width], [PROFILE_HEIGHT, height], [PAGE_WIDTH, width], [PAGE_HEIGHT, height],
    [ATTRIBUTES_LENGTH, listLength + ATTRIBUTES_FIXED], [CODING_LENGTH, listLength + CODING_FIXED],
    [CODING_WIDTH, width], [CODING_HEIGHT, height], [TILE_TYPES_LENGTH, listLength],
  ])
    document.writeUInt32BE(value, offset);
  const entry = source.bytes.subarray(HEADER + PREAMBLE + ATTRIBUTES, HEADER + PREAMBLE + ATTRIBUTES + TILE_TYPE);
  const list = Buffer.alloc(listLength);
  for (let t = 0; t < count; t++) entry.copy(list, t * TILE_TYPE);
  const pieces = [];
  for (let row = 0; row < rows; row++) {
    for (let column = 0; column < columns; column++) {
      const from = placed.get(`${column},${row}`);
      const data = from === undefined ? Buffer.alloc(0) : Buffer.isBuffer(from) ? from : source.tiles[from];
      const head = Buffer.from([0x04, 0x84, 0, 0, 0, 0]);
      head.writeUInt32BE(data.length, 2);
      pieces.push(head, data);
    }
  }
  const tileArea = Buffer.concat(pieces);
  const sequence = Buffer.from([0x30, 0x84, 0, 0, 0, 0]);
  sequence.writeUInt32BE(tileArea.length, 2);
  // The content portion runs from the preamble's end to the end of the tiles.
  document.writeUInt32BE(ATTRIBUTES + listLength + LONG_HEAD + tileArea.length, CONTENT_LENGTH);
  writeFileSync(out, Buffer.concat([header, document, list, sequence, tileArea]));
}
