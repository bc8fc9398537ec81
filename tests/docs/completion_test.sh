#!/usr/bin/env bash
# Drives the bash completion of tq5ctl, tq5sim and tq5config as bash would
# ask for it, with the built programs, and checks what each line offers.
# Usage: completion_test.sh COMPLETION_FILE TQ5CTL TQ5SIM TQ5CONFIG
# Exits 77 (skipped) where bash-completion, which the functions build on, is
# not installed.
set -euo pipefail
completion=$(realpath "$1")
[ -r "$completion" ] || { echo "no completion file $1"; exit 1; }
declare -A program=([tq5ctl]=$(realpath "$2") [tq5sim]=$(realpath "$3") [tq5config]=$(realpath "$4"))
library=/usr/share/bash-completion/bash_completion
[ -r "$library" ] || { echo "skipped: $library is not installed (apt install bash-completion)"; exit 77; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export XDG_CONFIG_HOME=$scratch/config XDG_DATA_HOME=$scratch/data TQ5_LOCK_DIR=$scratch/lock
export QT_QPA_PLATFORM=offscreen
unset TQ5_CAN
mkdir -p "$TQ5_LOCK_DIR"
cd "$scratch"
touch a.json
# Two entries in the usual history (a read, a send), one in another.
"${program[tq5ctl]}" --can=sim get -o a.json >/dev/null
"${program[tq5ctl]}" --can=sim send a.json >/dev/null
other=$scratch/other.sqlite
"${program[tq5ctl]}" --can=sim --history="$other" get -o a.json >/dev/null
# A tq5ctl that never answers: its completion must still end, with nothing.
mkdir slow
printf '#!/bin/sh\nexec sleep 600\n' >slow/tq5ctl
chmod +x slow/tq5ctl
program[slow]=$scratch/slow/tq5ctl

# Each case: [VAR=VALUE] PROGRAM WORDS... | +OFFERED !NOT_OFFERED ...; a case
# with nothing after '|' offers nothing. The line ends where the cursor is.
cases=(
  'tq5ctl |+find +buses +restore'
  'tq5ctl --can sim |+buses'
  'tq5ctl wr|+write !read'
  'tq5ctl find --b|+--base= +--bitrate='
  'tq5ctl find --tr|+--trace-all'
  'tq5ctl history --|+--show= +--csv +--pending +--since= !can= !dry-run !sent !retries='
  'tq5ctl send --|+--dry-run +--retries= !sent !csv !show='
  'tq5ctl restore --|+--sent +--retries= !dry-run !no-history'
  'tq5ctl get --|+--output= !dry-run !sent'
  'tq5ctl --can=s|+sim'
  'tq5ctl --can s|+sim'
  'tq5ctl info --can=virtualcan:tc|+tcp://127.0.0.1:'
  'TQ5_CAN=virtualcan:can7 tq5ctl --can=virtualcan:c|+can7'
  'tq5ctl --can=sim:fault=store-|+store-never +store-fails'
  'tq5ctl --can=sim:base=0x1E4,bus-no|+0x1E4,bus-no-ack-after= +0x1E4,bus-no-ack-unreported-after='
  'tq5ctl --base=0x1|+0x1E4'
  'tq5ctl --can sim get |+-o'
  'tq5ctl --can sim get -o a|+a.json'
  'tq5ctl send --can sim |+a.json'
  'tq5ctl restore |+1 +2 !3'
  'tq5ctl history --show |+1 +2'
  'tq5ctl history --show=|+1 +2'
  "tq5ctl --history=$other restore |+1 !2"
  'tq5ctl find |'
  'tq5ctl --can sim send a.json |'
  'slow --can=v|'
  'slow restore |'
  'tq5sim --|+--options= +--page= +--firmware= !json !full-layout'
  'tq5sim --can=s|!sim'
  'tq5sim --can=virtualcan:c|+can0'
  'tq5sim --options=fault=store-|+store-never +store-fails'
  'tq5sim --options=info-nozero,cal-r|+info-nozero,cal-results=pass +info-nozero,cal-readback-differs'
  'tq5sim --trace |+a.json'
  'tq5config --|+--full-layout +--history= +--no-history !json !base='
  'tq5config /b|+/b0 +/b3'
  'tq5config --can=s|+sim'
  'tq5config --can=sim:fault=n|+nak:'
)

# The completion of one line, one candidate a line: LINE as bash splits it
# ('=' and ':' are words of their own), the function of the line's program.
complete_line() {  # NAME LINE [VAR=VALUE...]
  env "${@:3}" bash --norc --noprofile -s "$library" "$completion" "$1" "$2" "${program[$1]}" <<'EOF'
source "$1"
source "$2"
compopt() { :; }  # only bash itself runs a completion function in completion
name=$3 line=$4 path=$5
function=_$name
[[ $name == slow ]] && function=_tq5ctl
COMP_LINE=$path${line#"$name"}
COMP_POINT=${#COMP_LINE}
read -r -a COMP_WORDS <<<"$(sed -E 's/([=:]+)/ \1 /g' <<<"$line")"
[[ $line == *' ' || $line == *[=:] ]] && COMP_WORDS+=('')
COMP_WORDS[0]=$path
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
COMPREPLY=()
$function
printf '%s\n' "${COMPREPLY[@]}"
EOF
}

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

for case in "${cases[@]}"; do
  line=${case%%|*}
  expected=${case#*|}
  env=()
  [[ ${line%% *} == *=* ]] && { env=("${line%% *}"); line=${line#* }; }
  name=${line%% *}
  got=$(complete_line "$name" "$line" "${env[@]}")
  shown=$(tr '\n' ' ' <<<"$got")
  if [[ -z ${expected// /} ]]; then
    [[ -z $got ]] || fail "'$line' offers: $shown"
    continue
  fi
  for want in $expected; do
    candidate=${want:1}
    if [[ $want == +* ]]; then
      grep -qxF -- "$candidate" <<<"$got" || fail "'$line' lacks '$candidate'; got: $shown"
    else
      ! grep -qxF -- "$candidate" <<<"$got" || fail "'$line' offers '$candidate'; got: $shown"
    fi
  done
done

# Every option a program's --help names is offered after '--', and every
# receiver and built-in bus option after --options= and --can=sim:.
for name in tq5ctl tq5sim tq5config; do
  got=$(complete_line "$name" "$name --")
  # (--opt stands for any option in "--opt=VALUE or --opt VALUE".)
  for option in $("${program[$name]}" --help | grep -oE -- '--[a-z][a-z-]*[a-z]' | grep -vx -- --opt | sort -u); do
    grep -qxE -- "$option=?" <<<"$got" || fail "'$name --' lacks $option, which '$name --help' names"
  done
done
got=$(complete_line tq5sim 'tq5sim --options=')
# The table of receiver options, from --options= to its COUNT line; bus-...
# stands for the built-in bus's options.
receiver_options=$("${program[tq5sim]}" --help | sed -n '/^  --options=/,/^COUNT/p' |
  sed -n '/^bus-\.\.\./d; /^[a-z]/s/^\(fault=[a-z-]*[a-z]\|[a-z][a-z-]*[a-z]\).*/\1/p' | sort -u)
[[ $receiver_options == *fault=store-never* ]] || fail "no table of receiver options in 'tq5sim --help'"
for option in $receiver_options; do
  grep -q -- "^$option" <<<"$got" || fail "'tq5sim --options=' lacks $option, which 'tq5sim --help' names"
done
got=$(complete_line tq5ctl 'tq5ctl --can=sim:')
for option in $("${program[tq5ctl]}" --help | grep -oE '^bus-[a-z-]*[a-z]' | sort -u); do
  grep -q -- "^$option" <<<"$got" || fail "'tq5ctl --can=sim:' lacks $option, which 'tq5ctl --help' names"
done

((failures == 0)) || { echo "$failures failures"; exit 1; }
echo "all ${#cases[@]} lines complete as expected, and every option of the help texts"
