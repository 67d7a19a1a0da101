#!/usr/bin/env bash
# The virtual machine test's host side: the port through the kernel's own serial drivers.
#
#   vm.sh run WORK KRT01 VM_PROBE KRT01_SIM KERNEL_CACHE
#       boots Debian's kernel in QEMU (TCG, no KVM) with an FTDI USB-serial adapter on an xHCI
#       controller and a 16550A UART on ttyS1, each one's far end a krt01-sim pseudo-terminal,
#       runs guest.sh in it and serves its requests to pull out and plug in the adapter. WORK
#       then holds the console, each emulator's log and received bytes; true when the guest
#       got through its last case.
#   vm.sh judge WORK CASE
#       the verdict on one case (cases.sh) from what `run` left in WORK.
#
# The kernel is the package that linux-image-amd64 depends on, downloaded with apt-get (never
# installed) into KERNEL_CACHE once per version; the package lists are refreshed only when the
# download fails.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=cases.sh
source "$here/cases.sh"

# The whole run, boot included; it takes about a minute on an idle machine.
readonly kRunBoundSeconds=600
# The modules an xHCI controller with an FTDI adapter needs, their dependencies added.
readonly kModules=(usb-common usbcore xhci-hcd xhci-pci usbserial ftdi_sio)

fail() {
  echo "vm.sh: $*" >&2
  exit 1
}
as_root() {
  if [[ $(id -u) -eq 0 ]]; then "$@"; else sudo "$@"; fi
}

# --- the kernel

kernel_package() {
  apt-cache depends linux-image-amd64 2>/dev/null |
    sed -n 's/^ *Depends: \(linux-image-[0-9][^ ]*\)$/\1/p' | head -n1
}

# download_kernel DIR: DIR/root holds the unpacked package; false when apt could not fetch it.
download_kernel() {
  local package
  package=$(kernel_package)
  [[ -n $package ]] || return 1
  rm -rf "$1" && mkdir -p "$1/download"
  # root's apt would hand the download to its own user, who may not write here.
  local sandbox=()
  [[ $(id -u) -ne 0 ]] || sandbox=(-o APT::Sandbox::User=root)
  (cd "$1/download" && apt-get download -q "${sandbox[@]}" "$package" >&2) || return 1
  dpkg -x "$1"/download/*.deb "$1/root"
  echo "$package" >"$1/package"
}

# module_file ROOT NAME: the module's file in the unpacked package ('-' and '_' are the same
# to the kernel).
module_file() {
  find "$1" -path '*/modules/*' \( -name "${2//_/-}.ko*" -o -name "${2//-/_}.ko*" \) | head -n1
}

# add_module ROOT OUT NAME: NAME after its dependencies, uncompressed, into OUT and OUT/order.
add_module() {
  local file base
  file=$(module_file "$1" "$3")
  [[ -n $file ]] || fail "module $3 is not in the kernel package"
  base=$(basename "$file")
  base=${base%%.ko*}
  [[ -e $2/$base.ko ]] && return 0
  case $file in
    *.ko) cp "$file" "$2/$base.ko" ;;
    *.ko.xz) xz -dc "$file" >"$2/$base.ko" ;;
    *.ko.zst) zstd -qdc "$file" >"$2/$base.ko" ;;
    *.ko.gz) gzip -dc "$file" >"$2/$base.ko" ;;
    *) fail "cannot read $file" ;;
  esac
  local dependency
  for dependency in $(tr '\0' '\n' <"$2/$base.ko" | sed -n 's/^depends=//p' | tr ',' ' '); do
    add_module "$1" "$2" "$dependency"
  done
  echo "$base" >>"$2/order"
}

# kernel_dir CACHE: prints the folder with vmlinuz and modules/ (in load order), making it
# first when needed; only the kernel and the modules are kept of the package.
kernel_dir() {
  local cache=$1 package dir
  package=$(kernel_package)
  if [[ -n $package && -f $cache/$package/complete ]]; then
    echo "$cache/$package"
    return
  fi
  local fresh=$cache/fresh
  if ! download_kernel "$fresh"; then
    echo "vm.sh: fetching the kernel failed; refreshing the package lists" >&2
    as_root apt-get update -q >&2
    download_kernel "$fresh" || fail "could not download the package linux-image-amd64 depends on"
  fi
  package=$(cat "$fresh/package")
  dir=$cache/$package
  rm -rf "$dir" && mkdir -p "$dir/modules"
  cp "$(find "$fresh/root" -path '*/boot/vmlinuz-*' | head -n1)" "$dir/vmlinuz"
  local module
  for module in "${kModules[@]}"; do add_module "$fresh/root" "$dir/modules" "$module"; done
  rm -rf "$fresh"
  # A newer kernel replaces the one before it.
  find "$cache" -mindepth 1 -maxdepth 1 ! -name "$package" -exec rm -rf {} +
  touch "$dir/complete"
  echo "$dir"
}

