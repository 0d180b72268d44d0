#!/usr/bin/python3
"""Draw the README's picture: a document and the layer files quorvex writes.

    /usr/bin/python3 examples/make_picture.py QUORVEX DOCUMENT WORKDIR OUTPUT.png

Runs `QUORVEX -metatofn DOCUMENT` in WORKDIR (which must be empty), reads
back the report and the TGA files, and draws the document (its visible
layers composited in order over the canvas) beside every file, each at the
same scale and labelled with its name, position and size. `make picture`
runs it on examples/sample.psd.
"""
import os
import re
import struct
import subprocess
import sys

from PIL import Image, ImageDraw, ImageFont

SCALE = 5                # document pixels to picture pixels
CHECKER = 10             # side of a checkerboard square, in picture pixels
MARGIN = 24
GAP = 28
BACKGROUND = (250, 250, 247)
INK = (34, 34, 34)
QUIET_INK = (105, 105, 105)
OUTLINE = (150, 150, 150)
TEXT_SIZE = 22           # wanted height of a text line, in picture pixels
MAX_WIDTH = 1150

# -metatofn names: index, "-x", x, "_y", y, "_", cleaned name, ".tga".
FILE_NAME = re.compile(r'^(\d+)-x(-?\d+)_y(-?\d+)_(.*)\.tga$')
REPORT_LINE = re.compile(r'^Layer (\d+): ')


def fail(message):
    sys.stderr.write('make_picture: %s\n' % message)
    sys.exit(1)


def canvas_size(path):
    """Width and height from the document's header."""
    with open(path, 'rb') as f:
        header = f.read(26)
    if len(header) < 26 or header[:4] != b'8BPS':
        fail('%s is not a Photoshop document' % path)
    height, width = struct.unpack('>II', header[14:22])
    return width, height


def read_tga(path):
    """An RGBA image from an uncompressed 32-bit TGA, either row order."""
    with open(path, 'rb') as f:
        data = f.read()
    if len(data) < 18:
        fail('%s: too short for a TGA file' % path)
    id_length, image_type, bits, descriptor = data[0], data[2], data[16], data[17]
    width, height = struct.unpack('<HH', data[12:16])
    start = 18 + id_length
    if image_type != 2 or bits != 32 or len(data) < start + 4 * width * height:
        fail('%s: not an uncompressed 32-bit TGA file' % path)
    image = Image.frombytes('RGBA', (width, height),
                            data[start:start + 4 * width * height], 'raw', 'BGRA')
    # Bit 5 set: the first row is the top one; otherwise the bottom one.
    if not descriptor & 0x20:
        image = image.transpose(Image.Transpose.FLIP_TOP_BOTTOM)
    return image


class Text:
    """Pillow's own font, no font files: the scalable one where this Pillow
    has it, else the small bitmap one drawn at a whole multiple."""

    def __init__(self, size):
        try:
            self.font = ImageFont.load_default(size=size)
            self.factor = 1
        except TypeError:
            self.font = ImageFont.load_default()
            self.factor = max(1, round(size / 11))
        self.line = self.font.getbbox('Hg')[3] * self.factor + 4

    def width(self, text):
        return self.font.getbbox(text)[2] * self.factor

    def draw(self, picture, xy, text, colour):
        if self.factor == 1:
            ImageDraw.Draw(picture).text(xy, text, font=self.font, fill=colour)
            return
        box = self.font.getbbox(text)
        small = Image.new('L', (box[2] + 1, box[3] + 1), 0)
        ImageDraw.Draw(small).text((0, 0), text, font=self.font, fill=255)
        mask = small.resize((small.width * self.factor, small.height * self.factor),
                            Image.Resampling.NEAREST)
        picture.paste(Image.new('RGB', mask.size, colour), xy, mask)


