#!/usr/bin/python3
"""Build tests/corpus/expected.tsv from a folder of PSD/PSB files.

Uses psd-tools' low-level records only (no compositing, masks or blending).

    /usr/bin/python3 tests/corpus/make_expected.py /work/shared/corpus/public \
        > tests/corpus/expected.tsv

A per-file summary goes to stderr.
"""
import glob
import logging
import os
import struct
import sys
import zlib

from psd_tools.compression import decompress
from psd_tools.psd import PSD
from psd_tools.psd.color_mode_data import ColorModeData
from psd_tools.psd.header import FileHeader
from psd_tools.psd.image_resources import ImageResources
from psd_tools.psd.layer_and_mask import LayerRecords
from psd_tools.version import __version__ as PSD_TOOLS_VERSION

COMMAND = ('/usr/bin/python3 tests/corpus/make_expected.py '
           '/work/shared/corpus/public > tests/corpus/expected.tsv')

COLOUR_IDS = (0, 1, 2)
ALPHA_ID = -1
MASK_IDS = (-2, -3)


def refused(h):
    return h.version == 2 or h.depth in (1, 16, 32) or int(h.color_mode) != 3


def crc_hex(data):
    return '%08x' % (zlib.crc32(bytes(data)) & 0xffffffff)


def interleave(planes, alpha, w, h):
    """planes: [r, g, b] (None = zero), alpha: bytes or None (= 255)."""
    n = w * h
    out = bytearray(n * 4)
    for i, p in enumerate(planes):
        if p is not None:
            out[i::4] = p
    out[3::4] = alpha if alpha is not None else b'\xff' * n
    return out


def read_layout(path):
    """Offsets psd-tools does not keep: section lengths and where the
    channel image data starts."""
    with open(path, 'rb') as fp:
        h = FileHeader.read(fp)
        ColorModeData.read(fp)
        ImageResources.read(fp)
        fmt = '>I' if h.version == 1 else '>Q'
        size = struct.calcsize(fmt)
        lmi_len = struct.unpack(fmt, fp.read(size))[0]
        out = {'lmi_len': lmi_len, 'li_len': None, 'cid_start': None,
               'li_end': None}
        if lmi_len == 0:
            return out
        li_len = struct.unpack(fmt, fp.read(size))[0]
        out['li_len'] = li_len
        out['li_end'] = fp.tell() + li_len
        if li_len == 0:
            return out
        count = struct.unpack('>h', fp.read(2))[0]
        LayerRecords.read(fp, count, 'macroman', h.version)
        out['cid_start'] = fp.tell()
        return out