# --- the initramfs

# libraries FILE...: every shared object that the files need, the dynamic loader included.
libraries() {
  local file
  for file; do
    ldd "$file" 2>/dev/null | awk '{ for (i = 1; i <= NF; i++) if ($i ~ /^\//) print $i }'
  done | sort -u
}

# build_initramfs OUT KERNEL_DIR KRT01 VM_PROBE: busybox, the programs and their libraries,
# libudev (which krt01 opens itself, so ldd does not name it) with its own, the modules, and
# guest.sh as /init.
build_initramfs() {
  local out=$1 kernel=$2 staging
  staging=$(mktemp -d "$work/initramfs.XXXXXX")
  # The folder becomes the guest's root, which every user must be able to enter.
  chmod 755 "$staging"
  mkdir -p "$staging/bin" "$staging/modules"
  local busybox
  busybox=$(command -v busybox) || fail "busybox is missing (busybox-static)"
  cp "$busybox" "$staging/bin/busybox"
  ln -s busybox "$staging/bin/sh"
  cp "$3" "$4" "$staging/bin/"
  local libc libudev=
  libc=$(libraries "$3" | grep '/libc\.so\.6$') || fail "no C library for $3"
  local dir
  for dir in "$(dirname "$libc")" /lib/*-linux-gnu /usr/lib/*-linux-gnu /lib64 /usr/lib64; do
    [[ -e $dir/libudev.so.1 ]] && libudev=$dir/libudev.so.1 && break
  done
  [[ -n $libudev ]] || fail "libudev.so.1 is missing (libudev1)"
  local library
  for library in $libudev $(libraries "$busybox" "$3" "$4" "$libudev"); do
    mkdir -p "$staging$(dirname "$library")"
    cp -L "$library" "$staging$library"
  done
  cp "$kernel"/modules/*.ko "$kernel/modules/order" "$staging/modules/"
  cp "$here/guest.sh" "$staging/init"
  chmod 755 "$staging/init"
  (cd "$staging" && find . | LC_ALL=C sort | cpio -o -H newc -R 0:0 --quiet) >"$out"
  rm -rf "$staging"
}

# --- the emulators, the machine and its monitor

declare -A pty=()
pids=()
qemu_pid=
monitor_fd=

# start_emulator NAME: krt01-sim with NAME's settings, logging frames and received bytes.
start_emulator() {
  local name=$1
  # shellcheck disable=SC2086
  "$sim" --verbose --received "$work/$name.received" ${emulator_args[$name]} \
    >"$work/$name.pty" 2>"$work/$name.log" &
  pids+=($!)
  local n
  for ((n = 0; n < 100; n++)); do
    [[ -f $work/$name.pty && $(wc -l <"$work/$name.pty") -ge 1 ]] && break
    sleep 0.1
  done
  pty[$name]=$(head -n1 "$work/$name.pty" 2>/dev/null || true)
  [[ -n ${pty[$name]} ]] || fail "emulator $name did not start: $(cat "$work/$name.log")"
}

start_machine() {
  local kernel=$1
  local usb_chardevs=() name
  for name in usb1 usb2 usb3 usb4; do
    usb_chardevs+=(-chardev "serial,id=$name,path=${pty[$name]}")
  done
  qemu-system-x86_64 -accel tcg -machine pc -m 512 -smp 1 -nodefaults -no-user-config \
    -display none -no-reboot \
    -kernel "$kernel/vmlinuz" -initrd "$work/initramfs.cpio" \
    -append "console=ttyS0,115200 rdinit=/init panic=-1 loglevel=1" \
    -chardev "file,id=console,path=$work/console.log" -serial chardev:console \
    -chardev "serial,id=uart,path=${pty[uart]}" -device isa-serial,chardev=uart,index=1 \
    -device qemu-xhci,id=xhci "${usb_chardevs[@]}" \
    -device usb-serial,bus=xhci.0,chardev=usb1,id=adapter1 \
    -chardev "socket,id=monitor,path=$work/monitor.sock,server=on,wait=off" \
    -mon chardev=monitor,mode=control \
    >"$work/qemu.log" 2>&1 &
  qemu_pid=$!
  local n
  for ((n = 0; n < 100; n++)); do
    [[ -S $work/monitor.sock ]] && break
    kill -0 "$qemu_pid" 2>/dev/null || fail "QEMU did not start: $(cat "$work/qemu.log")"
    sleep 0.1
  done
  [[ -S $work/monitor.sock ]] || fail "QEMU's monitor did not appear"
  exec {monitor_fd}> >(exec socat - "UNIX-CONNECT:$work/monitor.sock" >"$work/monitor.log" 2>&1)
  qmp qmp_capabilities
}

# qmp COMMAND [ARGUMENTS]: one command to QEMU's monitor (QMP), ARGUMENTS as JSON members;
# the answers go to monitor.log, in order.
qmp() {
  printf '{"execute": "%s", "arguments": {%s}}\n' "$1" "${2:-}" >&"$monitor_fd"
}

stop_all() {
  [[ -n $monitor_fd ]] && exec {monitor_fd}>&- && monitor_fd=
  if [[ -n $qemu_pid ]]; then
    kill "$qemu_pid" 2>/dev/null || true
    wait "$qemu_pid" 2>/dev/null || true
    qemu_pid=
  fi
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  pids=()
}

# wait_for_log CHARDEV TEXT: until that emulator has logged TEXT, up to a minute.
wait_for_log() {
  local n
  for ((n = 0; n < 6000; n++)); do
    grep -qF -- "$2" "$work/$1.log" && return 0
    sleep 0.01
  done
  return 1
}

# serve REQUEST: one "@vm host" request of the guest's (guest.sh).
serve() {
  local verb id chardev text
  read -r verb id chardev text <<<"$1"
  echo "host: $1"
  case $verb in
    unplug) qmp device_del "\"id\": \"$id\"" ;;
    plug)
      local adapter="\"driver\": \"usb-serial\", \"bus\": \"xhci.0\""
      qmp device_add "$adapter, \"chardev\": \"$chardev\", \"id\": \"$id\""
      ;;
    unplug-after)
      if wait_for_log "$chardev" "$text"; then
        qmp device_del "\"id\": \"$id\""
      else
        echo "host: $chardev never logged '$text'"
      fi
      ;;
    *) echo "host: unknown request" ;;
  esac
}

# follow_console: serves the guest's requests as they come; true once it reports "done".
follow_console() {
  local line finished=1
  while IFS= read -r line; do
    line=${line%$'\r'}
    case $line in
      "@vm host "*) serve "${line#@vm host }" ;;
      "@vm fatal "*) echo "guest: ${line#@vm }" >&2 ;;
      "@vm done") finished=0 ;;
    esac
  done < <(timeout "$kRunBoundSeconds" tail -n +1 -F --pid="$qemu_pid" "$work/console.log" \
    2>/dev/null)
  return $finished
}

run() {
  [[ $# -eq 5 ]] || fail "usage: vm.sh run WORK KRT01 VM_PROBE KRT01_SIM KERNEL_CACHE"
  work=$1
  local krt01=$2 probe=$3 cache=$5
  sim=$4
  rm -rf "$work" && mkdir -p "$work" "$cache"
  trap stop_all EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  local start=$SECONDS kernel
  kernel=$(kernel_dir "$cache")
  build_initramfs "$work/initramfs.cpio" "$kernel" "$krt01" "$probe"
  echo "kernel $(basename "$kernel"), initramfs $(($(stat -c %s "$work/initramfs.cpio") / 1024))" \
    "KiB, ready after $((SECONDS - start)) s"

  local name
  for name in "${emulators[@]}"; do start_emulator "$name"; done
  : >"$work/console.log"
  start_machine "$kernel"
  local boot=$SECONDS status=0
  follow_console || status=1
  if ((status == 0)); then
    # The guest powers off after "done"; a machine that does not is stopped.
    local n=0
    while ((n++ < 300)) && kill -0 "$qemu_pid" 2>/dev/null; do sleep 0.1; done
  fi
  stop_all
  echo "the machine ran $((SECONDS - boot)) s; $((SECONDS - start)) s in all"
  if grep -q '"error"' "$work/monitor.log"; then
    echo "vm.sh: QEMU refused a command: $(grep '"error"' "$work/monitor.log")" >&2
    status=1
  fi
  if ((status != 0)); then
    echo "vm.sh: the run failed; the guest's console:" >&2
    sed -e 's/\r$//' "$work/console.log" | tail -n 60 >&2
    echo "QEMU: $(cat "$work/qemu.log")" >&2
    return 1
  fi
}

case ${1:-} in
  run) shift && run "$@" ;;
  judge)
    [[ $# -eq 3 ]] || fail "usage: vm.sh judge WORK CASE"
    work=$2
    judge "$3"
    ;;
  *) fail "usage: vm.sh run|judge ..." ;;
esac
