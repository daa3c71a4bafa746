#ifndef TESTS_FLASH_FRAGMENT_REPLAY_H
#define TESTS_FLASH_FRAGMENT_REPLAY_H

// Python written from the fragment-patch layout, shared by the fragment-delta and web-upgrade tests.

#include <string>

namespace fragment_replay
{
// Python from the layout: num() reads a sign-magnitude value, apply() applies a raw fragment patch to
// old, refusing negative or out-of-range lengths and reads.
inline const std::string kRawPatchPython = R"(
import sys
def num(b):
    v = int.from_bytes(b[:7] + bytes([b[7] & 0x7f]), 'little')
    return -v if b[7] & 0x80 else v
def apply(p, o):
    c, d, nl, ol = (num(p[k:k + 8]) for k in (8, 16, 24, 32))
    assert p[:8] == b'BSDIFF40' and ol == len(o) and c >= 0 and d >= 0 and c % 24 == 0 and 40 + c + d <= len(p)
    ctrl, diff, extra = p[40:40 + c], p[40 + c:40 + c + d], p[40 + c + d:]
    r, op, dp, ep = bytearray(), 0, 0, 0
    for i in range(0, c, 24):
        x, y, z = (num(ctrl[i + k:i + k + 8]) for k in (0, 8, 16))
        assert x >= 0 and y >= 0 and len(r) + x + y <= nl and 0 <= op and op + x <= len(o)
        assert dp + x <= d and ep + y <= len(extra)
        r += bytes((diff[dp + k] + o[op + k]) & 255 for k in range(x)) + extra[ep:ep + y]
        dp, ep, op = dp + x, ep + y, op + x + z
    assert len(r) == nl and dp == d and ep == len(extra)
    return r
)";

// Rebuilds the new image in place from the pieces: decodes each with xz, applies its raw patch against
// the old bytes its header names, in an order derived from the sources, and fails on a read of a
// fragment already overwritten. Arguments: old image, piece base, F, output, then the n sources.
inline const std::string kReplayer = kRawPatchPython + R"(
import subprocess
old, base, F, out = open(sys.argv[1], 'rb').read(), sys.argv[2], int(sys.argv[3]), sys.argv[4]
src = [int(s) for s in sys.argv[5:]]
n = len(src)
buf = bytearray(old)
written, done = set(), set()
while len(done) < n:
    ready = [j for j in range(1, n + 1) if j not in done and
             not any(k not in done and k != j and src[k - 1] == j for k in range(1, n + 1))]
    assert ready, 'no apply order'
    j = ready[0]
    p = subprocess.run(['xz', '--format=lzma', '-dc', '%s_%d_%d' % (base, j, src[j - 1])],
                       check=True, stdout=subprocess.PIPE).stdout
    t = src[j - 1]
    ol = num(p[32:40])
    assert t == 0 or t == j or t not in written, 'fragment %d read after it was written' % t
    o = bytes(buf[(t - 1) * F:(t - 1) * F + ol]) if t else b''
    assert len(o) == ol
    frag = apply(p, o)
    if len(buf) < (j - 1) * F + len(frag):
        buf.extend(bytes((j - 1) * F + len(frag) - len(buf)))
    buf[(j - 1) * F:(j - 1) * F + len(frag)] = frag
    written.add(j)
    done.add(j)
size = max((j - 1) * F + num(subprocess.run(['xz', '--format=lzma', '-dc', '%s_%d_%d' % (base, j, src[j - 1])],
           check=True, stdout=subprocess.PIPE).stdout[24:32]) for j in range(1, n + 1))
open(out, 'wb').write(bytes(buf[:size]))
)";
} // namespace fragment_replay

#endif // TESTS_FLASH_FRAGMENT_REPLAY_H
