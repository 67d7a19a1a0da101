#!/bin/sh
# The guest's /init (busybox sh): sets up a minimal system, runs every case against the two
# serial devices and powers off. It reports on the console (ttyS0), one line each, every line
# starting with "@vm ":
#   @vm begin CASE / @vm end CASE       around a case's steps
#   @vm CASE STEP rc=N                  a command's exit status, then its output:
#   @vm CASE STEP out|LINE              standard output (vm_probe's key=value lines too)
#   @vm CASE STEP err|LINE              standard error
#   @vm CASE fact KEY=VALUE             something the script looked at itself
#   @vm host unplug ID                  asks the host to remove USB device ID (device_del)
#   @vm host plug ID CHARDEV            asks the host to add a USB adapter on CHARDEV
#   @vm host unplug-after ID CHARDEV TEXT
#                                       asks the host to remove ID as soon as the emulator
#                                       behind CHARDEV has logged TEXT, so that the removal
#                                       falls in the middle of the exchange that sent it
#   @vm fatal TEXT / @vm done           the end, early or after the last case
# The host (vm.sh) serves the requests; cases.sh judges the rest. The chardev names (usb1-usb4)
# and the adapter ids (adapter1-adapter4) are the host's.

/bin/busybox --install -s /bin
export PATH=/bin
mkdir -p /dev /proc /sys
mount -t devtmpfs devtmpfs /dev
exec </dev/console >/dev/console 2>&1
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mkdir -p /run/lock /tmp /var /etc
chmod 1777 /run/lock /tmp
ln -s /run/lock /var/lock

say() { echo "@vm $*"; }
fatal() {
  say "fatal $*"
  poweroff -f
}

# Two users without root: alice outside the device's group, bob in it.
cat >/etc/passwd <<'EOF'
root:x:0:0:root:/:/bin/sh
alice:x:1000:1000:alice:/tmp:/bin/sh
bob:x:1001:1001:bob:/tmp:/bin/sh
EOF
cat >/etc/group <<'EOF'
root:x:0:
dialout:x:20:bob
alice:x:1000:
bob:x:1001:
EOF
printf 'passwd: files\ngroup: files\n' >/etc/nsswitch.conf

while read -r module; do
  insmod "/modules/$module.ko" || fatal "insmod $module"
done </modules/order

# wait_for present|gone PATH: up to a minute, for an emulated machine under load.
wait_for() {
  n=0
  while :; do
    if [ -e "$2" ]; then [ "$1" = present ] && return 0; else [ "$1" = gone ] && return 0; fi
    n=$((n + 1))
    [ $n -ge 600 ] && return 1
    usleep 100000
  done
}

# What udev does on a desktop: serial devices belong to the dialout group.
grant() {
  chown root:dialout "$1" && chmod 660 "$1"
}

usb=/dev/ttyUSB0
uart=/dev/ttyS1
latency=/sys/bus/usb-serial/devices/ttyUSB0/latency_timer

plug() {
  say "host plug $1 $2"
  wait_for present $usb || fatal "$usb did not appear after plugging $1"
  grant $usb
}
unplug() {
  say "host unplug $1"
  wait_for gone $usb || fatal "$usb stayed after unplugging $1"
}

# run CASE STEP CMD...: CMD's status and output as report lines.
run() {
  c=$1
  s=$2
  shift 2
  "$@" >/tmp/out 2>/tmp/err
  say "$c $s rc=$?"
  while IFS= read -r line || [ -n "$line" ]; do say "$c $s out|$line"; done </tmp/out
  while IFS= read -r line || [ -n "$line" ]; do say "$c $s err|$line"; done </tmp/err
}
fact() { say "$1 fact $2"; }

