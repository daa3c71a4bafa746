#!/usr/bin/env python3
"""Writes the small hand-made seeds of the fuzz targets into fuzz/seeds/<target>/ from the layouts the
readers document (BinFile.h, FBF_Format.h, SparseFormat.h, LzmaFormat.h, Mxz.h, RndFormat.h,
TimFormat.h, DownloadPackageCfg.h, ZipArchive.h), with python's own lzma, zlib and zipfile modules for
the compressed and checksummed parts; squashfs images come from mksquashfs and the squashfs tests' shape builder.
The squashfs seeds *.unpacked are not written here: they are the converter's own output for
seed-small.sqfs and seed-no-fragments.sqfs (MxzConvertSquashfs), kept as committed."""
import io
import lzma
import pathlib
import struct
import subprocess
import tempfile
import zipfile
import zlib

OUT = pathlib.Path(__file__).resolve().parent / "seeds"
ROOT = pathlib.Path(__file__).resolve().parent.parent


def pattern(n, seed=1):
    return bytes((i * 7 + seed) & 0xFF for i in range(n))


def save(target, name, data):
    folder = OUT / target
    folder.mkdir(parents=True, exist_ok=True)
    (folder / ("seed-" + name)).write_bytes(data)


def fbf(images, block=4096):
    """Format_Version 11, one device, images as (id, address, data, partition)."""
    records = b""
    first = 1
    for image_id, address, data, partition in images:
        blocks = (len(data) + block - 1) // block
        checksum = 0
        for i in range(0, len(data) - len(data) % 4, 4):
            checksum ^= struct.unpack_from("<I", data, i)[0]
        records += struct.pack("<13I", image_id, 1, partition, 0, 0, first, len(data), address,
                               0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, checksum)
        first += blocks
    total = sum(len(d) for _, _, d, _ in images)
    master = (b"Quintar_FBF\0" + bytes(12) + struct.pack("<4H", 64, 0, 0, 0) + struct.pack("<HH", 11, block) +
              struct.pack("<6I", total, total, total, 0, 1, 1) + struct.pack("<4I", 76, 0, 0, 0))
    device = (struct.pack("<5I", 0, 0x0E, 0, 0, 1) + bytes(48) + struct.pack("<3I", 0, 0, 0) + bytes(12) +
              struct.pack("<I", 0) + bytes(128) + struct.pack("<I", 0) + bytes([0, 14, 0, 0]) + bytes(8) +
              struct.pack("<I", len(images)))
    head = master + device + records
    out = head + bytes(block - len(head))
    for _, _, data, _ in images:
        blocks = (len(data) + block - 1) // block
        out += data + b"\xFF" * (blocks * block - len(data))
    return out


def binfile(entries):
    """Plain entries (name, bytes): data area, count, records, data size."""
    data = b""
    records = b""
    for name, content in entries:
        start = len(data)
        data += content
        encoded = name.encode() + b"\0"
        records += struct.pack("<I", len(encoded)) + encoded + struct.pack("<6I", start, 0, 0, 0, 0, len(data))
    return data + struct.pack("<I", len(entries)) + records + struct.pack("<I", len(data))


