"""The geometric parts the icon fonts' glyphs are composed of."""

import math

# Parts are designed on a 100 x 100 grid, y pointing down. A contour is a list of
# (x, y, on_curve) points in TrueType's quadratic form, plus a flag telling holes from solids.


class Shape:
    def __init__(self):
        self.contours = []  # (points, is_hole)

    def add(self, points, hole=False):
        self.contours.append((points, hole))
        return self

    def extend(self, other):
        self.contours.extend(other.contours)
        return self

    def mapped(self, scale, dx, dy):
        out = Shape()
        for points, hole in self.contours:
            out.add([(x * scale + dx, y * scale + dy, on) for x, y, on in points], hole)
        return out


def arc(cx, cy, r, a0, a1):
    """Points of a circular arc from angle a0 to a1 (radians, either direction)."""
    steps = max(1, int(math.ceil(abs(a1 - a0) / (math.pi / 4) - 1e-9)))
    step = (a1 - a0) / steps
    pts = [(cx + r * math.cos(a0), cy + r * math.sin(a0), True)]
    ctrl = r / math.cos(step / 2)
    for i in range(steps):
        mid = a0 + step * (i + 0.5)
        end = a0 + step * (i + 1)
        pts.append((cx + ctrl * math.cos(mid), cy + ctrl * math.sin(mid), False))
        pts.append((cx + r * math.cos(end), cy + r * math.sin(end), True))
    return pts


def circle(cx, cy, r, hole=False):
    return Shape().add(arc(cx, cy, r, 0, 2 * math.pi)[:-1], hole)


def ring(cx, cy, outer, inner):
    return circle(cx, cy, outer).extend(circle(cx, cy, inner, hole=True))


def polygon(points, hole=False):
    return Shape().add([(x, y, True) for x, y in points], hole)


def rect(x, y, w, h, hole=False):
    return polygon([(x, y), (x + w, y), (x + w, y + h), (x, y + h)], hole)


def round_rect(x, y, w, h, r, hole=False):
    pts = []
    corners = [(x + w - r, y + r, -math.pi / 2), (x + w - r, y + h - r, 0),
               (x + r, y + h - r, math.pi / 2), (x + r, y + r, math.pi)]
    for cx, cy, a in corners:
        pts.extend(arc(cx, cy, r, a, a + math.pi / 2))
    return Shape().add(pts, hole)


def frame_rect(x, y, w, h, r, width):
    return round_rect(x, y, w, h, r).extend(
        round_rect(x + width, y + width, w - 2 * width, h - 2 * width, max(r - width, 0.5),
                   hole=True))


def bar(x1, y1, x2, y2, width):
    """A stroke with round caps from (x1, y1) to (x2, y2)."""
    r = width / 2
    d = math.atan2(y2 - y1, x2 - x1)
    pts = arc(x2, y2, r, d - math.pi / 2, d + math.pi / 2)
    pts += arc(x1, y1, r, d + math.pi / 2, d + 3 * math.pi / 2)
    return Shape().add(pts)


def strokes(points, width):
    s = Shape()
    for (x1, y1), (x2, y2) in zip(points, points[1:]):
        s.extend(bar(x1, y1, x2, y2, width))
    return s


def band(cx, cy, outer, inner, a0, a1):
    """A thick arc between two radii."""
    pts = arc(cx, cy, outer, a0, a1)
    if inner > 0:
        pts += arc(cx, cy, inner, a1, a0)
    return Shape().add(pts)


def star(cx, cy, outer, inner, tips=5):
    pts = []
    for i in range(tips * 2):
        r = outer if i % 2 == 0 else inner
        a = -math.pi / 2 + i * math.pi / tips
        pts.append((cx + r * math.cos(a), cy + r * math.sin(a)))
    return polygon(pts)


def regular(cx, cy, r, n, turn=0.0, hole=False):
    return polygon([(cx + r * math.cos(turn + 2 * math.pi * i / n),
                     cy + r * math.sin(turn + 2 * math.pi * i / n)) for i in range(n)], hole)


def bolt(x, y, w, h):
    unit = [(0.38, 0.0), (0.80, 0.0), (0.58, 0.38), (0.86, 0.38), (0.26, 1.0), (0.44, 0.56),
            (0.16, 0.56)]
    return polygon([(x + u * w, y + v * h) for u, v in unit])


def crescent(cx, cy, r, shift_x, shift_y, r2):
    """Disc of radius r minus a disc of radius r2 centred shift away."""
    d = math.hypot(shift_x, shift_y)
    phi = math.atan2(shift_y, shift_x)
    ta = math.acos((d * d + r * r - r2 * r2) / (2 * d * r))
    tb = math.acos((d * d + r2 * r2 - r * r) / (2 * d * r2))
    bx, by = cx + shift_x, cy + shift_y
    pts = arc(cx, cy, r, phi + ta, phi + 2 * math.pi - ta)
    pts += arc(bx, by, r2, phi + math.pi + tb, phi + math.pi - tb)[1:-1]
    return Shape().add(pts)


def cloud():
    """A cloud resting on y = 74, spanning x 21 to 81."""
    return (circle(35, 60, 14).extend(circle(52, 50, 19)).extend(circle(68, 61, 13))
            .extend(rect(35, 58, 33, 16)))


def sun(rays=True, outline=False):
    s = ring(50, 50, 18, 11) if outline else circle(50, 50, 17)
    if rays:
        for i in range(8):
            a = i * math.pi / 4
            s.extend(bar(50 + 25 * math.cos(a), 50 + 25 * math.sin(a),
                         50 + 33 * math.cos(a), 50 + 33 * math.sin(a), 6))
    return s
