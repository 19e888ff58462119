#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The clauses of PDF/A-2 (ISO 19005-2, level B) that bear on a document of image-only pages,
checked on a real parse of the file: its own small PDF object parser, not a search for text.

usage: pdfa_check.py FILE...     prints each failed clause, exits 1 when any fails
       pdfa_check.py --list      the clauses, one a line

Each row of CLAUSES is a clause number, what it requires, and a function of the parsed document
that returns None when the requirement holds or a message saying where it does not.
"""
import datetime
import re
import sys
import xml.etree.ElementTree as ElementTree
import zlib

WHITESPACE = b"\x00\t\n\x0c\r "
DELIMITERS = b"()<>[]{}/%"
EOL = re.compile(rb"\r\n|\r|\n")

# Caps on what a file can make the parser do.
MAX_DEPTH = 64
MAX_OBJECTS = 8388607
MAX_DECODED = 256 << 20


class PdfError(Exception):
    """The file cannot be parsed as PDF at all."""


class Name(str):
    pass


class Keyword(str):
    pass


class Ref(tuple):
    pass


class String(bytes):
    """A string object; hex tells which form it was written in."""

    def __new__(cls, value, hex_form=False):
        made = super().__new__(cls, value)
        made.hex_form = hex_form
        return made


class Stream:
    def __init__(self, dictionary, data, number):
        self.dictionary = dictionary
        self.data = data
        self.number = number


class Lexer:
    """The tokens of PDF syntax over bytes, with what the limits clauses need to see of them."""

    def __init__(self, data, position=0, facts=None):
        self.data = data
        self.position = position
        self.facts = facts

    def skip_space(self):
        data = self.data
        while self.position < len(data):
            byte = data[self.position]
            if byte in WHITESPACE:
                self.position += 1
            elif byte == 0x25:  # a comment runs to the end of its line
                match = EOL.search(data, self.position)
                self.position = match.end() if match else len(data)
            else:
                return

    def token(self):
        self.skip_space()
        data = self.data
        if self.position >= len(data):
            raise PdfError("unexpected end of file")
        start = self.position
        byte = data[start]
        if data.startswith(b"<<", start) or data.startswith(b">>", start):
            self.position += 2
            return Keyword(data[start:start + 2].decode())
        if byte in b"[]{}":
            self.position += 1
            return Keyword(chr(byte))
        if byte == 0x2F:
            return self.name()
        if byte == 0x28:
            return self.literal_string()
        if byte == 0x3C:
            return self.hex_string()
        end = start
        while end < len(data) and data[end] not in WHITESPACE and data[end] not in DELIMITERS:
            end += 1
        if end == start:
            raise PdfError(f"unexpected byte {byte:#x} at {start}")
        self.position = end
        word = data[start:end]
        if re.fullmatch(rb"[+-]?\d+", word):
            value = int(word)
            if self.facts is not None:
                self.facts.integers.append(value)
            return value
        if re.fullmatch(rb"[+-]?(\d+\.\d*|\.\d+)", word):
            value = float(word)
            if self.facts is not None:
                self.facts.reals.append(value)
            return value
        return Keyword(word.decode("latin-1"))

    def name(self):
        data = self.data
        end = self.position + 1
        while end < len(data) and data[end] not in WHITESPACE and data[end] not in DELIMITERS:
            end += 1
        raw = data[self.position + 1:end]
        self.position = end
        if self.facts is not None:
            self.facts.name_lengths.append(len(raw))
        expanded = re.sub(rb"#([0-9A-Fa-f]{2})", lambda m: bytes([int(m.group(1), 16)]), raw)
        return Name(expanded.decode("latin-1"))

    def literal_string(self):
        data = self.data
        depth = 0
        out = bytearray()
        position = self.position + 1
        escapes = {ord("n"): b"\n", ord("r"): b"\r", ord("t"): b"\t", ord("b"): b"\b", ord("f"): b"\f",
                   ord("("): b"(", ord(")"): b")", ord("\\"): b"\\"}
        while True:
            if position >= len(data):
                raise PdfError("unterminated string")
            byte = data[position]
            if byte == 0x5C:
                position += 1
                if position >= len(data):
                    raise PdfError("unterminated string")
                following = data[position]
                if following in escapes:
                    out += escapes[following]
                    position += 1
                elif 0x30 <= following <= 0x37:
                    digits = re.match(rb"[0-7]{1,3}", data[position:position + 3]).group(0)
                    out.append(int(digits, 8) & 0xFF)
                    position += len(digits)
                elif following in b"\r\n":  # a line continuation
                    position = EOL.match(data, position).end()
                else:
                    position += 1
                continue
            if byte == 0x28:
                depth += 1
            elif byte == 0x29:
                if depth == 0:
                    break
                depth -= 1
            out.append(byte)
            position += 1
        self.position = position + 1
        if self.facts is not None:
            self.facts.string_lengths.append(len(out))
        return String(bytes(out))

    def hex_string(self):
        end = self.data.find(b">", self.position)
        if end < 0:
            raise PdfError("unterminated hex string")
        digits = bytes(b for b in self.data[self.position + 1:end] if b not in WHITESPACE)
        self.position = end + 1
        if self.facts is not None:
            self.facts.hex_strings.append(digits)
        valid = re.fullmatch(rb"[0-9A-Fa-f]*", digits) is not None
        padded = digits + b"0" if len(digits) % 2 else digits
        value = bytes.fromhex(padded.decode()) if valid else b""
        if self.facts is not None:
            self.facts.string_lengths.append(len(value))
        return String(value, hex_form=True)


def parse_object(lexer, depth=0, first=None):
    """One object; references (N G R) are folded."""
    if depth > MAX_DEPTH:
        raise PdfError("objects nested too deep")
    token = lexer.token() if first is None else first
    if isinstance(token, Keyword):
        if token == "<<":
            dictionary = {}
            while True:
                key = lexer.token()
                if key == ">>":
                    return dictionary
                if not isinstance(key, Name):
                    raise PdfError(f"dictionary key {key!r} is not a name")
                dictionary[key] = parse_object(lexer, depth + 1)
        if token == "[":
            array = []
            while True:
                item = lexer.token()
                if item == "]":
                    return array
                array.append(parse_object(lexer, depth + 1, first=item))
        if token == "true":
            return True
        if token == "false":
            return False
        if token == "null":
            return None
        raise PdfError(f"unexpected keyword {token}")
    if isinstance(token, int) and not isinstance(token, bool):
        saved = lexer.position
        facts = lexer.facts
        lexer.facts = None  # a lookahead that is not a reference gives its tokens back
        try:
            second = lexer.token()
            third = lexer.token() if isinstance(second, int) else None
        except PdfError:
            second = third = None
        lexer.facts = facts
        if isinstance(second, int) and third == "R":
            return Ref((token, second))
        lexer.position = saved
    return token


class Facts:
    """What the limits and syntax clauses need from every token and object of the file."""

    def __init__(self):
        self.integers = []
        self.reals = []
        self.name_lengths = []
        self.string_lengths = []
        self.hex_strings = []
        self.object_spacing = []  # (number, problem)
        self.stream_spacing = []  # (number, problem)
        self.stream_lengths = []  # (number, declared, actual)


class Document:
    """The parsed file: its bytes, the objects of its cross-reference table and its trailer."""

    def __init__(self, data):
        self.data = data
        self.facts = Facts()
        self.objects = {}
        self.xref_problems = []
        self.startxref = self.find_startxref()
        self.trailer = self.read_xref(self.startxref)
        if len(self.objects) > MAX_OBJECTS:
            raise PdfError("too many objects")

    def find_startxref(self):
        at = self.data.rfind(b"startxref")
        if at < 0:
            raise PdfError("no startxref")
        lexer = Lexer(self.data, at + len(b"startxref"))
        offset = lexer.token()
        if not isinstance(offset, int) or not 0 <= offset < len(self.data):
            raise PdfError("startxref is not an offset in the file")
        return offset

    def read_xref(self, offset):
        data = self.data
        if not data.startswith(b"xref", offset):
            raise PdfError("no cross-reference table at startxref (streams are not read here)")
        after = offset + 4
        if not re.match(rb"(\r\n|\r|\n)\d", data[after:after + 3]):
            self.xref_problems.append("the xref keyword is not followed by a single EOL and the subsection header")
        lexer = Lexer(data, after)
        entries = {}
        while True:
            token = lexer.token()
            if token == "trailer":
                break
            if not isinstance(token, int):
                raise PdfError("malformed cross-reference subsection")
            count = lexer.token()
            if not isinstance(count, int) or count < 0 or count > MAX_OBJECTS:
                raise PdfError("malformed cross-reference subsection count")
            lexer.skip_space()
            for i in range(count):
                entry = data[lexer.position:lexer.position + 20]
                match = re.fullmatch(rb"(\d{10}) (\d{5}) ([nf])(\r\n| \r| \n)", entry)
                if not match:
                    raise PdfError(f"cross-reference entry {token + i} is not 20 bytes of the fixed form")
                if match.group(3) == b"n":
                    entries[token + i] = int(match.group(1))
                lexer.position += 20
        trailer = parse_object(lexer)
        if not isinstance(trailer, dict):
            raise PdfError("the trailer is not a dictionary")
        if "Prev" in trailer:
            raise PdfError("incremental updates are not read here")
        self.offsets = entries
        for number, at in sorted(entries.items()):
            self.objects[number] = self.read_object(number, at)
        return trailer

    def read_object(self, number, at):
        data = self.data
        header = re.compile(rb"(\d+)([\x00\t\x0c\r\n ]+)(\d+)([\x00\t\x0c\r\n ]+)obj")
        match = header.match(data, at)
        if not match or int(match.group(1)) != number:
            raise PdfError(f"the cross-reference table's offset {at} of object {number} is not its header")
        if match.group(2) != b" " or match.group(4) != b" ":
            self.facts.object_spacing.append((number, "object number, generation and obj not single-spaced"))
        if at > 0 and data[at - 1] not in b"\r\n":
            self.facts.object_spacing.append((number, "the object number is not preceded by an EOL"))
        if not EOL.match(data, match.end()):
            self.facts.object_spacing.append((number, "obj is not followed by an EOL"))
        lexer = Lexer(data, match.end(), self.facts)
        value = parse_object(lexer)
        token = lexer.token()
        if token == "stream":
            value = self.read_stream(number, value, lexer)
            token = lexer.token()
        if token != "endobj":
            raise PdfError(f"object {number} does not end with endobj")
        endobj_at = lexer.position - len("endobj")
        if data[endobj_at - 1:endobj_at] not in (b"\r", b"\n"):
            self.facts.object_spacing.append((number, "endobj is not preceded by an EOL"))
        if not EOL.match(data, lexer.position) and lexer.position != len(data):
            self.facts.object_spacing.append((number, "endobj is not followed by an EOL"))
        return value

    def read_stream(self, number, dictionary, lexer):
        data = self.data
        if not isinstance(dictionary, dict):
            raise PdfError(f"object {number}: stream without a dictionary")
        start = lexer.position
        if data.startswith(b"\r\n", start):
            start += 2
        elif data.startswith(b"\n", start):
            start += 1
        else:
            self.facts.stream_spacing.append((number, "stream is not followed by CRLF or LF"))
        declared = dictionary.get("Length")
        if isinstance(declared, Ref):
            declared = self.length_object(declared)
        end = data.find(b"endstream", start)
        if end < 0:
            raise PdfError(f"object {number}: no endstream")
        actual_end = end
        if data[end - 2:end] == b"\r\n":
            actual_end = end - 2
        elif data[end - 1:end] in (b"\r", b"\n"):
            actual_end = end - 1
        else:
            self.facts.stream_spacing.append((number, "endstream is not preceded by an EOL"))
        if isinstance(declared, int) and 0 <= declared <= len(data) - start:
            # endstream after exactly Length bytes and an EOL decides where the data end.
            at = start + declared
            tail = re.match(rb"(\r\n|\r|\n)?endstream", data[at:at + 11])
            if tail:
                actual_end = at
                end = at + len(tail.group(0)) - len(b"endstream")
        self.facts.stream_lengths.append((number, declared, actual_end - start))
        lexer.position = end + len(b"endstream")
        return Stream(dictionary, data[start:actual_end], number)

    def length_object(self, ref):
        """An indirect Length, read where the table puts it (it may come later in the file)."""
        at = self.offsets.get(ref[0])
        if at is None:
            return None
        lexer = Lexer(self.data, at)
        if [lexer.token() for _ in range(3)] != [ref[0], ref[1], "obj"]:
            return None
        value = lexer.token()
        return value if isinstance(value, int) else None

    def get(self, value):
        """The object a reference names (null when it names nothing), or the value itself."""
        seen = 0
        while isinstance(value, Ref):
            value = self.objects.get(value[0])
            seen += 1
            if seen > MAX_DEPTH:
                return None
        return value

    def catalog(self):
        catalog = self.get(self.trailer.get("Root"))
        if not isinstance(catalog, dict):
            raise PdfError("the trailer's Root is not a dictionary")
        return catalog

    def pages(self):
        """Every page dictionary with its inherited attributes, in order."""
        found = []
        visited = set()

        def walk(node_ref, inherited, depth):
            node = self.get(node_ref)
            if not isinstance(node, dict) or depth > MAX_DEPTH:
                raise PdfError("malformed page tree")
            if isinstance(node_ref, Ref):
                if node_ref in visited:
                    raise PdfError("the page tree has a cycle")
                visited.add(node_ref)
            attributes = dict(inherited)
            for key in ("Resources", "MediaBox", "CropBox", "Rotate"):
                if key in node:
                    attributes[key] = node[key]
            if node.get("Type") == "Pages":
                for kid in self.get(node.get("Kids")) or []:
                    walk(kid, attributes, depth + 1)
            else:
                page = dict(node)
                page.update({k: v for k, v in attributes.items() if k not in node})
                found.append(page)

        walk(self.catalog().get("Pages"), {}, 0)
        return found

    def all_values(self):
        """Every object and every value inside one, each once."""
        stack = list(self.objects.values())
        while stack:
            value = stack.pop()
            yield value
            if isinstance(value, Stream):
                stack.append(value.dictionary)
            elif isinstance(value, dict):
                stack.extend(value.values())
            elif isinstance(value, list):
                stack.extend(value)

    def dictionaries(self):
        for value in self.all_values():
            if isinstance(value, dict):
                yield value

    def streams(self):
        return [value for value in self.objects.values() if isinstance(value, Stream)]


# ---- stream data ----

def filters_of(dictionary):
    names = dictionary.get("Filter")
    if names is None:
        return []
    return list(names) if isinstance(names, list) else [names]


def decoded(stream):
    """The data through the filters that this check reads (Flate); None for others."""
    data = stream.data
    for name in filters_of(stream.dictionary):
        if name != "FlateDecode":
            return None
        inflater = zlib.decompressobj()
        data = inflater.decompress(data, MAX_DECODED)
        if inflater.unconsumed_tail:
            raise PdfError(f"object {stream.number} decodes to more than the check reads")
    return data


OPERATORS = set("""b B b* B* BDC BI BMC BT BX c cm CS cs d d0 d1 Do DP EI EMC ET EX f F f* G g gs h i ID j J K
k l m M MP n q Q re RG rg ri s S SC sc SCN scn sh T* Tc Td TD Tf TJ Tj TL Tm Tr Ts Tw Tz v w W W* y ' \"""".split())


