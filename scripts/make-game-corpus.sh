#!/usr/bin/env bash
# Builds the game-data corpus of the encoder benchmark from Debian packages of
# free games (and of Windows runtime files, for executables): downloads them
# with apt-get download (about 95 MB), unpacks them with dpkg-deb and copies a
# mix of files into one folder per class:
#   archive  game archives of uncompressed members (WAD, GRF, CAT)
#   bitmap   uncompressed pictures (BMP, PCX, TGA, XPM, PPM)
#   audio    uncompressed sound and tracker music (WAV, VOC, MOD, S3M, XM)
#   text     level, rule and script files, documentation
#   exe      Windows executables and DLLs (PE)
#   packed   already compressed pictures and sound (PNG, OGG, ...)
# Each class is capped at 48 MB, files above 32 MB are left out, and the
# choice is by sorted path, so a rerun with the same package versions gives
# the same corpus. Benchmarks only; no test uses it.
# Usage: scripts/make-game-corpus.sh [DIR]   (default build/game-corpus)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$root/build/game-corpus}
debs=$dir/.debs
unpacked=$dir/.unpacked

packages=(
    freedoom                        # WAD archives
    openttd-opengfx                 # GRF sprite archives
    openttd-opensfx                 # CAT sound archive
    lbreakout2-data                 # sounds, pictures
    pingus-data                     # sounds, pictures, level files
    tecnoballz-data                 # pictures, tracker music
    lgeneral-data                   # pictures, sounds, scenario texts
    freeciv-data                    # rulesets, scripts, texts
    fortunes-min                    # plain text
    gcc-mingw-w64-i686-posix-runtime  # PE DLLs
    nsis-common                     # PE stubs and plug-ins
)

mkdir -p "$debs" "$unpacked"
(
    cd "$debs"
    for p in "${packages[@]}"; do
        compgen -G "${p}_*.deb" >/dev/null || apt-get download "$p" ||
            { echo "make-game-corpus: apt-get download $p failed (apt-get update first?)" >&2; exit 1; }
    done
)
for deb in "$debs"/*.deb; do
    name=$(basename "$deb" .deb)
    [[ -d "$unpacked/$name" ]] || dpkg-deb -x "$deb" "$unpacked/$name"
done

class_of() {
    local f=$1 lower=${1,,}
    case "$lower" in
        *.wad | *.grf | *.cat | *.tar | *.dat | *.pak) echo archive ;;
        *.bmp | *.pcx | *.tga | *.xpm | *.ppm | *.pgm | *.ico) echo bitmap ;;
        *.wav | *.voc | *.mod | *.s3m | *.xm | *.it | *.au | *.raw) echo audio ;;
        *.exe | *.dll) echo exe ;;
        *.png | *.jpg | *.jpeg | *.ogg | *.mp3 | *.flac | *.gz | *.bz2 | *.xz | *.zip) echo packed ;;
        *.txt | *.ruleset | *.lua | *.cfg | *.serv | *.sav | *.tilespec | *.scn | *.lvl | \
            *.ini | *.xml | *.html | *.csv | *.po | *.nsh | *.nsi | */fortunes/* | */copyright | \
            */changelog) echo text ;;
        *) echo "" ;;
    esac
}

rm -rf "${dir:?}"/{archive,bitmap,audio,text,exe,packed}
declare -A used=()
cap=$((48 * 1024 * 1024))
maxfile=$((32 * 1024 * 1024))
while IFS= read -r f; do
    c=$(class_of "$f")
    [[ -n "$c" ]] || continue
    size=$(stat -c %s "$f")
    ((size > 0 && size <= maxfile)) || continue
    ((${used[$c]:-0} + size <= cap)) || continue
    used[$c]=$((${used[$c]:-0} + size))
    rel=${f#"$unpacked"/}
    mkdir -p "$dir/$c"
    cp "$f" "$dir/$c/$(tr '/' '_' <<<"$rel")"
done < <(find "$unpacked" -type f ! -type l | LC_ALL=C sort)

for c in archive bitmap audio text exe packed; do
    [[ -d "$dir/$c" ]] || continue
    printf '%-8s %5d files %10d bytes\n' "$c" "$(find "$dir/$c" -type f | wc -l)" \
        "$(du -sb "$dir/$c" | cut -f1)"
done
