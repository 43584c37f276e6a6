#!/usr/bin/env bash
# The Debian package under a real systemd: a Debian bookworm root made with
# debootstrap, booted with systemd-nspawn (its own network namespace, nothing
# reachable but its loopback), the package of this build installed in it and
# the service run as an operator would, with a receiver on a pseudo-terminal
# and a collection server on the container's 127.0.0.1. Checked: the unit is
# active only once the program is ready; the status line after an upload; the
# journal's error priority on a failed upload and a refused start; the
# watchdog restarting a stopped program; the device rules (a tty-class device
# let in, an unlisted one kept out); a purge that leaves only the user.
#
# The bare root is kept in WORK_DIR/pristine for the next run of this build
# and copied for each boot. Exits 77 (skipped) where this machine cannot boot
# a container: not root, the tools missing, or systemd not booting.
#
#   [CPACK=cpack] boot_test.sh BUILD_DIR SOURCE_DIR WORK_DIR
set -euo pipefail

build=$1 source=$2 work=$3
here=$(cd "$(dirname "$0")" && pwd)
suite=bookworm
mirror=${BV_DEBIAN_MIRROR:-http://deb.debian.org/debian}
server_port=8080
container_work=/opt/bvtest  # the helpers and the package, inside the container

nspawn_pid=
init_pid=
run_root=$work/run

ok() { echo "ok: $*"; }
skip() { echo "SKIP: $*"; exit 77; }
fail() {
  printf 'FAIL: %b\n' "$*" >&2
  if [ -n "$init_pid" ]; then
    echo "--- journal of bvuploader.service ---" >&2
    in_ct journalctl -u bvuploader --no-pager -o short-monotonic 2>&1 | tail -40 >&2 || true
    echo "--- systemctl status ---" >&2
    in_ct systemctl status bvuploader --no-pager 2>&1 | tail -15 >&2 || true
  fi
  exit 1
}

# A command in the container: its mount, host name, IPC, network and process
# namespaces, as root with every capability.
in_ct() { nsenter -t "$init_pid" -m -u -i -n -p -- "$@"; }

# Runs the command every half second until it succeeds, for at most $1 seconds.
wait_for() {
  local seconds=$1
  shift
  local tries=$((seconds * 2))
  while ! "$@" >/dev/null 2>&1; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || return 1
    sleep 0.5
  done
}

stop_container() {
  [ -n "$nspawn_pid" ] || return 0
  # systemd-nspawn asks the container's systemd to power off on SIGTERM.
  kill -TERM "$nspawn_pid" 2>/dev/null || true
  for _ in $(seq 60); do
    kill -0 "$nspawn_pid" 2>/dev/null || break
    sleep 0.5
  done
  kill -KILL "$nspawn_pid" 2>/dev/null || true
  wait "$nspawn_pid" 2>/dev/null || true
  nspawn_pid=
  init_pid=
}
trap 'stop_container; rm -rf "$run_root"' EXIT

[ "$(id -u)" = 0 ] || skip "not root: booting a container needs root"
for tool in debootstrap systemd-nspawn nsenter; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/setup.sh debootstrap systemd-container)"
done

# ---------------------------------------------------------------------------
# The package, and a root that has what it depends on.
mkdir -p "$work"
rm -rf "$work/cpack"
"${CPACK:-cpack}" -G DEB --config "$build/CPackConfig.cmake" -B "$work/cpack" >"$work/cpack.log" 2>&1 \
  || { cat "$work/cpack.log"; fail "cpack failed"; }
debs=("$work"/cpack/bvuploader_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single package: ${debs[*]}"
deb=${debs[0]}
# The package's dependencies by name (the first of alternatives), installed
# with systemd itself and python3 for the receiver and the server.
depends=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/|.*//; s/(.*)//; s/:any//; s/ //g' \
  | grep -v '^$' | sort -u | paste -sd, -)