def layer_rows(name, psd, notes):
    """Rows for a layered document, plus summary counters."""
    h = psd.header
    li = psd.layer_and_mask_information.layer_info
    rows = []
    stats = {'layers': 0, 'rows': 0, 'masks': 0, 'alpha_last': 0,
             'zip': 0, 'chan_sum': 0}
    if li is None or li.layer_records is None:
        rows.append(('doc', name, 'layers', 0))
        return rows, stats
    records = li.layer_records
    data = li.channel_image_data
    n = abs(li.layer_count)
    if n != len(records) or len(data) != len(records):
        notes.append('record/channel list count mismatch: %d/%d/%d'
                      % (n, len(records), len(data)))
    stats['layers'] = n
    rows.append(('doc', name, 'layers', n))
    for idx, (rec, chans) in enumerate(zip(records, data)):
        ids = [c.id for c in rec.channel_info]
        stats['chan_sum'] += sum(c.length for c in rec.channel_info)
        if any(i in MASK_IDS for i in ids):
            stats['masks'] += 1
        if ALPHA_ID in ids:
            ai = ids.index(ALPHA_ID)
            if any(i in COLOUR_IDS for i in ids[:ai]):
                stats['alpha_last'] += 1
        stats['zip'] += sum(1 for c in chans if int(c.compression) in (2, 3))
        for i in set(ids):
            if ids.count(i) > 1:
                notes.append('layer %d: channel id %d appears %d times'
                             % (idx, i, ids.count(i)))
        w = rec.right - rec.left
        ht = rec.bottom - rec.top
        if w <= 0 or ht <= 0:
            continue
        planes = {}
        for info, ch in zip(rec.channel_info, chans):
            if info.id not in COLOUR_IDS and info.id != ALPHA_ID:
                continue
            if info.id in planes:
                continue  # first one wins
            comp = int(ch.compression)
            if comp == 0 and len(ch.data) != w * ht:
                notes.append('layer %d id %d: raw %d bytes, want %d'
                             % (idx, info.id, len(ch.data), w * ht))
            if comp == 1:
                csz = 2 if h.version == 1 else 4
                counts = struct.unpack('>%d%s' % (ht, 'HI'[csz // 4]),
                                       ch.data[:csz * ht])
                used = csz * ht + sum(counts)
                if used != len(ch.data):
                    notes.append('layer %d id %d: rle uses %d of %d bytes'
                                 % (idx, info.id, used, len(ch.data)))
            planes[info.id] = decompress(ch.data, comp, w, ht, h.depth,
                                         h.version)
        rgba = interleave([planes.get(i) for i in COLOUR_IDS],
                          planes.get(ALPHA_ID), w, ht)
        rows.append(('layer', name, idx, w, ht, crc_hex(rgba)))
        stats['rows'] += 1
    return rows, stats


def flat_rows(name, psd, notes):
    h = psd.header
    img = psd.image_data
    planes = img.get_data(h)
    if h.channels < 3:
        notes.append('flat doc with only %d channels' % h.channels)
    colour = [planes[i] if i < len(planes) else None for i in range(3)]
    alpha = planes[3] if h.channels >= 4 else None
    rgba = interleave(colour, alpha, h.width, h.height)
    return [('doc', name, 'layers', 1),
            ('layer', name, 0, h.width, h.height, crc_hex(rgba))]


class NoteHandler(logging.Handler):
    """Keeps psd-tools warnings with the file they came from."""
    notes = None

    def emit(self, record):
        if self.notes is not None:
            self.notes.append('psd-tools log: ' + record.getMessage())


LOG = NoteHandler(logging.WARNING)


def process(path):
    """Returns (rows, summary dict)."""
    name = os.path.basename(path)
    s = {'file': name, 'status': '?', 'hdr': '-', 'layers': '-',
         'rows': '-', 'masks': '-', 'alpha_last': '-', 'zip': '-',
         'consistent': '-', 'notes': []}
    try:
        with open(path, 'rb') as fp:
            h = FileHeader.read(fp)
    except Exception as e:
        s['status'] = 'error'
        s['notes'].append('header: %s: %s' % (type(e).__name__, e))
        return [('doc', name, 'error')], s
    s['hdr'] = 'v%d d%d m%d c%d %dx%d' % (h.version, h.depth,
                                          int(h.color_mode), h.channels,
                                          h.width, h.height)
    try:
        with open(path, 'rb') as fp:
            psd = PSD.read(fp)
        lay = read_layout(path)
    except Exception as e:
        s['notes'].append('psd-tools: %s: %s' % (type(e).__name__, e))
        if refused(h):
            s['status'] = 'refused'
            return [('doc', name, 'refused')], s
        s['status'] = 'error'
        return [('doc', name, 'error')], s

    # summary is filled in for refused files too
    try:
        if lay['lmi_len'] == 0:
            s['status'] = 'flat'
            rows = flat_rows(name, psd, s['notes'])
            s['layers'] = 'flat'
            s['rows'] = 1
        else:
            s['status'] = 'layered'
            rows, st = layer_rows(name, psd, s['notes'])
            for k in ('layers', 'rows', 'masks', 'alpha_last', 'zip'):
                s[k] = st[k]
            if lay['cid_start'] is None:
                s['consistent'] = 'no layer info'
            else:
                gap = lay['li_end'] - lay['cid_start'] - st['chan_sum']
                s['consistent'] = ('yes' if 0 <= gap <= 3 else 'NO') + \
                    ' (pad %d)' % gap
    except Exception as e:
        s['notes'].append('decode: %s: %s' % (type(e).__name__, e))
        if refused(h):
            s['status'] = 'refused'
            return [('doc', name, 'refused')], s
        s['status'] = 'error'
        return [('doc', name, 'error')], s

    if refused(h):
        s['status'] = 'refused'
        return [('doc', name, 'refused')], s
    return rows, s


def main(argv):
    if len(argv) != 2:
        sys.stderr.write('usage: %s CORPUS_DIR\n' % argv[0])
        return 2
    paths = glob.glob(os.path.join(argv[1], '*.psd')) + \
        glob.glob(os.path.join(argv[1], '*.psb'))
    paths.sort(key=os.path.basename)
    out = sys.stdout
    out.write('# made with psd-tools %s low-level records: %s\n'
              % (PSD_TOOLS_VERSION, COMMAND))
    root = logging.getLogger('psd_tools')
    root.addHandler(LOG)
    root.propagate = False
    summaries = []
    for p in paths:
        notes = []
        LOG.notes = notes
        rows, s = process(p)
        s['notes'][:0] = notes
        for r in rows:
            out.write('\t'.join(str(x) for x in r) + '\n')
        summaries.append(s)

    cols = ('file', 'status', 'hdr', 'layers', 'rows', 'masks',
            'alpha_last', 'zip', 'consistent')
    widths = [max(len(c), *(len(str(s[c])) for s in summaries))
              for c in cols]
    line = lambda vals: '  '.join(str(v).ljust(w)
                                  for v, w in zip(vals, widths)).rstrip()
    err = sys.stderr
    err.write(line(cols) + '\n')
    for s in summaries:
        err.write(line([s[c] for c in cols]) + '\n')
        for n in s['notes']:
            err.write('    note: %s\n' % n)
    err.write('# layers = record count; rows = layer rows written;\n'
              '# masks / alpha_last = layers with ids -2/-3 / id -1 after '
              'a colour id;\n# zip = channels with code 2/3; consistent = '
              'layer info end - channel data start - sum of lengths\n')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
