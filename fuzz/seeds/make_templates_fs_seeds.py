#!/usr/bin/env python3
"""Writes the seed inputs of fuzz_templates_fs and its dictionary of store paths.

The target reads its input through FuzzedDataProvider: booleans and integers come off the END of
the input (the last byte first, most significant byte first), strings off the front. Each seed
is put together with the same rules, so it opens what it names and then runs the operation
script given here.

Store inputs:  path, "\\" and one byte to end it | operations, last first | 1 (store branch)
Member inputs: operation script | member bytes | script length | header flag | 0 (member branch)
The member's script is run twice: on the bytes read as a plain file's text, then on the member.

Usage: fuzz/seeds/make_templates_fs_seeds.py   (rewrites both outputs; the same catalogue gives
the same bytes)
"""

import pathlib
import struct
import zlib

ROOT = pathlib.Path(__file__).resolve().parents[2]
CATALOGUE = ROOT / "pkg" / "templates" / "catalogue"
SEEDS = ROOT / "fuzz" / "seeds" / "fuzz_templates_fs"
DICTIONARY = ROOT / "fuzz" / "dicts" / "fuzz_templates_fs.dict"

INT64_MIN = -(1 << 63)
INT64_MAX = (1 << 63) - 1
# libFuzzer drops dictionary words longer than this.
MAX_WORD = 64


class Input:
    """Bytes laid out as FuzzedDataProvider will take them back."""

    def __init__(self):
        self.front = bytearray()
        self.back = bytearray()  # in the order the provider consumes them

    def integral(self, value, low, high, bits):
        span = high - low
        result = value - low
        assert 0 <= result <= span, (value, low, high)
        count = 0
        while count * 8 < bits and (span >> (count * 8)) > 0:
            count += 1
        self.back += result.to_bytes(count, "big")

    def boolean(self, value):
        self.integral(1 if value else 0, 0, 255, 8)

    def string(self, text):
        # A backslash is doubled; a backslash and any other byte end the string.
        self.front += text.replace(b"\\", b"\\\\") + b"\\;"

    def raw(self, data):
        self.front += data

    def bytes(self):
        return bytes(self.front) + bytes(reversed(self.back))


class Script:
    """The operations of the target's exercise loop, in order (at most 16 are run)."""

    def __init__(self, into):
        self.input = into
        self.count = 0

    def _op(self, number):
        self.count += 1
        assert self.count <= 16, "the target runs at most 16 operations"
        self.input.integral(number, 0, 5, 32)
        return self

    def seek(self, offset, origin):
        self._op(0)
        self.input.integral(offset, INT64_MIN, INT64_MAX, 64)
        self.input.integral(origin, 0, 2, 32)
        return self

    def read(self, size):
        self._op(1)
        self.input.integral(size, 0, 512, 64)
        return self

    def readdir(self, count):
        self._op(2)
        self.input.integral(count, -2, 50, 32)
        return self

    def close(self):
        return self._op(3)

    def byte_reader(self, read_at):
        """ReadAt at the offset, then ReadRune, UnreadRune and UnreadByte (plain files only)."""
        self._op(4)
        self.input.integral(read_at, INT64_MIN, INT64_MAX, 64)
        return self

    def read_rest(self, limit, fails):
        """ReadByte, then WriteTo a sink taking at most limit bytes (plain files only)."""
        self._op(5)
        self.input.integral(limit, 0, 1024, 64)
        self.input.boolean(fails)
        return self


def store_input(path, operations):
    data = Input()
    data.boolean(True)
    data.string(path)
    operations(Script(data))
    return data.bytes()


def member_input(member, operations, with_header=False):
    steps = Input()
    operations(Script(steps))
    script = steps.bytes()
    assert len(script) <= 64, "the target takes at most 64 bytes of script"
    data = Input()
    data.boolean(False)
    data.boolean(with_header)
    data.integral(len(script), 0, 64, 64)
    data.raw(script + member)
    return data.bytes()


# ---- operation scripts ----


def walk_directory(ops):
    (ops.readdir(1).readdir(2).readdir(0).readdir(5).seek(0, 0).readdir(-1).seek(5, 1).read(10)
     .seek(0, 2).readdir(50).close())


def walk_plain_file(ops):
    (ops.read(16).byte_reader(0).read_rest(10, False).seek(-3, 2).byte_reader(-1).seek(0, 0)
     .byte_reader(1 << 40).read_rest(1024, True).seek(0, 2).byte_reader(0).seek(-5, 0)
     .seek(INT64_MAX, 0).read_rest(0, False).seek(1, 1).readdir(3).close())


def walk_compressed_file(ops):
    (ops.read(512).read(512).seek(0, 0).read(40).seek(-20, 2).read(100).seek(200, 1).read(1)
     .seek(INT64_MAX, 1).read(1).seek(-1, 1).readdir(2).close())


def read_member_whole(ops):
    ops.read(512).read(512).read(512).read(512).read(512).close()


def seek_around_member(ops):
    ops.seek(30, 0).read(20).seek(0, 0).read(512).seek(-10, 2).read(64).readdir(1).close()