def content_operations(document, page):
    """The operators and operands of a page's content streams, inline images taken whole."""
    contents = document.get(page.get("Contents"))
    streams = [document.get(c) for c in contents] if isinstance(contents, list) else [contents]
    operations = []
    for stream in streams:
        if stream is None:
            continue
        if not isinstance(stream, Stream):
            raise PdfError("a page's Contents is not a stream")
        data = decoded(stream)
        if data is None:
            raise PdfError(f"content stream {stream.number} has a filter this check does not read")
        operations.extend(parse_content(data))
    return operations


def parse_content(data):
    lexer = Lexer(data)
    operands = []
    operations = []
    while True:
        lexer.skip_space()
        if lexer.position >= len(data):
            return operations
        token = lexer.token()
        if isinstance(token, Keyword) and token not in ("<<", "[", "true", "false", "null"):
            if token == "BI":
                dictionary = {}
                while True:
                    key = lexer.token()
                    if key == "ID":
                        break
                    dictionary[key] = parse_object(lexer)
                end = re.compile(rb"[\x00\t\n\x0c\r ]EI(?=[\x00\t\n\x0c\r ]|$)").search(data, lexer.position + 1)
                if not end:
                    raise PdfError("inline image without EI")
                lexer.position = end.end()
                operations.append(("BI", [dictionary]))
                operands = []
                continue
            operations.append((str(token), operands))
            operands = []
        else:
            operands.append(parse_object(lexer, first=token))


