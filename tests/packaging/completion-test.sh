#!/usr/bin/env bash
# The bash completion of daqemu and daqclient, run as an interactive bash runs it: the line is
# split into words at blanks and at the characters of COMP_WORDBREAKS, as readline splits it, and
# the function that bash-completion loads for the command fills COMPREPLY.
#   completion-test.sh COMPLETIONS_DIR DAQEMU DAQCLIENT
set -uo pipefail

completions=$1
declare -A program=([daqemu]=$2 [daqclient]=$3)

# shellcheck source=/dev/null
source /usr/share/bash-completion/bash_completion || exit 1

# A directory with one profile in it, for the file names after --config.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
touch "$work/profile.json"
export LC_ALL=C

# compopt works only while bash itself runs a completion; what it sets is not checked here.
compopt() { :; }
cd "$work" || exit 1

# The completions of Line (its first word a command name) as one sorted, blank-separated line.
complete_line() {
    local line=$1 breaks=${COMP_WORDBREAKS//[$' \t\n\"\'']/} word="" c i
    local -a split=()
    for ((i = 0; i < ${#line}; i++)); do
        c=${line:i:1}
        if [[ $c == [[:blank:]] ]]; then
            [[ $word ]] && split+=("$word")
            word=""
        elif [[ $breaks == *"$c"* ]]; then
            [[ $word && $word != *[$breaks]* ]] && split+=("$word") && word=""
            word+=$c
        else
            [[ $word == *[$breaks]* ]] && split+=("$word") && word=""
            word+=$c
        fi
    done
    split+=("$word")
    local command=${split[0]}
    split[0]=${program[$command]}
    COMP_LINE="${program[$command]}${line#"$command"}"
    COMP_POINT=${#COMP_LINE}
    COMP_WORDS=("${split[@]}")
    COMP_CWORD=$((${#split[@]} - 1))
    COMPREPLY=()
    # shellcheck source=/dev/null
    source "$completions/$command"
    "_$command" "${split[0]}" "${split[COMP_CWORD]}" "${split[COMP_CWORD - 1]}"
    printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd ' '
}

failures=0
while IFS='|' read -r line expected; do
    [[ -z $line || $line == '#'* ]] && continue
    actual=$(complete_line "$line")
    if [[ $actual != "$expected" ]]; then
        echo "FAIL: '$line' completes to '$actual', not '$expected'"
        ((failures++))
    fi
done <<'CASES'
# The options, from --help.
daqemu --|--api-bind --api-port --bind --config --headless --help --port --set --version
daqemu --he|--headless --help
daqemu AU|AUTOSTART
daqemu |AUTOSTART
daqemu autostart |
daqclient --cl|--close-data-after --close-times
daqclient --st|--stream
# The settings after --set, with the values of on/off and choice settings.
daqemu --set |api-bind= api-port= auto-send= bind= channels1= channels2= config= invalid-welcome-text= invalid-welcome= log-max-lines= negative-samples-so-far= port= replay-file= replay-loop= replay-speed= response-wait-ms= sample-rate= sample-rates= seed= send-period-ms= send-responses= signals1= signals2= version=
daqemu --set send-p|send-period-ms=
daqemu --set=send-p|send-period-ms=
daqemu --set auto-send=|off on
daqemu --set auto-send=o|off on
daqemu --set=auto-send=of|off
daqemu --port 0 --set send-period-ms=1|10 100 1000
daqemu --set config=|1 2
daqemu --set version=|
# A file after --config, and nothing after the options that take a number or an address.
daqemu --config |profile.json
daqemu --config=pro|profile.json
daqemu --port |
daqemu --port=|
daqemu --bind |
daqemu --api-port |
daqclient --port |
daqclient --stream=|
daqclient --timeout 5 --js|--json
CASES

if ((failures > 0)); then
    echo "$failures completion case(s) failed"
    exit 1
fi
echo "every completion case passed"
