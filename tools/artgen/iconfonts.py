#!/usr/bin/python3
"""Builds the two icon fonts of the bundle: iconfont.ttf and pe-icon-set-weather.ttf.

Usage: /usr/bin/python3 iconfonts.py <resources/font directory>

Every glyph is composed from a handful of geometric parts (rings, bars, triangles, clouds...),
so the fonts are small and the output is byte-for-byte the same on every run.
"""
import math
import os
import sys

from fontfile import build_font
from glyphparts import (band, bar, bolt, circle, cloud, crescent, frame_rect, polygon, rect,
                        regular, ring, round_rect, star, strokes, sun, Shape)


# ---- iconfont: frame x symbol x corner badge -----------------------------------------------

def icon_frame(kind):
    if kind == "circle":
        return ring(50, 50, 46, 39)
    if kind == "square":
        return frame_rect(5, 5, 90, 90, 1, 7)
    if kind == "rounded":
        return frame_rect(5, 5, 90, 90, 20, 7)
    if kind == "diamond":
        return regular(50, 50, 48, 4, 0).extend(regular(50, 50, 38, 4, 0, hole=True))
    if kind == "hexagon":
        return regular(50, 50, 47, 6, 0).extend(regular(50, 50, 38, 6, 0, hole=True))
    return Shape()


def icon_symbol(kind):
    """Symbols fill the box 25..75."""
    if kind == "dot":
        return circle(50, 50, 14)
    if kind == "plus":
        return strokes([(28, 50), (72, 50)], 10).extend(strokes([(50, 28), (50, 72)], 10))
    if kind == "cross":
        return strokes([(32, 32), (68, 68)], 10).extend(strokes([(68, 32), (32, 68)], 10))
    if kind == "hbar":
        return strokes([(28, 50), (72, 50)], 11)
    if kind == "vbar":
        return strokes([(50, 28), (50, 72)], 11)
    if kind == "up":
        return polygon([(50, 28), (74, 68), (26, 68)])
    if kind == "down":
        return polygon([(26, 32), (74, 32), (50, 72)])
    if kind == "left":
        return polygon([(28, 50), (68, 26), (68, 74)])
    if kind == "right":
        return polygon([(32, 26), (72, 50), (32, 74)])
    if kind == "square":
        return round_rect(31, 31, 38, 38, 4)
    if kind == "ring":
        return ring(50, 50, 22, 13)
    if kind == "bars":
        s = Shape()
        for y in (33, 50, 67):
            s.extend(strokes([(30, y), (70, y)], 8))
        return s
    if kind == "chevron_up":
        return strokes([(28, 62), (50, 38), (72, 62)], 10)
    if kind == "chevron_down":
        return strokes([(28, 40), (50, 64), (72, 40)], 10)
    if kind == "check":
        return strokes([(28, 52), (43, 66), (72, 34)], 10)
    if kind == "bolt":
        return bolt(33, 24, 34, 52)
    return star(50, 52, 26, 11)


FRAMES = [None, "circle", "square", "rounded", "diamond", "hexagon"]
SYMBOLS = ["dot", "plus", "cross", "hbar", "vbar", "up", "down", "left", "right", "square",
           "ring", "bars", "chevron_up", "chevron_down", "check", "bolt", "star"]
BADGES = [None, (17, 17), (83, 17), (17, 83), (83, 83)]


