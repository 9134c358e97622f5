#!/usr/bin/python3
"""Writes the seed corpus of the audio-file fuzzer into audio-corpus/ beside this script.

The fuzzer hands its bytes to velmora-render as an input file, so the seeds
are audio files: one valid file of each container and sample format that
libsndfile reads for the renderer (and a few valid ones the renderer must
refuse), then damaged ones, each made by a byte-level edit here: one for each
way a header can lie that a reader has to survive.

The PCM containers (WAV, WAVEX, RF64, W64, AIFF, AIFC, CAF) are put together
byte by byte, so that every field can be made to lie. FLAC, Ogg Vorbis, Ogg
Opus, MP3 and ALAC need real encoders and go through libsndfile.

The output is the same bytes on every run with the same library versions:
fixed signals, a fixed noise generator, and the Ogg serial numbers (which
libsndfile draws from the clock) set to a constant. Every file is under 16 KB,
the fuzzer's -max_len. The files are committed, so the fuzzer needs no Python.
Files named found-* are inputs the fuzzer found, added by hand: a run keeps them.

Needs Debian's python3-numpy and python3-soundfile (which brings libsndfile1
with its FLAC, Vorbis, Opus and LAME encoders). Run with the system Python:

    /usr/bin/python3 tests/fuzz/make_audio_corpus.py [FOLDER]
    /usr/bin/python3 tests/fuzz/make_audio_corpus.py --check [FOLDER]

--check opens every file of the folder with libsndfile, each in a child
process with a time limit and a 4 GB address-space cap, and prints what it
found and how many frames could be read; a hang or a crash is marked loudly.
"""
import io
import json
import pathlib
import resource
import struct
import subprocess
import sys

import numpy as np
import soundfile

HERE = pathlib.Path(__file__).resolve().parent
CORPUS = HERE / "audio-corpus"
RATE = 44100
MAX_SEED = 16384   # the fuzzer's -max_len; a longer seed would be cut


# Signals --------------------------------------------------------------------

def noise(count, seed):
    # A fixed LCG rather than numpy's generators, whose streams are not
    # promised to stay the same across releases.
    out, state = [], seed
    for _ in range(count):
        state = (state * 1664525 + 1013904223) & 0xFFFFFFFF
        out.append(state / 2**32 - 0.5)
    return np.array(out)


def signal(frames, channels, hot=False):
    """A sine per channel with a little noise, two samples at full scale and,
    for the float formats, two past it (a reader must not clip or reject them)."""
    t = np.arange(frames)
    x = np.empty((frames, channels))
    for c in range(channels):
        x[:, c] = 0.6 * np.sin(2 * np.pi * (c + 1) * t / 37) + 0.02 * noise(frames, c + 1)
    x[20], x[21] = 1.0, -1.0
    if hot:
        x[22], x[23] = 1.5, -4.0
    return x


MONO, STEREO = signal(256, 1), signal(256, 2)
HOT_MONO, HOT_STEREO = signal(256, 1, hot=True), signal(256, 2, hot=True)
SMALL = signal(96, 1)   # the base of the damaged files: small seeds mutate faster


