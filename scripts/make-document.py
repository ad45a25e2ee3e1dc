#!/usr/bin/env python3
"""Typesets one of the application's documents as a small PDF file.

    make-document.py <text> <pdf>

The text is plain: a line "# Title" is the document's title, "## Heading" a
section heading, "- item" a list item, a blank line ends a paragraph, and other
lines are joined into paragraphs. The PDF uses the standard Helvetica fonts
(no font files needed), A4 pages and Windows-1252 text; a character that
encoding cannot hold stops the typesetting with a message naming it.
"""
import sys
import textwrap

BULLET = "\u2022"  # byte 0x95 in Windows-1252

PAGE_WIDTH, PAGE_HEIGHT = 595, 842
MARGIN = 56
STYLES = {  # font, size, leading, characters per line, space before
    "title": ("F2", 20, 26, 44, 0),
    "heading": ("F2", 13, 18, 66, 10),
    "body": ("F1", 11, 15, 86, 6),
    "item": ("F1", 11, 15, 82, 2),
}


def blocks(text):
    """(style, text) for each title, heading, list item and paragraph."""
    result, paragraph = [], []

    def flush():
        if paragraph:
            result.append(("body", " ".join(paragraph)))
            paragraph.clear()

    for raw in text.splitlines():
        line = raw.strip()
        if not line:
            flush()
        elif line.startswith("## "):
            flush()
            result.append(("heading", line[3:]))
        elif line.startswith("# "):
            flush()
            result.append(("title", line[2:]))
        elif line.startswith("- "):
            flush()
            result.append(("item", line[2:]))
        else:
            paragraph.append(line)
    flush()
    return result


class UnencodableText(Exception):
    pass


def escaped(text):
    try:
        data = text.encode("cp1252")
    except UnicodeEncodeError as error:
        raise UnencodableText("%r in %r cannot be typeset in Windows-1252"
                              % (error.object[error.start:error.end], text)) from None
    return data.replace(b"\\", b"\\\\").replace(b"(", b"\\(").replace(b")", b"\\)")


def pages(document):
    """The content stream of each page."""
    streams, lines, y = [], [], PAGE_HEIGHT - MARGIN
    for style, text in document:
        font, size, leading, width, before = STYLES[style]
        wrapped = textwrap.wrap(text, width) or [""]
        if style == "item":
            wrapped = [BULLET + " " + wrapped[0]] + ["   " + rest for rest in wrapped[1:]]
        y -= before
        for line in wrapped:
            if y - leading < MARGIN:
                streams.append(b"\n".join(lines))
                lines, y = [], PAGE_HEIGHT - MARGIN
            y -= leading
            x = MARGIN + (12 if style == "item" else 0)
            lines.append(b"BT /%s %d Tf %d %d Td (%s) Tj ET" % (font.encode(), size, x, y, escaped(line)))
    streams.append(b"\n".join(lines))
    return streams


def pdf(streams):
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        None,  # the page tree, once the pages are numbered
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>",
    ]
    kids = []
    for stream in streams:
        objects.append(b"<< /Length %d >>\nstream\n%s\nendstream" % (len(stream), stream))
        content = len(objects)
        objects.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %d %d] "
                       b"/Resources << /Font << /F1 3 0 R /F2 4 0 R >> >> /Contents %d 0 R >>"
                       % (PAGE_WIDTH, PAGE_HEIGHT, content))
        kids.append(b"%d 0 R" % len(objects))
    objects[1] = b"<< /Type /Pages /Kids [%s] /Count %d >>" % (b" ".join(kids), len(kids))
    out = bytearray(b"%PDF-1.4\n")
    offsets = []
    for number, body in enumerate(objects, start=1):
        offsets.append(len(out))
        out += b"%d 0 obj\n%s\nendobj\n" % (number, body)
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for offset in offsets:
        out += b"%010d 00000 n \n" % offset
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return bytes(out)


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: make-document.py <text> <pdf>")
    with open(sys.argv[1], encoding="utf-8") as source:
        document = blocks(source.read())
    try:
        content = pdf(pages(document))
    except UnencodableText as error:
        sys.exit("%s: %s" % (sys.argv[1], error))
    with open(sys.argv[2], "wb") as target:
        target.write(content)


if __name__ == "__main__":
    main()
