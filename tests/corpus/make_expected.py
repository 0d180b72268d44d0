#!/usr/bin/python3
"""Build tests/corpus/expected.tsv from a folder of PSD/PSB files.

Uses psd-tools' low-level records only (no compositing, masks or blending);
the conversion to 8-bit RGBA is done here. For each layered document it
also gives every record's kind, group and blend mode, for the manifest test,
and each layer as -masks -opacity -clip write it ("shaped" rows): its
alpha times its mask, its groups' masks, its opacity, fill and groups'
opacities and its clipping base's alpha, worked out here from the records
and the mask channels psd-tools decodes;
and each written layer's path under -utf8names -groups -unique and whether
-visible writes it.

    /usr/bin/python3 tests/corpus/make_expected.py tests/corpus/files \
        > tests/corpus/expected.tsv

A per-file summary goes to stderr.
"""
import glob
import io
import logging
import math
import os
import struct
import sys
import zlib

from psd_tools.api.layers import Group
from psd_tools.api.psd_image import PSDImage
from psd_tools.compression import decompress
from psd_tools.constants import Resource, Tag
from psd_tools.psd import PSD
from psd_tools.psd.color_mode_data import ColorModeData
from psd_tools.psd.header import FileHeader
from psd_tools.psd.image_resources import ImageResources
from psd_tools.psd.layer_and_mask import LayerRecords
from psd_tools.version import __version__ as PSD_TOOLS_VERSION

COMMAND = ('/usr/bin/python3 tests/corpus/make_expected.py '
           'tests/corpus/files > tests/corpus/expected.tsv')

BITMAP, GRAY, INDEXED, RGB, CMYK, MULTICHANNEL, DUOTONE, LAB = \
    0, 1, 2, 3, 4, 7, 8, 9

# (colour mode, depth) pairs the tool reads; everything else is refused.
READABLE = {(RGB, 8), (RGB, 16), (RGB, 32), (GRAY, 8), (GRAY, 16),
            (GRAY, 32), (INDEXED, 8), (LAB, 8), (LAB, 16), (CMYK, 8),
            (CMYK, 16), (MULTICHANNEL, 8), (MULTICHANNEL, 16),
            (BITMAP, 1), (DUOTONE, 8)}

# Layer channel id -> the RGBA slots it fills, per layered colour mode.
COLOUR_SLOTS = {RGB: {0: (0,), 1: (1,), 2: (2,)},
                GRAY: {0: (0, 1, 2)}, DUOTONE: {0: (0, 1, 2)}}
# Modes whose colour channels are converted together: channel ids 0.. as
# planes.
PLANES = {LAB: 3, CMYK: 4}

# The CMYK profile for documents that embed none (Debian's libgs-common).
SYSTEM_CMYK = '/usr/share/color/icc/ghostscript/default_cmyk.icc'
ALPHA_ID = -1
MASK_IDS = (-2, -3)

# Tagged blocks whose length is 8 bytes wide in a PSB.
WIDE_KEYS = {b'LMsk', b'Lr16', b'Lr32', b'Layr', b'Mt16', b'Mt32', b'Mtrn',
             b'Alph', b'FMsk', b'lnk2', b'FEid', b'FXid', b'PxSD'}


def readable(h):
    return h.version in (1, 2) and (int(h.color_mode), h.depth) in READABLE


def crc_hex(data):
    return '%08x' % (zlib.crc32(bytes(data)) & 0xffffffff)


def srgb8(v):
    """A linear float as 8 bits: NaN 0, clamped to 0..1, the sRGB curve
    (IEC 61966-2-1), rounded half up."""
    if math.isnan(v) or v <= 0:
        return 0
    if v >= 1:
        return 255
    s = 12.92 * v if v < 0.0031308 else 1.055 * v ** (1 / 2.4) - 0.055
    return int(math.floor(s * 255 + 0.5))


def linear8(v):
    """An alpha float as 8 bits: no curve."""
    if math.isnan(v) or v <= 0:
        return 0
    if v >= 1:
        return 255
    return int(math.floor(v * 255 + 0.5))