include="systemd,systemd-sysv,dbus,python3${depends:+,$depends}"
if [ "$(cat "$work/pristine.ready" 2>/dev/null)" != "$suite $include" ]; then
  rm -rf "$work/pristine" "$work/pristine.ready"
  echo "debootstrap $suite from $mirror with $include"
  started=$(date +%s)
  # In two stages, so that the second's dpkg may skip syncing each file it
  # unpacks (a throw-away root needs no crash safety; it saves minutes). The
  # second stage mounts /proc: in a mount namespace of its own, it leaves
  # nothing mounted.
  unsafe_io=$work/pristine/etc/dpkg/dpkg.cfg.d/bvtest-unsafe-io
  { debootstrap --foreign --variant=minbase --include="$include" "$suite" "$work/pristine" "$mirror" \
      && echo force-unsafe-io >"$unsafe_io" \
      && unshare --mount --propagation private chroot "$work/pristine" /debootstrap/debootstrap --second-stage \
      && rm "$unsafe_io"; } >"$work/debootstrap.log" 2>&1 \
    || { tail -20 "$work/debootstrap.log"; fail "debootstrap failed"; }
  # A machine id of its own at each boot; no root password asked for.
  : >"$work/pristine/etc/machine-id"
  echo "$suite $include" >"$work/pristine.ready"
  ok "debootstrap in $(($(date +%s) - started)) s"
fi
rm -rf "$run_root"
cp -a "$work/pristine" "$run_root"
mkdir -p "$run_root$container_work"
cp "$deb" "$run_root$container_work/bvuploader.deb"
cp "$here/boot/receiver.py" "$here/boot/server.py" "$here/boot/open_devices.py" "$run_root$container_work/"

# ---------------------------------------------------------------------------
# Boot. The container's systemd needs the unified cgroup hierarchy whatever
# the host has, and the bpf system call and CAP_BPF for its device rules
# (without them the rules are silently not enforced).
started=$(date +%s)
SYSTEMD_NSPAWN_UNIFIED_HIERARCHY=1 systemd-nspawn -D "$run_root" -b --register=no --keep-unit \
  --private-network --console=passive --capability=all \
  --system-call-filter='bpf perf_event_open' --machine="bvboot$$" >"$work/console.log" 2>&1 &
nspawn_pid=$!

# The container's init: a descendant of systemd-nspawn that is process 1 in
# its own process namespace.
find_init() {
  local pid
  for pid in $(pgrep -P "$nspawn_pid") $(for child in $(pgrep -P "$nspawn_pid"); do pgrep -P "$child"; done); do
    if grep -qP '^NSpid:\t\d+\t1$' "/proc/$pid/status" 2>/dev/null; then
      init_pid=$pid
      return 0
    fi
  done
  return 1
}
if ! wait_for 30 find_init; then
  tail -20 "$work/console.log"
  skip "systemd-nspawn started no container here"
fi
# systemctl answers once systemd's own socket is there.
wait_for 60 in_ct test -S /run/systemd/private || true
state=$(in_ct timeout 120 systemctl is-system-running --wait 2>&1 || true)
case "$state" in
  running) ;;
  degraded) echo "booted degraded: $(in_ct systemctl --failed --no-legend --plain | awk '{print $1}' | paste -sd' ')" ;;
  *) tail -30 "$work/console.log"; skip "the container's systemd did not finish booting (state: $state)" ;;
esac
ok "booted systemd $(in_ct systemctl --version | awk 'NR == 1 { print $2 }') in $(($(date +%s) - started)) s"

# ---------------------------------------------------------------------------
# Install, then the operator's options and the helpers.
out=$(in_ct dpkg -i "$container_work/bvuploader.deb" 2>&1) || fail "dpkg -i failed:\n$out"
in_ct getent passwd bvuploader >/dev/null || fail "no user bvuploader after installation"
wants=$(in_ct systemctl show bvuploader -p Wants --value)
after=$(in_ct systemctl show bvuploader -p After --value)
for driver in usbserial cdc_acm; do
  case " $wants " in *" modprobe@$driver.service "*) ;; *) fail "the unit does not want modprobe@$driver.service: $wants" ;; esac
  case " $after " in *" modprobe@$driver.service "*) ;; *) fail "the unit does not start after modprobe@$driver.service: $after" ;; esac