def icon_glyph(index):
    badge = BADGES[index % len(BADGES)]
    symbol = SYMBOLS[(index // len(BADGES)) % len(SYMBOLS)]
    frame = FRAMES[index // (len(BADGES) * len(SYMBOLS))]
    s = icon_frame(frame)
    sym = icon_symbol(symbol)
    if frame is None:
        sym = sym.mapped(1.6, -30, -30)  # a bare symbol is drawn larger
    s.extend(sym)
    if badge:
        s.extend(circle(badge[0], badge[1], 11))
    return s


def iconfont_code_points():
    # blocks that reach the ends of the ranges glyph codes are sorted by, and three strays
    cps = list(range(0xE501, 0xE600)) + list(range(0xE700, 0xE764)) + [0xE793, 0xE7A7, 0xE81F]
    cps += list(range(0xE8D5, 0xE93F)) + [0xEA5D, 0xEAC4] + list(range(0xEB00, 0xEB25))
    assert len(cps) == 503, len(cps)
    return cps


# ---- weather: sky x condition --------------------------------------------------------------

def sky(kind):
    """Skies use the whole 100 x 100 box."""
    if kind == "sun":
        return sun()
    if kind == "sun_outline":
        return sun(outline=True)
    if kind == "moon":
        return crescent(48, 52, 30, 16, -12, 26)
    if kind == "moon_stars":
        return (crescent(42, 56, 28, 15, -11, 24).extend(star(78, 24, 11, 4.5))
                .extend(star(66, 50, 7, 3)))
    if kind == "cloud":
        return cloud().mapped(1.4, -21, -34)
    if kind == "overcast":
        return cloud().mapped(1.45, -23, -42).extend(rect(8, 70, 84, 7))
    if kind == "sun_cloud":
        return sun().mapped(0.72, -2, -4).extend(cloud().mapped(1.15, 6, -6))
    if kind == "moon_cloud":
        return crescent(36, 36, 22, 12, -9, 19).extend(cloud().mapped(1.15, 6, -6))
    if kind == "two_clouds":
        return cloud().mapped(0.8, 34, -14).extend(cloud().mapped(1.15, -14, 0))
    if kind in ("sunrise", "sunset"):
        s = band(50, 62, 20, 0, math.pi, 2 * math.pi)
        for i in range(1, 6):
            a = math.pi + i * math.pi / 6
            s.extend(bar(50 + 27 * math.cos(a), 62 + 27 * math.sin(a),
                         50 + 35 * math.cos(a), 62 + 35 * math.sin(a), 6))
        s.extend(rect(8, 64, 84, 7))
        if kind == "sunrise":
            s.extend(polygon([(50, 76), (62, 92), (38, 92)]))
        else:
            s.extend(polygon([(38, 78), (62, 78), (50, 94)]))
        return s
    if kind == "star":
        return star(50, 53, 42, 17)
    if kind == "thermometer":
        return (round_rect(40, 8, 20, 62, 10).extend(round_rect(45, 13, 10, 57, 5, hole=True))
                .extend(circle(50, 78, 16)).extend(rect(46, 40, 8, 32)))
    if kind == "umbrella":
        return (band(50, 50, 40, 0, math.pi, 2 * math.pi)
                .extend(strokes([(50, 50), (50, 82)], 7))
                .extend(band(42, 82, 11.5, 4.5, 0, math.pi)))
    if kind == "compass":
        return (ring(50, 50, 44, 37).extend(polygon([(50, 14), (60, 50), (40, 50)]))
                .extend(polygon([(40, 50), (60, 50), (50, 86)]).extend(circle(50, 50, 5, True))))
    # raindrop
    s = circle(50, 62, 27)
    s.extend(polygon([(50, 6), (75, 50), (25, 50)]))
    return s


SKIES = ["sun", "sun_outline", "moon", "moon_stars", "cloud", "overcast", "sun_cloud",
         "moon_cloud", "two_clouds", "sunrise", "sunset", "star", "thermometer", "umbrella",
         "compass", "drop"]


def condition(kind):
    """Conditions occupy the strip y 66..98 under a shrunken sky."""
    s = Shape()
    if kind in ("drizzle", "rain", "heavy", "thunder_rain"):
        width = {"drizzle": 4, "rain": 5, "heavy": 7, "thunder_rain": 5}[kind]
        xs = (30, 50, 70) if kind != "heavy" else (24, 40, 56, 72)
        length = 10 if kind == "drizzle" else 18
        for x in xs:
            if kind == "thunder_rain" and x == 50:
                continue
            s.extend(bar(x + 3, 72, x - 3, 72 + length, width))
        if kind == "thunder_rain":
            s.extend(bolt(40, 66, 20, 32))
    elif kind == "showers":
        for x in (32, 60):
            s.extend(bar(x + 3, 72, x - 3, 90, 5))
        for x in (46, 74):
            s.extend(circle(x, 82, 3.5))
    elif kind == "snow":
        for x in (30, 50, 70):
            for a in (0, math.pi / 3, 2 * math.pi / 3):
                s.extend(bar(x - 7 * math.cos(a), 82 - 7 * math.sin(a),
                             x + 7 * math.cos(a), 82 + 7 * math.sin(a), 3.5))
    elif kind == "sleet":
        s.extend(bar(35, 72, 29, 90, 5)).extend(bar(67, 72, 61, 90, 5))
        s.extend(circle(48, 82, 4.5))
    elif kind == "hail":
        for x, y in ((30, 78), (50, 86), (70, 78)):
            s.extend(circle(x, y, 5.5))
    elif kind == "thunder":
        s.extend(bolt(38, 64, 26, 34))
    elif kind == "fog":
        for y, x1, x2 in ((72, 18, 82), (82, 26, 90), (92, 12, 74)):
            s.extend(bar(x1, y, x2, y, 5))
    elif kind == "wind":
        s.extend(bar(16, 74, 70, 74, 5)).extend(band(70, 69, 7.5, 2.5, math.pi / 2, -math.pi))
        s.extend(bar(24, 86, 84, 86, 5))
        s.extend(bar(12, 96, 56, 96, 4))
    elif kind == "haze":
        for y, start in ((74, 14), (86, 22)):
            for x in range(start, 86, 18):
                s.extend(bar(x, y, x + 9, y, 5))
    return s


CONDITIONS = [None, "drizzle", "rain", "heavy", "showers", "snow", "sleet", "hail", "thunder",
              "thunder_rain", "fog", "wind", "haze"]


def weather_glyph(index):
    base = sky(SKIES[index // len(CONDITIONS)])
    cond = CONDITIONS[index % len(CONDITIONS)]
    if cond is None:
        return base
    return base.mapped(0.64, 18, -2).extend(condition(cond))


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: iconfonts.py <font directory>")
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)

    icons = [(cp, icon_glyph(i)) for i, cp in enumerate(iconfont_code_points())]
    build_font(os.path.join(out, "iconfont.ttf"), "iconfont", "1.0", icons)

    weather = [(0xE900 + i, weather_glyph(i)) for i in range(len(SKIES) * len(CONDITIONS))]
    assert weather[-1][0] == 0xE9CF
    build_font(os.path.join(out, "pe-icon-set-weather.ttf"), "pe-icon-set-weather", "1.0",
               weather)


if __name__ == "__main__":
    main()
