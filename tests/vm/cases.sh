# The virtual machine test's cases, judged on the host (bash, sourced by vm.sh and judge.sh).
# Each judge_NAME reads what the guest (guest.sh) reported on the console and what the
# emulators received, and adds one line to `problems` for everything that is not as it must
# be. A case whose lines are missing did not run, which is a failure.

# The emulators behind the guest's devices, by chardev name, with their settings. The guest's
# COM1 is the USB adapter, first on usb1; usb2-usb4 stand ready for the adapters the guest has
# plugged in later (guest.sh). usb2 never answers, so that a Check is still waiting when the
# adapter is pulled out.
declare -A emulator_args=(
  [uart]="--f1 7.5 --f2 30 --f3 45.125 --f4 0 --sync 8 --level-code 20 --mode 1
          --label UART-EMU --number 6 --battery 55"
  [usb1]="--f1 12.25 --sync 6.5 --level-code 30 --label USB-EMU --number 2 --battery 77"
  [usb2]="--no-answer"
  [usb3]=""
  [usb4]="--f1 64.875 --label REPLUGGED --number 8 --battery 42"
)
emulators=(uart usb1 usb2 usb3 usb4)

# --- the messages, from the frame format: sync 0x55, type, payload, XOR of type and payload

# frame TYPE BYTE...: one frame in hex.
frame() {
  local sum=$((16#$1)) text="55 $1" byte
  shift
  for byte; do
    sum=$((sum ^ 16#$byte))
    text+=" $byte"
  done
  printf '%s %02x' "$text" "$sum"
}
# le16 N: N as two bytes, low first.
le16() { printf '%02x %02x' $(($1 & 255)) $(($1 >> 8)); }
# frequency_frame INDEX MHZ KHZ: a frequency frame, kHz part then MHz part.
# shellcheck disable=SC2046
frequency_frame() { frame 01 "0$1" $(le16 "$3") $(le16 "$2"); }
query_message() {
  local i
  for i in 0 1 2 3 4; do printf '%s ' "$(frame 03 "0$i")"; done
  printf '%s %s' "$(frame 04)" "$(frame 08)"
}
# settings_message F1 F2 F3 F4 LEVEL_CODE MODE LABEL: frequencies as MHZ:KHZ, the level as
# its code in hex, the label of 16 characters.
# shellcheck disable=SC2046
settings_message() {
  local i
  for i in 0 1 2 3; do
    local f=${1}
    shift
    printf '%s ' "$(frequency_frame "$i" "${f%:*}" "${f#*:}")"
  done
  printf '%s %s %s' "$(frame 02 00 "$1")" "$(frame 05 "0$2")" \
    "$(frame 06 $(printf '%s' "$3" | od -An -v -tx1))"
}
# number_message N SYNC_MHZ
number_message() { printf '%s %s' "$(frame 07 "0$(($1 - 1))")" "$(frequency_frame 4 "$2" 0)"; }

query=$(query_message)
# What ends a failed Check's last line in krt01 check, naming the port it was given.
hint=" — krt01 diagnose --port COM1 for details"
usb_hint=" — krt01 diagnose --port /dev/ttyUSB0 for details"
label=VM-LINE/16-CHARS
# guest.sh's set_args: F1 10, F2 13, F3 17, F4 19.875 MHz, level 99.9 (code 47), Scanning.
settings=$(settings_message 10:0 13:0 17:0 19:875 2f 2 "$label")

# --- reading the guest's report

# Loads the console once: the guest's report lines, "@vm " taken off.
load_report() {
  report=$(sed -n -e 's/\r$//' -e 's/^@vm //p' "$work/console.log")
}
ran() { grep -qxF "begin $1" <<<"$report" && grep -qxF "end $1" <<<"$report"; }
# rc CASE STEP: the exit status of a step, empty when it did not run.
rc() { sed -n "s/^$1 $2 rc=//p" <<<"$report" | head -n1; }
# output CASE STEP out|err: the lines a step wrote there.
output() { sed -n "s/^$1 $2 $3|//p" <<<"$report"; }
# value CASE STEP KEY: a key=value line of vm_probe's, or a fact's (STEP "fact").
value() {
  if [[ $2 == fact ]]; then
    sed -n "s/^$1 fact $3=//p" <<<"$report" | head -n1
  else
    output "$1" "$2" out | sed -n "s/^$3=//p" | head -n1
  fi
}

problem() { problems+=("$*"); }
expect_rc() {
  local got
  got=$(rc "$1" "$2")
  [[ $got == "$3" ]] || problem "$1 $2: exit status ${got:-missing}, expected $3"
}
expect_value() {
  local got
  got=$(value "$1" "$2" "$3")
  [[ $got == "$4" ]] || problem "$1 $2: $3 is '${got:-missing}', expected '$4'"
}
# expect_line CASE STEP out|err LINE: LINE is one of the step's lines there.
expect_line() {
  output "$1" "$2" "$3" | grep -qxF -- "$4" || problem "$1 $2: no $3 line '$4'"
}
expect_no_output() {
  local text
  text=$(output "$1" "$2" "$3")
  [[ -z $text ]] || problem "$1 $2: unexpected $3: $text"
}
# expect_listing CASE STEP LINES: the step's standard output is LINES, exactly.
expect_listing() {
  local got
  got=$(output "$1" "$2" out)
  [[ $got == "$3" ]] || problem "$1 $2: the listing is"$'\n'"$got"$'\n'"expected"$'\n'"$3"
}

# --- the bytes the emulators received

# bytes_NAME prints one "EMULATOR HEX" line for each message case NAME sends, in order; a case
# without a bytes_ function sends nothing.
exchange_bytes() {
  local settings_26
  settings_26=$(settings_message 26:0 13:0 17:0 19:875 2f 2 "$label")
  echo "$1 $query"
  echo "$1 $settings"
  echo "$1 $(number_message 4 13)"
  echo "$1 $query $settings_26 $query"
  echo "$1 $(number_message 5 17) $query"
  echo "$1 $query"
}
bytes_exchanges_usb() { exchange_bytes usb1; }
bytes_exchanges_uart() { exchange_bytes uart; }
bytes_lines_usb() { echo "usb1 $settings"; }
bytes_lines_uart() { echo "uart $settings"; }
bytes_user_with_group() { echo "usb1 $query"; }
bytes_diagnose_usb() { echo "usb1 $query"; }
bytes_diagnose_uart() { echo "uart $query"; }
bytes_unplug_check() { echo "usb2 $query"; }
bytes_unplug_set() { echo "usb3 $settings"; }
bytes_replug_check() { echo "usb4 $query"; }

received_hex() {
  od -An -v -tx1 "$work/$1.received" 2>/dev/null | tr -s ' \n' ' ' | sed 's/^ //;s/ $//'
}

# expect_bytes CASE: each emulator received, at the place where CASE's messages fall in the
# order the guest ran its cases, exactly those messages; every case before it on the same
# emulator must have matched too, or the place is not known. The last case on an emulator
# also answers for bytes nobody sent.
expect_bytes() {
  local target=$1 name emulator hex
  declare -A offset=() broken=() last=()
  declare -A stream=()
  for emulator in "${emulators[@]}"; do stream[$emulator]=$(received_hex "$emulator"); done
  for name in $(sed -n 's/^begin //p' <<<"$report"); do
    declare -F "bytes_$name" >/dev/null || continue
    while read -r emulator hex; do
      local at=${offset[$emulator]:-0} count=$(($(wc -w <<<"$hex")))
      local got=${stream[$emulator]:$((at * 3)):$((count * 3 - 1))}
      if [[ $name == "$target" ]]; then
        if [[ -n ${broken[$emulator]:-} ]]; then
          problem "bytes: $emulator's bytes before this case differ from what was sent" \
            "(${broken[$emulator]})"
        elif [[ $got != "$hex" ]]; then
          problem "bytes: $emulator received at byte $at"$'\n'"  ${got:-nothing}"$'\n'"expected" \
            $'\n'"  $hex"
        fi
      elif [[ $got != "$hex" && -z ${broken[$emulator]:-} ]]; then
        broken[$emulator]="first in case $name at byte $at"
      fi
      offset[$emulator]=$((at + count))
      last[$emulator]=$name
    done < <("bytes_$name")
  done
  for emulator in "${emulators[@]}"; do
    [[ ${last[$emulator]:-} == "$target" ]] || continue
    local total=$(($(wc -w <<<"${stream[$emulator]}"))) at=${offset[$emulator]}
    ((total <= at)) || problem "bytes: $emulator received $((total - at)) bytes more than every" \
      "case sent:"$'\n'"  ${stream[$emulator]:$((at * 3))}"
  done
}

# --- the cases

judge_ports() {
  expect_rc ports list 0
  local listing
  listing=$(output ports list out)
  grep -qE '^COM1: /dev/ttyUSB0 — .+ \(0403:6001, .*ftdi_sio\)$' <<<"$listing" ||
    problem "COM1 is not the USB adapter with its product and USB ids"
  grep -qE '^COM2: /dev/ttyS1( |$)' <<<"$listing" || problem "COM2 is not the 16550A on ttyS1"
  expect_line ports list out "COM3: no device"
  expect_line ports list out "COM4: no device"
  expect_line ports list out "skipped: /dev/ttyS0 (kernel console)"
  ! grep -qE 'ttyS[23]' <<<"$listing" || problem "the UART-less ttyS2 or ttyS3 is offered"
  expect_no_output ports list err
}

# check_exchanges CASE FIRST_LISTING: the first Check's listing is the emulator's own state.
check_exchanges() {
  local step
  expect_listing "$1" check "$2"
  for step in check set number set_verify number_verify check_after; do
    expect_rc "$1" "$step" 0
    expect_no_output "$1" "$step" err
  done
  local battery
  battery=$(tail -n1 <<<"$2")
  expect_listing "$1" check_after "F1:       26.000 MHz
F2:       13.000 MHz
F3:       17.000 MHz
F4:       19.875 MHz
Level:     99.9
Mode:     Scanning
Label:    \"$label\"
Number:   5
Sync:     17.000 MHz
$battery"
  expect_bytes "$1"
}
judge_exchanges_usb() {
  check_exchanges exchanges_usb "F1:       12.250 MHz
F2:        5.000 MHz
F3:        5.000 MHz
F4:        5.000 MHz
Level:     87.1
Mode:     Pilot signals
Label:    \"USB-EMU\"
Number:   2
Sync:      6.500 MHz
Battery:   77%"
}
judge_exchanges_uart() {
  check_exchanges exchanges_uart "F1:        7.500 MHz
F2:       30.000 MHz
F3:       45.125 MHz
F4:        0.000 MHz
Level:     79.5
Mode:     Continuous
Label:    \"UART-EMU\"
Number:   6
Sync:      8.000 MHz
Battery:   55%"
}

check_lines() {
  expect_rc "$1" watch 0
  expect_no_output "$1" watch err
  expect_value "$1" watch held yes
  expect_value "$1" watch lines_before none
  expect_value "$1" watch lines_during DTR,RTS
  expect_value "$1" watch exclusive_during yes
  # bob is in the device's group: only the exclusive mode keeps him out.
  expect_value "$1" watch open EBUSY
  expect_value "$1" watch lines_after none
  local before
  before=$(value "$1" fact termios_before)
  [[ -n $before ]] || problem "no termios settings read before"
  expect_value "$1" fact termios_after "$before"
  expect_bytes "$1"
}
judge_lines_usb() { check_lines lines_usb; }
judge_lines_uart() { check_lines lines_uart; }

# Low latency during the exchange, and the serial flags back as found after it, on both
# drivers; the FTDI adapter's latency timer (16 ms) at 1 ms while the port is held.
judge_low_latency() {
  local name before
  for name in lines_usb lines_uart; do
    ran "$name" || problem "$name did not run"
    before=$(value "$name" watch flags_before)
    [[ $before == 0x* ]] || problem "$name: no serial flags before: '$before'"
    # ASYNC_LOW_LATENCY is 0x2000.
    expect_value "$name" watch flags_during "$(printf '0x%x' $((before | 0x2000)))"
    expect_value "$name" watch flags_after "$before"
  done
  expect_value lines_usb watch latency_before 16
  expect_value lines_usb watch latency_during 1
  expect_value lines_usb watch latency_after 16
}

judge_busy_lock() {
  expect_rc busy_lock check 2
  local holder
  holder=$(value busy_lock check holder)
  local line="krt01: COM1 (/dev/ttyUSB0): busy: vm_probe (pid ${holder:-?}) holds the lock file"
  expect_line busy_lock check err "$line /run/lock/LCK..ttyUSB0$hint"
  expect_bytes busy_lock
}
judge_busy_exclusive() {
  expect_rc busy_exclusive check 2
  local holder
  holder=$(value busy_exclusive check holder)
  local line="krt01: COM1 (/dev/ttyUSB0): busy: the port is in exclusive mode; open in"
  expect_line busy_exclusive check err "$line vm_probe (pid ${holder:-?})$hint"
  expect_bytes busy_exclusive
}

judge_user_without_group() {
  expect_rc user_without_group check 2
  local line="krt01: COM1 (/dev/ttyUSB0): permission denied: the device is root:dialout"
  line+=" crw-rw----; add your user to the dialout group and log in again$hint"
  expect_line user_without_group check err "$line"
  expect_bytes user_without_group
}
judge_user_with_group() {
  expect_rc user_with_group check 0
  expect_no_output user_with_group check err
  # Where lines_usb's Set left the generator.
  expect_listing user_with_group check "F1:       10.000 MHz
F2:       13.000 MHz
F3:       17.000 MHz
F4:       19.875 MHz
Level:     99.9
Mode:     Scanning
Label:    \"$label\"
Number:   5
Sync:     17.000 MHz
Battery:   77%"
  expect_bytes user_with_group
}

# check_unplug CASE TIMEOUT_MS [HINT]: the exchange ended with the hang-up (exit 2) before its
# timeout could have ended it, leaving no lock file and no descriptor. The time counts from
# when the program was first seen with the port open; left alone, it holds the port a little
# longer than its timeout (about 720 ms for a Check, 600 ms for a Set here). One that let go
# before vm_probe looked (a millisecond or so) cannot have waited for its timeout either.
check_unplug() {
  expect_rc "$1" run 2
  expect_line "$1" run err "krt01: /dev/ttyUSB0: the line hung up${3:-}"
  local held
  held=$(value "$1" run held_ms)
  [[ $held == never ]] || { [[ $held =~ ^[0-9]+$ ]] && ((held < $2)); } ||
    problem "run: held the port ${held:-?} ms, not less than the $2 ms of its timeout"
  expect_value "$1" fact gone yes
  expect_value "$1" fact lock_files none
  expect_value "$1" fact holders none
  expect_bytes "$1"
}
# A Check's reply read: 500 ms + 2 ms for each of its 96 bytes.
judge_unplug_check() { check_unplug unplug_check 692 "$usb_hint"; }
# A Set's reply wait: 500 ms + 2 ms for each of its 42 bytes.
judge_unplug_set() { check_unplug unplug_set 584; }

# check_diagnose CASE PORT_LINE: a diagnosis of a generator that answers, with the modem lines
# and the error counters as the driver reports them.
check_diagnose() {
  expect_rc "$1" run 0
  expect_no_output "$1" run err
  local said level='(high|low)' count='[0-9]+'
  said=$(output "$1" run out)
  grep -qE "^  port: +$2" <<<"$said" || problem "$1: no port line '$2'"
  local wanted="19200 baud, 8 data bits, no parity, 2 stop bits, no flow control, raw"
  expect_line "$1" run out "  line settings:   $wanted: as set"
  grep -qE "^  modem lines: +DSR $level, CTS $level, DCD $level, RI $level \(DTR high, RTS high," \
    <<<"$said" || problem "$1: the modem lines are not reported"
  local counters="framing $count, parity $count, overrun $count, buffer overrun $count"
  grep -qE "^  error counters: +$counters, break $count so far\$" <<<"$said" ||
    problem "$1: the error counters are not reported"
  expect_line "$1" run out "  line errors:     none during the Check"
  local answers="all 7 accepted: F1, F2, F3, F4, sync, label and battery"
  expect_line "$1" run out "  answers:         $answers"
  expect_line "$1" run out "  - The generator answered completely: all 7 answers."
  expect_bytes "$1"
}
judge_diagnose_usb() {
  check_diagnose diagnose_usb "COM1 is /dev/ttyUSB0"
  output diagnose_usb run out | grep -qE '^  device: .*\(0403:6001, .*ftdi_sio\)' ||
    problem "diagnose_usb: the device line does not name the adapter"
}
judge_diagnose_uart() { check_diagnose diagnose_uart "COM2 is /dev/ttyS1"; }
# alice is not in the device's group: the reason names the group, and what to do.
judge_diagnose_without_group() {
  expect_rc diagnose_without_group run 2
  local device="/dev/ttyUSB0 (root:dialout crw-rw----)"
  expect_line diagnose_without_group run out \
    "  - This user may not open $device: you are not in the dialout group."
  local join="sudo usermod -aG dialout \"\$USER\""
  expect_line diagnose_without_group run out \
    "What to try: Add your user to the dialout group ($join), then log out and in again."
}

judge_replug_check() {
  expect_rc replug_check ports 0
  output replug_check ports out | grep -qE '^COM1: /dev/ttyUSB0 — ' ||
    problem "COM1 is not /dev/ttyUSB0 again"
  expect_rc replug_check check 0
  expect_no_output replug_check check err
  expect_listing replug_check check "F1:       64.875 MHz
F2:        5.000 MHz
F3:        5.000 MHz
F4:        5.000 MHz
Level:     99.9
Mode:     Pilot signals
Label:    \"REPLUGGED\"
Number:   8
Sync:      4.875 MHz
Battery:   42%"
  expect_bytes replug_check
}

# judge CASE: prints the verdict; true when the case passed.
judge() {
  problems=()
  load_report
  if [[ $1 != low_latency ]] && ! ran "$1"; then
    problem "the guest did not run this case"
  else
    "judge_$1"
  fi
  if ((${#problems[@]} == 0)); then
    echo "vm_$1: passed"
    return 0
  fi
  echo "vm_$1: failed"
  printf '  %s\n' "${problems[@]}"
  return 1
}