# ---- the ICC profile of the output intent ----

ICC_HEADER_SIZE = 128
ICC_TAG_SIZE = 12


def icc_problems(profile, components):
    """Why the bytes are not a valid ICC output or display profile for the given components."""
    if len(profile) < ICC_HEADER_SIZE + 4:
        return "shorter than an ICC header and tag count"
    size = int.from_bytes(profile[0:4], "big")
    if size != len(profile):
        return f"its header gives {size} bytes, the stream holds {len(profile)}"
    if profile[36:40] != b"acsp":
        return "no 'acsp' signature"
    major = profile[8]
    if major < 2 or major >= 5:
        return f"version {major} is outside 2 to 4"
    device_class = profile[12:16]
    if device_class not in (b"prtr", b"mntr"):
        return f"device class {device_class!r} is neither 'prtr' nor 'mntr'"
    colour_space = profile[16:20]
    expected = {b"GRAY": 1, b"RGB ": 3, b"CMYK": 4}
    if colour_space not in expected:
        return f"colour space {colour_space!r} is not GRAY, RGB or CMYK"
    if expected[colour_space] != components:
        return f"colour space {colour_space!r} and N {components} disagree"
    count = int.from_bytes(profile[128:132], "big")
    if ICC_HEADER_SIZE + 4 + count * ICC_TAG_SIZE > size:
        return "the tag table runs past the profile"
    tags = {}
    for i in range(count):
        entry = profile[132 + i * ICC_TAG_SIZE:132 + (i + 1) * ICC_TAG_SIZE]
        offset = int.from_bytes(entry[4:8], "big")
        length = int.from_bytes(entry[8:12], "big")
        if offset < ICC_HEADER_SIZE or length < 8 or offset + length > size:
            return f"tag {entry[0:4]!r} lies outside the profile"
        tags[entry[0:4]] = profile[offset:offset + length]
    required = {b"desc": (b"desc", b"mluc"), b"wtpt": (b"XYZ ",), b"cprt": (b"text", b"mluc")}
    if colour_space == b"GRAY":
        required[b"kTRC"] = (b"curv", b"para")
    for signature, types in required.items():
        if signature not in tags:
            return f"no {signature.decode()} tag"
        if tags[signature][0:4] not in types:
            return f"tag {signature.decode()} has type {tags[signature][0:4]!r}"
    return None


