#!/bin/sh
# Puts Wine's own fonts (Debian's fonts-wine: Marlett, which draws the captions' buttons, Tahoma,
# MS Sans Serif and the rest) into a Wine prefix's Fonts folder, as links. Wine 8 as Debian 12
# builds it does not load them from where fonts-wine installs them (/usr/share/wine/fonts), only
# from the prefix's C:\windows\Fonts: without them a caption's close button is the letter "r"
# and dialogs are set in DejaVu Sans.
# Usage: wine-fonts.sh PREFIX
set -eu
fonts=/usr/share/wine/fonts
[ -f "$fonts/marlett.ttf" ] ||
    { echo "Wine's fonts missing ($fonts/marlett.ttf): install the Debian package fonts-wine (make setup)" >&2; exit 1; }
folder="$1/drive_c/windows/Fonts"
mkdir -p "$folder"
for font in "$fonts"/*; do
    ln -sf "$font" "$folder/"
done
