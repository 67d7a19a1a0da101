#!/usr/bin/python3
"""Writes the font set-ups the window's layout is tested under, one folder each in OUT:

  OUT/screen.json        the offscreen platform's one screen, 1280 x 800
  OUT/SETUP/fonts.conf   a fontconfig configuration that sees only SETUP/fonts/
  OUT/SETUP/fonts/       the faces of the set-up (links to DejaVu, or made here)
  OUT/SETUP/config/      XDG_CONFIG_HOME: qt6ct/qt6ct.conf where the set-up uses qt6ct

The set-ups:
  default         DejaVu Sans and DejaVu Sans Mono, Qt's own fonts (9 pt)
  qt6ct-no-fonts  the same faces under the qt6ct theme with no [Fonts] section: qt6ct then
                  gives its general font, a proportional face, as the fixed font too
  tiny, huge      qt6ct with 5 pt and 28 pt fonts
  wide-glyph      "Wide Sans" and "Wide Mono", DejaVu with one glyph (U+2200, which the window
                  never shows) twenty times as wide as the face's others
  no-mono         DejaVu Sans alone: no fixed-pitch face installed

Usage: layout_setups.py OUT   (needs python3-fonttools and fonts-dejavu-core)
"""

import json
import os
import shutil
import sys

from fontTools.ttLib import TTFont

DEJAVU = "/usr/share/fonts/truetype/dejavu"
WIDE_CHARACTER = 0x2200  # in both DejaVu faces, and not one Windows-1251 can hold

QT6CT_APPEARANCE = "[Appearance]\nstyle=Fusion\nstandard_dialogs=default\n"


def qt6ct_fonts(general, fixed):
    return f'\n[Fonts]\ngeneral="{general}"\nfixed="{fixed}"\n'


# name: (faces, qt6ct.conf or None)
CORE = ["DejaVuSans", "DejaVuSans-Bold", "DejaVuSansMono", "DejaVuSansMono-Bold"]
SETUPS = {
    "default": (CORE, None),
    "qt6ct-no-fonts": (CORE, QT6CT_APPEARANCE),
    "tiny": (CORE, QT6CT_APPEARANCE + qt6ct_fonts("DejaVu Sans,5", "DejaVu Sans Mono,5")),
    "huge": (CORE, QT6CT_APPEARANCE + qt6ct_fonts("DejaVu Sans,28", "DejaVu Sans Mono,28")),
    "wide-glyph": (
        ["WideSans", "WideSans-Bold", "WideMono", "WideMono-Bold"],
        QT6CT_APPEARANCE + qt6ct_fonts("Wide Sans,9", "Wide Mono,9"),
    ),
    "no-mono": (["DejaVuSans", "DejaVuSans-Bold"], None),
}

FONTS_CONF = """<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <dir>{fonts}</dir>
  <cachedir>{cache}</cachedir>
  <include ignore_missing="yes">/etc/fonts/conf.d</include>
</fontconfig>
"""


# The made faces: name, DejaVu's face it is made from, and the family names replaced.
WIDE_FACES = {
    "WideSans": ("DejaVuSans", "DejaVu Sans", "Wide Sans"),
    "WideSans-Bold": ("DejaVuSans-Bold", "DejaVu Sans", "Wide Sans"),
    "WideMono": ("DejaVuSansMono", "DejaVu Sans Mono", "Wide Mono"),
    "WideMono-Bold": ("DejaVuSansMono-Bold", "DejaVu Sans Mono", "Wide Mono"),
}


def make_wide(face, path):
    """A DejaVu face under another family name, with WIDE_CHARACTER's glyph widened."""
    source, old_family, family = WIDE_FACES[face]
    font = TTFont(os.path.join(DEJAVU, source + ".ttf"))
    glyph = font.getBestCmap()[WIDE_CHARACTER]
    metrics = font["hmtx"].metrics
    advance, lsb = metrics[glyph]
    metrics[glyph] = (advance * 20, lsb)
    font["hhea"].advanceWidthMax = max(a for a, _ in metrics.values())
    for record in font["name"].names:
        text = record.toUnicode().replace(old_family, family)
        record.string = text.replace(old_family.replace(" ", ""), family.replace(" ", ""))
    font.save(path)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = os.path.abspath(sys.argv[1])
    if not os.path.isdir(DEJAVU):
        sys.exit(f"layout_setups: {DEJAVU} is missing (fonts-dejavu-core)")
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    with open(os.path.join(out, "screen.json"), "w") as f:
        json.dump({"screens": [{"name": "screen", "x": 0, "y": 0, "width": 1280,
                                "height": 800, "logicalDpi": 96}]}, f)
    for name, (faces, qt6ct) in SETUPS.items():
        setup = os.path.join(out, name)
        fonts = os.path.join(setup, "fonts")
        os.makedirs(fonts)
        os.makedirs(os.path.join(setup, "config"))
        for face in faces:
            path = os.path.join(fonts, face + ".ttf")
            if face in WIDE_FACES:
                make_wide(face, path)
            else:
                os.symlink(os.path.join(DEJAVU, face + ".ttf"), path)
        with open(os.path.join(setup, "fonts.conf"), "w") as f:
            f.write(FONTS_CONF.format(fonts=fonts, cache=os.path.join(setup, "cache")))
        if qt6ct:
            os.makedirs(os.path.join(setup, "config", "qt6ct"))
            with open(os.path.join(setup, "config", "qt6ct", "qt6ct.conf"), "w") as f:
                f.write(qt6ct)


if __name__ == "__main__":
    main()