def checkered(image):
    """The image scaled up, over a checkerboard where it is transparent."""
    big = image.resize((image.width * SCALE, image.height * SCALE), Image.Resampling.NEAREST)
    board = Image.new('RGBA', big.size, (255, 255, 255, 255))
    draw = ImageDraw.Draw(board)
    for y in range(0, big.height, CHECKER):
        for x in range(0, big.width, CHECKER):
            if (x // CHECKER + y // CHECKER) % 2:
                draw.rectangle([x, y, x + CHECKER - 1, y + CHECKER - 1], fill=(204, 204, 204, 255))
    return Image.alpha_composite(board, big).convert('RGB')


def run_quorvex(quorvex, document, workdir):
    if os.listdir(workdir):
        fail('%s is not empty' % workdir)
    run = subprocess.run([os.path.abspath(quorvex), '-metatofn', os.path.abspath(document)],
                         cwd=workdir, capture_output=True, text=True)
    if run.returncode != 0:
        sys.stderr.write(run.stderr)
        fail('%s exited with status %d' % (quorvex, run.returncode))
    hidden = set()
    for line in run.stdout.splitlines():
        m = REPORT_LINE.match(line)
        if m and line.endswith(', HIDDEN'):
            hidden.add(int(m.group(1)))
    layers = []
    for name in os.listdir(workdir):
        m = FILE_NAME.match(name)
        if not m:
            fail('unexpected file %s in %s' % (name, workdir))
        index, x, y = int(m.group(1)), int(m.group(2)), int(m.group(3))
        layers.append({'index': index, 'x': x, 'y': y, 'file': name,
                       'hidden': index in hidden,
                       'image': read_tga(os.path.join(workdir, name))})
    if not layers:
        fail('%s wrote no files' % quorvex)
    layers.sort(key=lambda layer: layer['index'])
    return 'quorvex -metatofn %s' % document, layers


def composite(size, layers):
    canvas = Image.new('RGBA', size, (0, 0, 0, 0))
    for layer in layers:
        if layer['hidden']:
            continue
        placed = Image.new('RGBA', size, (0, 0, 0, 0))
        placed.paste(layer['image'], (layer['x'], layer['y']))  # clips what lies outside
        canvas = Image.alpha_composite(canvas, placed)
    return canvas


def main(argv):
    if len(argv) != 5:
        sys.stderr.write(__doc__)
        return 2
    quorvex, document, workdir, output = argv[1:]
    size = canvas_size(document)
    command, layers = run_quorvex(quorvex, document, workdir)
    text = Text(TEXT_SIZE)

    # The document first, then the files in index order, left to right,
    # starting a new row where the next would pass MAX_WIDTH.
    cells = [(checkered(composite(size, layers)),
              ['%s, %d x %d' % (os.path.basename(document), size[0], size[1]),
               'its visible layers, in order'])]
    for layer in layers:
        image = layer['image']
        lines = [layer['file'],
                 'at x %d, y %d; %d x %d' % (layer['x'], layer['y'], image.width, image.height)]
        if layer['hidden']:
            lines.append('hidden: not composited')
        cells.append((checkered(image), lines))

    def cell_size(cell):
        tile, lines = cell
        return (max(tile.width, max(text.width(line) for line in lines)),
                tile.height + 8 + len(lines) * text.line)

    rows = [[]]
    row_width = 0
    for cell in cells:
        w = cell_size(cell)[0]
        if rows[-1] and row_width + GAP + w > MAX_WIDTH - 2 * MARGIN:
            rows.append([])
            row_width = 0
        row_width += (GAP if rows[-1] else 0) + w
        rows[-1].append(cell)
    heading = [command, 'the document, then each file written from it, all at %d x scale' % SCALE]
    top = MARGIN + len(heading) * text.line + GAP // 2
    width = 2 * MARGIN + max(sum(cell_size(c)[0] for c in row) + GAP * (len(row) - 1)
                             for row in rows)
    height = top + sum(max(cell_size(c)[1] for c in row) for row in rows) + \
        GAP * (len(rows) - 1) + MARGIN

    picture = Image.new('RGB', (width, height), BACKGROUND)
    draw = ImageDraw.Draw(picture)
    for i, line in enumerate(heading):
        text.draw(picture, (MARGIN, MARGIN + i * text.line), line, INK if i == 0 else QUIET_INK)
    y = top
    for row in rows:
        x = MARGIN
        for cell in row:
            tile, lines = cell
            picture.paste(tile, (x, y))
            draw.rectangle([x - 1, y - 1, x + tile.width, y + tile.height], outline=OUTLINE)
            for i, line in enumerate(lines):
                text.draw(picture, (x, y + tile.height + 8 + i * text.line), line,
                          INK if i == 0 else QUIET_INK)
            x += cell_size(cell)[0] + GAP
        y += max(cell_size(c)[1] for c in row) + GAP

    # Beside the target, then renamed: a failed run leaves the old picture.
    partial = output + '.partial'
    picture.save(partial, 'PNG', optimize=True)
    os.replace(partial, output)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
