# Test-side ZIP tools run by /usr/bin/python3: a fixture written with zipfile
# (odd dates, hosts, attributes, extras, comments, a ZIP64 local header) and
# dumps of every entry field and every member's content as zipfile sees them.
import hashlib
import random
import struct
import zipfile


def raw_name(info):
    return info.orig_filename.encode('utf-8' if info.flag_bits & 0x800 else 'cp437')


def dos_fields(dt):
    y, mo, d, h, mi, s = dt
    return ((y - 1980) << 9 | mo << 5 | d) << 16 | (h << 11 | mi << 5 | s // 2)


def local_extra(fp, offset):
    fp.seek(offset)
    header = fp.read(30)
    n, m = struct.unpack('<HH', header[26:30])
    fp.read(n)
    return fp.read(m)


def records(path):
    """One line per entry in central-directory order: name (hex), made-by,
    version needed, flag, method, DOS date and time, CRC, sizes, internal and
    external attributes, central extra, comment and local extra (hex)."""
    lines = []
    with zipfile.ZipFile(path) as z, open(path, 'rb') as fp:
        for i in z.infolist():
            lines.append('\t'.join([
                raw_name(i).hex(), str(i.create_system << 8 | i.create_version),
                str(i.reserved << 8 | i.extract_version), str(i.flag_bits), str(i.compress_type),
                str(dos_fields(i.date_time)), str(i.CRC), str(i.compress_size), str(i.file_size),
                str(i.internal_attr), str(i.external_attr), i.extra.hex(), i.comment.hex(),
                local_extra(fp, i.header_offset).hex()]))
    return lines


def strip_zip64(extra):
    return zipfile._strip_extra(extra, (0x0001,))


def members(path):
    """What a reader of the package sees, one line per member: name, date_time,
    method, comment, extra without ZIP64 blocks, attributes, host, UTF-8 flag,
    SHA-256 of the content. Fails unless testzip() finds nothing."""
    lines = []
    with zipfile.ZipFile(path) as z:
        bad = z.testzip()
        if bad is not None:
            raise SystemExit('testzip: ' + bad)
        for i in z.infolist():
            lines.append('\t'.join([
                i.filename, repr(i.date_time), str(i.compress_type), i.comment.hex(),
                strip_zip64(i.extra).hex(), str(i.internal_attr), hex(i.external_attr),
                str(i.create_system), str(i.create_version), hex(i.flag_bits & 0x800),
                hashlib.sha256(z.read(i)).hexdigest()]))
    return lines


CONTENT_TYPES = (b'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
                 b'<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
                 b'<Default Extension="xml" ContentType="application/xml"/></Types>')
DOCUMENT = (b'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
            b'<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">'
            b'<w:body>' + b'<w:p><w:r><w:t>\xe6\x91\x98\xe8\xa6\x81 text</w:t></w:r></w:p>' * 200 +
            b'</w:body></w:document>')


def write_python_fixture(path):
    rnd = random.Random(7)
    media = rnd.randbytes(300000)
    with zipfile.ZipFile(path, 'w') as z:
        def add(name, data, dt, method=zipfile.ZIP_DEFLATED, system=3, ext=None, internal=0,
                extra=b'', comment=b'', zip64=False):
            zi = zipfile.ZipInfo(name, dt)
            zi.compress_type = method
            zi.create_system = system
            zi.internal_attr = internal
            zi.extra = extra
            zi.comment = comment
            if ext is not None:
                zi.external_attr = ext
            with z.open(zi, 'w', force_zip64=zip64) as f:
                f.write(data)
            if ext is not None:
                zi.external_attr = ext  # zipfile writes 0 as 0o600 << 16 unless reset here

        add('[Content_Types].xml', CONTENT_TYPES, (1980, 1, 1, 0, 0, 0), system=0, ext=0, comment=b'types')
        add('word/', b'', (2001, 2, 3, 4, 5, 6), method=zipfile.ZIP_STORED, ext=0o40775 << 16 | 0x10)
        add('word/document.xml', DOCUMENT, (2107, 12, 31, 23, 59, 58), ext=0o644 << 16, internal=1,
            extra=b'\xfe\xca\x00\x00' + b'\x99\x99\x03\x00abc', comment='主文档'.encode('utf-8'))
        add('word/media/图片1.bin', media, (2000, 2, 29, 12, 34, 56), method=zipfile.ZIP_STORED)
        add('word/zero-date.xml', b'<a/>', (1980, 0, 0, 0, 0, 0), system=11)
        add('word/big64.xml', b'<b>' + b'x' * 5000 + b'</b>', (2019, 3, 10, 2, 30, 58), zip64=True)
        add('word/empty.xml', b'', (2020, 1, 1, 0, 0, 0))
        add('word/empty-stored', b'', (2020, 1, 1, 0, 0, 0), method=zipfile.ZIP_STORED)
