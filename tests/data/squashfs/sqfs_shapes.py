"""Squashfs-shaped images and an independent reader of their unpacked form, for the squashfs tests.

  walk IMAGE UNPACKED    checks every record of UNPACKED against IMAGE (python lzma decodes) and
                         prints "xz=<n> raw=<n> regions=<n> final=<n>"
  build SHAPE OUT        writes a squashfs-shaped image (liblzma's buffer encoder through ctypes) and
                         prints what it chose; SHAPE is arm, extreme4, extreme16, preset9,
                         ownlength or short8191
"""
import ctypes
import ctypes.util
import lzma
import random
import struct
import sys

SB = '<IIIIIHHHHHHQQQQQQQQ'
NO_TABLE = 0xFFFFFFFFFFFFFFFF


def fields(img):
    names = ('magic inodes time bs frags comp blog flags ids major minor root used '
             'idt xattr inode dir frag exp').split()
    return dict(zip(names, struct.unpack_from(SB, img, 0)))


def decode_stream(chunk):
    d = lzma.LZMADecompressor(lzma.FORMAT_XZ)
    out = d.decompress(chunk)
    assert d.eof and not d.unused_data, 'stream does not use its bytes exactly'
    return out


def walk(img, unp):
    f = fields(img)
    hdr = 96 + (14 if f['flags'] & 0x400 else 0)
    assert unp[:20] == img[:20] and struct.unpack_from('<H', unp, 20)[0] == 0x8004 and unp[22:hdr] == img[22:hdr]
    state = {'i': hdr}

    def record():
        s, p = struct.unpack_from('<II', unp, state['i'])
        d = unp[state['i'] + 8:state['i'] + 8 + s]
        assert len(d) == s
        state['i'] += 8 + s
        return s, p, d

    pos, nxz, nraw = hdr, 0, 0
    while True:
        s, p, d = record()
        if s == 0:
            assert p == 0
            break
        chunk = img[pos:pos + p]
        if s == p:
            assert d == chunk
            nraw += 1
        else:
            assert decode_stream(chunk) == d
            nxz += 1
        pos += p
    assert pos == f['inode']
    tables = [('inode', f['dir'], 0), ('dir', None, 0)]
    if f['frag'] != NO_TABLE and f['frags']:
        tables.append(('frag', f['frag'], (f['frags'] + 511) // 512))
    if f['exp'] != NO_TABLE and f['inodes']:
        tables.append(('exp', f['exp'], (f['inodes'] + 1023) // 1024))
    tables.append(('id', f['idt'], (f['ids'] + 2047) // 2048))
    for k, (name, end, n) in enumerate(tables):
        if end is None:
            end = struct.unpack_from('<Q', img, tables[k + 1][1])[0]
        s, p, d = record()
        assert p == end - pos, name
        content = b''
        while pos < end:
            h = struct.unpack_from('<H', img, pos)[0]
            block = img[pos + 2:pos + 2 + (h & 0x7FFF)]
            content += block if h & 0x8000 else decode_stream(block)
            pos += 2 + (h & 0x7FFF)
        assert pos == end and content == d, name
        if n:
            s, p, d = record()
            assert s == p == 8 * n and d == img[pos:pos + 8 * n], name + ' index'
            pos += 8 * n
    s, p, d = record()
    assert s == p and d == img[pos:] and state['i'] == len(unp)
    print('xz=%d raw=%d regions=%d final=%d' % (nxz, nraw, len(tables), s))


lib = ctypes.CDLL(ctypes.util.find_library('lzma') or 'liblzma.so.5')


class Filter(ctypes.Structure):
    _fields_ = [('id', ctypes.c_uint64), ('options', ctypes.c_void_p)]


def options(preset, dict_size, lclppb=3 | 2 << 6, nice=0):
    buf = ctypes.create_string_buffer(512)
    assert lib.lzma_lzma_preset(buf, ctypes.c_uint32(preset)) == 0
    struct.pack_into('<I', buf, 0, dict_size)
    struct.pack_into('<III', buf, 20, lclppb & 7, lclppb >> 3 & 7, lclppb >> 6 & 7)
    if nice:
        struct.pack_into('<I', buf, 36, nice)
    return buf


def encode(data, opts, arm=False):
    chain = ([Filter(0x07, None)] if arm else []) + [Filter(0x21, ctypes.addressof(opts)), Filter(2**64 - 1, None)]
    arr = (Filter * len(chain))(*chain)
    out = ctypes.create_string_buffer(len(data) * 2 + 4096)
    pos = ctypes.c_size_t(0)
    assert lib.lzma_stream_buffer_encode(arr, 1, None, data, ctypes.c_size_t(len(data)), out, ctypes.byref(pos),
                                         ctypes.c_size_t(len(out))) == 0
    return out.raw[:pos.value]


def smallest(data, opts, arm):
    plain = encode(data, opts)
    if arm:
        other = encode(data, opts, True)
        if len(other) < len(plain):
            return other, True
    return plain, False


def arm_code(n, seed):
    rnd = random.Random(seed)
    words = []
    for k in range(n // 4):
        # BL with nearby targets: what the ARM branch converter turns into absolute, repeating addresses.
        words.append(0xEB000000 | ((0x1000 - k) & 0xFFFFFF) if k % 2 else rnd.choice([0xE1A00000, 0xE3A00001, 0xE12FFF1E]))
    return struct.pack('<%dI' % len(words), *words)


def text(n, seed):
    rnd = random.Random(seed)
    words = ['alpha', 'beta', 'gamma', 'delta', 'kernel', 'module', 'config', 'value']
    out = ''
    while len(out) < n:
        out += rnd.choice(words) + ' %d\n' % rnd.randrange(1000)
    return out[:n].encode()


def meta_blocks(content, opts, size=8192):
    out = b''
    for at in range(0, len(content), size):
        block = content[at:at + size]
        enc = encode(block, opts)
        out += struct.pack('<H', len(enc)) + enc if len(enc) < len(block) else struct.pack('<H', len(block) | 0x8000) + block
    return out


def build(shape, path):
    block_log = 16
    bs = 1 << block_log
    preset, flags, lclppb, nice, dict_size = 6, 0, 3 | 2 << 6, 0, bs
    if shape == 'arm':
        flags = 8
    elif shape == 'extreme4':
        flags, lclppb, nice = 4, 1 | 1 << 3 | 1 << 6, 128
    elif shape == 'extreme16':
        flags, preset, dict_size = 16 | 8, 3, 1 << 20
    has_options = shape in ('arm', 'extreme4', 'extreme16')
    extreme = 0x80000000 if flags & (4 | 16) else 0
    data_opts = options(preset | extreme, dict_size, lclppb, nice)
    meta_opts = options(preset | extreme, 8192, lclppb, nice)
    blocks = [arm_code(bs, 1), text(bs, 2), random.Random(3).randbytes(bs // 4), arm_code(bs // 2, 4)]
    body, chosen = b'', []
    for k, b in enumerate(blocks):
        if shape == 'preset9' and k == 1:
            # Preset 9 extreme: levels 6 to 9 differ only in their dictionary, which the options override.
            enc, arm = encode(b, options(9 | 0x80000000, dict_size)), False
        else:
            enc, arm = smallest(b, data_opts, flags & 8)
        if len(enc) >= len(b):
            enc, arm = b, None
        chosen.append('raw' if arm is None else 'arm' if arm else 'lzma2')
        body += enc
    if shape == 'ownlength':
        # A stream whose length equals its decoded length: stored raw by the unpacked form.
        rnd = random.Random(5)
        for n in range(200, 4000):
            b = text(n // 2, 6) + rnd.randbytes(n - n // 2)
            enc = encode(b, data_opts)
            if len(enc) == len(b):
                body += enc
                chosen.append('own')
                break
    hdr = 96 + (14 if has_options else 0)
    inode = hdr + len(body)
    tables = [meta_blocks(text(20000, 7), meta_opts), meta_blocks(text(3000, 8), meta_opts)]
    if shape == 'short8191':
        # An incompressible inode table cut into 8191-byte stored blocks.
        tables[0] = meta_blocks(random.Random(9).randbytes(12000), meta_opts, 8191)
    frag_meta = meta_blocks(bytes(range(48)), meta_opts)
    exp_meta = meta_blocks(bytes(40), meta_opts)
    id_meta = meta_blocks(b'\0\0\0\0', meta_opts)
    dirt = inode + len(tables[0])
    frag_blocks = dirt + len(tables[1])
    fragt = frag_blocks + len(frag_meta)
    exp_blocks = fragt + 8
    expt = exp_blocks + len(exp_meta)
    id_blocks = expt + 8
    idt = id_blocks + len(id_meta)
    used = idt + 8
    sb = struct.pack(SB, 0x73717368, 5, 0, bs, 3, 4, block_log, 0x400 if has_options else 0, 1, 4, 0, 0, used, idt,
                     NO_TABLE, inode, dirt, fragt, expt)
    opt = struct.pack('<HIHHHH', 0x800C, dict_size, flags, preset, lclppb, nice) if has_options else b''
    img = (sb + opt + body + tables[0] + tables[1] + frag_meta + struct.pack('<Q', frag_blocks) + exp_meta +
           struct.pack('<Q', exp_blocks) + id_meta + struct.pack('<Q', id_blocks))
    img += b'\0' * (-len(img) % 4096)
    open(path, 'wb').write(img)
    print(' '.join(chosen))


if __name__ == '__main__':
    if sys.argv[1] == 'walk':
        walk(open(sys.argv[2], 'rb').read(), open(sys.argv[3], 'rb').read())
    else:
        build(sys.argv[2], sys.argv[3])
