#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Seed corpora for the fuzz targets, made at run time (nothing large is committed):
#
#   fuzz/make_corpus.sh [CORPUS_DIR]
#
# CORPUS_DIR defaults to $KESTRUNE_FUZZ_BUILD/fuzz-corpus ($KESTRUNE_FUZZ_BUILD: the fuzz
# build folder, default ./build-fuzz). One folder per target:
#   fuzz_wav     WAV files from FFmpeg: plain, with "bext" (description lines, time
#                reference), with an "iXML" chunk, RF64, 24-bit stereo; a WAV with LTC
#   fuzz_mov     small QuickTime and MP4 files from FFmpeg (timecode track, moov at the
#                end and at the start), and a movie with a backup "free" movie
#   fuzz_mxf     OP1a MXF files from FFmpeg (25 fps and 29.97 drop frame)
#   fuzz_probe   ffprobe's JSON of each of the media files above
#   fuzz_avread  the media files above, for the reader inside the process
#   fuzz_prefs   the program's own default preferences file and preset files
#   fuzz_ltc     LTC audio (own biphase-mark encoder below) with the target's header
#   fuzz_writers a few random inputs
# The files fuzz/seeds/<target>/ holds (tiny hand-made inputs) are copied in as well.
# Needs ffmpeg, ffprobe and python3; the fuzz_prefs binary for the preferences seeds.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KESTRUNE_FUZZ_BUILD:-$here/build-fuzz}"
corpus="${1:-$build/fuzz-corpus}"
ffmpeg=(ffmpeg -nostdin -hide_banner -loglevel error -y)
targets=(fuzz_wav fuzz_mov fuzz_mxf fuzz_probe fuzz_avread fuzz_prefs fuzz_ltc fuzz_writers)
for t in "${targets[@]}"; do mkdir -p "$corpus/$t"; done
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

# -- WAV ---------------------------------------------------------------------------
sine=(-f lavfi -i "sine=frequency=1000:sample_rate=48000:duration=0.02")
"${ffmpeg[@]}" "${sine[@]}" -c:a pcm_s16le "$corpus/fuzz_wav/plain.wav"
"${ffmpeg[@]}" "${sine[@]}" -c:a pcm_s16le -write_bext 1 -metadata time_reference=172800000 \
  -metadata "description=sSPEED=025.000-ND"$'\r\n'"sUBITS=\$12345678"$'\r\n' "$corpus/fuzz_wav/bext.wav"
"${ffmpeg[@]}" "${sine[@]}" -c:a pcm_s16le -rf64 always -write_bext 1 -metadata time_reference=48000 \
  "$corpus/fuzz_wav/rf64.wav"
"${ffmpeg[@]}" -f lavfi -i "sine=frequency=440:sample_rate=96000:duration=0.01" -ac 2 -c:a pcm_s24le \
  "$corpus/fuzz_wav/stereo24.wav"
# iXML: a chunk appended to the "bext" file, the RIFF size brought up to date.
python3 - "$corpus/fuzz_wav/bext.wav" "$corpus/fuzz_wav/ixml.wav" <<'PY'
import struct, sys
data = bytearray(open(sys.argv[1], 'rb').read())
xml = (b'<?xml version="1.0" encoding="UTF-8"?>\n<BWFXML><IXML_VERSION>1.5</IXML_VERSION>'
       b'<SPEED><TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI>0</TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI>'
       b'<TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO>172800000</TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO></SPEED>'
       b'<BEXT><BWF_TIME_REFERENCE_LOW>172800000</BWF_TIME_REFERENCE_LOW>'
       b'<BWF_TIME_REFERENCE_HIGH>0</BWF_TIME_REFERENCE_HIGH></BEXT></BWFXML>\n')
xml += b' ' * 64
if len(xml) % 2:
    xml += b' '
data += b'iXML' + struct.pack('<I', len(xml)) + xml
data[4:8] = struct.pack('<I', len(data) - 8)
open(sys.argv[2], 'wb').write(data)
PY

# -- LTC audio (SMPTE 12M biphase mark, 48 kHz) --------------------------------------
python3 - "$corpus" <<'PY'
import os, struct, sys, random
corpus = sys.argv[1]
RATE = 48000

