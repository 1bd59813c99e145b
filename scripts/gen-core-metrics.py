#!/usr/bin/env python3
"""Generates pdfgen/fonts/core_metrics_data.cc: the metrics of the 14 standard fonts.

The source is Adobe's Core 14 AFM files (1997), as Debian's
python-matplotlib-data package ships them in mpl-data/fonts/pdfcorefonts.

Per font the table holds the name, the encoding (winansi for the twelve Latin
fonts, the font's own for Symbol and ZapfDingbats), the encoding scheme, the
PDF /Flags, the italic angle, fixed pitch, bounding box, cap height, x-height,
ascender, descender, StdVW and StdHW, and the 256 widths laid out for the
encoding:
  - Latin fonts: the AFM width of the glyph that winansi puts at each code;
    codes 0..31 take the width of "space", and code 128 ("Euro", which the
    AFM files lack) takes the family's figure width.
  - Symbol and ZapfDingbats: the AFM width of each code of the font's own
    encoding; codes without a glyph take the width of "space".
Symbol and ZapfDingbats give no cap height, x-height, ascender or descender;
they keep 700, 0, 800 and -200. The underline is -100 / 50 for every font.

The winansi glyph names are those of the built-in winansi encoding
(scripts/gen-builtin-encodings.py).

Usage (at development time; the generated file is committed):
    apt-get install python-matplotlib-data libfont-ttf-perl python3-fonttools
    scripts/gen-core-metrics.py [--afm-dir DIR] [--out PATH]
"""

import argparse
import importlib.util
import pathlib
import sys

HERE = pathlib.Path(__file__).resolve().parent
AFM_DIR = "/usr/share/matplotlib/mpl-data/fonts/pdfcorefonts"
OUTPUT = HERE.parent / "pdfgen/fonts/core_metrics_data.cc"

# The order of the core font table.
FONTS = (
    "Courier-Bold", "Courier-BoldOblique", "Courier-Oblique", "Courier",
    "Helvetica-Bold", "Helvetica-BoldOblique", "Helvetica-Oblique", "Helvetica",
    "Symbol",
    "Times-Bold", "Times-BoldItalic", "Times-Italic", "Times-Roman",
    "ZapfDingbats",
)
SYMBOLIC = ("Symbol", "ZapfDingbats")
EURO_WIDTH = {"Courier": 600, "Helvetica": 556, "Times": 500}
SYMBOLIC_METRICS = {"CapHeight": 700, "XHeight": 0, "Ascender": 800, "Descender": -200}
UNDERLINE_POSITION = -100
UNDERLINE_THICKNESS = 50

FLAG_FIXED_PITCH = 0x1
FLAG_SYMBOLIC = 0x4
FLAG_NONSYMBOLIC = 0x20
FLAG_ITALIC = 0x40
FLAG_SMALL_CAP = 0x20000
FLAG_FORCE_BOLD = 0x40000


def fail(message):
    sys.exit(f"gen-core-metrics: {message}")


def parse_afm(path):
    """Returns the header keys of an AFM file and its character metrics."""
    header = {}
    chars = []
    in_metrics = False
    for line in pathlib.Path(path).read_text(encoding="latin-1").splitlines():
        key, _, rest = line.strip().partition(" ")
        if key == "StartCharMetrics":
            in_metrics = True
        elif key == "EndCharMetrics":
            in_metrics = False
        elif in_metrics:
            fields = dict(f.strip().split(" ", 1) for f in line.split(";") if f.strip())
            chars.append((int(fields["C"]), fields["N"], int(fields["WX"])))
        else:
            header.setdefault(key, rest.strip())
    return header, chars