done
ok "installed; the unit loads the USB serial drivers first"
in_ct systemctl stop bvuploader 2>/dev/null || true

set_options() {
  printf 'BVUPLOADER_OPTS="%s"\n' "$*" | in_ct tee /etc/default/bvuploader >/dev/null
}
unit_value() { in_ct systemctl show bvuploader -p "$1" --value; }
# Back to inactive, whatever restart the unit's policy has scheduled.
reset_unit() {
  in_ct systemctl stop bvuploader
  in_ct systemctl reset-failed bvuploader 2>/dev/null || true
}

in_ct systemd-run --quiet --unit=bvtest-server python3 "$container_work/server.py" "$server_port"
in_ct systemd-run --quiet --unit=bvtest-receiver python3 "$container_work/receiver.py" /run/bvtest-receiver
wait_for 20 in_ct test -s /run/bvtest-receiver || fail "the receiver named no pseudo-terminal"
receiver=$(in_ct cat /run/bvtest-receiver)
options="--device=$receiver --server=127.0.0.1:$server_port --log=progress --status-file=/run/bvuploader/status.json"

# ---------------------------------------------------------------------------
# Readiness: a program that ends before it is ready never makes the unit
# active; one that is ready does, and only once systemctl start has returned.
set_options "--device=/dev/bvtest-missing --server=127.0.0.1:$server_port --log=progress"
in_ct systemctl start bvuploader 2>/dev/null && fail "the unit started with a missing device"
[ "$(unit_value ActiveEnterTimestampMonotonic)" = 0 ] \
  || fail "the unit was active before the program was ready"
[ "$(unit_value ExecMainStatus)" = 255 ] || fail "the program ended with $(unit_value ExecMainStatus), not 255"
reset_unit

# A refused start-up: status 2, not restarted, its reason among the errors.
set_options "$options --flow=xon"
in_ct systemctl start bvuploader 2>/dev/null && fail "the unit started with --flow=xon"
[ "$(unit_value ExecMainStatus)" = 2 ] || fail "the refusal ended with $(unit_value ExecMainStatus), not 2"
errors=$(in_ct journalctl -u bvuploader -p err -o cat --no-pager)
grep -qxF 'Flow control invalid in the command line; write --flow=rtscts or --flow=none.' <<<"$errors" \
  || fail "journalctl -p err shows no refusal:\n$errors"
reset_unit
ok "never active without readiness; a refused start-up is an error in the journal"

set_options "$options"
in_ct systemctl enable --now bvuploader 2>/dev/null || fail "the unit did not start"
[ "$(unit_value ActiveState)" = active ] || fail "the unit is $(unit_value ActiveState) once started"
[ "$(unit_value Type)" = notify ] || fail "the unit is of type $(unit_value Type)"
main_pid=$(unit_value MainPID)
[ "$main_pid" != 0 ] || fail "no main process"
ok "active once ready, main process $main_pid"

# ---------------------------------------------------------------------------
# The device rules, enforced by systemd on the unit's control group: a probe
# moved into that group may open a tty-class device (the program's own
# pseudo-terminal shows the other class), but not an unlisted one.
in_ct mknod -m 0600 /dev/ttyS0 c 4 64 2>/dev/null || in_ct test -c /dev/ttyS0
in_ct mknod -m 0600 /dev/bvtest-unlisted c 1 11  # the kernel log's device
probe() {  # the result of opening each device, from the control group $1
  in_ct sh -c 'echo $$ >"/sys/fs/cgroup/$1/cgroup.procs" && shift && exec python3 "$@"' probe \
    "$1" "$container_work/open_devices.py" /dev/ttyS0 /dev/bvtest-unlisted
}
outside=$(probe system.slice) || fail "the probe did not run: $outside"
inside=$(probe system.slice/bvuploader.service) || fail "the probe did not run in the unit: $inside"
tty_outside=$(sed -n 1p <<<"$outside") unlisted_outside=$(sed -n 2p <<<"$outside")
[ "$unlisted_outside" = "/dev/bvtest-unlisted opened" ] || fail "the unlisted device cannot be opened even outside the unit: $unlisted_outside"
[ "$(sed -n 1p <<<"$inside")" = "$tty_outside" ] || fail "the unit's rules kept out the tty-class device: $inside"
[ "$tty_outside" != "/dev/ttyS0 EPERM" ] || fail "ttyS0 cannot be opened even outside the unit"
[ "$(sed -n 2p <<<"$inside")" = "/dev/bvtest-unlisted EPERM" ] || fail "the unit's rules let in an unlisted device: $inside"
ok "device rules: ttyS0 ${tty_outside#* } under the unit as outside, an unlisted device EPERM"

