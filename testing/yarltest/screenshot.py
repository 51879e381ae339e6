"""Screenshots read for what is drawn where: which pixels of a window
differ from its background, and where in them a button or a field of a
given size is outlined (the end-to-end tests find the wizard's elements on
the display by their drawn outlines, testing/tests/program-end-to-end-test.py).

    pixels = Screenshot(path)
    pixels.ink(background)
    places = pixels.outlines(region, size)
"""

import itertools

from yarltest import xdisplay

# A pixel is drawn on when a colour channel differs from the page's
# background by more than this.
INK_TOLERANCE = xdisplay.CHANNEL_TOLERANCE
# How much of its edge a button or field found in a screenshot covers
# (rounded corners leave some of it out).
OUTLINE_COVER = 0.6
CORNER = 4


class Screenshot:
    """A screenshot of the window: its pixels, and which of them are drawn
    on (differ from the background), summed along rows and columns so that
    any run of pixels is counted at once."""

    def __init__(self, path):
        self.width, self.height, rows = xdisplay.read_png(path)
        self.rows = rows
        self.across = self.down = None

    def ink(self, background):
        drawn = [[1 if max(abs(c - b) for c, b in zip(p[:3], background)) > INK_TOLERANCE else 0 for p in row]
                 for row in self.rows]
        self.across = [list(itertools.accumulate(row, initial=0)) for row in drawn]
        self.down = [list(itertools.accumulate((drawn[y][x] for y in range(self.height)), initial=0))
                     for x in range(self.width)]

    def _row(self, y, x0, x1):
        if not 0 <= y < self.height:
            return 0
        x0, x1 = max(x0, 0), min(x1, self.width)
        return self.across[y][x1] - self.across[y][x0] if x1 > x0 else 0

    def _column(self, x, y0, y1):
        if not 0 <= x < self.width:
            return 0
        y0, y1 = max(y0, 0), min(y1, self.height)
        return self.down[x][y1] - self.down[x][y0] if y1 > y0 else 0

    def outline(self, x, y, w, h):
        """How well a w x h button or field drawn at (x, y) would explain
        the pixels: of its four sides the worst, each counted as the share
        of its edge drawn on less the share of the line just outside it
        (the corners left out: they may be rounded)."""
        c = CORNER
        sides = ((self._row(y, x + c, x + w - c), self._row(y - 1, x + c, x + w - c), w - 2 * c),
                 (self._row(y + h - 1, x + c, x + w - c), self._row(y + h, x + c, x + w - c), w - 2 * c),
                 (self._column(x, y + c, y + h - c), self._column(x - 1, y + c, y + h - c), h - 2 * c),
                 (self._column(x + w - 1, y + c, y + h - c), self._column(x + w, y + c, y + h - c), h - 2 * c))
        return min((edge - out) / length for edge, out, length in sides)

    def outlines(self, region, size, shrink=0):
        """The places (x, y, width, height) in the region (x, y, width,
        height) where a button or field of the size, or up to `shrink`
        pixels smaller (a field draws its box inside its element), is
        drawn, top to bottom and left to right: each the best within two
        pixels of it."""
        (rx, ry, rw, rh), (width, height) = region, size
        sizes = [(w, h) for w in range(width - shrink, width + 1) for h in range(height - shrink, height + 1)]
        scores = {(x, y, w, h): self.outline(x, y, w, h) for w, h in sizes for y in range(ry, ry + rh - h + 1)
                  for x in range(rx, rx + rw - w + 1)}

        def rank(place):
            # The better score; of equal ones, the larger, the first.
            return scores.get(place, -1), place[2], place[3], -place[1], -place[0]

        found = [place for place, score in scores.items() if score >= OUTLINE_COVER and
                 all(rank(place) > rank((place[0] + dx, place[1] + dy, w, h)) for dx in range(-2, 3)
                     for dy in range(-2, 3) for w, h in sizes if (dx, dy, w, h) != (0, 0, place[2], place[3]))]
        return sorted(found, key=lambda p: (p[1], p[0]))