def winansi_glyph_names():
    spec = importlib.util.spec_from_file_location(
        "gen_builtin_encodings", HERE / "gen-builtin-encodings.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    glyph_of = module.load_glyph_names()
    return {code: glyph_of[value] for code, value in enumerate(module.winansi()) if value}


def latin_widths(font, chars, winansi):
    width_of = {name: wx for _, name, wx in chars}
    widths = []
    for code in range(256):
        if code < 32:
            widths.append(width_of["space"])
        elif code == 128:
            widths.append(EURO_WIDTH[font.split("-")[0]])
        elif winansi[code] in width_of:
            widths.append(width_of[winansi[code]])
        else:
            fail(f"{font} has no glyph {winansi[code]} for code {code}")
    return widths


def symbolic_widths(chars):
    width_of_code = {code: wx for code, _, wx in chars if code >= 0}
    space = next(wx for _, name, wx in chars if name == "space")
    return [width_of_code.get(code, space) for code in range(256)]


def compute_flags(name, scheme, fixed_pitch, italic_angle, stem_v):
    flags = FLAG_FIXED_PITCH if fixed_pitch else 0
    flags |= FLAG_NONSYMBOLIC if scheme == "AdobeStandardEncoding" else FLAG_SYMBOLIC
    if italic_angle < 0:
        flags |= FLAG_ITALIC
    if "Caps" in name or name.endswith("SC"):
        flags |= FLAG_SMALL_CAP
    if "Bold" in name or stem_v > 135:
        flags |= FLAG_FORCE_BOLD
    return flags


def font_entry(font, afm_dir, winansi):
    header, chars = parse_afm(pathlib.Path(afm_dir) / f"{font}.afm")
    if header.get("FontName") != font:
        fail(f"{font}.afm names {header.get('FontName')}")
    symbolic = font in SYMBOLIC
    scheme = header["EncodingScheme"]
    if (scheme == "FontSpecific") != symbolic:
        fail(f"{font} has encoding scheme {scheme}")
    metrics = SYMBOLIC_METRICS if symbolic else {k: int(header[k]) for k in SYMBOLIC_METRICS}
    entry = {
        "name": font,
        "encoding": -1 if symbolic else 0,
        "scheme": scheme,
        "italic_angle": float(header["ItalicAngle"]),
        "fixed_pitch": 1 if header["IsFixedPitch"] == "true" else 0,
        "bbox": [int(v) for v in header["FontBBox"].split()],
        "stem_v": int(header["StdVW"]),
        "stem_h": int(header["StdHW"]),
        "widths": symbolic_widths(chars) if symbolic else latin_widths(font, chars, winansi),
        **metrics,
    }
    entry["flags"] = compute_flags(font, scheme, entry["fixed_pitch"],
                                   entry["italic_angle"], entry["stem_v"])
    return entry


def render_entry(e):
    bbox = ", ".join(f"{v}.0f" for v in e["bbox"])
    rows = [", ".join(str(w) for w in e["widths"][r:r + 16]) for r in range(0, 256, 16)]
    lines = [
        "    {",
        f'        "{e["name"]}", {e["encoding"]}, "{e["scheme"]}", 0x{e["flags"]:X}u,',
        f'        {e["italic_angle"]}f, {e["fixed_pitch"]}, {{{bbox}}},',
        f"        {UNDERLINE_POSITION}, {UNDERLINE_THICKNESS},",
        f'        {e["CapHeight"]}, {e["XHeight"]}, {e["Ascender"]}, {e["Descender"]},',
        f'        {e["stem_v"]}, {e["stem_h"]},',
        "        {",
    ]
    lines += [f"            {row}," for row in rows]
    lines += ["        },", "    },"]
    return lines


def render(entries):
    out = [
        "// Generated by scripts/gen-core-metrics.py from Adobe's Core 14 AFM files; do not edit.",
        "// clang-format off",
        "//",
        "// Fields: name, encoding, encoding scheme, flags; italic angle, fixed pitch,",
        "// bounding box; underline position and thickness; cap height, x-height,",
        "// ascender, descender; StdVW, StdHW; the 256 widths.",
        '#include "pdfgen/fonts/core_metrics.h"',
        "",
        "const FontCoreMetrics font_core_table[FONT_CORE_COUNT] = {",
    ]
    for e in entries:
        out += render_entry(e)
    out += ["};", ""]
    return "\n".join(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--afm-dir", default=AFM_DIR)
    parser.add_argument("--out", default=str(OUTPUT))
    args = parser.parse_args()
    winansi = winansi_glyph_names()
    entries = [font_entry(font, args.afm_dir, winansi) for font in FONTS]
    pathlib.Path(args.out).write_text(render(entries), encoding="ascii")


if __name__ == "__main__":
    main()
