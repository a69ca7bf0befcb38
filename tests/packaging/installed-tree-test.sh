#!/usr/bin/env bash
# Installs a build under a prefix of its own and checks the installed tree: the files that Debian
# looks for are there, and every link of the installed documents leads to an installed file and,
# where it names one, to a heading of that file.
#   installed-tree-test.sh BUILD_DIR WORK_DIR
set -euo pipefail

build=$1 work=$2
prefix=$work/usr
rm -rf "$work"
cmake --install "$build" --prefix "$prefix" >/dev/null
doc=$prefix/share/doc/daqemu
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

for file in bin/daqemu bin/daqclient share/man/man1/daqemu.1.gz share/man/man1/daqclient.1.gz \
    share/bash-completion/completions/daqemu share/bash-completion/completions/daqclient \
    share/applications/daqemu.desktop share/doc/daqemu/copyright; do
    [[ -e $prefix/$file ]] || fail "$file is not installed"
done

# The anchors of a Markdown file's headings, as GitHub makes them: lower case, punctuation
# dropped, blanks as hyphens.
anchors() {
    sed -n 's/^#\{1,6\} \(.*\)$/\1/p' "$1" | tr '[:upper:]' '[:lower:]' |
        sed -e 's/[^a-z0-9 _-]//g' -e 's/ /-/g'
}

while IFS= read -r document; do
    while IFS= read -r link; do
        [[ $link == *://* || $link == mailto:* ]] && continue
        path=${link%%#*}
        target=$document
        [[ -n $path ]] && target=$(dirname "$document")/$path
        if [[ ! -e $target ]]; then
            fail "${document#"$doc"/}: the link $link leads to no installed file"
        elif [[ $link == *'#'* ]] && ! anchors "$target" | grep -qxF -- "${link#*#}"; then
            fail "${document#"$doc"/}: the link $link names no heading of ${target#"$doc"/}"
        fi
    done < <(grep -o '\]([^) ]*' "$document" | cut -c 3-)
done < <(find "$doc" -name '*.md')

if ((failures > 0)); then
    exit 1
fi
echo "the installed tree is complete and every link of its documents resolves"