# The descriptors any process has open on a device, as pid/fd/N, or "none".
holders() {
  found=
  for f in /proc/[0-9]*/fd/*; do
    case $(readlink "$f" 2>/dev/null) in *"$1"*) found="$found ${f#/proc/}" ;; esac
  done
  echo "${found:-none}"
}

# Every value of the settings message given, so that a Set reads nothing first. Bytes chosen
# for what a terminal could change: 0x0A and 0x0D (F1, F2), XON 0x11 and XOFF 0x13 (F3, F4),
# 0x03 in F4's kHz part; the label has the full 16 characters.
set_args="--f1 10 --f2 13 --f3 17 --f4 19.875 --level 99.9 --mode scanning --label VM-LINE/16-CHARS"

case_ports() {
  say "begin ports"
  run ports list krt01 ports
  say "end ports"
}

# case_exchanges NAME PORT: every command through one driver.
case_exchanges() {
  say "begin $1"
  run "$1" check krt01 check --port "$2"
  # shellcheck disable=SC2086
  run "$1" set krt01 set --port "$2" $set_args
  # 4 is number byte 0x03, 13 MHz 0x0D.
  run "$1" number krt01 number 4 --sync 13 --port "$2"
  # F1 26 MHz is 0x1A; the rest is read first and sent back.
  run "$1" set_verify krt01 set --port "$2" --f1 26 --verify
  run "$1" number_verify krt01 number 5 --sync 17 --verify --port "$2"
  run "$1" check_after krt01 check --port "$2"
  say "end $1"
}

# case_lines NAME DEVICE PORT [LATENCY_FILE]: the line as found and put back, the modem lines
# and the exclusive mode, seen by vm_probe from a descriptor of its own while a Set (which
# waits 584 ms for a reply that never comes) is stopped in its reply wait; meanwhile bob, who
# may open the device, tries to.
case_lines() {
  say "begin $1"
  stty -F "$2" 2400 ixoff || fatal "stty $2"
  # A real FTDI chip starts with a latency timer of 16 ms; QEMU's reports 0.
  [ -z "$4" ] || echo 16 >"$4" || fatal "cannot set $4"
  fact "$1" "termios_before=$(stty -F "$2" -g)"
  # shellcheck disable=SC2086
  run "$1" watch vm_probe watch "$2" ${4:+--latency "$4"} \
    --during "vm_probe as bob -- vm_probe open $2" -- krt01 set --port "$3" $set_args
  fact "$1" "termios_after=$(stty -F "$2" -g)"
  say "end $1"
}

case_busy() {
  say "begin busy_lock"
  run busy_lock check vm_probe while-locked ttyUSB0 -- krt01 check --port COM1
  say "end busy_lock"
  say "begin busy_exclusive"
  run busy_exclusive check vm_probe while-exclusive $usb -- krt01 check --port COM1
  say "end busy_exclusive"
}

case_users() {
  say "begin user_without_group"
  run user_without_group check vm_probe as alice -- krt01 check --port COM1
  say "end user_without_group"
  say "begin user_with_group"
  run user_with_group check vm_probe as bob -- krt01 check --port COM1
  say "end user_with_group"
}

# The diagnosis through each driver, for what a pseudo-terminal cannot show: the modem lines
# and the line error counters, as the driver reports them; then a user outside the device's
# group.
case_diagnose() {
  say "begin diagnose_usb"
  run diagnose_usb run krt01 diagnose --port COM1
  say "end diagnose_usb"
  say "begin diagnose_uart"
  run diagnose_uart run krt01 diagnose --port COM2
  say "end diagnose_uart"
  say "begin diagnose_without_group"
  run diagnose_without_group run vm_probe as alice -- krt01 diagnose --port COM1
  say "end diagnose_without_group"
}

# case_unplug NAME ADAPTER CHARDEV TEXT CMD...: CMD while the host pulls the adapter out once
# its emulator has logged TEXT; then what is left behind. The emulator carries this exchange
# alone, so TEXT's first appearance in its log is this exchange's. CMD names the device rather
# than COM1, which would move on to the UART were the adapter gone before it started.
case_unplug() {
  name=$1
  adapter=$2
  chardev=$3
  text=$4
  shift 4
  plug "$adapter" "$chardev"
  say "begin $name"
  say "host unplug-after $adapter $chardev $text"
  run "$name" run vm_probe timed --holding $usb -- "$@"
  if wait_for gone $usb; then fact "$name" gone=yes; else fact "$name" gone=no; fi
  locks=$(ls /run/lock/LCK..* 2>/dev/null)
  fact "$name" "lock_files=${locks:-none}"
  fact "$name" "holders=$(holders ttyUSB)"
  say "end $name"
}

wait_for present $usb || fatal "$usb did not appear"
wait_for present $uart || fatal "$uart is missing"
grant $usb
grant $uart

case_ports
case_exchanges exchanges_usb COM1
case_exchanges exchanges_uart COM2
case_lines lines_usb $usb COM1 $latency
case_lines lines_uart $uart COM2
case_busy
case_users
case_diagnose

unplug adapter1
# shellcheck disable=SC2086
case_unplug unplug_check adapter2 usb2 "(battery query)" krt01 check --port $usb
# shellcheck disable=SC2086
case_unplug unplug_set adapter3 usb3 "(text)" krt01 set --port $usb $set_args

plug adapter4 usb4
say "begin replug_check"
run replug_check ports krt01 ports
run replug_check check krt01 check --port COM1
say "end replug_check"

say done
dmesg | while IFS= read -r line; do say "dmesg|$line"; done
poweroff -f