# ---- XMP ----

NAMESPACES = {
    "rdf": "http://www.w3.org/1999/02/22-rdf-syntax-ns#",
    "dc": "http://purl.org/dc/elements/1.1/",
    "xmp": "http://ns.adobe.com/xap/1.0/",
    "pdf": "http://ns.adobe.com/pdf/1.3/",
    "pdfaid": "http://www.aiim.org/pdfa/ns/id/",
    "xmpMM": "http://ns.adobe.com/xap/1.0/mm/",
}
# The schemas that XMP and PDF/A define; any other needs an extension schema description.
PREDEFINED_SCHEMAS = set(NAMESPACES.values()) | {
    "http://ns.adobe.com/xap/1.0/rights/", "http://ns.adobe.com/xap/1.0/bj/", "http://ns.adobe.com/xap/1.0/t/pg/",
    "http://ns.adobe.com/xap/1.0/DynamicMedia/", "http://ns.adobe.com/photoshop/1.0/",
    "http://ns.adobe.com/camera-raw-settings/1.0/", "http://ns.adobe.com/tiff/1.0/", "http://ns.adobe.com/exif/1.0/",
    "http://ns.adobe.com/exif/1.0/aux/", "http://www.aiim.org/pdfa/ns/extension/",
    "http://www.aiim.org/pdfa/ns/schema#", "http://www.aiim.org/pdfa/ns/property#",
    "http://www.aiim.org/pdfa/ns/type#", "http://www.aiim.org/pdfa/ns/field#",
    "http://ns.adobe.com/xap/1.0/sType/ResourceRef#", "http://ns.adobe.com/xap/1.0/sType/ResourceEvent#",
}
XML_LANG = "{http://www.w3.org/XML/1998/namespace}lang"


def metadata_stream(document):
    stream = document.get(document.catalog().get("Metadata"))
    return stream if isinstance(stream, Stream) else None


