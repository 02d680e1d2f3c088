#!/usr/bin/env python3
"""Draws the README's pictures of lvscaler's 80x25 screen from real runs in a
pseudo-terminal, read by pyte as in the end-to-end tests, as SVG in docs/:

  docs/screen-pass.svg  halfway through the vertex pass of a large generated
                        level (makewad synth), so that the pass spans frames
  docs/screen-end.svg   the end of a run on Freedoom's MAP01 with ZDBSP as
                        the node builder

Run it by hand when the screens change, after building the programs:

    cmake --build --preset default && python3 scripts/screens.py

It takes the programs and makewad from build/ (LV_BIN=DIR for another
folder) and needs python3-pyte, zdbsp and freedoom (Debian packages)."""

import os
import select
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
os.environ.setdefault("LV_BIN", os.path.join(ROOT, "build"))
from lvcase import BIN, SCALER_DONE, answer_scaler, makewad, on_pty, workdir  # noqa: E402

FREEDOOM = "/usr/share/games/doom/freedoom2.wad"
ZDBSP = "/usr/bin/zdbsp"
DOCS = os.path.join(ROOT, "docs")

# The 16 colours of the VGA text mode, by the program's colour number.
PALETTE = ["#000000", "#0000AA", "#00AA00", "#00AAAA", "#AA0000", "#AA00AA", "#AA5500", "#AAAAAA",
           "#555555", "#5555FF", "#55FF55", "#55FFFF", "#FF5555", "#FF55FF", "#FFFF55", "#FFFFFF"]
# pyte's names of the terminal's eight colours, by their number there; a
# bright colour (SGR 90-97) is the same name with bold set.
PYTE_COLOURS = {"black": 0, "blue": 1, "green": 2, "cyan": 3, "red": 4, "magenta": 5, "brown": 6, "white": 7}
CELL_WIDTH, CELL_HEIGHT, FONT_SIZE = 10, 20, 16
ROWS, COLUMNS = 25, 80

# The pass level: vertices enough for the vertex pass to last a dozen frames
# of 25 ms, in a file under 10,000,000 bytes, whose figures print as whole
# numbers; tried again when no frame came while the pass ran.
PASS_VERTICES = 2400000
PASS_TRIES = 3
PASS_LEVEL = "BIGLEVEL.WAD"


def colour_number(name, bold, default):
    if name not in PYTE_COLOURS:
        return default
    return PYTE_COLOURS[name] + (8 if bold else 0)


def cells_of(screen):
    """Every cell of the screen as (character, foreground, background)."""
    rows = []
    for y in range(ROWS):
        row = []
        for x in range(COLUMNS):
            cell = screen.buffer[y][x]
            fg = colour_number(cell.fg, cell.bold, 7)
            bg = colour_number(cell.bg, False, 0)
            if cell.reverse:
                fg, bg = bg, fg
            row.append((cell.data or " ", fg, bg))
        rows.append(row)
    return rows