def seek_to_extremes(ops):
    ops.seek(INT64_MAX, 1).read(4).seek(INT64_MIN, 1).read(4).seek(-5, 0).read(4).close()


def probe_runes(offsets):
    """Reads a rune at each of the increasing offsets, moving there with plain reads."""

    def operations(ops):
        position = 0
        for offset in offsets:
            assert offset >= position
            if offset > position:
                ops.read(offset - position)
            # The probe ends one byte before where it started: UnreadRune, then UnreadByte.
            ops.byte_reader(0)
            position = max(offset - 1, 0)

    return operations


# ---- gzip members ----

FTEXT, FHCRC, FEXTRA, FNAME, FCOMMENT = 1, 2, 4, 8, 16


def deflate(text, level=9, strategy=zlib.Z_DEFAULT_STRATEGY, zdict=None):
    options = {"zdict": zdict} if zdict is not None else {}
    compressor = zlib.compressobj(level, zlib.DEFLATED, -15, 9, strategy, **options)
    return compressor.compress(text) + compressor.flush()


def gzip_header(flags=0, extra=b"", name=b"", comment=b"", method=8, magic=b"\x1f\x8b"):
    header = magic + bytes([method, flags]) + struct.pack("<I", 0) + b"\x02\xff"
    if flags & FEXTRA:
        header += struct.pack("<H", len(extra)) + extra
    if flags & FNAME:
        header += name + b"\0"
    if flags & FCOMMENT:
        header += comment + b"\0"
    if flags & FHCRC:
        header += struct.pack("<H", zlib.crc32(header) & 0xFFFF)
    return header


def trailer(text):
    return struct.pack("<II", zlib.crc32(text), len(text) & 0xFFFFFFFF)


def gzip_member(text, **header):
    return gzip_header(**header) + deflate(text) + trailer(text)