def xmp_tree(document):
    stream = metadata_stream(document)
    if stream is None:
        return None
    data = decoded(stream)
    if data is None:
        return None
    try:
        return ElementTree.fromstring(data)
    except ElementTree.ParseError:
        return None


def xmp_properties(tree):
    """Every property of every rdf:Description: {(namespace, name): text or [items]}."""
    properties = {}
    rdf = "{%s}" % NAMESPACES["rdf"]
    for description in tree.iter(rdf + "Description"):
        for key, value in description.attrib.items():
            if key.startswith("{") and not key.startswith(rdf):
                properties[tuple(key[1:].split("}", 1))] = value
        for child in description:
            key = tuple(child.tag[1:].split("}", 1))
            items = child.findall(".//" + rdf + "li")
            if items:
                properties[key] = [(item.get(XML_LANG), item.text or "") for item in items]
            else:
                properties[key] = child.text or ""
    return properties


def text_of(value):
    """A property's single value: an rdf:Alt's x-default item or a plain value."""
    if isinstance(value, list):
        for language, text in value:
            if language in (None, "x-default"):
                return text
        return value[0][1] if value else ""
    return value


def pdf_text(value):
    if not isinstance(value, bytes):
        return None
    if value.startswith(b"\xfe\xff"):
        return value[2:].decode("utf-16-be", "replace")
    return value.decode("latin-1")


def pdf_date(text):
    match = re.fullmatch(r"D:(\d{4})(\d{2})?(\d{2})?(\d{2})?(\d{2})?(\d{2})?(Z|[+-]\d{2}'?\d{2}'?)?(Z)?", text or "")
    if not match:
        return None
    year, month, day, hour, minute, second, zone = match.groups()[:7]
    offset = datetime.timedelta(0)
    if zone and zone != "Z":
        sign = -1 if zone[0] == "-" else 1
        digits = zone[1:].replace("'", "")
        offset = sign * datetime.timedelta(hours=int(digits[:2]), minutes=int(digits[2:4] or 0))
    return datetime.datetime(int(year), int(month or 1), int(day or 1), int(hour or 0), int(minute or 0),
                             int(second or 0), tzinfo=datetime.timezone(offset))


def xmp_date(text):
    try:
        return datetime.datetime.fromisoformat((text or "").replace("Z", "+00:00"))
    except ValueError:
        return None


# ---- the clauses ----

def header(document):
    if not re.match(rb"%PDF-1\.[0-7](\r\n|\r|\n)", document.data):
        return "the file does not begin with %PDF-1.n (n from 0 to 7) and an EOL"
    after = EOL.search(document.data).end()
    comment = document.data[after:after + 5]
    if len(comment) < 5 or comment[0] != 0x25 or any(b <= 127 for b in comment[1:5]):
        return "the header's EOL is not followed by % and four bytes above 127"
    return None


def trailer_id(document):
    identifier = document.get(document.trailer.get("ID"))
    if not (isinstance(identifier, list) and len(identifier) == 2 and
            all(isinstance(document.get(i), bytes) and len(document.get(i)) > 0 for i in identifier)):
        return "the trailer has no ID of two non-empty strings"
    return None


def no_encrypt(document):
    return "the trailer has Encrypt" if "Encrypt" in document.trailer else None


def nothing_after_eof(document):
    at = document.data.rfind(b"%%EOF")
    if at < 0:
        return "no %%EOF"
    rest = document.data[at + 5:]
    if rest not in (b"", b"\r\n", b"\r", b"\n"):
        return f"{len(rest)} bytes follow the last %%EOF"
    return None


def xref_table(document):
    return "; ".join(document.xref_problems) or None


def information_matches_xmp(document):
    info = document.get(document.trailer.get("Info"))
    if info is None:
        return None
    if not isinstance(info, dict):
        return "the trailer's Info is not a dictionary"
    tree = xmp_tree(document)
    if tree is None:
        return "no XMP to match the document information dictionary"
    properties = xmp_properties(tree)
    dc, xmp, pdf = NAMESPACES["dc"], NAMESPACES["xmp"], NAMESPACES["pdf"]
    texts = {"Title": (dc, "title"), "Subject": (dc, "description"), "Keywords": (pdf, "Keywords"),
             "Creator": (xmp, "CreatorTool"), "Producer": (pdf, "Producer")}
    for key, (namespace, name) in texts.items():
        if key in info:
            value = pdf_text(document.get(info[key]))
            if text_of(properties.get((namespace, name))) != value:
                return f"Info {key} {value!r} is not the XMP {name}"
    if "Author" in info:
        creators = properties.get((dc, "creator"))
        if not isinstance(creators, list) or len(creators) != 1 or creators[0][1] != pdf_text(info["Author"]):
            return "Info Author is not the one XMP dc:creator"
    for key, name in (("CreationDate", "CreateDate"), ("ModDate", "ModifyDate")):
        if key in info:
            value = pdf_date(pdf_text(document.get(info[key])))
            if value is None or value != xmp_date(properties.get((xmp, name))):
                return f"Info {key} is not the XMP xmp:{name}"
    return None


def hex_strings(document):
    for digits in document.facts.hex_strings:
        if len(digits) % 2:
            return f"a hex string of {len(digits)} digits"
        if not re.fullmatch(rb"[0-9A-Fa-f]*", digits):
            return "a hex string with other than hex digits"
    return None


