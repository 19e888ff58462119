#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The PDF/A-2b clause check on a small hand-made document: the document passes every clause, and
for each clause a change that breaks that clause alone makes it fail.

usage: pdfa_check_test.py [unittest arguments]
"""
import os
import struct
import sys
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pdfa_check  # noqa: E402


def grey_profile(device_class=b"mntr", colour_space=b"GRAY", version=2, drop=None):
    """A small ICC display profile of the fixture's own: header, tag table, four tags."""
    def text_tag(text):
        return b"text" + bytes(4) + text + b"\0"

    def description(text):
        body = b"desc" + bytes(4) + struct.pack(">I", len(text) + 1) + text + b"\0"
        return body + bytes(4 + 4 + 2 + 1 + 67)  # no Unicode or ScriptCode description

    tags = [(b"desc", description(b"fixture grey")), (b"wtpt", b"XYZ " + bytes(4) + struct.pack(">iii", 63190, 65536, 54061)),
            (b"cprt", text_tag(b"none")), (b"kTRC", b"curv" + bytes(4) + struct.pack(">IH", 1, 0x01CD))]
    tags = [tag for tag in tags if tag[0] != drop]
    offset = 128 + 4 + 12 * len(tags)
    table, body = b"", b""
    for signature, data in tags:
        data += bytes(-len(data) % 4)
        table += signature + struct.pack(">II", offset + len(body), len(data))
        body += data
    size = offset + len(body)
    header = struct.pack(">I", size) + b"none" + bytes([version, 0x10, 0, 0]) + device_class + colour_space + b"XYZ "
    header += bytes(12) + b"acsp" + bytes(4) + bytes(4) + bytes(8) + bytes(8) + bytes(4)
    header += struct.pack(">iii", 63190, 65536, 54061) + bytes(4) + bytes(16) + bytes(28)
    assert len(header) == 128
    return header + struct.pack(">I", len(tags)) + table + body


XMP = """<?xpacket begin="\ufeff" id="W5M0MpCehiHzreSzNTczkc9d"?>
<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">
<rdf:Description rdf:about="" xmlns:pdfaid="http://www.aiim.org/pdfa/ns/id/" pdfaid:part="2" pdfaid:conformance="B"/>
<rdf:Description rdf:about="" xmlns:dc="http://purl.org/dc/elements/1.1/">
<dc:title><rdf:Alt><rdf:li xml:lang="x-default">fixture</rdf:li></rdf:Alt></dc:title></rdf:Description>
<rdf:Description rdf:about="" xmlns:xmp="http://ns.adobe.com/xap/1.0/" xmp:CreateDate="2027-01-03T18:00:00Z"
 xmp:ModifyDate="2027-01-03T18:00:00Z"/>
<rdf:Description rdf:about="" xmlns:pdf="http://ns.adobe.com/pdf/1.3/" pdf:Producer="hand"/>
</rdf:RDF></x:xmpmeta>
<?xpacket end="w"?>"""


class Fixture:
    """The document as its objects, so that a change to one object keeps the table of offsets true."""

    def __init__(self):
        rows = bytes([0xFF, 0xC0]) * 4 + bytes([0x80, 0x40]) * 4  # 10 x 8 pixels, 2 bytes a row
        content = zlib.compress(b"q 24 0 0 12 0 0 cm /Im0 Do Q\n")
        self.header = b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n"
        self.objects = {
            1: b"<< /Type /Catalog /Pages 2 0 R /Metadata 5 0 R /OutputIntents [<< /Type /OutputIntent /S /GTS_PDFA1"
               b" /OutputConditionIdentifier (grey) /DestOutputProfile 6 0 R >>] >>",
            2: b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            3: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 24 12] /Resources << /XObject << /Im0 4 0 R >> >>"
               b" /Contents 7 0 R >>",
            4: (b"<< /Type /XObject /Subtype /Image /Width 10 /Height 8 /ColorSpace /DeviceGray /BitsPerComponent 1"
                b" /Filter /FlateDecode", zlib.compress(rows)),
            5: (b"<< /Type /Metadata /Subtype /XML", XMP.encode()),
            6: (b"<< /N 1", grey_profile()),
            7: (b"<< /Filter /FlateDecode", content),
            8: b"<< /Title (fixture) /Producer (hand) /CreationDate (D:20270103180000Z) /ModDate (D:20270103190000+01'00') >>",
        }
        self.trailer = b"/ID [<00112233445566778899AABBCCDDEEFF> <00112233445566778899AABBCCDDEEFF>] /Info 8 0 R"
        self.after_xref = b"xref\n"
        self.tail = b"%%EOF\n"
        self.stream_lengths = {}  # object number: Length written instead of the data's
        self.object_headers = {}  # object number: its "N 0 obj" line written otherwise

    def replace(self, number, old, new):
        value = self.objects[number]
        if isinstance(value, tuple):
            assert old in value[0], (number, old)
            self.objects[number] = (value[0].replace(old, new), value[1])
        else:
            assert old in value, (number, old)
            self.objects[number] = value.replace(old, new)

    def bytes(self):
        out = bytearray(self.header)
        offsets = {}
        for number, value in sorted(self.objects.items()):
            offsets[number] = len(out)
            out += self.object_headers.get(number, b"%d 0 obj\n" % number)
            if isinstance(value, tuple):
                dictionary, data = value
                length = self.stream_lengths.get(number, len(data))
                out += dictionary + b" /Length %d >>\nstream\n" % length + data + b"\nendstream"
            else:
                out += value
            out += b"\nendobj\n"
        size = max(self.objects) + 1
        xref = len(out)
        out += self.after_xref + b"0 %d\n0000000000 65535 f \n" % size
        for number in range(1, size):
            out += b"%010d 00000 n \n" % offsets[number] if number in offsets else b"0000000000 00000 f \n"
        out += b"trailer\n<< /Size %d /Root 1 0 R " % size + self.trailer + b" >>\nstartxref\n%d\n" % xref
        return bytes(out + self.tail)


