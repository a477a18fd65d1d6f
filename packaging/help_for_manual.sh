#!/usr/bin/env bash
# help2man's view of a program: runs PROGRAM with the given option and, for --help, spells the
# text's headings the way help2man turns them into manual sections. The words stay the
# program's own, so the page cannot drift from its --help:
#   "usage:" and the lines under it    -> "Usage:", "or:"     (SYNOPSIS)
#   the first list of commands/options -> under "Options:"    (OPTIONS)
#   "exit status: ..."                 -> "*Exit status*"     (EXIT STATUS)
# Usage: help_for_manual.sh PROGRAM --help|--version
set -euo pipefail
program=$1
shift
text=$("$program" "$@")
if [ "$*" != --help ]; then
  printf '%s\n' "$text"
  exit 0
fi
NAME=$(basename "$program") perl -0777 -pe '
  my $name = quotemeta $ENV{NAME};
  s/\A[Uu]sage:/Usage:/;
  1 while s/\A(Usage: .*\n(?: +or: .*\n)*) +(?=$name\b)/$1    or: /;
  s/(?<=\n\n)(?=[Cc]ommands:\n|  -)/Options:\n\n/;
  s{^[Ee]xit status: *((?:.+\n?)*)}{
    my $body = $1; $body =~ s/^ +//mg; "*Exit status*\n\n$body"
  }me;
' <<<"$text"