# ---------------------------------------------------------------------------
# The watchdog: a stopped program is killed and started again (RestartSec=15).
watchdog=$(unit_value WatchdogUSec) restart=$(unit_value RestartUSec)
in_ct sh -c "kill -STOP $main_pid"
stopped_at=$(date +%s)
restarted() {
  local pid
  pid=$(unit_value MainPID)
  [ "$pid" != 0 ] && [ "$pid" != "$main_pid" ] && [ "$(unit_value ActiveState)" = active ]
}
wait_for 150 restarted || fail "no restart within 150 s of stopping the program"
in_ct journalctl -u bvuploader -o cat --no-pager | grep -q 'Watchdog timeout' \
  || fail "the journal does not say the watchdog ran out"
main_pid=$(unit_value MainPID)
ok "watchdog: a stopped program restarted after $(($(date +%s) - stopped_at)) s (WatchdogSec=$watchdog, RestartSec=$restart)"

# ---------------------------------------------------------------------------
# Uploads: the first, a minute after the start, is taken, and the status line
# says so; then the server goes and the next cycle is an error in the journal.
uploaded() { case "$(unit_value StatusText)" in "Last upload complete (HTTP 200); 1 ok, 0 rejected, 0 failed;"*) ;; *) return 1 ;; esac; }
wait_for 90 uploaded || fail "no status line for a taken upload: '$(unit_value StatusText)'"
ok "status line: $(unit_value StatusText)"
in_ct systemctl stop bvtest-server
failed() { in_ct journalctl -u bvuploader -p err -o cat --no-pager | grep -q '^Share uploading - 1 - cannot connect : '; }
wait_for 90 failed || fail "journalctl -p err shows no failed upload:\n$(in_ct journalctl -u bvuploader -o cat --no-pager | tail -5)"
line=$(in_ct journalctl -u bvuploader -p err -o cat --no-pager | grep '^Share uploading - 1 - cannot connect : ' | tail -1)
ok "a failed upload is one error line: $line"
in_ct journalctl -u bvuploader -o cat --no-pager | grep -q '<3>' && fail "a priority prefix reached the journal as text"
[ "$(unit_value MainPID)" = "$main_pid" ] || fail "the program was restarted by a failed upload"

# ---------------------------------------------------------------------------
# Purge: the program, its unit, options, links and run-time files go; the
# user stays, as Debian asks of system users.
files=$(in_ct dpkg -L bvuploader | grep -v '^/\.$')
out=$(in_ct dpkg --purge bvuploader 2>&1) || fail "dpkg --purge failed:\n$out"
left=$(for path in $files; do in_ct test -f "$path" -o -L "$path" && echo "$path"; done || true)
[ -z "$left" ] || fail "purge left the package's files:\n$left"
in_ct test -e /etc/default/bvuploader && fail "purge left /etc/default/bvuploader"
in_ct test -e /run/bvuploader && fail "purge left /run/bvuploader"
links=$(in_ct find /etc/systemd/system /var/lib/systemd/deb-systemd-helper-enabled -name 'bvuploader*' 2>/dev/null || true)
[ -z "$links" ] || fail "purge left the unit's links:\n$links"
in_ct sh -c 'cat /proc/[0-9]*/comm' 2>/dev/null | grep -qx bvuploader && fail "a program is still running after purge"
[ "$(in_ct systemctl show bvuploader -p LoadState --value)" = not-found ] || fail "systemd still knows the unit"
in_ct getent passwd bvuploader >/dev/null || fail "purge removed the user"
ok "purged: nothing left but the user"
echo "all boot checks passed"