def failed_clauses(fixture):
    return {clause for clause, _, _ in pdfa_check.check(fixture.bytes())}


def set_attribute(name, value):
    return lambda f: setattr(f, name, value)


def replace(number, old, new):
    return lambda f: f.replace(number, old, new)


def xmp(old, new):
    def change(fixture):
        dictionary, packet = fixture.objects[5]
        assert old in packet, old
        fixture.objects[5] = (dictionary, packet.replace(old, new))
    return change


def content(operators):
    return lambda f: f.objects.update({7: (b"<< /Filter /FlateDecode", zlib.compress(operators))})


def profile(**changes):
    return lambda f: f.objects.update({6: (b"<< /N 1", grey_profile(**changes))})


def stream_length(number, length):
    return lambda f: f.stream_lengths.update({number: length})


def add_object(number, value):
    return lambda f: f.objects.update({number: value})


# One row a clause: a change to the fixture that breaks what the clause requires.
BREAKS = [
    ("6.1.2", "version 2.0 in the header", set_attribute("header", b"%PDF-2.0\n%\xe2\xe3\xcf\xd3\n")),
    ("6.1.2", "no binary comment", set_attribute("header", b"%PDF-1.7\n%abcd\n")),
    ("6.1.3", "no ID", set_attribute("trailer", b"/Info 8 0 R")),
    ("6.1.3", "Encrypt in the trailer", set_attribute("trailer", b"/ID [<00> <00>] /Info 8 0 R /Encrypt 3 0 R")),
    ("6.1.3", "bytes after %%EOF", set_attribute("tail", b"%%EOF\n\n\n")),
    ("6.1.4", "two EOLs after xref", set_attribute("after_xref", b"xref\n\n")),
    ("6.1.5", "Info Title differs from dc:title", replace(8, b"(fixture)", b"(other)")),
    ("6.1.5", "Info ModDate differs from xmp:ModifyDate", replace(8, b"190000+01'00'", b"190000Z")),
    ("6.1.6", "a hex string of odd length", replace(1, b"(grey)", b"<677>")),
    ("6.1.7.1", "Length one short", stream_length(7, len(Fixture().objects[7][1]) - 1)),
    ("6.1.7.1", "a stream with F", replace(4, b"/Filter", b"/F (x.raw) /Filter")),
    ("6.1.7.2", "LZWDecode", add_object(9, (b"<< /Filter /LZWDecode", b"\x80\x0b\x60\x50\x22\x0c\x0c\x85\x01"))),
    ("6.1.9", "two spaces before obj", lambda f: f.object_headers.update({2: b"2 0  obj\n"})),
    ("6.1.9", "no EOL after obj", lambda f: f.object_headers.update({2: b"2 0 obj "})),
    ("6.1.10", "an inline image with LZW", content(b"q BI /W 1 /H 1 /BPC 1 /CS /G /F /LZW ID \x80 EI Q\n")),
    ("6.1.12", "Perms other than UR3 and DocMDP", replace(1, b"/Type /Catalog", b"/Type /Catalog /Perms << /X 1 >>")),
    ("6.1.13", "a page of 14401 units", replace(3, b"[0 0 24 12]", b"[0 0 14401 12]")),
    ("6.1.13", "a page under 3 units", replace(3, b"[0 0 24 12]", b"[0 0 2.9 12]")),
    ("6.1.13", "q nested 29 deep", content(b"q " * 29 + b"Q " * 29)),
    ("6.2.2", "an undefined operator", content(b"q 24 0 0 12 0 0 cm /Im0 Do zz Q\n")),
    ("6.2.3", "no output intent", replace(1, b"/S /GTS_PDFA1", b"/S /GTS_PDFX")),
    ("6.2.3", "an input profile", profile(device_class=b"scnr")),
    ("6.2.3", "a version 5 profile", profile(version=5)),
    ("6.2.3", "no grey tone curve", profile(drop=b"kTRC")),
    ("6.2.3", "N 3 for a grey profile", replace(6, b"/N 1", b"/N 3")),
    ("6.2.4.3", "DeviceRGB with a grey output intent", replace(4, b"/DeviceGray", b"/DeviceRGB")),
    ("6.2.4.3", "rg with a grey output intent", content(b"1 0 0 rg q 24 0 0 12 0 0 cm /Im0 Do Q\n")),
    ("6.2.5", "a transfer function", add_object(9, b"<< /Type /ExtGState /TR /Identity >>")),
    ("6.2.6", "a rendering intent of its own", replace(4, b"/BitsPerComponent", b"/Intent /Mine /BitsPerComponent")),
    ("6.2.8", "an image that interpolates", replace(4, b"/BitsPerComponent", b"/Interpolate true /BitsPerComponent")),
    ("6.2.8", "3 bits per component", replace(4, b"/BitsPerComponent 1", b"/BitsPerComponent 3")),
    ("6.2.9", "a PostScript XObject", add_object(9, (b"<< /Type /XObject /Subtype /PS", b"showpage"))),
    ("6.2.10", "a blend mode of its own", add_object(9, b"<< /Type /ExtGState /BM /Mine >>")),
    ("6.3", "a hidden annotation", replace(3, b"/Contents", b"/Annots [<< /Subtype /Text /F 2 /Rect [0 0 1 1] >>] /Contents")),
    ("6.5.1", "a JavaScript opening action", replace(1, b"/Type /Catalog", b"/Type /Catalog /OpenAction << /S /JavaScript /JS (x) >>")),
    ("6.5.2", "AA on the page", replace(3, b"/Contents", b"/AA << >> /Contents")),
    ("6.6.2.1", "no Metadata", replace(1, b"/Metadata 5 0 R", b"")),
    ("6.6.2.1", "a bytes attribute in the packet header", xmp(b'id="W5M0MpCehiHzreSzNTczkc9d"', b'id="W5M0MpCehiHzreSzNTczkc9d" bytes="1"')),
    ("6.6.2.3", "a property of an undescribed schema",
     xmp(b'pdf:Producer="hand"/>', b'pdf:Producer="hand" xmlns:my="http://example.com/my/" my:x="1"/>')),
    ("6.6.4", "pdfaid:part 1", xmp(b'pdfaid:part="2"', b'pdfaid:part="1"')),
    ("6.6.4", "conformance A", xmp(b'pdfaid:conformance="B"', b'pdfaid:conformance="A"')),
    ("6.8", "an embedded file", replace(1, b"/Type /Catalog", b"/Type /Catalog /Names << /EmbeddedFiles << /Names [] >> >>")),
]


class PdfaCheckTest(unittest.TestCase):
    def test_every_clause_has_a_break(self):
        self.assertEqual({clause for clause, _, _ in pdfa_check.CLAUSES}, {clause for clause, _, _ in BREAKS})

    def test_the_fixture_passes_every_clause(self):
        self.assertEqual(pdfa_check.check(Fixture().bytes()), [])

    def test_each_break_fails_its_clause(self):
        for clause, what, change in BREAKS:
            with self.subTest(clause=clause, change=what):
                fixture = Fixture()
                change(fixture)
                data = fixture.bytes()
                failures = {c for c, _, _ in pdfa_check.check(data)}
                self.assertIn(clause, failures)

    def test_damaged_files_fail_without_a_crash(self):
        data = Fixture().bytes()
        for cut in range(0, len(data), 97):
            failures = pdfa_check.check(data[:cut])
            self.assertTrue(failures, cut)
        for position in range(0, len(data), 53):
            damaged = bytearray(data)
            damaged[position] ^= 0x5A
            pdfa_check.check(bytes(damaged))


if __name__ == "__main__":
    unittest.main()