def escaped(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace('"', "&quot;")


def svg_of(cells, title):
    """An SVG of the cells: a rectangle for each run of one background in a
    row, and a text for each word of one foreground, stretched to the cells
    it covers, so that the grid holds in any monospace font."""
    width, height = COLUMNS * CELL_WIDTH, ROWS * CELL_HEIGHT
    out = ['<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d">'
           % (width, height, width, height),
           "<title>%s</title>" % escaped(title),
           '<rect width="%d" height="%d" fill="%s"/>' % (width, height, PALETTE[0])]
    for y, row in enumerate(cells):
        x = 0
        while x < COLUMNS:
            end = x
            while end < COLUMNS and row[end][2] == row[x][2]:
                end += 1
            if row[x][2] != 0:
                out.append('<rect x="%d" y="%d" width="%d" height="%d" fill="%s"/>'
                           % (x * CELL_WIDTH, y * CELL_HEIGHT, (end - x) * CELL_WIDTH, CELL_HEIGHT,
                              PALETTE[row[x][2]]))
            x = end
    out.append('<g font-family="\'DejaVu Sans Mono\', \'Liberation Mono\', Consolas, monospace" '
               'font-size="%d" lengthAdjust="spacingAndGlyphs">' % FONT_SIZE)
    baseline = CELL_HEIGHT - 5
    for y, row in enumerate(cells):
        x = 0
        while x < COLUMNS:
            if row[x][0] == " ":
                x += 1
                continue
            end = x
            while end < COLUMNS and row[end][0] != " " and row[end][1] == row[x][1]:
                end += 1
            out.append('<text x="%d" y="%d" textLength="%d" lengthAdjust="spacingAndGlyphs" fill="%s">%s</text>'
                       % (x * CELL_WIDTH, y * CELL_HEIGHT + baseline, (end - x) * CELL_WIDTH,
                          PALETTE[row[x][1]], escaped("".join(cell[0] for cell in row[x:end]))))
            x = end
    out.append("</g>")
    out.append("</svg>")
    return "\n".join(out) + "\n"


def read_frames(p, until, timeout):
    """Reads what the program writes, one frame (one write of the program)
    at a time, until `until(rows)` holds for the screen after a frame;
    returns True then, False when the program ended or time ran out."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        ready, _, _ = select.select([p.master], [], [], 0.05)
        if not ready:
            if p.process.poll() is not None:
                return False
            continue
        try:
            chunk = os.read(p.master, 65536)
        except OSError:
            return False
        # More of the same write may be on its way: take it before the
        # screen is looked at.
        while select.select([p.master], [], [], 0.002)[0]:
            more = os.read(p.master, 65536)
            if not more:
                break
            chunk += more
        p.output += chunk
        p.stream.feed(chunk)
        if until([line.rstrip() for line in p.screen.display]):
            return True
    return False


def progress_of(rows):
    """The percentage of the pass on the screen, or None."""
    for row in rows:
        if row.startswith("Progress:") and "%" in row:
            figure = row[len("Progress:"):row.index("%")].strip()
            if figure.isdigit():
                return int(figure)
    return None


def screen_during_a_pass(work):
    """The frame nearest to halfway through the vertex pass of a large level."""
    for _ in range(PASS_TRIES):
        makewad("synth", str(PASS_VERTICES), "2000", "3000", "500", PASS_LEVEL, cwd=work)
        frames = []  # (how far from halfway, the cells) of each frame of the pass
        with on_pty("lvscaler", work) as p:

            def past_halfway(rows):
                progress = progress_of(rows)
                if any(row.startswith("Vertice:") for row in rows) and progress is not None and progress < 100:
                    frames.append((abs(progress - 50), cells_of(p.screen)))
                    return progress >= 50
                return bool(frames)  # the pass is over

            answer_scaler(p, PASS_LEVEL)
            read_frames(p, past_halfway, timeout=120)
        for name in os.listdir(work):
            os.remove(os.path.join(work, name))
        if frames:
            return min(frames, key=lambda frame: frame[0])[1]
        print("screens.py: no frame came in the middle of the vertex pass; once more")
    sys.exit("screens.py: no frame showed the vertex pass under way")


def screen_at_the_end(work):
    """The screen that a run on MAP01 with ZDBSP ends on."""
    makewad("extract", FREEDOOM, "MAP01", "MAP01.WAD", cwd=work)
    os.symlink(ZDBSP, os.path.join(work, "bsp.exe"))
    with on_pty("lvscaler", work) as p:
        answer_scaler(p, "MAP01.WAD")
        status = p.wait_exit(120)
        rows = [line.rstrip() for line in p.screen.display]
        if status != 0 or SCALER_DONE not in rows:
            sys.exit("screens.py: the run on MAP01 ended with status %d on:\n%s" % (status, p.text()))
        return cells_of(p.screen)


def main():
    missing = [path for path in (os.path.join(BIN, "lvscaler"), os.path.join(BIN, "makewad"), FREEDOOM, ZDBSP)
               if not os.path.exists(path)]
    if missing:
        sys.exit("screens.py: missing %s (build with cmake --build --preset default; "
                 "apt-get install zdbsp freedoom)" % ", ".join(missing))
    pictures = [("screen-pass.svg", screen_during_a_pass,
                 "lvscaler halfway through the vertex pass of a large level"),
                ("screen-end.svg", screen_at_the_end,
                 "lvscaler at the end of a run on MAP01 with ZDBSP as the node builder")]
    for name, take, title in pictures:
        with workdir() as work:
            cells = take(work)
        with open(os.path.join(DOCS, name), "w", encoding="utf-8") as svg:
            svg.write(svg_of(cells, title))
        print("screens.py: wrote docs/" + name)


if __name__ == "__main__":
    main()