def samples(x, bits, floating=False, big=False):
    """Interleaved samples as stored: WAV's 8-bit PCM is unsigned, AIFF's signed."""
    if floating:
        return x.astype(f"{'>' if big else '<'}f{bits // 8}").tobytes()
    full = 2 ** (bits - 1)
    n = np.clip(np.round(x * full), -full, full - 1).astype(np.int64)
    if bits == 8 and not big:
        n += 128
    words = n.astype("<i8").view(np.uint8).reshape(-1, 8)[:, :bits // 8]   # the low bytes
    return (words[:, ::-1] if big else words).tobytes()


# WAV, WAVEX, RF64, W64 -------------------------------------------------------

PCM, FLOAT, EXTENSIBLE = 1, 3, 0xFFFE
MASK_STEREO, MASK_5_1 = 0x3, 0x3F


def chunk(cid, body, size=None, big=False):
    """A RIFF/AIFF chunk; size may lie about the body that follows."""
    size = len(body) if size is None else size
    return cid + struct.pack(">I" if big else "<I", size) + body + b"\0" * (len(body) & 1)


def riff(*chunks, size=None, magic=b"RIFF"):
    body = b"WAVE" + b"".join(chunks)
    return magic + struct.pack("<I", len(body) if size is None else size) + body


def guid(tag):
    return struct.pack("<IHH", tag, 0, 0x10) + bytes.fromhex("800000aa00389b71")


def fmt(channels, rate, bits, tag=PCM, align=None, ext=None):
    align = channels * (bits // 8) if align is None else align
    body = struct.pack("<HHIIHH", tag, channels, rate, rate * align, align, bits)
    return chunk(b"fmt ", body if ext is None else body + struct.pack("<H", len(ext)) + ext)


def extensible(bits, mask, sub, valid=None):
    return struct.pack("<HI", bits if valid is None else valid, mask) + sub


def wav_parts(x, bits=16, floating=False, rate=RATE, mask=None, sub=None):
    """The fmt and data chunks of a WAV; WAVEX when a channel mask is given."""
    if mask is None:
        f = fmt(x.shape[1], rate, bits, FLOAT if floating else PCM)
    else:
        sub = guid(FLOAT if floating else PCM) if sub is None else sub
        f = fmt(x.shape[1], rate, bits, EXTENSIBLE, ext=extensible(bits, mask, sub))
    return f, chunk(b"data", samples(x, bits, floating))


def wav(x, bits=16, floating=False, **kw):
    return riff(*wav_parts(x, bits, floating, **kw))


def rf64(x, bits=16, floating=False, data_size=None, table_count=None, before=()):
    f, d = wav_parts(x, bits, floating)
    audio = d[8:]
    before = b"".join(before)
    table = struct.pack("<4sQ", b"JUNK", 0) if table_count is not None else b""
    ds64_size = 28 + len(table)
    riff_size = 4 + 8 + ds64_size + len(f) + len(before) + len(d)
    # The 32-bit RIFF and data sizes say 0xFFFFFFFF; the real ones are in ds64.
    ds64 = struct.pack("<QQQI", riff_size, len(audio) if data_size is None else data_size,
                       len(x), table_count or 0) + table
    return riff(chunk(b"ds64", ds64), f, before, b"data" + struct.pack("<I", 0xFFFFFFFF) + audio,
                size=0xFFFFFFFF, magic=b"RF64")


# W64 chunks are named by GUIDs (the four letters, then a fixed tail), sizes
# are 64-bit and count the 24-byte chunk header, bodies are 8-byte aligned.
def w64_guid(tag):
    return tag + bytes.fromhex("f3acd3118cd100c04f8edb8a")


def w64_chunk(tag, body, size=None):
    return w64_guid(tag) + struct.pack("<Q", 24 + len(body) if size is None else size) + body + b"\0" * (-len(body) % 8)


def w64(x, bits=16, floating=False, data_size=None, before=()):
    f, d = wav_parts(x, bits, floating)
    body = w64_guid(b"wave") + w64_chunk(b"fmt ", f[8:]) + b"".join(before) + w64_chunk(b"data", d[8:], data_size)
    return bytes.fromhex("72696666 2e91cf11 a5d628db 04c10000") + struct.pack("<Q", 24 + len(body)) + body


# AIFF and AIFC ----------------------------------------------------------------

def extended(rate):
    """The 80-bit float of AIFF's sample rate, for whole numbers of hertz."""
    if rate == 0:
        return bytes(10)
    shift = rate.bit_length() - 1
    return struct.pack(">HQ", 16383 + shift, rate << (63 - shift))


def pstring(text):
    return bytes([len(text)]) + text + b"\0" * ((len(text) + 1) & 1)


COMPRESSION_NAMES = {b"NONE": b"not compressed", b"fl32": b"32-bit floating point",
                     b"fl64": b"64-bit floating point", b"sowt": b"little-endian"}


def aiff_parts(x, bits=16, compression=None, rate=RATE, frames=None, ssnd_size=None, ssnd_offset=0):
    """COMM and SSND; AIFC's compression type (fl32, fl64, sowt) when given."""
    floating = compression in (b"fl32", b"fl64")
    comm = struct.pack(">hIh", x.shape[1], len(x) if frames is None else frames, bits) + extended(rate)
    if compression:
        comm += compression + pstring(COMPRESSION_NAMES.get(compression, b"unknown"))
    if compression == b"sowt":   # little-endian 16-bit
        audio = samples(x, bits)
    else:
        audio = samples(x, bits, floating, big=True)
    ssnd = struct.pack(">II", ssnd_offset, 0) + audio
    return chunk(b"COMM", comm, big=True), chunk(b"SSND", ssnd, ssnd_size, big=True)


def comm(channels, frames, bits, rate=extended(RATE)):
    """A bare COMM chunk, for the fields aiff_parts would not let lie."""
    return chunk(b"COMM", struct.pack(">hIh", channels, frames, bits) + rate, big=True)


def form(*chunks, aifc=False, size=None):
    if aifc:
        chunks = (chunk(b"FVER", struct.pack(">I", 0xA2805140), big=True),) + chunks
    body = (b"AIFC" if aifc else b"AIFF") + b"".join(chunks)
    return b"FORM" + struct.pack(">I", len(body) if size is None else size) + body


def aiff(x, bits=16, compression=None, before=(), **kw):
    """before: chunks between COMM and SSND."""
    comm_chunk, ssnd_chunk = aiff_parts(x, bits, compression, **kw)
    return form(comm_chunk, *before, ssnd_chunk, aifc=compression is not None)


# CAF --------------------------------------------------------------------------

def caf_chunk(cid, body, size=None):
    return cid + struct.pack(">q", len(body) if size is None else size) + body


def caf(x, bits=16, floating=False, little=False, before=(), data_size=None):
    flags = (1 if floating else 0) | (2 if little else 0)
    width = x.shape[1] * bits // 8
    desc = struct.pack(">d4sIIIII", RATE, b"lpcm", flags, width, 1, x.shape[1], bits)
    audio = b"\0\0\0\0" + samples(x, bits, floating, big=not little)   # the edit count, then the audio
    return (b"caff\0\1\0\0" + caf_chunk(b"desc", desc) + b"".join(before)
            + caf_chunk(b"data", audio, data_size))


def caf_patch(data, cid, at, value, layout=">q"):
    """Overwrites a field of the first chunk cid: at counts from the chunk's size field."""
    pos = 8
    while data[pos:pos + 4] != cid:
        pos += 12 + struct.unpack(">q", data[pos + 4:pos + 12])[0]
    return patch(data, pos + 4 + at, struct.pack(layout, value))


# Encoded formats, through libsndfile -----------------------------------------

# Encoder settings python3-soundfile 0.12 has no word for, given to
# libsndfile's sf_command through its handle: (command, C type) from sndfile.h.
OGG_PAGE_LATENCY_MS = (0x1302, "double")   # Opus: a page this often, so a short stream has several
BITRATE_MODE = (0x1305, "int")
CONSTANT_BITRATE = 0                        # LAME then opens with an Info frame rather than Xing


def encoded(x, rate, container, subtype, settings=()):
    out = io.BytesIO()
    with soundfile.SoundFile(out, "w", rate, x.shape[1], subtype, format=container) as f:
        for (command, ctype), value in settings:
            soundfile._snd.sf_command(f._file, command, soundfile._ffi.new(ctype + "*", value),
                                      soundfile._ffi.sizeof(ctype))
        f.write(x)
    return ogg_reseal(out.getvalue()) if container == "OGG" else out.getvalue()


def _crc_entry(i):
    r = i << 24
    for _ in range(8):
        r = ((r << 1) ^ 0x04C11DB7 if r & 0x80000000 else r << 1) & 0xFFFFFFFF
    return r


OGG_CRC = [_crc_entry(i) for i in range(256)]


def ogg_pages(data):
    """(offset, length, granule position) of each page."""
    pos = 0
    while pos + 27 <= len(data):
        count = data[pos + 26]
        length = 27 + count + sum(data[pos + 27:pos + 27 + count])
        yield pos, length, struct.unpack("<q", data[pos + 6:pos + 14])[0]
        pos += length


def ogg_reseal(data, serial=0x564C4D52, corrupt_page=None):
    """Sets every page's serial number and CRC; corrupt_page gets a wrong CRC."""
    out = bytearray(data)
    for index, (pos, length, _) in enumerate(ogg_pages(data)):
        out[pos + 14:pos + 18] = struct.pack("<I", serial)
        out[pos + 22:pos + 26] = bytes(4)
        crc = 0
        for byte in out[pos:pos + length]:
            crc = ((crc << 8) & 0xFFFFFFFF) ^ OGG_CRC[(crc >> 24) ^ byte]
        out[pos + 22:pos + 26] = struct.pack("<I", crc ^ (0x01000000 if index == corrupt_page else 0))
    return bytes(out)


def streaminfo(data, rate=None, channels=None, bits=None, total=None, block=None):
    """FLAC's STREAMINFO with some fields replaced (it follows fLaC and a 4-byte block header)."""
    packed = int.from_bytes(data[18:26], "big")
    fields = [packed >> 44, (packed >> 41 & 7) + 1, (packed >> 36 & 31) + 1, packed & (2**36 - 1)]
    for i, v in enumerate((rate, channels, bits, total)):
        if v is not None:
            fields[i] = v
    packed = fields[0] << 44 | (fields[1] - 1) % 8 << 41 | (fields[2] - 1) % 32 << 36 | fields[3]
    data = patch(data, 18, packed.to_bytes(8, "big"))
    return data if block is None else patch(data, 8, struct.pack(">HH", *block))


def patch(data, at, new):
    return data[:at] + new + data[at + len(new):]


def header_end(data):
    """Where the audio starts, so a file can be cut in its header or in its audio."""
    if data[:4] in (b"RIFF", b"RF64"):
        return data.index(b"data") + 8
    if data[:4] == b"riff":
        return data.index(w64_guid(b"data")) + 24
    if data[:4] == b"FORM":
        return data.index(b"SSND") + 16
    if data[:4] == b"caff":
        return data.index(b"data") + 16
    if data[:4] == b"fLaC":
        pos = 4
        while True:
            last = data[pos] & 0x80
            pos += 4 + int.from_bytes(data[pos + 1:pos + 4], "big")
            if last:
                return pos
    if data[:4] == b"OggS":
        return next(pos for pos, _, granule in ogg_pages(data) if granule != 0)
    return data.find(data[:2], 4)   # MP3: the second frame, after the info frame


def cuts(name, data, where=("header", "audio")):
    """The file cut halfway through its header, and at an odd byte halfway through its audio."""
    start = header_end(data)
    base, dot, ext = name.rpartition(".")
    at = {"header": start // 2, "audio": (start + len(data)) // 2 | 1}
    return {f"{base}-cut-in-{w}{dot}{ext}": data[:at[w]] for w in where}


def without_last_page(data):
    """An Ogg stream cut exactly where its last page, the one that ends the stream, begins."""
    *_, (last, _, _) = ogg_pages(data)
    return data[:last]


# Hundreds of small chunks before the audio, as editors and recorders leave
# them: a reader walks them all, and two are odd-sized, one of them right
# before the audio, so a walk that forgets a pad byte misses the audio chunk.
CHUNKS = 300


def chunk_bodies(width=4, odd=True):
    """(number, body) of each chunk: width bytes, which need no padding, but 3 for the odd ones."""
    for i in range(CHUNKS):
        yield i, b"VLM" if odd and i in (CHUNKS // 2, CHUNKS - 1) else i.to_bytes(width, "big")


def many_chunks(big=False, odd=True):
    """RIFF and AIFF chunks, each with an id of its own that no reader knows."""
    return [chunk(b"v%03d" % i, body, big=big) for i, body in chunk_bodies(odd=odd)]


def many_flac_blocks():
    """FLAC metadata blocks, PADDING and APPLICATION by turns, none flagged last."""
    blocks = []
    for i, body in chunk_bodies():
        kind, body = (1, bytes(len(body))) if i % 2 else (2, b"VLMR" + body)
        blocks.append(bytes([kind]) + len(body).to_bytes(3, "big") + body)
    return b"".join(blocks)


def flac_blocks_after_streaminfo(data, blocks):
    """Inserts metadata blocks straight after STREAMINFO, which cannot be the last one then."""
    at = 4 + 4 + 34
    return data[:4] + bytes([data[4] & 0x7F]) + data[5:at] + blocks + data[at:]


# The seeds --------------------------------------------------------------------

FLAC16 = encoded(STEREO, RATE, "FLAC", "PCM_16")
FLAC24 = encoded(STEREO, RATE, "FLAC", "PCM_24")
VORBIS = encoded(STEREO, 22050, "OGG", "VORBIS")   # 22050 Hz keeps the codebooks under 4 KB
OPUS = encoded(MONO, 48000, "OGG", "OPUS")
# Longer than the rest: cut halfway, a shorter stream keeps fewer than the
# two audio frames the MP3 decoder needs before it opens at all.
MP3 = encoded(signal(2048, 2), RATE, "MP3", "MPEG_LAYER_III")
ALAC = encoded(STEREO, RATE, "CAF", "ALAC_16")
# Streams of two audio pages, so that one can lose its last page and keep audio:
# libvorbis starts a page every 4 KB or so, Opus as often as told.
VORBIS_PAGES = encoded(signal(14336, 2), 22050, "OGG", "VORBIS")
OPUS_PAGES = encoded(signal(4800, 1), 48000, "OGG", "OPUS", [(OGG_PAGE_LATENCY_MS, 10.0)])
MP3_CBR = encoded(signal(2048, 2), RATE, "MP3", "MPEG_LAYER_III", [(BITRATE_MODE, CONSTANT_BITRATE)])
INFO_AT = 4 + 32   # MPEG-1 stereo: after the frame header and the side information
assert all(sum(granule != 0 for *_, granule in ogg_pages(s)) == 2 for s in (VORBIS_PAGES, OPUS_PAGES))
assert MP3_CBR[INFO_AT:INFO_AT + 4] == b"Info" and MP3[INFO_AT:INFO_AT + 4] == b"Xing"

FMT, DATA = wav_parts(SMALL)
SMALL_WAV = riff(FMT, DATA)
COMM, SSND = aiff_parts(SMALL)
SMALL_AIFF = form(COMM, SSND)
SMALL_CAF = caf(SMALL)
HUGE_TEXT = b"Velmora seed\0"
VORBIS_AUDIO_PAGE = sum(granule == 0 for *_, granule in ogg_pages(VORBIS))   # the header pages come first

seeds = {
    # Valid files of each sample format the renderer reads.
    "wav-pcm-u8-mono.wav": wav(MONO, 8),
    "wav-pcm16-mono.wav": wav(MONO, 16),
    "wav-pcm16-stereo.wav": wav(STEREO, 16),
    "wav-pcm24-stereo.wav": wav(STEREO, 24),
    "wav-pcm32-mono.wav": wav(MONO, 32),
    "wav-float32-stereo.wav": wav(HOT_STEREO, 32, floating=True),
    "wav-float64-mono.wav": wav(HOT_MONO, 64, floating=True),
    "wavex-pcm16-stereo.wav": wav(STEREO, 16, mask=MASK_STEREO),
    "wavex-pcm24-stereo.wav": wav(STEREO, 24, mask=MASK_STEREO),
    "wavex-float32-mono.wav": wav(HOT_MONO, 32, floating=True, mask=0x4),
    "rf64-pcm16-stereo.wav": rf64(STEREO, 16),
    "rf64-float32-mono.wav": rf64(HOT_MONO, 32, floating=True),
    "w64-pcm16-stereo.w64": w64(STEREO, 16),
    "w64-float32-mono.w64": w64(HOT_MONO, 32, floating=True),
    "aiff-pcm8-mono.aiff": aiff(MONO, 8),
    "aiff-pcm16-stereo.aiff": aiff(STEREO, 16),
    "aiff-pcm24-stereo.aiff": aiff(STEREO, 24),
    "aiff-pcm32-mono.aiff": aiff(MONO, 32),
    "aifc-float32-stereo.aifc": aiff(HOT_STEREO, 32, b"fl32"),
    "aifc-float64-mono.aifc": aiff(HOT_MONO, 64, b"fl64"),
    "aifc-sowt16-stereo.aifc": aiff(STEREO, 16, b"sowt"),
    "flac-8bit-mono.flac": encoded(MONO, RATE, "FLAC", "PCM_S8"),
    "flac-16bit-stereo.flac": FLAC16,
    "flac-24bit-stereo.flac": FLAC24,
    "caf-pcm16-stereo.caf": caf(STEREO, 16),
    "caf-pcm16-little-endian-mono.caf": caf(MONO, 16, little=True),
    "caf-pcm24-mono.caf": caf(MONO, 24),
    "caf-pcm32-stereo.caf": caf(STEREO, 32),
    "caf-float32-stereo.caf": caf(HOT_STEREO, 32, floating=True),
    "caf-float64-mono.caf": caf(HOT_MONO, 64, floating=True),
    "caf-alac16-stereo.caf": ALAC,
    "ogg-vorbis-stereo.ogg": VORBIS,
    "ogg-opus-mono.opus": OPUS,
    "mp3-stereo.mp3": MP3,

    # Valid files at the edges: too many channels, no frames, odd rates.
    "wav-pcm16-3ch.wav": wav(signal(128, 3)),
    "wavex-pcm16-6ch-5.1.wav": wav(signal(128, 6), mask=MASK_5_1),
    "wav-zero-frames.wav": riff(FMT, chunk(b"data", b"")),
    "wav-rate-1hz.wav": wav(SMALL, rate=1),
    "wav-rate-768000hz.wav": wav(SMALL, rate=768000),
    "wav-rate-768001hz.wav": wav(SMALL, rate=768001),
    "wav-rate-0hz.wav": wav(SMALL, rate=0),
    # Its pad byte in place; libsndfile 1.2.0 misses that pad in RF64 and finds no audio.
    "rf64-odd-sized-chunk-before-data.wav": rf64(SMALL, before=[chunk(b"v000", b"VLM")]),

    # WAV sizes that lie.
    "wav-riff-size-too-large.wav": riff(FMT, DATA, size=len(SMALL_WAV) * 4),
    "wav-riff-size-ffffffff.wav": riff(FMT, DATA, size=0xFFFFFFFF),
    "wav-riff-size-80000000.wav": riff(FMT, DATA, size=0x80000000),
    "wav-riff-size-zero.wav": riff(FMT, DATA, size=0),
    "wav-data-size-too-large.wav": riff(FMT, chunk(b"data", DATA[8:], size=len(DATA) * 2)),
    "wav-data-size-ffffffff.wav": riff(FMT, chunk(b"data", DATA[8:], size=0xFFFFFFFF)),
    "wav-data-size-80000000.wav": riff(FMT, chunk(b"data", DATA[8:], size=0x80000000)),
    "wav-data-size-odd.wav": riff(FMT, chunk(b"data", DATA[8:], size=len(DATA[8:]) - 1)),
    "wav-data-size-zero-audio-after.wav": riff(FMT, chunk(b"data", DATA[8:], size=0)),
    "wav-fmt-size-huge.wav": riff(chunk(b"fmt ", FMT[8:], size=0xFFFFFFF0), DATA),

    # WAV chunks missing, repeated, out of order.
    "wav-no-data-chunk.wav": riff(FMT),
    "wav-no-fmt-chunk.wav": riff(DATA),
    "wav-fmt-twice-differing.wav": riff(FMT, fmt(2, 22050, 24), DATA),
    "wav-data-twice.wav": riff(FMT, DATA, DATA),
    "wav-data-before-fmt.wav": riff(DATA, FMT),
    "wav-fmt-short.wav": riff(chunk(b"fmt ", FMT[8:20]), DATA),

    # Metadata chunks that claim gigabytes and hold a few bytes.
    "wav-bext-claims-2gb.wav": riff(FMT, chunk(b"bext", b"Velmora".ljust(64, b"\0"), size=0x80000000), DATA),
    "wav-list-info-claims-7ffffff0.wav": riff(FMT, DATA, chunk(b"LIST", b"INFO" + chunk(b"INAM", HUGE_TEXT), size=0x7FFFFFF0)),
    "wav-list-info-entry-huge.wav": riff(FMT, DATA, chunk(b"LIST", b"INFO" + chunk(b"INAM", HUGE_TEXT, size=0x7FFFFFF0))),
    "wav-cue-count-huge.wav": riff(FMT, DATA, chunk(b"cue ", struct.pack("<I", 0x7FFFFFFF) + struct.pack("<II4sIII", 1, 0, b"data", 0, 0, 10))),
    "wav-cue-size-huge.wav": riff(FMT, chunk(b"cue ", struct.pack("<I", 1) + struct.pack("<II4sIII", 1, 0, b"data", 0, 0, 10), size=0xFFFFFFF0), DATA),
    "wav-smpl-loop-count-huge.wav": riff(FMT, DATA, chunk(b"smpl", struct.pack("<9I", 0, 0, 22676, 60, 0, 0, 0, 0xFFFFFFFF, 0) + struct.pack("<6I", 1, 0, 10, 50, 0, 0))),

    # Sample formats that are not: odd bit depths, block aligns that disagree.
    "wav-pcm12-bits.wav": riff(fmt(1, RATE, 12, align=2), DATA),
    "wav-pcm0-bits.wav": riff(fmt(1, RATE, 0, align=2), DATA),
    "wav-pcm64-int.wav": riff(fmt(1, RATE, 64), DATA),
    "wav-float16.wav": riff(fmt(1, RATE, 16, tag=FLOAT), DATA),
    "wav-pcm16-block-align-3.wav": riff(fmt(1, RATE, 16, align=3), DATA),
    "wav-pcm16-block-align-1.wav": riff(fmt(1, RATE, 16, align=1), DATA),
    "wav-block-align-zero.wav": riff(fmt(1, RATE, 16, align=0), DATA),
    "wav-zero-channels.wav": riff(fmt(0, RATE, 16, align=2), DATA),
    "wav-65535-channels.wav": riff(fmt(0xFFFF, RATE, 16, align=2), DATA),
    "wav-format-tag-unknown.wav": riff(fmt(1, RATE, 16, tag=0x1234), DATA),

    # WAVEX with masks and sub-formats that do not fit.
    "wavex-mask-zero.wav": wav(STEREO[:96], mask=0),
    "wavex-mask-ffffffff.wav": wav(STEREO[:96], mask=0xFFFFFFFF),
    "wavex-mask-more-bits-than-channels.wav": wav(STEREO[:96], mask=MASK_5_1),
    "wavex-subformat-unknown.wav": wav(STEREO[:96], mask=MASK_STEREO, sub=bytes.fromhex("5645 4c4d 4f52 4100 8000 00aa 0038 9b71")),
    "wavex-valid-bits-over-container.wav": riff(fmt(1, RATE, 16, EXTENSIBLE, ext=extensible(16, 4, guid(PCM), valid=32)), DATA),
    "wavex-extension-past-chunk.wav": riff(patch(fmt(1, RATE, 16, EXTENSIBLE, ext=b"\x10\0"), 24, b"\x16\0"), DATA),

    # RF64 and W64 whose 64-bit sizes lie.
    "rf64-ds64-data-size-7ffffffffffffff0.wav": rf64(SMALL, data_size=2**63 - 16),
    "rf64-ds64-table-count-huge.wav": rf64(SMALL, table_count=0xFFFFFFFF),
    "rf64-without-ds64.wav": riff(FMT, DATA, size=0xFFFFFFFF, magic=b"RF64"),
    "w64-data-size-huge.w64": w64(SMALL, data_size=2**62),
    # A size that does not even cover its own header: a walk that adds it never moves on.
    "w64-chunk-size-zero-before-data.w64": w64(SMALL, before=[w64_chunk(b"junk", bytes(8), size=0)]),

    # Sizes a streaming writer leaves when it cannot go back: the audio runs
    # to the end of the file. An empty data chunk with audio after it is no such mark.
    "wav-riff-and-data-size-ffffffff.wav": riff(FMT, chunk(b"data", DATA[8:], size=0xFFFFFFFF), size=0xFFFFFFFF),
    "rf64-ds64-data-size-ffffffffffffffff.wav": rf64(SMALL, data_size=2**64 - 1),
    "w64-data-size-zero-audio-after.w64": w64(SMALL, data_size=24),   # W64 sizes count the chunk's header

    # AIFF sizes and counts that lie.
    "aiff-form-size-too-large.aiff": form(COMM, SSND, size=len(SMALL_AIFF) * 4),
    "aiff-form-size-ffffffff.aiff": form(COMM, SSND, size=0xFFFFFFFF),
    "aiff-form-size-80000000.aiff": form(COMM, SSND, size=0x80000000),
    "aiff-ssnd-size-too-large.aiff": aiff(SMALL, ssnd_size=len(SSND) * 2),
    "aiff-ssnd-size-ffffffff.aiff": aiff(SMALL, ssnd_size=0xFFFFFFFF),
    "aiff-ssnd-size-80000000.aiff": aiff(SMALL, ssnd_size=0x80000000),
    "aiff-ssnd-offset-huge.aiff": aiff(SMALL, ssnd_offset=0xFFFFFFF0),
    "aiff-comm-frames-too-many.aiff": aiff(SMALL, frames=len(SMALL) * 10),
    "aiff-comm-frames-ffffffff.aiff": aiff(SMALL, frames=0xFFFFFFFF),
    "aiff-comm-frames-80000000.aiff": aiff(SMALL, frames=0x80000000),
    "aiff-comm-zero-channels.aiff": form(comm(0, 96, 16), SSND),
    "aiff-comm-zero-bits.aiff": form(comm(1, 96, 0), SSND),
    "aiff-comm-12-bits.aiff": form(comm(1, 96, 12), SSND),
    "aiff-rate-zero.aiff": aiff(SMALL, rate=0),
    "aiff-rate-infinite.aiff": form(comm(1, 96, 16, rate=b"\x7f\xff" + bytes(8)), SSND),
    "aiff-no-ssnd.aiff": form(COMM),
    "aifc-compression-unknown.aifc": aiff(SMALL, 16, b"VLMR"),

    # AIFF metadata that claims more than it holds.
    "aiff-mark-count-huge.aiff": form(COMM, chunk(b"MARK", struct.pack(">HHI", 0xFFFF, 1, 10) + pstring(b"loop"), big=True), SSND),
    "aiff-comt-count-huge.aiff": form(COMM, chunk(b"COMT", struct.pack(">HIHH", 0xFFFF, 0, 0, len(HUGE_TEXT)) + HUGE_TEXT, big=True), SSND),
    "aiff-comt-text-length-huge.aiff": form(COMM, chunk(b"COMT", struct.pack(">HIHH", 1, 0, 0, 0xFFFF) + HUGE_TEXT, big=True), SSND),
    "aiff-appl-size-huge.aiff": form(COMM, SSND, chunk(b"APPL", b"stoc" + pstring(b"Velmora"), size=0x7FFFFFF0, big=True)),
    # A CATE chunk whose tag text runs to its very end, with no terminator.
    "aiff-cate-tag-unterminated.aiff": form(COMM, chunk(b"CATE", b"\0" * 16 + b"Velmora" * 9, big=True), SSND),
    "aiff-inst-loops-to-missing-markers.aiff": form(COMM, chunk(b"INST", struct.pack(">6bh3H3H", 60, 0, 0, 127, 1, 127, 0, 1, 7, 9, 1, 11, 13), big=True), SSND),

    # CAF metadata and sizes that lie.
    "caf-data-size-unknown.caf": caf(SMALL, data_size=-1),
    "caf-data-size-too-large.caf": caf(SMALL, data_size=2**40),
    "caf-info-size-huge.caf": caf(SMALL, before=[caf_chunk(b"info", struct.pack(">I", 1) + b"title\0Velmora\0", size=2**62)]),
    "caf-info-entries-huge.caf": caf(SMALL, before=[caf_chunk(b"info", struct.pack(">I", 0xFFFFFFFF) + b"title\0Velmora\0")]),
    "caf-pakt-in-pcm-file-huge.caf": caf(SMALL, before=[caf_chunk(b"pakt", struct.pack(">qqii", 2**62, 2**62, 0, 0), size=2**40)]),
    "caf-alac16-pakt-size-huge.caf": caf_patch(ALAC, b"pakt", 0, 2**62),
    "caf-alac16-pakt-packets-huge.caf": caf_patch(ALAC, b"pakt", 8, 2**62),
    "caf-alac16-kuki-size-huge.caf": caf_patch(ALAC, b"kuki", 0, 2**40),
    "caf-desc-zero-channels.caf": caf_patch(SMALL_CAF, b"desc", 8 + 24, 0, ">I"),   # 24 bytes into desc

    # FLAC whose STREAMINFO disagrees with its frames. Its channel count is
    # stored less one, so "0 channels" cannot be written: 8 is the farthest lie.
    "flac24-streaminfo-says-8-bits.flac": streaminfo(FLAC24, bits=8),
    "flac16-streaminfo-says-8-channels.flac": streaminfo(FLAC16, channels=8),
    "flac16-streaminfo-rate-zero.flac": streaminfo(FLAC16, rate=0),
    "flac16-streaminfo-total-samples-huge.flac": streaminfo(FLAC16, total=2**36 - 1),
    "flac16-streaminfo-block-size-zero.flac": streaminfo(FLAC16, block=(0, 0)),
    "flac16-metadata-block-length-huge.flac": patch(FLAC16, 4 + 4 + 34 + 1, b"\xff\xff\xf0"),   # the block after STREAMINFO

    # Ogg pages that fail their check, MP3 behind a tag that claims 256 MB.
    "ogg-vorbis-audio-page-crc-wrong.ogg": ogg_reseal(VORBIS, corrupt_page=VORBIS_AUDIO_PAGE),
    "ogg-opus-head-page-crc-wrong.opus": ogg_reseal(OPUS, corrupt_page=0),
    "mp3-id3v2-size-huge-then-garbage.mp3": b"ID3\4\0\0\x7f\x7f\x7f\x7f" + bytes(int(v * 512) & 0xFF for v in noise(300, 9)) + MP3,
    "id3v2-then-wav.wav": b"ID3\4\0\0\0\0\0\x10" + bytes(16) + SMALL_WAV,

    # Ogg streams that lose the page ending them, or go on past it (a copy
    # padded to a block size); the two codecs find their length differently.
    "ogg-vorbis-2-audio-pages.ogg": VORBIS_PAGES,
    "ogg-vorbis-2-audio-pages-eos-page-missing.ogg": without_last_page(VORBIS_PAGES),
    "ogg-vorbis-junk-after-eos-page.ogg": VORBIS + bytes(7),
    "ogg-opus-2-audio-pages.opus": OPUS_PAGES,
    "ogg-opus-2-audio-pages-eos-page-missing.opus": without_last_page(OPUS_PAGES),
    "ogg-opus-junk-after-eos-page.opus": OPUS + bytes(7),

    # MP3 without its count of frames, where only the file's size is left to
    # guess the length from: right for a constant bit rate, wrong for a
    # variable one. And an Info frame cut within the count itself.
    "mp3-cbr-stereo.mp3": MP3_CBR,
    "mp3-cbr-without-info-frame.mp3": MP3_CBR[header_end(MP3_CBR):],
    "mp3-vbr-without-xing-frame.mp3": MP3[header_end(MP3):],
    "mp3-cbr-info-frame-cut-in-frame-count.mp3": MP3_CBR[:INFO_AT + 4 + 4 + 2],   # after "Info" and its flags
}

# Each container with hundreds of chunks before its audio, whole and cut in
# the audio; FLAC with hundreds of metadata blocks, whole and cut in them.
many = {
    "wav-300-chunks-before-data.wav": riff(FMT, *many_chunks(), DATA),
    # libsndfile 1.2.0 skips no pad byte in RF64 (see rf64-odd-sized-chunk-before-data.wav):
    # even-sized chunks here, so that this one reaches the audio.
    "rf64-300-chunks-before-data.wav": rf64(SMALL, before=many_chunks(odd=False)),
    "w64-300-chunks-before-data.w64": w64(SMALL, before=[w64_chunk(b"v%03d" % i, body) for i, body in chunk_bodies(8)]),
    "aiff-300-chunks-before-ssnd.aiff": aiff(SMALL, before=many_chunks(big=True)),
    "aifc-300-chunks-before-ssnd.aifc": aiff(SMALL, 16, b"NONE", before=many_chunks(big=True)),
    # CAF pads nothing: its odd-sized chunks are followed straight by the next.
    "caf-300-chunks-before-data.caf": caf(SMALL, before=[caf_chunk(b"v%03d" % i, body) for i, body in chunk_bodies()]),
}
for name, data in many.items():
    seeds[name] = data
    seeds.update(cuts(name, data, ["audio"]))
FLAC16_BLOCKS = flac_blocks_after_streaminfo(FLAC16, many_flac_blocks())
seeds["flac16-300-metadata-blocks.flac"] = FLAC16_BLOCKS
seeds.update(cuts("flac16-300-metadata-blocks.flac", FLAC16_BLOCKS, ["header"]))

# Each container cut short, once in its header and once in its audio.
for name, data in {"wav-pcm16.wav": SMALL_WAV, "aiff-pcm16.aiff": SMALL_AIFF, "caf-pcm16.caf": SMALL_CAF,
                   "flac-16bit.flac": FLAC16, "ogg-vorbis.ogg": VORBIS, "ogg-opus.opus": OPUS,
                   "mp3.mp3": MP3}.items():
    seeds.update(cuts(name, data))


# Writing and checking --------------------------------------------------------

def write(folder):
    folder.mkdir(parents=True, exist_ok=True)
    for old in folder.iterdir():
        if not old.name.startswith("found-"):   # inputs the fuzzer found, kept by hand
            old.unlink()
    for name, data in sorted(seeds.items()):
        assert len(data) <= MAX_SEED, f"{name} is {len(data)} bytes, more than the fuzzer reads"
        (folder / name).write_bytes(data)
    total = sum(map(len, seeds.values()))
    print(f"{len(seeds)} seeds, {total} bytes, in {folder}")


CHILD = r"""
import json, resource, sys, soundfile
out = {}
try:
    with soundfile.SoundFile(sys.argv[1]) as f:
        out.update(format=f.format, subtype=f.subtype, channels=f.channels, rate=f.samplerate, frames=f.frames, read=0)
        while out["read"] < 1 << 24:
            block = f.read(4096, dtype="float32")
            if not len(block):
                break
            out["read"] += len(block)
except Exception as e:
    out["error"] = str(e).replace("\n", " ")[-70:]
out["rss_mb"] = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss // 1024
print(json.dumps(out))
"""


def cap_memory():
    limit = 4 << 30
    resource.setrlimit(resource.RLIMIT_AS, (limit, limit))


def check(folder):
    print(f"{'file':44} {'bytes':>5}  {'format':6} {'subtype':15} {'ch':>5} {'rate':>7} {'frames':>20} {'read':>6} {'MB':>4}  error")
    for path in sorted(folder.iterdir()):
        try:
            run = subprocess.run([sys.executable, "-c", CHILD, str(path)], capture_output=True, text=True,
                                 timeout=30, preexec_fn=cap_memory, env={"OPENBLAS_NUM_THREADS": "1"})
            out = json.loads(run.stdout) if run.returncode == 0 else {"error": f"*** CRASH: exit {run.returncode} {run.stderr[-200:]}"}
        except subprocess.TimeoutExpired:
            out = {"error": "*** HANG: no answer in 30 s"}
        cols = [out.get(k, "-") for k in ("format", "subtype", "channels", "rate", "frames", "read", "rss_mb")]
        print(f"{path.name:44} {path.stat().st_size:5}  {cols[0]:6} {cols[1]:15} {cols[2]:>5} {cols[3]:>7} {cols[4]:>20} {cols[5]:>6} {cols[6]:>4}  {out.get('error', '')}")


def main(args):
    folder = pathlib.Path(next((a for a in args if a != "--check"), CORPUS))
    if "--check" in args:
        check(folder)
    else:
        write(folder)


if __name__ == "__main__":
    main(sys.argv[1:])
