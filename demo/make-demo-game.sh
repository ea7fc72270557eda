#!/usr/bin/env bash
# Writes the demo game: demo/game-old (the game as installed, in English) and
# demo/game-new (the same game with the Czech localisation). Both trees are
# committed; this script is how they were made, and a rerun writes the same
# bytes (fixed seeds, no time stamps). Needs bash, perl and iconv only.
#
#   Data/zvuky.snd        sound bank, the same in both trees
#   Data/texty.pak        a resource archive: a directory of members, binary
#                         sprites between text members; the Czech texts are of
#                         other lengths, so every later member moves
#   Data/titul.bmp        the title picture (8-bit BMP), replaced
#   Skripty/dialogy.txt   the dialogue script, translated (Windows-1250)
#   Cestina/ctime.txt     a new file in a new directory
#
# Usage: demo/make-demo-game.sh [DIR]   (default: the demo folder itself)
set -euo pipefail
dir=${1:-$(cd "$(dirname "$0")" && pwd)}
old=$dir/game-old
new=$dir/game-new
rm -rf "$old" "$new"
mkdir -p "$old/Data" "$old/Skripty" "$new/Data" "$new/Skripty" "$new/Cestina"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cp1250() { iconv -f UTF-8 -t CP1250; }

# The dialogue script: one line per speech, the same keys in both languages.
cat >"$work/en.txt" <<'TXT'
INTRO_1=The old lighthouse has been dark for seven years.
INTRO_2=Nobody in the village wants to talk about the night it went out.
KEEPER_HELLO=Good evening, stranger. The ferry does not run after sunset.
KEEPER_ASK=You are looking for the lighthouse keeper? He was my brother.
KEEPER_KEY=Take this key. The door at the top of the tower sticks in the rain.
PLAYER_THANKS=Thank you. I will bring it back before morning.
NOTE_1=The lamp must burn every night, whatever the weather.
NOTE_2=If the light fails, ring the bell three times and wait.
BELL=The bell rings three times. Far away, another bell answers.
ENDING=The light turns again over the dark water.
MENU_NEW=New game
MENU_LOAD=Load game
MENU_OPTIONS=Options
MENU_QUIT=Quit
TXT
cat >"$work/cz.txt" <<'TXT'
INTRO_1=Starý maják je už sedm let temný.
INTRO_2=Nikdo ve vesnici nechce mluvit o noci, kdy zhasl.
KEEPER_HELLO=Dobrý večer, cizinče. Převoz po západu slunce nejezdí.
KEEPER_ASK=Hledáte strážce majáku? Byl to můj bratr.
KEEPER_KEY=Vezměte si tento klíč. Dveře na vrcholu věže se za deště zasekávají.
PLAYER_THANKS=Děkuji. Vrátím ho do rána.
NOTE_1=Lampa musí svítit každou noc, ať je počasí jakékoli.
NOTE_2=Když světlo selže, zazvoňte třikrát na zvon a čekejte.
BELL=Zvon zazní třikrát. Daleko odpoví jiný zvon.
ENDING=Světlo se znovu otáčí nad temnou vodou.
MENU_NEW=Nová hra
MENU_LOAD=Nahrát hru
MENU_OPTIONS=Nastavení
MENU_QUIT=Konec
TXT
sed 's/$/\r/' "$work/en.txt" >"$old/Skripty/dialogy.txt"
sed 's/$/\r/' "$work/cz.txt" | cp1250 >"$new/Skripty/dialogy.txt"
cp1250 <"$work/cz.txt" >"$work/cz-1250.txt"

cat <<'TXT' | sed 's/$/\r/' | cp1250 >"$new/Cestina/ctime.txt"
Čeština pro Maják
=================

Tato úprava překládá texty hry do češtiny a nahrazuje titulní obrázek.
Instalace mění jen soubory ve složce hry; nic jiného se nezapisuje.
TXT

perl - "$work/en.txt" "$work/cz-1250.txt" "$old" "$new" <<'PL'
use strict;
use warnings;
my ($enFile, $czFile, $old, $new) = @ARGV;