def member_seeds(sample):
    body = deflate(sample)
    whole = gzip_header() + body + trailer(sample)
    yield "member-dynamic", member_input(whole, read_member_whole)
    yield "member-dynamic-seeks", member_input(whole, seek_around_member)
    yield "member-extremes", member_input(whole, seek_to_extremes)
    yield "member-body-only", member_input(body + trailer(sample), seek_around_member, True)
    yield "member-stored", member_input(
        gzip_header() + deflate(sample[:300], level=0) + trailer(sample[:300]), read_member_whole)
    yield "member-fixed", member_input(
        gzip_header() + deflate(sample, strategy=zlib.Z_FIXED) + trailer(sample),
        seek_around_member)
    yield "member-empty", member_input(gzip_member(b""), read_member_whole)
    yield "member-all-header-fields", member_input(
        gzip_member(sample, flags=FTEXT | FHCRC | FEXTRA | FNAME | FCOMMENT, extra=b"AB\x02\0xy",
                    name=b"invite.txt", comment=b"catalogue"), read_member_whole)
    # Damaged members: each stops at a different check.
    yield "bad-truncated-header", member_input(whole[:6], read_member_whole)
    yield "bad-truncated-body", member_input(whole[:len(whole) // 2], seek_around_member)
    yield "bad-truncated-trailer", member_input(whole[:-3], read_member_whole)
    yield "bad-crc", member_input(
        gzip_header() + body + struct.pack("<II", zlib.crc32(sample) ^ 1, len(sample)),
        read_member_whole)
    yield "bad-length", member_input(
        gzip_header() + body + struct.pack("<II", zlib.crc32(sample), len(sample) + 1),
        read_member_whole)
    yield "bad-reserved-flags", member_input(
        gzip_header(flags=0xE0) + body + trailer(sample), read_member_whole)
    fhcrc_header = bytearray(gzip_header(flags=FHCRC))
    fhcrc_header[-1] ^= 0xFF
    yield "bad-header-checksum", member_input(
        bytes(fhcrc_header) + body + trailer(sample), read_member_whole)
    yield "bad-extra-length", member_input(
        gzip_header(flags=FEXTRA)[:-2] + b"\xff\x7f" + body, read_member_whole)
    yield "bad-method", member_input(
        gzip_header(method=7) + body + trailer(sample), read_member_whole)
    yield "bad-magic", member_input(
        gzip_header(magic=b"\x1f\x8c") + body + trailer(sample), read_member_whole)
    yield "bad-block-type", member_input(gzip_header() + b"\x07\0\0" + trailer(b""),
                                         read_member_whole)
    yield "bad-stored-length", member_input(
        gzip_header() + b"\x01\x05\x00\x05\x00hello" + trailer(b"hello"), read_member_whole)
    yield "bad-distance", member_input(
        gzip_header() + deflate(sample[:200], zdict=sample) + trailer(sample[:200]),
        read_member_whole)
    yield "bad-data-after", member_input(whole + gzip_member(b"again"), read_member_whole)
    # Not members at all, but texts for the plain reading of the same bytes.
    yield "utf8-valid", member_input("aé€😀".encode() + b"\x80", probe_runes([0, 1, 3, 6, 10]))
    overlong, surrogate, too_large = b"\xe0\x80\x80", b"\xed\xa0\x80", b"\xf4\x90\x80\x80"
    yield "utf8-invalid", member_input(overlong + surrogate + too_large + b"\xc3A",
                                       probe_runes([0, 3, 6, 10]))
    yield "utf8-truncated", member_input(b"\xf8\xe2\x82", probe_runes([0, 1]))


# ---- store inputs ----


def catalogue_entries():
    directories = ["/"]
    files = []
    for entry in sorted(CATALOGUE.rglob("*")):
        relative = entry.relative_to(CATALOGUE)
        if any(part.startswith(".") for part in relative.parts):
            continue
        path = "/" + relative.as_posix()
        if entry.is_dir():
            directories.append(path)
        elif entry.is_file():
            files.append((path, entry.read_bytes()))
    return sorted(directories), sorted(files)


def held_plain(text):
    # The store keeps a text as it is when a gzip member would not be smaller; zlib's best
    # level is close enough to the store's own compressor to tell the two kinds apart.
    return len(deflate(text)) + 18 >= len(text)


def chosen_files(files):
    """A spread: plain and compressed, smallest, largest and between, one text that is not
    ASCII, and a file of every other folder."""
    plain = [item for item in files if held_plain(item[1])]
    compressed = [item for item in files if not held_plain(item[1])]
    by_size = sorted(compressed, key=lambda item: (len(item[1]), item[0]))
    picks = {item[0] for item in plain[::3]}
    picks.update(item[0] for item in by_size[:2] + by_size[-2:])
    picks.update(item[0] for item in by_size[len(by_size) // 4::len(by_size) // 4])
    non_ascii = [path for path, text in compressed if any(byte > 127 for byte in text)]
    picks.update(non_ascii[:1])
    folders = {}
    for path, _ in compressed:
        folders.setdefault(path.rsplit("/", 1)[0], path)
    picks.update(folders[folder] for folder in sorted(folders)[::2])
    return sorted(picks), {path for path, _ in plain}


def seed_name(kind, path):
    return kind + "-" + (path.strip("/").replace("/", "-") or "root")


def main():
    directories, files = catalogue_entries()
    seeds = {}
    for directory in directories:
        seeds[seed_name("dir", directory)] = store_input(directory.encode(), walk_directory)
    picks, plain = chosen_files(files)
    for path in picks:
        if path in plain:
            kind, operations = "plain", walk_plain_file
        else:
            kind, operations = "gz", walk_compressed_file
        seeds[seed_name(kind, path)] = store_input(path.encode(), operations)
    # Paths that are not clean, or not there.
    deep = max((path for path, _ in files), key=len)
    unclean = {
        "unclean-relative": (deep.lstrip("/"), walk_compressed_file),
        "unclean-dots": (deep.replace("/", "//", 1).replace("/issues/", "/issues/./../issues/"),
                         walk_compressed_file),
        "unclean-trailing": (directories[-1] + "/", walk_directory),
        "unclean-above-root": ("/../.." + sorted(plain)[0], walk_plain_file),
        "unclean-empty": ("", walk_directory),
        "missing": (directories[1] + "/missing.html", walk_directory),
    }
    for name, (path, operations) in unclean.items():
        seeds[name] = store_input(path.encode(), operations)
    sample = dict(files).get("/community/mail/invite.txt", files[0][1])
    for name, data in member_seeds(sample):
        seeds[name] = data

    SEEDS.mkdir(parents=True, exist_ok=True)
    for old in SEEDS.iterdir():
        old.unlink()
    for name, data in sorted(seeds.items()):
        (SEEDS / name).write_bytes(data)

    words = set(directories) | {path for path, _ in files}
    words = {word for word in words if len(word) <= MAX_WORD}
    # Longer paths are put together from their elements.
    words |= {"/" + part for path, _ in files for part in path.strip("/").split("/")}
    lines = ["# Paths of the embedded template store and pieces of gzip members for",
             "# fuzz_templates_fs; written by fuzz/seeds/make_templates_fs_seeds.py.", ""]
    lines += ['"%s"' % word for word in sorted(words)]
    lines += ['"/./"', '"/../"', '"//"', ""]
    gzip_words = [
        b"\x1f\x8b",
        b"\x1f\x8b\x08",
        gzip_header(),
        gzip_header() + b"\x03\x00" + trailer(b""),
        b"\x03\x00",
        b"\x01\x00\x00\xff\xff",
        gzip_header(flags=FNAME)[:4],
        trailer(sample),
    ]
    lines += ['"%s"' % "".join("\\x%02x" % byte for byte in word) for word in gzip_words]
    DICTIONARY.parent.mkdir(parents=True, exist_ok=True)
    DICTIONARY.write_text("\n".join(lines) + "\n")
    print("%d seeds in %s, %d words in %s" % (len(seeds), SEEDS.relative_to(ROOT),
                                             len(lines), DICTIONARY.relative_to(ROOT)))


if __name__ == "__main__":
    main()