def sparse(block, chunks):
    """chunks: ('raw', bytes) or ('skip', blocks)."""
    body = b""
    total = 0
    for kind, value in chunks:
        if kind == "raw":
            body += struct.pack("<H6xII", 0xCAC1, len(value) // block, 16 + len(value)) + value
            total += len(value) // block
        else:
            body += struct.pack("<H6xII", 0xCAC3, value, 16)
            total += value
    header = struct.pack("<IHHHHIIII4x", 0xED26FF3A, 1, 0, 32, 16, block, total, len(chunks), 0)
    return header + body


def rnd(entries, fill=True):
    """entries: (type, name, data); the file ends at the end marker, 0xFF-filled to 0x20000 when fill."""
    body = struct.pack("<5I", 0xCAFECAFE, 0, 0x1019, 0, 0)
    for entry_type, name, data in entries:
        padding = (4 - len(data) % 4) % 4
        stored = data + b"\xFF" * padding
        body += struct.pack("<II", entry_type, len(stored) | padding << 24)
        body += name.encode().ljust(116, b"\0") + struct.pack("<3I", 0, 0, 0) + stored
    body += struct.pack("<I", 0xDADADADA)
    end = len(body)
    if fill:
        body += b"\xFF" * (0x20000 - len(body))
    adler, i = 1, 8
    while i < end:
        piece = body[i:min(i + 0x20000, end)]
        adler = zlib.adler32(piece if len(piece) == 0x20000 else piece[:-4], adler)
        i += len(piece)
    return body[:4] + struct.pack("<I", adler) + body[8:]


def tim(version, image_ids):
    """A TIM header of that version with one record per image ID (record sizes of TimFormat.h)."""
    size = {0x30101: 60, 0x30200: 64, 0x30300: 64, 0x30400: 96}.get(version, 108)
    header = struct.pack("<II", version, 0x54494D48) + bytes(36) + struct.pack("<II", len(image_ids), 0)
    header = header.ljust(56, b"\0")
    records = b"".join(struct.pack("<I", i).ljust(size, b"\0") for i in image_ids)
    return header + records + bytes(64)


def mksquashfs(options, files):
    """An xz squashfs image of a small tree (name, bytes) made by mksquashfs with those options."""
    with tempfile.TemporaryDirectory() as work:
        tree = pathlib.Path(work) / "tree"
        for name, data in files:
            (tree / name).parent.mkdir(parents=True, exist_ok=True)
            (tree / name).write_bytes(data)
        image = pathlib.Path(work) / "image.sqfs"
        subprocess.run(["mksquashfs", str(tree), str(image), "-comp", "xz", "-noappend", "-no-xattrs", "-all-root",
                        "-quiet", "-no-progress", "-mkfs-time", "0", "-all-time", "0", "-nopad"] + options, check=True)
        return image.read_bytes()


def squashfs_shape(shape):
    with tempfile.TemporaryDirectory() as work:
        image = pathlib.Path(work) / "image.sqfs"
        subprocess.run(["python3", str(ROOT / "tests/data/squashfs/sqfs_shapes.py"), "build", shape, str(image)],
                       check=True, stdout=subprocess.DEVNULL)
        return image.read_bytes()


def report(state, text, address="", percent=0, bad=(0, 0), crcs=None, image_num=None):
    """A download-engine report: ProcMessage's 2936 bytes (DownloadEngineApi.h), texts in UTF-16."""
    out = bytearray(2936)
    struct.pack_into("<III", out, 0, 3, 0, percent)
    encoded = text.encode("utf-16-le")
    out[0xC:0xC + len(encoded)] = encoded
    encoded = address.encode("utf-16-le")
    out[0x80C:0x80C + len(encoded)] = encoded
    struct.pack_into("<II", out, 0xA14, *bad)
    pairs = crcs or []
    struct.pack_into("<II", out, 0xA5C, 0x1234, len(pairs) if image_num is None else image_num)
    for i, (image_id, crc) in enumerate(pairs):
        struct.pack_into("<II", out, 0xA64 + 8 * i, image_id, crc)
    struct.pack_into("<IIqI", out, 0xB64, state, 0, 1765843200, 0)
    return bytes(out)


def zip_archive(members, compression=zipfile.ZIP_DEFLATED):
    """members: (name, bytes) or (ZipInfo, bytes), in order; every member dated 1980-01-01."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", compression) as z:
        for name, content in members:
            info = name if isinstance(name, zipfile.ZipInfo) else zipfile.ZipInfo(name)
            info.compress_type = compression
            z.writestr(info, content)
    return out.getvalue()


def package_zip_seeds():
    """The download packages of the package tests: a good one, stored and deflated, and the crafted ones
    the reader refuses."""
    cfg = ("[DownloadPackageCfg]\nCfgVersion = V1.3\nFbfSetNum = 1\nDDRVendorTypeNum = 2\nFlashTypeNum = 3\n"
           "DKBTim = DKBtim.bin\nPlatFormType = 13\nFlashFamilyType = 1\nFlashPageSize=0\nProductionMode = 1\n"
           "Command = 0x11\n").encode()
    front = fbf([(0x4F424D49, 0x10000, pattern(64, 3), 0)])
    tim_word = struct.pack("<I", 0x46424644)
    container = binfile([("/q/temp/DKBtim.bin", pattern(60)), ("/q/temp/Dkb.bin", pattern(8, 2)),
                         ("/q/temp/FBF_Ntimheader.bin", tim(0x30400, [0x54494D48, 0x46424644])),
                         ("/q/temp/FBF_h.bin", tim_word + front)])
    good = [("cfg.ini", cfg), ("BinFile.bin", container)]
    save("package_zip", "good.zip", zip_archive(good))
    save("package_zip", "good-stored.zip", zip_archive(good, zipfile.ZIP_STORED))
    save("package_zip", "folder-record-and-folders.zip",
         zip_archive([("pkg/", b""), ("pkg/cfg.ini", cfg), ("pkg/BinFile.bin", container)]))
    save("package_zip", "two-members-one-flat-name.zip", zip_archive(good + [("a/x.bin", b"1"), ("b/x.bin", b"2")]))
    save("package_zip", "sub-folder-cfg.zip", zip_archive(good + [("a/cfg.ini", cfg.replace(b"13", b"2"))]))
    save("package_zip", "dot-dot-and-absolute.zip", zip_archive(good + [("../up.bin", b"u"), ("/abs.bin", b"a")]))
    link = zipfile.ZipInfo("passwd")
    link.create_system = 3
    link.external_attr = 0o120777 << 16
    save("package_zip", "symlink-member.zip", zip_archive(good + [(link, b"/etc/passwd")]))
    save("package_zip", "mode-six.zip", zip_archive([("cfg.ini", b"[DownloadPackageCfg]\nImageNum=1\nImage_0=TIM.bin\n"
                                                                b"FlashPageSize=NOT AVAILABLE\n"),
                                                     ("BinFile.bin", b"")]))
    # Both headers of big.bin claim 0xFFFFFFF0 bytes.
    big = bytearray(zip_archive(good + [("big.bin", b"b" * 100)], zipfile.ZIP_STORED))
    for signature, offset in ((b"PK\x03\x04", 22), (b"PK\x01\x02", 24)):
        at = -1
        for _ in range(3):
            at = big.find(signature, at + 1)
        struct.pack_into("<I", big, at + offset, 0xFFFFFFF0)
    save("package_zip", "member-size-over-the-limit.zip", bytes(big))
    save("package_zip", "truncated.zip", zip_archive(good)[:-40])


def main():
    two = fbf([(0x4F424D49, 0x10000, pattern(5000, 3), 0), (0x43434343, 0x30000, pattern(12, 4), 2)])
    save("fbf_reader", "two-images.fbf", two)
    save("fbf_reader", "empty.fbf", fbf([]))

    save("bin_file", "plain.bin", binfile([("a.bin", pattern(40)), ("sub/b.bin", pattern(9, 5))]))
    save("bin_file", "dkb-and-fbf.bin", binfile([("DKB_tim.bin", pattern(64)), ("Dkb.bin", pattern(32, 2)),
                                                 ("FBF0x0000000000AB_1.bin", b"TAG1" + two)]))

    save("sparse_image", "raw-skip-raw.img",
         sparse(1024, [("raw", pattern(2048)), ("skip", 3), ("raw", pattern(1024, 9))]))

    save("lzma_decode", "pattern.lzma", lzma.compress(pattern(3000) * 3, format=lzma.FORMAT_ALONE))
    # The .lzma header of this tool: properties, dictionary size, 64-bit size (-1: unknown, end marker).
    known = bytearray(lzma.compress(pattern(700, 5), format=lzma.FORMAT_ALONE))
    known[5:13] = struct.pack("<Q", 700)
    save("lzma_decode", "known-size.lzma", bytes(known))
    save("lzma_decode", "empty.lzma", lzma.compress(b"", format=lzma.FORMAT_ALONE))

    chunk = lzma.compress(pattern(4096), format=lzma.FORMAT_XZ, check=lzma.CHECK_CRC32)
    save("mxz_decode", "two-segments.mxz", chunk + lzma.compress(pattern(100, 2), format=lzma.FORMAT_XZ,
                                                                 check=lzma.CHECK_CRC32))
    save("mxz_decode", "raw-then-xz.mxz", pattern(50, 7) + chunk)

    save("rnd_parser", "imei-and-file.rnd", rnd([(0xCAFE0010, "IMEI", pattern(256, 1)),
                                                 (0xCAFE0001, "dir/file.txt", b"hello world")]))
    save("rnd_parser", "webdata.rnd", rnd([(0xCAFE1000, "web/index.html", pattern(300, 2))], fill=False))

    tree = [("a.txt", b"hello\n" * 50), ("dir/b.bin", pattern(9000, 3)), ("dir/c", b"x"), ("d/e/f", pattern(300, 8))]
    save("squashfs_convert", "small.sqfs", mksquashfs(["-b", "4096"], tree))
    save("squashfs_convert", "no-fragments.sqfs", mksquashfs(["-b", "4096", "-no-fragments"], tree))
    save("squashfs_convert", "arm-options.sqfs", mksquashfs(["-b", "8192", "-Xbcj", "arm", "-Xdict-size", "8192"], tree))
    save("squashfs_convert", "exports.sqfs", mksquashfs(["-b", "8192", "-exports", "-always-use-fragments"], tree))
    for shape in ("extreme4", "short8191"):
        save("squashfs_convert", "shape-" + shape + ".sqfs", squashfs_shape(shape))

    cfg = ("[DownloadPackageCfg]\nCfgVersion = V1.3\nFbfSetNum = 1\nDDRVendorTypeNum = 1\nFlashTypeNum = 1\n"
           "0_DDRVendorName = Default\n0_DDRVendorID = 0x0\n0_FlashInfo = 0x0\n0_DDRVendorID_EMMC_ImageNum = 1\n"
           "0_DDRVendorID_EMMC_Image_0 = FBF0x00000000_1.bin\nDKBTim = DKB_tim.bin\nPlatFormType = 0x12\n"
           "FlashFamilyType = 4\nFlashPageSize=0x800\nProductionMode = 0\nCommand = -1\n")
    save("package_cfg", "one-set.ini", cfg.encode())
    save("package_cfg", "crlf-other-section.ini",
         b"[Other]\r\nCommand = 1\r\n[DownloadPackageCfg]\r\nCfgVersion=V1.3\r\nFbfSetNum=010\r\nCommand=0x1\r\n")

    save("report_copy", "connect-download-burn.bin",
         report(4, "Connected", "USB\\port3") + report(5, "BadBlkNum", "USB\\port3", 40, (3, 1024)) +
         report(11, "CRCS", "USB\\port3", 90, crcs=[(0x4F424D49, 0xDEADBEEF), (0x54494D48, 1)]) +
         report(8, "Done", "USB\\port3", 100))
    # Unterminated texts, more CRC pairs claimed than the record holds, too many bad blocks, a short tail.
    full = bytearray(report(11, "CRCS", crcs=[(i, i * 3) for i in range(32)], image_num=0xFFFFFFFF))
    full[0xC:0x80C] = "x".encode("utf-16-le") * 1024
    full[0x80C:0xA14] = "y".encode("utf-16-le") * 260
    save("report_copy", "unterminated-and-short.bin", bytes(full) + report(5, "BadBlkNum", bad=(100, 100))[:2935])

    # Control byte, then the set's files: a TIM whose last image ID tags the FBF file behind it.
    marker = b"#=FILE=#"
    flagged = fbf([(0x4F424D49, 0x10000, pattern(100, 3), 0)])
    save("fbf_device_flag", "tim-and-fbf.bin", b"\x01" + tim(0x30500, [0x54494D48, 0x4F424D49]) + marker +
         struct.pack("<I", 0x4F424D49) + flagged)
    save("fbf_device_flag", "two-sets-plain-names.bin",
         b"\x22" + tim(0x30400, [0x4F424D49]) + marker + struct.pack("<I", 0x4F424D49) + flagged + marker +
         tim(0x30101, [0x41414141, 0x42424242]) + marker + struct.pack("<I", 0x42424242) + fbf([]))

    package_zip_seeds()


if __name__ == "__main__":
    main()