# A fixed linear congruential generator: the same bytes on every machine.
my $seed = 2026;
sub rnd { $seed = ($seed * 1103515245 + 12345) % 2147483648; return $seed >> 16; }

sub put {
    my ($path, $bytes) = @_;
    open(my $fh, '>:raw', $path) or die "$path: $!";
    print $fh $bytes;
    close($fh) or die "$path: $!";
}

sub lines {
    my ($file) = @_;
    open(my $fh, '<:raw', $file) or die "$file: $!";
    my @l = map { chomp; $_ } <$fh>;
    return @l;
}

# The sound bank: 16-bit samples of a few tones with noise.
my $snd = "SND1" . pack('V', 4);
for my $tone (0 .. 3) {
    for my $i (0 .. 2047) {
        my $v = int(8000 * sin($i * (0.05 + 0.03 * $tone))) + (rnd() % 512) - 256;
        $snd .= pack('v', $v & 0xFFFF);
    }
}
put("$old/Data/zvuky.snd", $snd);
put("$new/Data/zvuky.snd", $snd);

# Sprites: 32 x 32 8-bit pictures with flat areas, the same in both archives.
my @sprites;
for my $s (0 .. 5) {
    my $px = '';
    for my $y (0 .. 31) {
        for my $x (0 .. 31) {
            my $c = (($x >> 3) + ($y >> 3) + $s) % 4 ? 16 + $s * 8 + (($x ^ $y) & 3) : 0;
            $c = rnd() % 256 if rnd() % 17 == 0;
            $px .= chr($c);
        }
    }
    push @sprites, $px;
}

# The archive: "PAK1", count, then 16-byte directory entries (8-byte name,
# offset, size), then the members in directory order.
sub pak {
    my @texts = @_;
    my @members;
    for my $i (0 .. $#sprites) {
        push @members, [sprintf('SPR%05d', $i), $sprites[$i]];
        my $from = $i * 2;
        my $block = join("\0", @texts[$from .. $from + 1]) . "\0";
        push @members, [sprintf('TXT%05d', $i), $block] if $from + 1 <= $#texts;
    }
    my $offset = 8 + 16 * @members;
    my ($dir, $body) = ('', '');
    for my $m (@members) {
        $dir .= pack('a8VV', $m->[0], $offset, length($m->[1]));
        $body .= $m->[1];
        $offset += length($m->[1]);
    }
    return "PAK1" . pack('V', scalar @members) . $dir . $body;
}
my @en = map { s/^[A-Z_0-9]+=//r } lines($enFile);
my @cz = map { s/^[A-Z_0-9]+=//r } lines($czFile);
put("$old/Data/texty.pak", pak(@en));
put("$new/Data/texty.pak", pak(@cz));

# The title picture, 96 x 64, 8 bits, bottom-up: blue with light stripes in
# the old game, the Czech flag in the new one.
sub bmp {
    my ($pixel) = @_;
    my ($w, $h) = (96, 64);
    my $pal = '';
    $pal .= pack('CCCC', @$_, 0) for ([160, 60, 20], [255, 255, 255], [40, 40, 215], [230, 200, 160]);
    $pal .= "\0" x (4 * (256 - 4));
    my $px = '';
    for my $row (0 .. $h - 1) {
        my $y = $h - 1 - $row;
        $px .= chr($pixel->($_, $y, $w, $h)) for 0 .. $w - 1;
    }
    my $off = 14 + 40 + length($pal);
    return 'BM' . pack('VvvV', $off + length($px), 0, 0, $off)
        . pack('VllvvVVllVV', 40, $w, $h, 1, 8, 0, length($px), 2835, 2835, 256, 0)
        . $pal . $px;
}
put("$old/Data/titul.bmp", bmp(sub { my ($x, $y) = @_; (($y >> 2) % 4 == 1) ? 3 : 0 }));
put("$new/Data/titul.bmp", bmp(sub {
    my ($x, $y, $w, $h) = @_;
    my $d = $y < $h / 2 ? $y : $h - 1 - $y;   # distance from the nearer long edge
    return 0 if $x < $d * $w / $h + 1;        # the blue wedge at the hoist
    return $y < $h / 2 ? 1 : 2;               # white above, red below
}));
PL
echo "wrote $old and $new"
