#!/bin/sh
# Checks that a gettext catalogue has an entry for every message that C++ sources pass to
# Translate (or TranslateInContext or ActionButton, or marks with MarkForTranslation) as a literal, or hand as
# a literal format to a helper that translates it (Printf), using xgettext and msgcmp. A text
# that reaches Translate through a variable is marked with MarkForTranslation where it is written.
#   check_catalogue.sh CATALOGUE.po FOLDER_OR_FILE...
set -eu
po=$1
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
find "$@" -type f \( -name '*.cpp' -o -name '*.h' \) | LC_ALL=C sort >"$work/files"
xgettext --language=C++ --from-code=UTF-8 --keyword= --keyword=Translate --keyword=ActionButton --keyword=MarkForTranslation --keyword=TranslateInContext:1c,2 --keyword=Printf:1 \
  --force-po --files-from="$work/files" --output="$work/code.pot"
# Every entry of the built-in catalogue is flagged fuzzy; it counts all the same.
msgcmp --use-fuzzy "$po" "$work/code.pot"
