#!/bin/bash
# Makes the picture fuzz target's seeds of real pictures, each under 64 KiB,
# from ImageMagick's and GraphicsMagick's built-in pictures: the kinds and
# variants people convert (palette, grey, 16-bit, interlaced and gAMA PNGs;
# baseline, progressive, grey and EXIF-tagged JPEGs; an animated GIF; 1, 4,
# 8 and 24-bit and top-down BMPs; P2, P3, P5, P6 and 16-bit PNM). The seeds
# are committed; run this again only to remake them:
#   tests/fuzz/make-picture-seeds.sh tests/fuzz/corpus/picture_fuzz
set -euo pipefail
out=${1:?usage: make-picture-seeds.sh FOLDER}
mkdir -p "$out"
im() { /usr/bin/convert "$@"; }
gm() { /usr/bin/gm convert "$@"; }
# No time stamps or other run-dependent chunks, so that a remake is the same.
strip=(-strip -define png:exclude-chunks=date,time)

# PNG
im rose: "${strip[@]}" -colors 16 PNG8:"$out/seed_palette.png"
im granite: "${strip[@]}" -colorspace Gray -depth 8 PNG:"$out/seed_grey.png"
im -size 64x48 gradient:white-navy "${strip[@]}" -depth 16 PNG48:"$out/seed_rgb16.png"
im -size 48x40 gradient: "${strip[@]}" -depth 16 -colorspace Gray PNG:"$out/seed_grey16.png"
im netscape: "${strip[@]}" -interlace PNG PNG24:"$out/seed_interlaced.png"
im rose: "${strip[@]}" -define png:include-chunk=gAMA -gamma 1.0 \
  -set gamma 1.0 PNG24:"$out/seed_gama.png"
im logo: -resize 120x90 "${strip[@]}" -alpha set -channel A -fx 'i/w' PNG32:"$out/seed_alpha.png"

# A screen received from the HP-86B and saved as PNG: green on black.
im -size 400x240 xc:black -fill '#00ff00' -draw 'circle 200,120 260,170' \
  -draw 'rectangle 10,10 120,60' "${strip[@]}" PNG8:"$out/seed_screen_green.png"

# JPEG
im wizard: -resize 160x213 -strip -quality 80 "$out/seed_baseline.jpg"
im rose: -strip -interlace JPEG -quality 85 "$out/seed_progressive.jpg"
im granite: -strip -colorspace Gray -quality 75 "$out/seed_grey.jpg"
gm logo: -resize 96x72 -strip -sampling-factor 1x1 -quality 90 "$out/seed_444.jpg"
# EXIF with Orientation 6 (a phone held upright), little-endian TIFF, put
# right after the start marker: FF E1, length, "Exif\0\0", II*\0, IFD at 8,
# one entry (0x0112, SHORT, 1, 6), no next IFD.
im rose: -strip -quality 80 "$out/plain.jpg"
{
  printf '\xFF\xD8\xFF\xE1\x00\x22Exif\x00\x00II*\x00\x08\x00\x00\x00'
  printf '\x01\x00\x12\x01\x03\x00\x01\x00\x00\x00\x06\x00\x00\x00\x00\x00\x00\x00'
  tail -c +3 "$out/plain.jpg"
} >"$out/seed_exif_orientation6.jpg"
rm "$out/plain.jpg"

# GIF: three frames of plasma, later ones smaller and placed inside.
im -seed 3 -size 48x32 plasma:fractal \( -size 24x16 gradient:red-blue -set page +8+8 \) \
  \( rose: -resize 20x14 -set page +20+10 \) -set delay 10 -loop 0 "$out/seed_animated.gif"

# BMP
im -size 64x40 gradient: -monochrome BMP3:"$out/seed_1bit.bmp"
im rose: -colors 16 -type Palette -depth 4 BMP3:"$out/seed_4bit.bmp"
im rose: -colors 200 -type Palette -compress none BMP3:"$out/seed_8bit.bmp"
im rose: -colors 200 -type Palette -compress RLE BMP3:"$out/seed_8bit_rle.bmp"
im rose: -type TrueColor BMP3:"$out/seed_24bit.bmp"
# Top-down: the height's sign turned (bytes 22..25, little-endian) and the
# rows reversed, so that the picture is the same one.
im rose: -type TrueColor -flip BMP3:"$out/topdown.tmp"
python3 - "$out/topdown.tmp" "$out/seed_24bit_topdown.bmp" <<'PY'
import struct, sys
data = bytearray(open(sys.argv[1], 'rb').read())
height = struct.unpack_from('<i', data, 22)[0]
struct.pack_into('<i', data, 22, -height)
open(sys.argv[2], 'wb').write(data)
PY
rm "$out/topdown.tmp"

# PNM
im rose: -colorspace Gray -compress none PGM:"$out/seed_p2.pgm"
im -size 24x16 gradient:yellow-purple -compress none PPM:"$out/seed_p3.ppm"
im granite: -resize 96x96 -colorspace Gray PGM:"$out/seed_p5.pgm"
im rose: PPM:"$out/seed_p6.ppm"
im -size 40x30 gradient: -depth 16 PGM:"$out/seed_p5_16bit.pgm"
im rose: -resize 40x26 -depth 16 PPM:"$out/seed_p6_16bit.ppm"
im rose: -depth 4 PPM:"$out/seed_p6_maxval15.ppm"

# The fuzz run reads at most 64 KiB of an input (-max_len=65536): a seed
# longer than that would be cut.
for f in "$out"/seed_*; do
  size=$(stat -c %s "$f")
  if [ "$size" -ge 65536 ]; then echo "$f: $size bytes, over 64 KiB" >&2; exit 1; fi
done
