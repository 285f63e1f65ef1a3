"""Glyph outlines into a TrueType file, the same bytes on every run."""

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib.tables._g_l_y_f import flagOverlapSimple

from glyphparts import frame_rect

UPM = 1024
ASCENT = 896
DESCENT = 128
# 2020-01-01, fixed so that regenerating does not change the files
TIMESTAMP = 3660681600


def to_font_units(shape):
    """Maps design units to font units (y up) and orients solids clockwise, holes not."""
    k = UPM / 100.0
    contours = []
    for points, hole in shape.contours:
        pts = [(round(x * k), round(ASCENT - y * k), on) for x, y, on in points]
        area = 0
        for (x1, y1, _), (x2, y2, _) in zip(pts, pts[1:] + pts[:1]):
            area += x1 * y2 - x2 * y1
        clockwise = area < 0
        if clockwise == hole:
            pts.reverse()
            while not pts[0][2]:
                pts.append(pts.pop(0))
        contours.append(pts)
    return contours


def make_glyph(shape):
    pen = TTGlyphPen(None)
    for pts in to_font_units(shape):
        pen.moveTo(pts[0][:2])
        pending = []
        for x, y, on in pts[1:]:
            if on:
                if pending:
                    pen.qCurveTo(*pending, (x, y))
                else:
                    pen.lineTo((x, y))
                pending = []
            else:
                pending.append((x, y))
        if pending:
            pen.qCurveTo(*pending, pts[0][:2])
        pen.closePath()
    glyph = pen.glyph()
    # parts overlap and are filled by the non-zero rule; say so for rasterisers that care
    if glyph.numberOfContours > 1:
        glyph.flags[0] |= flagOverlapSimple
    return glyph


def notdef():
    return frame_rect(15, 5, 70, 90, 0.5, 6)


def build_font(path, family, version, glyph_shapes):
    """glyph_shapes: list of (code point, Shape), in code point order."""
    names = [".notdef"] + ["uni%04X" % cp for cp, _ in glyph_shapes]
    fb = FontBuilder(UPM, isTTF=True)
    fb.setupGlyphOrder(names)
    fb.setupCharacterMap({cp: "uni%04X" % cp for cp, _ in glyph_shapes})
    glyphs = {".notdef": make_glyph(notdef())}
    for cp, shape in glyph_shapes:
        glyphs["uni%04X" % cp] = make_glyph(shape)
    fb.setupGlyf(glyphs)
    glyf = fb.font["glyf"]
    fb.setupHorizontalMetrics({n: (UPM, getattr(glyf[n], "xMin", 0)) for n in names})
    fb.setupHorizontalHeader(ascent=ASCENT, descent=-DESCENT)
    fb.setupNameTable({
        "familyName": family,
        "styleName": "Regular",
        "uniqueFontIdentifier": "tessamo:%s:%s" % (family, version),
        "fullName": family,
        "psName": family,
        "version": "Version %s" % version,
    })
    fb.setupOS2(sTypoAscender=ASCENT, sTypoDescender=-DESCENT, sTypoLineGap=0,
                usWinAscent=ASCENT, usWinDescent=DESCENT, achVendID="TSMO", fsType=0)
    fb.font["OS/2"].recalcUnicodeRanges(fb.font)
    fb.setupPost()
    head = fb.font["head"]
    head.created = TIMESTAMP
    head.modified = TIMESTAMP
    fb.font.recalcTimestamp = False
    fb.save(path)