def stream_objects(document):
    for number, declared, actual in document.facts.stream_lengths:
        if declared != actual:
            return f"object {number}: Length {declared}, data {actual} bytes"
    for number, problem in document.facts.stream_spacing:
        return f"object {number}: {problem}"
    for stream in document.streams():
        for key in ("F", "FFilter", "FDecodeParms"):
            if key in stream.dictionary:
                return f"object {stream.number} has {key}"
    return None


STANDARD_FILTERS = {"ASCIIHexDecode", "ASCII85Decode", "FlateDecode", "RunLengthDecode", "CCITTFaxDecode",
                    "JBIG2Decode", "DCTDecode", "JPXDecode"}


def filters(document):
    for stream in document.streams():
        for name in filters_of(stream.dictionary):
            if name not in STANDARD_FILTERS:
                return f"object {stream.number} uses {name}"
    return None


def indirect_objects(document):
    for number, problem in document.facts.object_spacing:
        return f"object {number}: {problem}"
    return None


INLINE_FILTERS = {"AHx", "A85", "Fl", "RL", "CCF", "DCT"} | STANDARD_FILTERS


def inline_images(document):
    for page in document.pages():
        for operator, operands in content_operations(document, page):
            if operator != "BI":
                continue
            image = operands[0]
            names = image.get("F", image.get("Filter"))
            for name in names if isinstance(names, list) else [names] if names else []:
                if name not in INLINE_FILTERS:
                    return f"an inline image uses {name}"
            if image.get("I", image.get("Interpolate")) is True:
                return "an inline image asks for interpolation"
    return None


def permissions(document):
    perms = document.get(document.catalog().get("Perms"))
    if isinstance(perms, dict) and set(perms) - {"UR3", "DocMDP"}:
        return "Perms holds other than UR3 and DocMDP"
    return None


PAGE_BOXES = ("MediaBox", "CropBox", "BleedBox", "TrimBox", "ArtBox")


def implementation_limits(document):
    facts = document.facts
    if any(not -2147483648 <= i <= 2147483647 for i in facts.integers):
        return "an integer beyond 32 bits"
    if any(abs(r) > 3.403e38 for r in facts.reals):
        return "a real beyond 3.403e38"
    if any(n > 32767 for n in facts.string_lengths):
        return "a string longer than 32767 bytes"
    if any(n > 127 for n in facts.name_lengths):
        return "a name longer than 127 bytes"
    for number, page in enumerate(document.pages(), 1):
        for key in PAGE_BOXES:
            box = document.get(page.get(key))
            if box is None:
                continue
            values = [document.get(v) for v in box] if isinstance(box, list) else []
            if len(values) != 4 or not all(isinstance(v, (int, float)) for v in values):
                return f"page {number}: {key} is not four numbers"
            width, height = abs(values[2] - values[0]), abs(values[3] - values[1])
            if not (3 <= width <= 14400 and 3 <= height <= 14400):
                return f"page {number}: {key} {width:g} x {height:g} is outside 3 to 14400 units"
        depth = 0
        for operator, _ in content_operations(document, page):
            depth += {"q": 1, "Q": -1}.get(operator, 0)
            if depth > 28:
                return f"page {number}: q nested deeper than 28"
    return None


def content_streams(document):
    for number, page in enumerate(document.pages(), 1):
        for operator, _ in content_operations(document, page):
            if operator not in OPERATORS:
                return f"page {number}: operator {operator} is not defined in PDF"
    return None


def output_intent_profile(document):
    intents = document.get(document.catalog().get("OutputIntents"))
    if not isinstance(intents, list):
        return None, "the catalog has no OutputIntents"
    profiles = set()
    found = None
    for entry in intents:
        intent = document.get(entry)
        if not isinstance(intent, dict):
            return None, "an output intent is not a dictionary"
        if "DestOutputProfileRef" in intent:
            return None, "an output intent has DestOutputProfileRef"
        if "DestOutputProfile" in intent:
            profiles.add(intent["DestOutputProfile"] if isinstance(intent["DestOutputProfile"], Ref) else id(intent))
        if intent.get("S") == "GTS_PDFA1":
            found = intent
    if found is None:
        return None, "no output intent of subtype GTS_PDFA1"
    if len(profiles) > 1:
        return None, "output intents name different destination profiles"
    profile = document.get(found.get("DestOutputProfile"))
    if not isinstance(profile, Stream):
        return None, "the PDF/A output intent has no DestOutputProfile stream"
    return profile, None


def output_intent(document):
    profile, problem = output_intent_profile(document)
    if problem:
        return problem
    data = decoded(profile)
    if data is None:
        return "the destination profile has a filter this check does not read"
    problem = icc_problems(data, document.get(profile.dictionary.get("N")))
    return f"destination profile: {problem}" if problem else None


DEVICE_SPACES = {"DeviceGray": b"GRAY", "DeviceRGB": b"RGB ", "DeviceCMYK": b"CMYK", "G": b"GRAY", "RGB": b"RGB ",
                 "CMYK": b"CMYK"}
COLOUR_OPERATORS = {"g": "DeviceGray", "G": "DeviceGray", "rg": "DeviceRGB", "RG": "DeviceRGB", "k": "DeviceCMYK",
                    "K": "DeviceCMYK"}