def to8(plane, depth, alpha=False):
    """8-bit samples of a decoded plane: 16-bit ones are big-endian and
    rounded to the nearest 8-bit value; 32-bit ones are big-endian linear
    floats, colour through the sRGB curve, alpha without it."""
    if plane is None or depth == 8:
        return plane
    if depth == 32:
        values = struct.unpack('>%df' % (len(plane) // 4), plane)
        return bytes((linear8 if alpha else srgb8)(v) for v in values)
    if depth != 16:
        raise ValueError('no 8-bit conversion for depth %d' % depth)
    values = struct.unpack('>%dH' % (len(plane) // 2), plane)
    return bytes((v + 128) // 257 for v in values)


def xyz_d50_to_srgb():
    """XYZ (D50) to linear sRGB: the sRGB primaries and D65 white, adapted
    to the ICC D50 white by Bradford, inverted."""
    import numpy
    def xyz(x, y):
        return numpy.array([x / y, 1.0, (1 - x - y) / y])
    prim = numpy.array([xyz(0.64, 0.33), xyz(0.30, 0.60), xyz(0.15, 0.06)]).T
    d65 = xyz(0.3127, 0.3290)
    to_xyz = prim * numpy.linalg.solve(prim, d65)
    bradford = numpy.array([[0.8951, 0.2664, -0.1614],
                            [-0.7502, 1.7135, 0.0367],
                            [0.0389, -0.0685, 1.0296]])
    d50 = numpy.array([0.9642, 1.0, 0.8249])
    adapt = numpy.linalg.inv(bradford) @ numpy.diag(
        (bradford @ d50) / (bradford @ d65)) @ bradford
    return numpy.linalg.inv(adapt @ to_xyz).tolist()


TO_SRGB = None


def lab_to_srgb(planes, depth, n):
    """Three byte planes from L*, a*, b* planes (bytes as stored, 8 or 16
    bits big-endian): the editor's encoding, then D50 Lab -> XYZ -> linear
    sRGB, clipped, the sRGB curve, rounded half up."""
    global TO_SRGB
    if TO_SRGB is None:
        TO_SRGB = xyz_d50_to_srgb()
    vals = []
    for p in planes:
        if p is None:
            vals.append([0] * n)
        elif depth == 16:
            vals.append(struct.unpack('>%dH' % n, p[:2 * n]))
        else:
            vals.append(list(p[:n]))
    out = [bytearray(n), bytearray(n), bytearray(n)]

    def finv(t):
        d = 6 / 29
        return t ** 3 if t > d else 3 * d * d * (t - 4 / 29)
    for i in range(n):
        if depth == 16:
            L = 100.0 * vals[0][i] / 65535
            a = (vals[1][i] - 32768) / 256
            b = (vals[2][i] - 32768) / 256
        else:
            L = 100.0 * vals[0][i] / 255
            a = vals[1][i] - 128.0
            b = vals[2][i] - 128.0
        fy = (L + 16) / 116
        xyz = (0.9642 * finv(fy + a / 500), finv(fy), 0.8249 * finv(fy - b / 200))
        for c in range(3):
            m = TO_SRGB[c]
            out[c][i] = srgb8(m[0] * xyz[0] + m[1] * xyz[1] + m[2] * xyz[2])
    return [bytes(o) for o in out]


def cmyk_profile(psd):
    """The document's CMYK profile bytes: the embedded one when LittleCMS
    reads it as CMYK, else the system's."""
    from PIL import ImageCms
    icc = psd.image_resources.get_data(Resource.ICC_PROFILE) \
        if psd.image_resources else None
    if icc:
        try:
            p = ImageCms.ImageCmsProfile(io.BytesIO(icc))
            if p.profile.xcolor_space.strip() == 'CMYK':
                return bytes(icc)
        except Exception:
            pass
    with open(SYSTEM_CMYK, 'rb') as fp:
        return fp.read()


# lcms2 flags: black point compensation, no precalculated optimisation, no
# one-pixel cache.
LCMS_FLAGS = 0x2000 | 0x0100 | 0x0040


def cmyk8_to_srgb(planes, n, icc):
    """Pillow's ImageCms: its CMYK mode is not inverted, so the stored
    (inverted) samples go in as 255 - v, which lcms2 reads exactly as the
    reversed format reads v."""
    from PIL import Image, ImageCms
    src = ImageCms.ImageCmsProfile(io.BytesIO(icc))
    dst = ImageCms.createProfile('sRGB')
    t = ImageCms.buildTransform(src, dst, 'CMYK', 'RGB',
                                renderingIntent=1, flags=LCMS_FLAGS)
    chunky = bytearray(4 * n)
    for k in range(4):
        chunky[k::4] = bytes(255 - v for v in planes[k][:n])
    im = Image.frombytes('CMYK', (n, 1), bytes(chunky))
    out = ImageCms.applyTransform(im, t).tobytes()
    return [out[c::3] for c in range(3)]


def cmyk16_to_srgb(planes, n, icc):
    """lcms2 itself through ctypes: Pillow has no 16-bit CMYK. Input
    TYPE_CMYK_16_REV (the stored samples as they are), output TYPE_RGB_8."""
    import ctypes
    lib = ctypes.CDLL('liblcms2.so.2')
    lib.cmsOpenProfileFromMem.restype = ctypes.c_void_p
    lib.cmsOpenProfileFromMem.argtypes = [ctypes.c_char_p, ctypes.c_uint32]
    lib.cmsCreate_sRGBProfile.restype = ctypes.c_void_p
    lib.cmsCreateTransform.restype = ctypes.c_void_p
    lib.cmsCreateTransform.argtypes = [ctypes.c_void_p, ctypes.c_uint32,
                                       ctypes.c_void_p, ctypes.c_uint32,
                                       ctypes.c_uint32, ctypes.c_uint32]
    lib.cmsDoTransform.argtypes = [ctypes.c_void_p, ctypes.c_void_p,
                                   ctypes.c_void_p, ctypes.c_uint32]
    lib.cmsDeleteTransform.argtypes = [ctypes.c_void_p]
    lib.cmsCloseProfile.argtypes = [ctypes.c_void_p]
    # COLORSPACE_SH(PT_CMYK=6) | CHANNELS_SH(4) | BYTES_SH(2) | FLAVOR_SH(1)
    type_cmyk_16_rev = (6 << 16) | (4 << 3) | 2 | (1 << 13)
    type_rgb_8 = (4 << 16) | (3 << 3) | 1  # PT_RGB=4
    src = lib.cmsOpenProfileFromMem(icc, len(icc))
    dst = lib.cmsCreate_sRGBProfile()
    t = lib.cmsCreateTransform(src, type_cmyk_16_rev, dst, type_rgb_8, 1,
                               LCMS_FLAGS)
    if not src or not dst or not t:
        raise ValueError('lcms2 cannot make the CMYK transform')
    vals = [struct.unpack('>%dH' % n, p[:2 * n]) for p in planes]
    chunky = (ctypes.c_uint16 * (4 * n))()
    for i in range(n):
        for k in range(4):
            chunky[4 * i + k] = vals[k][i]
    out = (ctypes.c_uint8 * (3 * n))()
    lib.cmsDoTransform(t, chunky, out, n)
    lib.cmsDeleteTransform(t)
    lib.cmsCloseProfile(src)
    lib.cmsCloseProfile(dst)
    out = bytes(out)
    return [out[c::3] for c in range(3)]


def convert_planes(mode, depth, planes, n, psd):
    """Red, green, blue byte planes from a converted mode's planes; a
    missing plane is all zeros, as missing bytes are."""
    planes = [p if p is not None else bytes(n * depth // 8) for p in planes]
    if mode == LAB:
        return lab_to_srgb(planes, depth, n)
    icc = cmyk_profile(psd)
    if depth == 16:
        return cmyk16_to_srgb(planes, n, icc)
    return cmyk8_to_srgb(planes, n, icc)


def interleave(slots, w, h):
    """slots: [r, g, b, a] planes of 8-bit samples; None = 0 for colour,
    255 for alpha."""
    n = w * h
    out = bytearray(n * 4)
    for i, p in enumerate(slots[:3]):
        if p is not None:
            out[i::4] = p
    out[3::4] = slots[3] if slots[3] is not None else b'\xff' * n
    return out


def read_layout(path):
    """Offsets and counts psd-tools does not keep: section lengths, the
    layer count, where channel image data starts, and the same for an
    Lr16 block."""
    with open(path, 'rb') as fp:
        h = FileHeader.read(fp)
        ColorModeData.read(fp)
        ImageResources.read(fp)
        fmt = '>I' if h.version == 1 else '>Q'
        size = struct.calcsize(fmt)
        lmi_len = struct.unpack(fmt, fp.read(size))[0]
        lmi_end = fp.tell() + lmi_len
        out = {'lmi_len': lmi_len, 'li_len': None, 'li_count': None,
               'cid_start': None, 'li_end': None, 'blocks': [],
               'lr16': None}
        if lmi_len == 0:
            return out
        li_len = struct.unpack(fmt, fp.read(size))[0]
        out['li_len'] = li_len
        out['li_end'] = fp.tell() + li_len
        if li_len:
            count = struct.unpack('>h', fp.read(2))[0]
            out['li_count'] = count
            LayerRecords.read(fp, count, 'macroman', h.version)
            out['cid_start'] = fp.tell()
        fp.seek(out['li_end'])
        if fp.tell() + 4 > lmi_end:
            return out
        mask_len = struct.unpack('>I', fp.read(4))[0]
        fp.seek(mask_len, 1)
        # Walk the document's tagged blocks to find where Lr16 lies.
        while fp.tell() + 12 <= lmi_end:
            sig, key = struct.unpack('>4s4s', fp.read(8))
            if sig not in (b'8BIM', b'8B64'):
                out['blocks'].append('?')
                break
            wide = h.version == 2 and key in WIDE_KEYS
            blen = struct.unpack('>Q' if wide else '>I',
                                 fp.read(8 if wide else 4))[0]
            start = fp.tell()
            out['blocks'].append(key.decode('latin-1'))
            if key in (b'Lr16', b'Lr32') and out['lr16'] is None:
                count = struct.unpack('>h', fp.read(2))[0]
                LayerRecords.read(fp, count, 'macroman', h.version)
                out['lr16'] = {'count': count, 'cid_start': fp.tell(),
                               'end': start + blen}
            fp.seek(start + blen + (-blen % 4))
        return out


def lr16_info(psd):
    blocks = psd.layer_and_mask_information.tagged_blocks
    if blocks is None:
        return None
    for tag in (Tag.LAYER_16, Tag.LAYER_32):
        if tag in blocks:
            return blocks.get_data(tag)
    return None


def li_empty(lay):
    return not lay['li_len'] or lay['li_count'] == 0


def choose_source(h, psd, lay):
    """Where the tool takes pixels from: 'li', 'Lr16' or 'merged (why)'."""
    mode = int(h.color_mode)
    if mode == INDEXED:
        return 'merged (indexed)'
    if mode == BITMAP:
        return 'merged (bitmap)'
    if mode == MULTICHANNEL:
        return 'merged (multichannel)'
    if lay['lmi_len'] == 0:
        return 'merged (no lmi)'
    if not li_empty(lay):
        return 'li'
    lr16 = lr16_info(psd)
    if lr16 is not None and lr16.layer_count != 0:
        return 'Lr16'
    return 'merged (empty li%s)' % (', empty Lr16' if lr16 is not None
                                    else '')


def layer_rows(name, h, info, notes, want_pixels, psd=None, raw=None):
    """Rows for a layered document, plus summary counters; without
    want_pixels (refused documents) only the counters. Each layer's RGBA
    goes into `raw` by index."""
    if raw is None:
        raw = {}
    mode = int(h.color_mode)
    slots_of = COLOUR_SLOTS.get(mode, COLOUR_SLOTS[RGB])
    rows = []
    stats = {'layers': 0, 'rows': 0, 'masks': 0, 'alpha_last': 0,
             'zip': 0, 'chan_sum': 0}
    records = info.layer_records or []
    data = info.channel_image_data or []
    n = abs(info.layer_count)
    if n != len(records) or len(data) != len(records):
        notes.append('record/channel list count mismatch: %d/%d/%d'
                     % (n, len(records), len(data)))
    stats['layers'] = n
    rows.append(('doc', name, 'layers', n))
    bps = h.depth // 8
    for idx, (rec, chans) in enumerate(zip(records, data)):
        ids = [c.id for c in rec.channel_info]
        stats['chan_sum'] += sum(c.length for c in rec.channel_info)
        if any(i in MASK_IDS for i in ids):
            stats['masks'] += 1
        if ALPHA_ID in ids:
            ai = ids.index(ALPHA_ID)
            if any(i in slots_of for i in ids[:ai]):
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
        for info_c, ch in zip(rec.channel_info, chans):
            if mode in PLANES:
                if not (0 <= info_c.id < PLANES[mode] or info_c.id == ALPHA_ID):
                    continue
            elif info_c.id not in slots_of and info_c.id != ALPHA_ID:
                continue
            if info_c.id in planes:
                continue  # first one wins
            comp = int(ch.compression)
            if comp == 0 and len(ch.data) != w * ht * bps:
                notes.append('layer %d id %d: raw %d bytes, want %d'
                             % (idx, info_c.id, len(ch.data), w * ht * bps))
            if comp == 1:
                csz = 2 if h.version == 1 else 4
                counts = struct.unpack('>%d%s' % (ht, 'HI'[csz // 4]),
                                       ch.data[:csz * ht])
                used = csz * ht + sum(counts)
                if used != len(ch.data):
                    notes.append('layer %d id %d: rle uses %d of %d bytes'
                                 % (idx, info_c.id, used, len(ch.data)))
            planes[info_c.id] = decompress(ch.data, comp, w, ht, h.depth,
                                           h.version)
        stats['rows'] += 1
        if not want_pixels:
            continue
        slots = [None] * 4
        if mode in PLANES:
            slots[:3] = convert_planes(mode, h.depth, [
                planes.get(i) for i in range(PLANES[mode])], w * ht, psd)
        for cid, plane in planes.items():
            if cid == ALPHA_ID:
                slots[3] = to8(plane, h.depth, alpha=True)
            elif mode not in PLANES:
                for s in slots_of[cid]:
                    slots[s] = to8(plane, h.depth)
        rgba = interleave(slots, w, ht)
        raw[idx] = (w, ht, rgba)
        rows.append(('layer', name, idx, w, ht, crc_hex(rgba)))
    return rows, stats


def mul(alpha, factor):
    """alpha x factor / 255 with its own rounding, numpy arrays or ints."""
    return (alpha * factor + 127) // 255


def mask_plane(rec, chans, h):
    """The raster mask that -masks applies, as (left, top, width, height,
    values as a uint8 array or None, default colour, density), or None when
    there is none to apply: no -2 channel, disabled, or feathered. Where the
    record has -2 and -3 and the real fields, the -3 channel with them."""
    import numpy
    md = rec.mask_data
    ids = [c.id for c in rec.channel_info]
    if md is None or -2 not in ids:
        return None
    cid, flags, default = -2, md.flags, md.background_color
    top, left, bottom, right = md.top, md.left, md.bottom, md.right
    if -3 in ids and md.real_flags is not None:
        cid, flags, default = -3, md.real_flags, md.real_background_color
        top, left, bottom, right = (md.real_top, md.real_left,
                                    md.real_bottom, md.real_right)
    if flags.mask_disabled:
        return None
    density = 255
    if md.parameters is not None:
        if md.parameters.user_mask_feather:
            return None
        if md.parameters.user_mask_density is not None:
            density = md.parameters.user_mask_density
    mw, mh = right - left, bottom - top
    values = None
    if mw > 0 and mh > 0:
        ch = chans[ids.index(cid)]
        plane = decompress(ch.data, int(ch.compression), mw, mh, h.depth,
                           h.version)
        plane = to8(plane, h.depth, alpha=True)
        values = numpy.frombuffer(bytes(plane[:mw * mh]).ljust(mw * mh, b'\0'),
                                  dtype=numpy.uint8).reshape(mh, mw)
    return (left, top, max(mw, 0), max(mh, 0), values, default, density)


def mask_over(mask, left, top, w, ht):
    """The mask's values at each pixel of a w x ht layer at (left, top),
    its density applied: 255 - round((255 - m) x d / 255)."""
    import numpy
    mleft, mtop, mw, mh, values, default, density = mask
    out = numpy.full((ht, w), default, dtype=numpy.int64)
    x0, x1 = max(left, mleft), min(left + w, mleft + mw)
    y0, y1 = max(top, mtop), min(top + ht, mtop + mh)
    if values is not None and x0 < x1 and y0 < y1:
        out[y0 - top:y1 - top, x0 - left:x1 - left] = \
            values[y0 - mtop:y1 - mtop, x0 - mleft:x1 - mleft]
    table = numpy.array([255 - int(round((255 - m) * density / 255))
                         for m in range(256)], dtype=numpy.int64)
    return table[out]


def fill_of(rec):
    blocks = rec.tagged_blocks
    if blocks is None:
        return 255
    return int(blocks.get_data(Tag.BLEND_FILL_OPACITY, 255))


def shaped_rows(name, h, info, raw, parents, kinds):
    """Each layer with pixels as -masks -opacity -clip write it. Factors
    in turn: its mask, its groups' masks innermost out, its opacity, its
    fill, its groups' opacities innermost out, its clipping base's alpha
    (the base's own mask, opacity and fill applied; 0 outside it). A
    clipped layer's base is the nearest record below it in its group that
    is not clipped; none at the bottom of a group, and a group's record
    there leaves it unclipped."""
    import numpy
    records = info.layer_records or []
    data = info.channel_image_data or []
    masks = [mask_plane(r, c, h) for r, c in zip(records, data)]

    def chain(i):
        out, g = [], parents[i]
        while g >= 0 and len(out) < len(records):
            out.append(g)
            g = parents[g]
        return out

    def alpha_of(i):
        w, ht, rgba = raw[i]
        return numpy.frombuffer(bytes(rgba), dtype=numpy.uint8)[3::4] \
            .reshape(ht, w).astype(numpy.int64)

    def own(i, alpha):
        rec = records[i]
        w, ht = rec.right - rec.left, rec.bottom - rec.top
        if masks[i] is not None:
            alpha = mul(alpha, mask_over(masks[i], rec.left, rec.top, w, ht))
        return mul(mul(alpha, rec.opacity), fill_of(rec))

    def base_of(i):
        for j in range(i - 1, -1, -1):
            if kinds[j] == 'groupDivider' or kinds[j] == 'group':
                return None
            if int(records[j].clipping) == 0:
                return j
        return None

    rows = []
    for i, rec in enumerate(records):
        if i not in raw:
            continue
        w, ht, rgba = raw[i]
        alpha = alpha_of(i)
        if masks[i] is not None:
            alpha = mul(alpha, mask_over(masks[i], rec.left, rec.top, w, ht))
        for g in chain(i):
            if masks[g] is not None:
                alpha = mul(alpha, mask_over(masks[g], rec.left, rec.top, w, ht))
        alpha = mul(mul(alpha, rec.opacity), fill_of(rec))
        for g in chain(i):
            alpha = mul(alpha, records[g].opacity)
        j = base_of(i) if int(rec.clipping) != 0 else None
        if j is not None:
            base = records[j]
            clip = numpy.zeros((ht, w), dtype=numpy.int64)
            if j in raw:
                b = own(j, alpha_of(j))
                bw, bh = raw[j][0], raw[j][1]
                x0, x1 = max(rec.left, base.left), min(rec.right, base.left + bw)
                y0, y1 = max(rec.top, base.top), min(rec.bottom, base.top + bh)
                if x0 < x1 and y0 < y1:
                    clip[y0 - rec.top:y1 - rec.top, x0 - rec.left:x1 - rec.left] = \
                        b[y0 - base.top:y1 - base.top, x0 - base.left:x1 - base.left]
            alpha = mul(alpha, clip)
        out = bytearray(rgba)
        out[3::4] = bytes(alpha.astype(numpy.uint8).ravel())
        rows.append(('shaped', name, i, w, ht, crc_hex(out)))
    return rows


def divider_of(rec):
    """The record's section divider setting, lsdk (the nested one) winning
    over lsct as in psd-tools' own layer tree; None without either."""
    blocks = rec.tagged_blocks
    if blocks is None:
        return None
    divider = blocks.get_data(Tag.SECTION_DIVIDER_SETTING, None)
    return blocks.get_data(Tag.NESTED_SECTION_DIVIDER_SETTING, divider)


def record_rows(name, psd, info, notes):
    """One row per layer record: its kind, the index of the group record
    around it (-1: none; a divider's is the group it opens) and its blend
    mode (a group's from its divider setting). Parents of layers and group
    records are checked against psd-tools' own layer tree."""
    records = info.layer_records or []
    kinds = []
    for rec in records:
        divider = divider_of(rec)
        kind = int(divider.kind) if divider is not None else 0
        kinds.append('group' if kind in (1, 2) else
                     'groupDivider' if kind == 3 else 'layer')
    # Dividers open groups (bottom first) and group records close them.
    group_of = {}
    open_dividers = []
    for i, kind in enumerate(kinds):
        if kind == 'groupDivider':
            open_dividers.append(i)
        elif kind == 'group' and open_dividers:
            group_of[open_dividers.pop()] = i
    parents = []
    around = []
    for i, kind in enumerate(kinds):
        if kind == 'groupDivider':
            parents.append(group_of.get(i, -1))
            around.append(group_of.get(i, -1))
            continue
        if kind == 'group' and i in group_of.values() and around:
            around.pop()
        parents.append(around[-1] if around else -1)
    try:
        index_of = {id(rec): i for i, rec in enumerate(records)}
        for layer in PSDImage(psd).descendants():
            i = index_of.get(id(layer._record))
            if i is None:
                continue
            parent = layer.parent
            tree = index_of.get(id(parent._record), -1) \
                if isinstance(parent, Group) else -1
            if tree != parents[i]:
                notes.append('record %d: parent %d, psd-tools tree says %d'
                             % (i, parents[i], tree))
    except Exception as e:
        notes.append('layer tree: %s: %s' % (type(e).__name__, e))
    rows = []
    for i, rec in enumerate(records):
        blend = rec.blend_mode.value
        divider = divider_of(rec)
        if kinds[i] == 'group' and divider is not None and \
                divider.blend_mode is not None:
            blend = divider.blend_mode.value
        rows.append(('record', name, i, kinds[i], parents[i],
                     blend.decode('latin-1')))
    return rows, parents, kinds


DEVICES = {'CON', 'PRN', 'AUX', 'NUL'} | \
    {'%s%d' % (d, n) for d in ('COM', 'LPT') for n in range(1, 10)}


def utf8_each_bad_byte_replaced(data):
    """Bytes as text, each byte that is not part of a well-formed UTF-8
    sequence one U+FFFD."""
    out = []
    i = 0
    while i < len(data):
        for n in (1, 2, 3, 4):
            try:
                out.append(data[i:i + n].decode('utf-8'))
                i += n
                break
            except UnicodeDecodeError:
                continue
        else:
            out.append('\ufffd')
            i += 1
    return ''.join(out)


def whole_name(rec):
    """The Unicode name (trailing NULs dropped; psd-tools gives its UTF-16
    units one by one, so pairs are joined and a lone surrogate is U+FFFD),
    else the stored name's bytes as UTF-8."""
    blocks = rec.tagged_blocks
    if blocks is not None and Tag.UNICODE_LAYER_NAME in blocks:
        units = blocks.get_data(Tag.UNICODE_LAYER_NAME)
        text = units.encode('utf-16-le', 'surrogatepass').decode(
            'utf-16-le', 'replace')
        return text.rstrip('\0')
    return utf8_each_bad_byte_replaced(rec.name.encode('macroman'))


def unicode_file_name(text):
    """A name as -utf8names makes it: NFC; controls and / \\ : * ? " < > |
    to _; at most 200 bytes, whole code points; trailing dots and spaces
    to _; empty to _; a device name before the first dot gets _."""
    import unicodedata
    text = unicodedata.normalize('NFC', text)
    text = ''.join('_' if ord(c) < 0x20 or c == '\x7f' or c in '/\\:*?"<>|'
                   else c for c in text)
    while len(text.encode('utf-8')) > 200:
        text = text[:-1]
    stripped = text.rstrip('. ')
    text = stripped + '_' * (len(text) - len(stripped))
    if text in ('', '.', '..'):
        text = '_'
    stem = text.split('.')[0]
    if stem.upper() in DEVICES:
        text = stem + '_' + text[len(stem):]
    return text


def name_rows(name, psd, info, written, notes):
    """For each layer written: whether it is shown (it and every group
    around it visible, by psd-tools' own layer tree) and the path it gets
    with -utf8names -groups -unique and the prefix out/p_. Unique names
    are numbered in index order among the layers written."""
    records = info.layer_records or []
    index_of = {id(rec): i for i, rec in enumerate(records)}
    tree = {}
    try:
        for layer in PSDImage(psd).descendants():
            i = index_of.get(id(layer._record))
            if i is not None:
                tree[i] = layer
    except Exception as e:
        notes.append('names: layer tree: %s: %s' % (type(e).__name__, e))
        return []
    try:
        return named_paths(name, records, tree, written, notes)
    except Exception as e:
        notes.append('names: %s: %s' % (type(e).__name__, e))
        return []


def named_paths(name, records, tree, written, notes):
    rows = []
    taken = set()
    for i in sorted(written):
        layer = tree.get(i)
        if layer is None:
            notes.append('names: record %d not in the layer tree' % i)
            continue
        folders = []
        parent = layer.parent
        while isinstance(parent, Group):
            folders.insert(0, unicode_file_name(whole_name(parent._record)))
            parent = parent.parent
        path = 'out/' + ''.join(f + '/' for f in folders) + 'p_' + \
            unicode_file_name(whole_name(records[i])) + '.tga'
        if path in taken:
            n = 2
            while '%s_%d.tga' % (path[:-4], n) in taken:
                n += 1
            path = '%s_%d.tga' % (path[:-4], n)
        taken.add(path)
        rows.append(('name', name, i, 1 if layer.is_visible() else 0, path))
    return rows


def unpack_bits(data, pos, want):
    """One PackBits row from data[pos:]; returns (row, next pos)."""
    out = bytearray()
    while len(out) < want and pos < len(data):
        n = data[pos]
        pos += 1
        if n < 128:
            out += data[pos:pos + n + 1]
            pos += n + 1
        elif n > 128:
            out += data[pos:pos + 1] * (257 - n)
            pos += 1
    return bytes(out), pos


def bitmap_plane(psd, notes):
    """Channel 0 of a 1-bit merged image as one byte per pixel: bit 1 is
    black."""
    h = psd.header
    img = psd.image_data
    w, ht = h.width, h.height
    stride = (w + 7) // 8
    comp = int(img.compression)
    if comp == 0:
        packed = img.data[:stride * ht]
        if len(img.data) != stride * ht * h.channels:
            notes.append('bitmap raw %d bytes, want %d'
                         % (len(img.data), stride * ht * h.channels))
    elif comp == 1:
        csz = 2 if h.version == 1 else 4
        nrows = ht * h.channels
        counts = struct.unpack('>%d%s' % (nrows, 'HI'[csz // 4]),
                               img.data[:csz * nrows])
        pos = csz * nrows
        rows = []
        for y in range(ht):
            row, end = unpack_bits(img.data, pos, stride)
            if end - pos != counts[y] or len(row) != stride:
                notes.append('bitmap row %d: %d bytes from %d, count %d'
                             % (y, len(row), end - pos, counts[y]))
            rows.append(row[:stride].ljust(stride, b'\0'))
            pos += counts[y]
        packed = b''.join(rows)
    else:
        raise ValueError('bitmap merged image with compression %d' % comp)
    out = bytearray(w * ht)
    for y in range(ht):
        for x in range(w):
            bit = packed[y * stride + x // 8] >> (7 - x % 8) & 1
            out[y * w + x] = 0 if bit else 255
    return bytes(out)


def merged_alpha(psd):
    """Whether the merged image's first extra channel is its transparency:
    a negative layer count or a saved-merged-transparency block says so;
    otherwise extra channels are spot colours or selections."""
    lmi = psd.layer_and_mask_information
    li = lmi.layer_info
    if li is not None and li.layer_count is not None and li.layer_count < 0:
        return True
    blocks = lmi.tagged_blocks
    return blocks is not None and any(
        t in blocks for t in (Tag.SAVING_MERGED_TRANSPARENCY,
                              Tag.SAVING_MERGED_TRANSPARENCY16,
                              Tag.SAVING_MERGED_TRANSPARENCY32))


def flat_rows(name, psd, notes):
    h = psd.header
    alpha = merged_alpha(psd)
    mode = int(h.color_mode)
    w, ht = h.width, h.height
    if mode == MULTICHANNEL:
        # One gray layer per channel, in channel order.
        planes = [to8(p, h.depth) for p in psd.image_data.get_data(h)]
        rows = [('doc', name, 'layers', h.channels)]
        for i, p in enumerate(planes):
            rows.append(('layer', name, i, w, ht,
                         crc_hex(interleave([p, p, p, None], w, ht))))
        return rows
    if mode == BITMAP:
        grey = bitmap_plane(psd, notes)
        slots = [grey, grey, grey, None]
    else:
        alpha_at = PLANES.get(mode, 3 if mode == RGB else 1)
        raw = psd.image_data.get_data(h)
        planes = [to8(p, h.depth, alpha=i == alpha_at)
                  if mode not in PLANES or i == alpha_at else p
                  for i, p in enumerate(raw)]
        if mode in PLANES:
            slots = convert_planes(mode, h.depth, planes[:alpha_at], w * ht,
                                   psd)
            slots.append(planes[alpha_at] if h.channels > alpha_at and alpha
                         else None)
        elif mode == RGB:
            if h.channels < 3:
                notes.append('flat doc with only %d channels' % h.channels)
            slots = [planes[i] if i < len(planes) else None
                     for i in range(3)]
            slots.append(planes[3] if h.channels >= 4 and alpha else None)
        elif mode in (GRAY, DUOTONE):  # duotone: its gray, inks not simulated
            slots = [planes[0]] * 3 + [planes[1] if h.channels >= 2 and
                                       alpha else None]
        else:  # indexed: palette of 256 reds, 256 greens, 256 blues
            pal = psd.color_mode_data.value
            if len(pal) != 768:
                notes.append('palette of %d bytes' % len(pal))
            pal = bytes(pal).ljust(768, b'\0')
            clear = psd.image_resources.get_data(Resource.TRANSPARENCY_INDEX)
            used = sorted(set(planes[0]))
            notes.append('palette indices used %s; transparency index %s'
                         % (used if len(used) <= 8 else '%d distinct'
                            % len(used), clear))
            slots = [bytes(pal[c * 256 + i] for i in planes[0])
                     for c in range(3)]
            slots.append(bytes(0 if i == clear else 255 for i in planes[0]))
    return [('doc', name, 'layers', 1),
            ('layer', name, 0, w, ht, crc_hex(interleave(slots, w, ht)))]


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
    s = {'file': name, 'status': '?', 'hdr': '-', 'source': '-',
         'layers': '-', 'rows': '-', 'masks': '-', 'alpha_last': '-',
         'zip': '-', 'consistent': '-', 'notes': []}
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
    ok = readable(h)
    fail = [('doc', name, 'refused' if not ok else 'error')]
    try:
        with open(path, 'rb') as fp:
            psd = PSD.read(fp)
        lay = read_layout(path)
    except Exception as e:
        s['notes'].append('psd-tools: %s: %s' % (type(e).__name__, e))
        s['status'] = 'refused' if not ok else 'error'
        return fail, s

    # The summary is filled in for refused files too.
    try:
        source = choose_source(h, psd, lay)
        s['source'] = source
        li = psd.layer_and_mask_information.layer_info
        lr16 = lr16_info(psd)
        if source.startswith('merged'):
            s['status'] = 'flat'
            s['layers'] = 'flat'
            s['rows'] = 1 if ok else '-'
            if li is not None and li.layer_records:
                s['notes'].append('%d layer records not read'
                                  % len(li.layer_records))
            if lr16 is not None and source != 'Lr16' and \
                    lr16.layer_records:
                s['notes'].append('Lr16 with %d records not read'
                                  % len(lr16.layer_records))
            if ok:
                rows = flat_rows(name, psd, s['notes'])
                # The canvas has no record: the options leave it as it is.
                rows += [('shaped',) + r[1:] for r in rows if r[0] == 'layer']
        else:
            s['status'] = 'layered'
            info = li if source == 'li' else lr16
            raw = {}
            rows, st = layer_rows(name, h, info, s["notes"], ok, psd, raw)
            if ok:
                written = [r[2] for r in rows if r[0] == 'layer']
                more, parents, kinds = record_rows(name, psd, info, s['notes'])
                rows += more
                rows += shaped_rows(name, h, info, raw, parents, kinds)
                rows += name_rows(name, psd, info, written, s['notes'])
            for k in ('layers', 'rows', 'masks', 'alpha_last', 'zip'):
                s[k] = st[k]
            if source == 'li':
                start, end = lay['cid_start'], lay['li_end']
            elif lay['lr16'] is not None:
                start, end = lay['lr16']['cid_start'], lay['lr16']['end']
            else:
                start = end = None
                s['notes'].append('Lr16 not found walking the blocks %s'
                                  % lay['blocks'])
            if start is not None:
                gap = end - start - st['chan_sum']
                s['consistent'] = ('yes' if 0 <= gap <= 3 else 'NO') + \
                    ' (pad %d)' % gap
        blocks = psd.layer_and_mask_information.tagged_blocks
        if blocks is not None and Tag.LAYER_32 in blocks:
            s['notes'].append('Lr32 with %d layers'
                              % blocks.get_data(Tag.LAYER_32).layer_count)
    except Exception as e:
        s['notes'].append('decode: %s: %s' % (type(e).__name__, e))
        s['status'] = 'refused' if not ok else 'error'
        return fail, s

    if not ok:
        s['status'] = 'refused'
        return fail, s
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

    cols = ('file', 'status', 'hdr', 'source', 'layers', 'rows', 'masks',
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
    err.write('# hdr = version, depth, colour mode, channels, size; '
              'source = where pixels come from\n'
              '# (li = layer info, Lr16 = 16-bit layer block, merged = '
              'one canvas layer from the merged image);\n'
              '# layers = record count; rows = layer rows (or, refused, '
              'layers with pixels);\n'
              '# masks / alpha_last = layers with ids -2/-3 / id -1 after '
              'a colour id;\n# zip = channels with code 2/3; consistent = '
              'channel data end - start - sum of lengths\n')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