def frame_bits(h, m, s, f, drop=False, ub=0):
    bits = [0] * 80
    def put(first, width, value):
        for i in range(width):
            bits[first + i] = (value >> i) & 1
    put(0, 4, f % 10); put(8, 2, f // 10); bits[10] = 1 if drop else 0
    put(16, 4, s % 10); put(24, 3, s // 10)
    put(32, 4, m % 10); put(40, 3, m // 10)
    put(48, 4, h % 10); put(56, 2, h // 10)
    for g, first in enumerate((4, 12, 20, 28, 36, 44, 52, 60)):
        put(first, 4, (ub >> (4 * g)) & 15)
    sync = [0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1]
    bits[64:80] = sync
    return bits

def ltc(fps, start, frames, drop=False, jump_at=None, level=12000):
    nominal = round(fps)
    h, m, s, f = start
    out, level_now, pos = [], level, 0.0
    per_bit = RATE / fps / 80
    for n in range(frames):
        if jump_at is not None and n == jump_at:
            h, m, s, f = h, m, (s + 7) % 60, f
        for b in frame_bits(h, m, s, f, drop, 0x12345678):
            halves = [per_bit / 2, per_bit / 2] if b else [per_bit]
            for half in halves:
                level_now = -level_now
                end = pos + half
                while len(out) < int(end):
                    out.append(level_now)
                pos = end
        f += 1
        if f == nominal:
            f, s = 0, s + 1
            if s == 60:
                s, m = 0, m + 1
        if drop and f == 0 and s == 0 and m % 10 != 0:
            f = 2
    return out

def write(name, header, channels):
    n = len(channels[0])
    data = bytearray(header)
    for i in range(n):
        for c in channels:
            data += struct.pack('<h', max(-32768, min(32767, int(c[i]))))
    open(os.path.join(corpus, 'fuzz_ltc', name), 'wb').write(data)

rates = ['23.976', '24', '25', '29.97', '30']          # header byte 0, bits 0-2
projects = ['23.976', '24', '25', '29.97d', '29.97', '30', '47.952', '48', '50', '59.94d', '59.94', '60']
def header(ltc_rate, project, breaks, channels=1, channel=0, start=0):
    b0 = rates.index(ltc_rate) | (projects.index(project) << 3) | (0x80 if breaks else 0)
    b1 = (channels - 1) | (channel << 2) | (start << 4)
    return bytes([b0, b1])

random.seed(11)
a = ltc(25, (10, 0, 0, 0), 10)
write('25fps.ltc', header('25', '25', False), [a])
b = ltc(30000 / 1001, (0, 59, 59, 20), 12, drop=True)
write('2997df-breaks.ltc', header('29.97', '29.97d', True), [b])
c = ltc(24, (23, 59, 59, 18), 14, jump_at=7)
noise = [random.gauss(0, 300) for _ in c]
write('24fps-jump-stereo.ltc', header('24', '24', True, channels=2, channel=1, start=2), [noise, c])
# the 25 fps code also as a WAV file for the WAV readers
pcm = b''.join(struct.pack('<h', int(v)) for v in a)
fmt = struct.pack('<HHIIHH', 1, 1, RATE, 2 * RATE, 2, 16)
wav = b'WAVE' + b'fmt ' + struct.pack('<I', 16) + fmt + b'data' + struct.pack('<I', len(pcm)) + pcm
open(os.path.join(corpus, 'fuzz_wav', 'ltc25.wav'), 'wb').write(b'RIFF' + struct.pack('<I', len(wav)) + wav)
PY

# -- QuickTime, MP4, MXF -------------------------------------------------------------
video=(-f lavfi -i "testsrc=size=32x24:rate=25:duration=0.08")
audio=(-f lavfi -i "sine=frequency=1000:sample_rate=48000:duration=0.08")
"${ffmpeg[@]}" "${video[@]}" "${audio[@]}" -c:v mjpeg -c:a pcm_s16le -timecode 01:00:00:00 \
  "$corpus/fuzz_mov/tc.mov"
"${ffmpeg[@]}" "${video[@]}" "${audio[@]}" -c:v mjpeg -c:a pcm_s16le -timecode 10:00:00:00 \
  -movflags +faststart "$corpus/fuzz_mov/faststart.mov"
"${ffmpeg[@]}" "${video[@]}" "${audio[@]}" -c:v mpeg4 -c:a aac -timecode 00:59:59:24 \
  "$tmp/clip.mp4"
cp "$tmp/clip.mp4" "$corpus/fuzz_mov/clip.mp4"
# a movie whose old "moov" was kept as a backup: the same atom again as "free"
python3 - "$corpus/fuzz_mov/tc.mov" "$corpus/fuzz_mov/backup.mov" <<'PY'
import struct, sys
data = open(sys.argv[1], 'rb').read()
pos = 0
while pos + 8 <= len(data):
    size, kind = struct.unpack('>I4s', data[pos:pos + 8])
    if kind == b'moov':
        moov = data[pos:pos + size]
        break
    pos += size if size >= 8 else len(data)
open(sys.argv[2], 'wb').write(data + moov[:4] + b'free' + moov[8:])
PY
mxf=(-c:v mpeg2video -c:a pcm_s16le -f mxf)
"${ffmpeg[@]}" -f lavfi -i "testsrc=size=64x48:rate=25:duration=0.08" "${audio[@]}" "${mxf[@]}" \
  -timecode 10:00:00:00 "$corpus/fuzz_mxf/25.mxf"
"${ffmpeg[@]}" -f lavfi -i "testsrc=size=64x48:rate=30000/1001:duration=0.07" "${audio[@]}" "${mxf[@]}" \
  -timecode "01:00:00;00" "$corpus/fuzz_mxf/2997df.mxf"

for f in "$corpus"/fuzz_wav/*.wav "$corpus"/fuzz_mov/* "$corpus"/fuzz_mxf/*; do
  ffprobe -v error -print_format json -show_format -show_streams "$f" \
    >"$corpus/fuzz_probe/$(basename "$f").json" || true
  # the in-process reader starts from the same media files
  cp "$f" "$corpus/fuzz_avread/$(basename "$(dirname "$f")")-$(basename "$f")"
done

# -- preferences and presets: the program's own defaults ------------------------------
if [ -x "$build/bin/fuzz_prefs" ]; then
  KESTRUNE_FUZZ_WRITE_SEEDS="$corpus/fuzz_prefs" "$build/bin/fuzz_prefs" >/dev/null
else
  echo "make_corpus.sh: $build/bin/fuzz_prefs not built; no preferences seeds" >&2
fi

# -- timeline writers: bytes for the data provider ------------------------------------
for n in 1 2 3 4 5; do head -c $((n * 200)) /dev/urandom >"$corpus/fuzz_writers/random$n"; done

# -- tiny committed seeds -------------------------------------------------------------
for t in "${targets[@]}"; do
  if [ -d "$here/fuzz/seeds/$t" ]; then cp "$here/fuzz/seeds/$t"/* "$corpus/$t/" 2>/dev/null || true; fi
done

for t in "${targets[@]}"; do
  printf '%-13s %3d seeds, %6d bytes\n' "$t" "$(ls "$corpus/$t" | wc -l)" "$(cat "$corpus/$t"/* | wc -c)"
done