def device_colour_spaces(document):
    profile, _ = output_intent_profile(document)
    data = decoded(profile) if profile is not None else None
    intent_space = data[16:20] if data else None

    def allowed(space):
        wanted = DEVICE_SPACES.get(space)
        if wanted is None:
            return True
        return intent_space is not None and (wanted == b"GRAY" or wanted == intent_space)

    for value in document.all_values():
        dictionary = value.dictionary if isinstance(value, Stream) else value
        if isinstance(dictionary, dict) and dictionary.get("Subtype") == "Image":
            space = document.get(dictionary.get("ColorSpace"))
            if isinstance(space, str) and not allowed(space):
                return f"an image in {space} without an output intent of that space"
    for number, page in enumerate(document.pages(), 1):
        for operator, operands in content_operations(document, page):
            space = COLOUR_OPERATORS.get(operator)
            if operator in ("cs", "CS") and operands:
                space = operands[0]
            if operator == "BI":
                space = operands[0].get("CS", operands[0].get("ColorSpace"))
            if isinstance(space, str) and not allowed(space):
                return f"page {number}: {space} used without an output intent of that space"
    return None


def extended_graphics_state(document):
    for dictionary in document.dictionaries():
        if dictionary.get("Type") == "ExtGState" or {"TR", "TR2", "HTP"} & set(dictionary):
            if "TR" in dictionary:
                return "an ExtGState has TR"
            if dictionary.get("TR2", "Default") != "Default":
                return "an ExtGState has TR2 other than Default"
            if "HTP" in dictionary:
                return "an ExtGState has HTP"
        if dictionary.get("Type") == "Halftone":
            if dictionary.get("HalftoneType") not in (1, 5) or "HalftoneName" in dictionary:
                return "a halftone of a type other than 1 or 5, or with a name"
    return None


RENDERING_INTENTS = {"RelativeColorimetric", "AbsoluteColorimetric", "Perceptual", "Saturation"}


def rendering_intents(document):
    for dictionary in document.dictionaries():
        intent = dictionary.get("Intent") if dictionary.get("Subtype") == "Image" else dictionary.get("RI")
        if intent is not None and intent not in RENDERING_INTENTS:
            return f"rendering intent {intent}"
    for page in document.pages():
        for operator, operands in content_operations(document, page):
            if operator == "ri" and (not operands or operands[0] not in RENDERING_INTENTS):
                return f"rendering intent {operands[0] if operands else None}"
    return None


def images(document):
    for stream in document.streams():
        image = stream.dictionary
        if image.get("Subtype") != "Image":
            continue
        if "Alternates" in image or "OPI" in image:
            return f"image {stream.number} has Alternates or OPI"
        if document.get(image.get("Interpolate", False)) is not False:
            return f"image {stream.number} asks for interpolation"
        if "BitsPerComponent" in image and document.get(image["BitsPerComponent"]) not in (1, 2, 4, 8, 16):
            return f"image {stream.number} has {image['BitsPerComponent']} bits per component"
    return None


def xobjects(document):
    for stream in document.streams():
        dictionary = stream.dictionary
        if dictionary.get("Subtype") == "PS":
            return f"object {stream.number} is a PostScript XObject"
        if dictionary.get("Subtype") == "Form":
            if "Ref" in dictionary:
                return f"object {stream.number} is a reference XObject"
            if "OPI" in dictionary or "PS" in dictionary or dictionary.get("Subtype2") == "PS":
                return f"form {stream.number} has OPI or PostScript"
    return None


BLEND_MODES = {"Normal", "Compatible", "Multiply", "Screen", "Overlay", "Darken", "Lighten", "ColorDodge",
               "ColorBurn", "HardLight", "SoftLight", "Difference", "Exclusion", "Hue", "Saturation", "Color",
               "Luminosity"}


def transparency(document):
    for dictionary in document.dictionaries():
        modes = dictionary.get("BM")
        for mode in modes if isinstance(modes, list) else [modes] if modes else []:
            if mode not in BLEND_MODES:
                return f"blend mode {mode}"
    return None


ANNOTATION_TYPES = {"Text", "Link", "FreeText", "Line", "Square", "Circle", "Polygon", "PolyLine", "Highlight",
                    "Underline", "Squiggly", "StrikeOut", "Stamp", "Caret", "Ink", "Popup", "FileAttachment",
                    "Widget", "PrinterMark", "TrapNet", "Watermark", "Redact"}


def annotations(document):
    for number, page in enumerate(document.pages(), 1):
        for entry in document.get(page.get("Annots")) or []:
            annotation = document.get(entry)
            if not isinstance(annotation, dict) or annotation.get("Subtype") not in ANNOTATION_TYPES:
                return f"page {number}: an annotation of a type PDF/A does not allow"
            flags = annotation.get("F")
            if annotation.get("Subtype") != "Popup" and (not isinstance(flags, int) or flags & 4 == 0 or
                                                         flags & (1 | 2 | 32 | 256)):
                return f"page {number}: an annotation that is not printed or is hidden"
    return None


ALLOWED_ACTIONS = {"GoTo", "GoToR", "GoToE", "Thread", "URI", "Named", "SubmitForm"}


def actions(document):
    for dictionary in document.dictionaries():
        if dictionary.get("Type") == "Action" or ("S" in dictionary and ("Next" in dictionary or "JS" in dictionary)):
            if dictionary.get("S") not in ALLOWED_ACTIONS:
                return f"a {dictionary.get('S')} action"
    catalog = document.catalog()
    opening = document.get(catalog.get("OpenAction"))
    if isinstance(opening, dict) and opening.get("S") not in ALLOWED_ACTIONS:
        return f"an opening {opening.get('S')} action"
    return None


def additional_actions(document):
    if "AA" in document.catalog():
        return "the catalog has AA"
    for number, page in enumerate(document.pages(), 1):
        if "AA" in page:
            return f"page {number} has AA"
    return None


def metadata(document):
    stream = metadata_stream(document)
    if stream is None:
        return "the catalog has no Metadata stream"
    if stream.dictionary.get("Type") != "Metadata" or stream.dictionary.get("Subtype") != "XML":
        return "the Metadata stream is not of Type Metadata and Subtype XML"
    data = decoded(stream)
    if data is None:
        return "the Metadata stream has a filter this check does not read"
    packet = re.match(rb"\s*<\?xpacket ([^?]*)\?>", data)
    if not packet:
        return "the metadata is not an XMP packet"
    if re.search(rb"\b(bytes|encoding)\s*=", packet.group(1)):
        return "the XMP packet header has a bytes or encoding attribute"
    if not re.search(rb"<\?xpacket end=['\"][rw]['\"]\?>\s*$", data):
        return "the XMP packet has no trailer"
    if xmp_tree(document) is None:
        return "the XMP packet is not well-formed XML"
    return None


def xmp_schemas(document):
    tree = xmp_tree(document)
    if tree is None:
        return "no XMP"
    for namespace, name in xmp_properties(tree):
        if namespace not in PREDEFINED_SCHEMAS:
            return f"property {name} of {namespace} has no extension schema"
    return None


def version_identification(document):
    tree = xmp_tree(document)
    if tree is None:
        return "no XMP"
    properties = xmp_properties(tree)
    part = properties.get((NAMESPACES["pdfaid"], "part"))
    conformance = properties.get((NAMESPACES["pdfaid"], "conformance"))
    if part != "2" or conformance != "B":
        return f"pdfaid:part {part!r} and pdfaid:conformance {conformance!r}, not 2 and B"
    return None


def embedded_files(document):
    names = document.get(document.catalog().get("Names"))
    if isinstance(names, dict) and "EmbeddedFiles" in names:
        return "the document embeds files, which this check cannot prove PDF/A"
    return None


CLAUSES = [
    ("6.1.2", "header %PDF-1.n and a binary comment", header),
    ("6.1.3", "the trailer's ID", trailer_id),
    ("6.1.3", "no Encrypt", no_encrypt),
    ("6.1.3", "nothing after the last %%EOF but an EOL", nothing_after_eof),
    ("6.1.4", "xref keyword, one EOL, subsection header", xref_table),
    ("6.1.5", "document information equals the XMP", information_matches_xmp),
    ("6.1.6", "hex strings of hex digits, even in number", hex_strings),
    ("6.1.7.1", "stream Length, stream and endstream EOLs, no F, FFilter, FDecodeParms", stream_objects),
    ("6.1.7.2", "standard filters only, no LZWDecode or Crypt", filters),
    ("6.1.9", "obj and endobj spacing", indirect_objects),
    ("6.1.10", "inline images' filters and interpolation", inline_images),
    ("6.1.12", "permissions UR3 and DocMDP only", permissions),
    ("6.1.13", "implementation limits, page boxes 3 to 14400 units", implementation_limits),
    ("6.2.2", "content streams of defined operators", content_streams),
    ("6.2.3", "a PDF/A output intent with a valid ICC output or display profile", output_intent),
    ("6.2.4.3", "device colour spaces covered by the output intent", device_colour_spaces),
    ("6.2.5", "no transfer functions or halftone phases", extended_graphics_state),
    ("6.2.6", "standard rendering intents", rendering_intents),
    ("6.2.8", "images without Alternates, OPI or interpolation; 1 to 16 bits", images),
    ("6.2.9", "no PostScript or reference XObjects", xobjects),
    ("6.2.10", "standard blend modes", transparency),
    ("6.3", "annotations of allowed types, printed", annotations),
    ("6.5.1", "allowed actions only", actions),
    ("6.5.2", "no additional actions in the catalog or pages", additional_actions),
    ("6.6.2.1", "a Metadata stream holding an XMP packet", metadata),
    ("6.6.2.3", "XMP properties of predefined schemas", xmp_schemas),
    ("6.6.4", "pdfaid:part 2, pdfaid:conformance B", version_identification),
    ("6.8", "no embedded files", embedded_files),
]


def check(data):
    """[(clause, requirement, problem)] of the failed clauses; a file that does not parse fails all."""
    try:
        document = Document(data)
    except (PdfError, ValueError, zlib.error) as error:
        return [("parse", "a PDF this check reads", str(error))]
    failures = []
    for clause, requirement, rule in CLAUSES:
        try:
            problem = rule(document)
        except (PdfError, ValueError, zlib.error, TypeError, AttributeError, IndexError) as error:
            problem = f"not readable: {error}"
        if problem:
            failures.append((clause, requirement, problem))
    return failures


def main(arguments):
    if arguments == ["--list"]:
        for clause, requirement, _ in CLAUSES:
            print(f"{clause}\t{requirement}")
        return 0
    if not arguments:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    status = 0
    for path in arguments:
        with open(path, "rb") as handle:
            failures = check(handle.read())
        for clause, requirement, problem in failures:
            print(f"{path}: {clause} ({requirement}): {problem}")
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
