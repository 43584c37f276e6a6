#!/usr/bin/env bash
# The Debian package of this build, made by cpack into a scratch directory:
# its control fields, file list, conffiles and maintainer scripts, then (as
# root) its whole life in a scratch root with dpkg --root: installed, edited,
# disabled, upgraded, removed and purged, and the system user created again
# without systemd-sysusers. Nothing is installed on this machine: dpkg and the
# maintainer scripts run in a mount namespace in which the machine's user
# database is read-only and its systemd directories are empty scratch space.
#
#   [CMAKE=cmake CPACK=cpack] deb_package_test.sh BUILD_DIR SOURCE_DIR WORK_DIR
set -euo pipefail

build=$1 source=$2 work=$3
packaging=$source/packaging

fail() { printf 'FAIL: %b\n' "$*" >&2; exit 1; }
ok() { echo "ok: $*"; }

# ---------------------------------------------------------------------------
# The part that runs inside the mount namespace (see the end of this file).
lifecycle() {
  local deb=$1 root=$work/root
  local unit_path=/usr/lib/systemd/system/bvuploader.service
  local target wants
  target=$(sed -n 's/^WantedBy=\([^ ]*\).*/\1/p' "$packaging/bvuploader.service" | head -1)
  [ -n "$target" ] || fail "the unit names no WantedBy= target"
  wants=etc/systemd/system/$target.wants/bvuploader.service

  seed_root() {  # a root with dpkg's database and the base system's users
    mkdir -p "$1/etc" "$1/var/lib/dpkg/info" "$1/var/lib/dpkg/updates"
    : >"$1/var/lib/dpkg/status"
    printf 'root:x:0:0:root:/root:/bin/sh\n' >"$1/etc/passwd"
    printf 'root:x:0:\ndialout:x:20:\n' >"$1/etc/group"
    printf 'root:*:19000:0:99999:7:::\n' >"$1/etc/shadow"
    printf 'root:*::\ndialout:*::\n' >"$1/etc/gshadow"
  }
  in_root() {  # dpkg on the scratch root; the maintainer scripts see DPKG_ROOT
    dpkg --root="$root" --force-script-chrootless --force-depends --log=/dev/null "$@" 2>&1
  }
  user_fields() {  # name, comment, home and shell of bvuploader in root $1
    awk -F: '$1 == "bvuploader" { print $1 ":" $5 ":" $6 ":" $7 }' "$1/etc/passwd"
  }
  in_group() { grep -q "^$2:[^:]*:[^:]*:\(.*,\)\?bvuploader\(,.*\)\?$" "$1/etc/group"; }
  primary_group() {  # the name of bvuploader's own group in root $1
    local gid
    gid=$(awk -F: '$1 == "bvuploader" { print $4 }' "$1/etc/passwd")
    awk -F: -v gid="$gid" '$3 == gid { print $1 }' "$1/etc/group"
  }
  enabled() { [ "$(readlink "$root/$wants")" = "$unit_path" ]; }

  rm -rf "$root"
  seed_root "$root"

  # A new installation: the user and a note; the service neither enabled nor
  # started, so that the next boot does not run it unconfigured.
  out=$(in_root --install "$deb") || fail "dpkg --install failed:\n$out"
  [ -x "$root/usr/bin/bvuploader" ] || fail "program not unpacked"
  grep -q '^Status: install ok installed' "$root/var/lib/dpkg/status" \
    || fail "package not configured:\n$out"
  # What the sysusers.d snippet asks for: its u line's comment and home.
  local snippet_user
  snippet_user=$(awk '$1 == "u" { sub(/^[^"]*"/, ""); split($0, q, "\""); sub(/^ +/, "", q[2]); split(q[2], rest, " "); print q[1] ":" rest[1] }' \
    "$packaging/bvuploader.sysusers")
  local sysusers_user
  sysusers_user=$(user_fields "$root")
  case "$sysusers_user" in
    "bvuploader:$snippet_user:"*nologin) ;;
    *) fail "user from the postinst is '$sysusers_user', the snippet says '$snippet_user'" ;;
  esac
  [ "$(primary_group "$root")" = bvuploader ] || fail "bvuploader's group is '$(primary_group "$root")'"
  in_group "$root" dialout || fail "bvuploader is not in dialout: $(cat "$root/etc/group")"
  enabled && fail "$wants enabled by the installation, before the options are set"
  echo "$out" | grep -q 'service is not enabled' || fail "no note after installation:\n$out"
  echo "$out" | grep -q '/etc/default/bvuploader' || fail "the note does not name /etc/default/bvuploader:\n$out"
  echo "$out" | grep -q 'systemctl enable --now bvuploader' || fail "the note does not say how to enable it:\n$out"
  ok "installed into a scratch root: user $sysusers_user in dialout, service left disabled, note shown"

  # The operator sets the options and enables the service (the links systemctl
  # enable makes); an upgrade keeps both.
  echo 'BVUPLOADER_OPTS="--device=/dev/ttyUSB0 --server=collector.example.org -v"' \
    >"$root/etc/default/bvuploader"
  mkdir -p "$(dirname "$root/$wants")"
  ln -s "$unit_path" "$root/$wants"
  out=$(in_root --install "$deb") || fail "upgrade failed:\n$out"
  enabled || fail "upgrade disabled a service the operator had enabled"
  ok "upgrade keeps a service the operator enabled"

  # Then disabled: an upgrade leaves it so.
  rm "$root/$wants"
  out=$(in_root --install "$deb") || fail "upgrade failed:\n$out"
  grep -q ttyUSB0 "$root/etc/default/bvuploader" || fail "upgrade replaced the edited conffile"
  enabled && fail "upgrade enabled a service the operator had disabled"
  echo "$out" | grep -q 'systemctl enable --now bvuploader' || fail "no note for a disabled service:\n$out"
  [ "$(user_fields "$root")" = "$sysusers_user" ] || fail "upgrade changed the user"
  ok "upgrade keeps the edited conffile, the operator's disable and the user"

  # Enabled again, then removed: the program goes, the service is disabled,
  # the operator's settings stay.
  mkdir -p "$(dirname "$root/$wants")"
  ln -s "$unit_path" "$root/$wants"
  out=$(in_root --remove bvuploader) || fail "dpkg --remove failed:\n$out"
  [ -e "$root/usr/bin/bvuploader" ] && fail "program still there after removal"
  [ -L "$root/$wants" ] && fail "service still enabled after removal"
  grep -q ttyUSB0 "$root/etc/default/bvuploader" || fail "removal took the conffile"
  ok "removal disables the service and keeps /etc/default/bvuploader"

  # Purged: nothing of the package is left but the system user, not even the
  # reception history the service kept in its state directory.
  mkdir -p "$root/var/lib/bvuploader"
  echo "kept history" >"$root/var/lib/bvuploader/state"
  out=$(in_root --purge bvuploader) || fail "dpkg --purge failed:\n$out"
  [ -e "$root/var/lib/bvuploader" ] && fail "purge left /var/lib/bvuploader"
  local left
  left=$(cd "$root" && find . \( -type f -o -type l \) ! -path './var/lib/dpkg/*' \
    ! -regex '\./etc/\(passwd\|group\|shadow\|gshadow\)-?' ! -name .pwd.lock | sort)
  [ -z "$left" ] || fail "left after purge:\n$left"
  [ "$(user_fields "$root")" = "$sysusers_user" ] || fail "purge changed the system user"
  ok "purge leaves no file behind (the system user stays)"

  # Without systemd-sysusers (a container without systemd) the postinst makes
  # the same user with useradd.
  local bare=$work/bare-root bin=$work/bin-without-sysusers
  rm -rf "$bare" "$bin"
  seed_root "$bare"
  dpkg-deb -x "$deb" "$bare"
  mkdir -p "$bin"
  for dir in /usr/local/sbin /usr/local/bin /usr/sbin /usr/bin /sbin /bin; do
    [ -d "$dir" ] && ln -s "$dir"/* "$bin"/ 2>/dev/null || true
  done
  rm -f "$bin/systemd-sysusers"
  PATH=$bin sh -c 'command -v systemd-sysusers' >/dev/null && fail "systemd-sysusers still on the PATH"
  out=$(env PATH="$bin" DPKG_ROOT="$bare" DPKG_MAINTSCRIPT_PACKAGE=bvuploader \
    DPKG_MAINTSCRIPT_NAME=postinst sh "$work/control/postinst" configure "" 2>&1) \
    || fail "postinst without systemd-sysusers failed:\n$out"
  [ "$(user_fields "$bare")" = "$sysusers_user" ] \
    || fail "useradd made '$(user_fields "$bare")', systemd-sysusers '$sysusers_user'"
  in_group "$bare" dialout || fail "useradd's user is not in dialout"
  [ "$(primary_group "$bare")" = bvuploader ] || fail "useradd's user has group '$(primary_group "$bare")'"
  [ -e "$bare/$wants" ] && fail "service enabled by an installation without systemd-sysusers"
  ok "without systemd-sysusers useradd makes the same user: $(user_fields "$bare")"
}

if [ "${1:-}" = --in-namespace ]; then
  shift
  build=$1 source=$2 work=$3 deb=$4
  packaging=$source/packaging
  # The machine's user database read-only, its systemd state directories
  # replaced by empty ones: a maintainer script that ignored DPKG_ROOT fails
  # here, or leaves traces that the check after the run finds.
  for file in /etc/passwd /etc/group /etc/shadow /etc/gshadow; do
    [ -e "$file" ] && mount --bind -o ro "$file" "$file" && mount -o remount,bind,ro "$file"
  done
  for dir in /etc/systemd/system /var/lib/systemd; do
    mkdir -p "$work/guard$dir"
    [ -d "$dir" ] && mount --bind "$work/guard$dir" "$dir"
  done
  lifecycle "$deb"
  traces=$(find "$work/guard" -mindepth 4 | sort)
  [ -z "$traces" ] || fail "maintainer scripts wrote to the machine's own directories:\n$traces"
  exit 0
fi

# ---------------------------------------------------------------------------
for tool in dpkg-shlibdeps file objdump; do
  command -v "$tool" >/dev/null || fail "$tool is missing: scripts/setup.sh dpkg-dev file binutils"
done
rm -rf "$work"
mkdir -p "$work"

"${CPACK:-cpack}" -G DEB --config "$build/CPackConfig.cmake" -B "$work/cpack" >"$work/cpack.log" 2>&1 \
  || { cat "$work/cpack.log"; fail "cpack failed"; }
debs=("$work"/cpack/bvuploader_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single package: ${debs[*]}"
deb=${debs[0]}
field() { dpkg-deb -f "$deb" "$1"; }

# The data: exactly these files, owned by root, modes as Debian wants.
dpkg-deb -c "$deb" >"$work/contents"
files=$(awk '$1 ~ /^-/ { print $1, $2, $6 }' "$work/contents" | sort -k3)
expected="-rw-r--r-- root/root ./etc/default/bvuploader
-rwxr-xr-x root/root ./usr/bin/bvuploader
-rw-r--r-- root/root ./usr/lib/systemd/system/bvuploader.service
-rw-r--r-- root/root ./usr/lib/sysusers.d/bvuploader.conf
-rw-r--r-- root/root ./usr/share/doc/bvuploader/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/bvuploader/copyright
-rwxr-xr-x root/root ./usr/share/doc/bvuploader/examples/alert-mail
-rwxr-xr-x root/root ./usr/share/doc/bvuploader/examples/alert-ntfy
-rwxr-xr-x root/root ./usr/share/doc/bvuploader/examples/alert-webhook
-rw-r--r-- root/root ./usr/share/lintian/overrides/bvuploader
-rw-r--r-- root/root ./usr/share/bvuploader/www/app.js
-rw-r--r-- root/root ./usr/share/bvuploader/www/index.html
-rw-r--r-- root/root ./usr/share/bvuploader/www/land-50m.json
-rw-r--r-- root/root ./usr/share/bvuploader/www/land-50m.json.LICENSE
-rw-r--r-- root/root ./usr/share/bvuploader/www/mid.js
-rw-r--r-- root/root ./usr/share/bvuploader/www/style.css
-rw-r--r-- root/root ./usr/share/doc/bvuploader/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/bvuploader/copyright
-rw-r--r-- root/root ./usr/share/lintian/overrides/bvuploader
-rw-r--r-- root/root ./usr/share/man/man1/bvuploader.1.gz"
expected=$(echo "$expected" | sort -k3 | uniq)
[ "$files" = "$expected" ] || fail "package files:\n$files\nexpected:\n$expected"
bad_dirs=$(awk '$1 ~ /^d/ && ($1 != "drwxr-xr-x" || $2 != "root/root")' "$work/contents")
[ -z "$bad_dirs" ] || fail "directories not root's 0755:\n$bad_dirs"
others=$(awk '$1 !~ /^[-d]/' "$work/contents")
[ -z "$others" ] || fail "links or devices in the package:\n$others"
ok "file list: $(echo "$files" | wc -l) files, modes and owners as expected"

dpkg-deb -x "$deb" "$work/data"
dpkg-deb -e "$deb" "$work/control"
data=$work/data

# The files are the project's, the unit naming the program where it is.
cmp "$data/usr/lib/systemd/system/bvuploader.service" "$packaging/bvuploader.service" \
  || fail "packaged unit differs from packaging/bvuploader.service"
grep -q '^ExecStart=/usr/bin/bvuploader ' "$data/usr/lib/systemd/system/bvuploader.service" \
  || fail "ExecStart does not name /usr/bin/bvuploader"
cmp "$data/usr/lib/sysusers.d/bvuploader.conf" "$packaging/bvuploader.sysusers" \
  || fail "packaged sysusers.d snippet differs from packaging/bvuploader.sysusers"
cmp "$data/etc/default/bvuploader" "$packaging/bvuploader.default" \
  || fail "/etc/default/bvuploader differs from packaging/bvuploader.default"
gzip -dc "$data/usr/share/man/man1/bvuploader.1.gz" | cmp - "$packaging/bvuploader.1" \
  || fail "man page differs from packaging/bvuploader.1"
# gzip -9n: no file name (flag byte 0), no time stamp, maximum compression (2).
for gz in usr/share/man/man1/bvuploader.1.gz usr/share/doc/bvuploader/changelog.gz; do
  header=$(od -An -tu1 -N9 "$data/$gz" | tr -s ' ')
  [ "$header" = " 31 139 8 0 0 0 0 0 2" ] || fail "$gz header '$header' is not gzip -9n's"
done
grep -q '^Copyright: ' "$data/usr/share/doc/bvuploader/copyright" || fail "copyright file without Copyright:"
for example in alert-mail alert-webhook alert-ntfy; do
  cmp "$data/usr/share/doc/bvuploader/examples/$example" "$packaging/examples/$example" \
    || fail "packaged $example differs from packaging/examples/$example"
done
ok "unit, sysusers snippet, options file, man page and alert examples are the project's; gzip -9n"

# The program: stripped, and the version the package says.
sections=$(objdump -h "$data/usr/bin/bvuploader")
echo "$sections" | grep -qE ' \.(symtab|debug_[a-z]+|comment) ' \
  && fail "program not stripped:\n$(echo "$sections" | grep -E 'symtab|debug|comment')"
version=$(field Version)
[ "$("$data/usr/bin/bvuploader" --version)" = "bvuploader $version" ] \
  || fail "program says '$("$data/usr/bin/bvuploader" --version)', package Version is $version"
changelog_version=$(gzip -dc "$data/usr/share/doc/bvuploader/changelog.gz" | sed -n '1s/^bvuploader (\([^)]*\)).*/\1/p')
[ "$changelog_version" = "$version" ] \
  || fail "changelog's latest entry is '$changelog_version', the package $version: add an entry to packaging/deb/changelog"
"$data/usr/bin/bvuploader" --help | grep -q -- '--input' || fail "--help does not describe the options"
ok "program stripped, --version and the changelog agree with Version $version"

# Control fields.
[ "$(field Package)" = bvuploader ] || fail "Package: $(field Package)"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture: $(field Architecture)"
[ "$(field Section)" = net ] || fail "Section: $(field Section)"
[ "$(field Priority)" = optional ] || fail "Priority: $(field Priority)"
field Maintainer | grep -qE '^[^<]+ <[^@>]+@[^>]+>$' || fail "Maintainer: $(field Maintainer)"
description=$(field Description)
synopsis=$(echo "$description" | head -1)
extended=$(echo "$description" | tail -n +2)
[ ${#synopsis} -gt 10 ] && [ ${#synopsis} -le 80 ] || fail "synopsis '$synopsis'"
case "$synopsis" in bvuploader*|*.) fail "synopsis '$synopsis' repeats the name or ends in a full stop" ;; esac
[ "$(echo "$extended" | wc -l)" -ge 3 ] || fail "no extended description:\n$description"
echo "$extended" | awk 'length > 80 { exit 1 }' || fail "description lines over 80 characters"
# Depends: none for a static program (the packages); for a dynamic one
# dpkg-shlibdeps' answer, the C library and c-ares but never the C++ runtime,
# which is linked in.
depends=$(field Depends)
if grep -q '^set(CPACK_BV_STATIC "ON")$' "$build/CPackConfig.cmake"; then
  [ -z "$depends" ] || fail "a static program with Depends: $depends"
else
  case "$depends" in *libc6*) ;; *) fail "a dynamic program without libc6 in Depends: $depends" ;; esac
fi
case "$depends" in *libstdc++*|*libgcc*) fail "Depends names the C++ runtime: $depends" ;; esac
ok "control: Section net, Priority optional, Depends: ${depends:-none}"

# conffiles: the options file, shipped under /etc.
[ "$(cat "$work/control/conffiles")" = /etc/default/bvuploader ] \
  || fail "conffiles:\n$(cat "$work/control/conffiles")"
while read -r conffile; do
  [ -f "$data$conffile" ] || fail "conffile $conffile not in the package"
done <"$work/control/conffiles"
ok "conffiles: /etc/default/bvuploader"

# Maintainer scripts: executable, POSIX sh that parses, stopping on errors,
# and doing what each must.
for script in postinst prerm postrm; do
  path=$work/control/$script
  [ -f "$path" ] || fail "no $script"
  [ "$(stat -c %a "$path")" = 755 ] || fail "$script mode $(stat -c %a "$path")"
  [ "$(head -1 "$path")" = "#!/bin/sh" ] || fail "$script is not a /bin/sh script"
  sh -n "$path" || fail "$script does not parse"
  if command -v dash >/dev/null; then dash -n "$path" || fail "$script does not parse in dash"; fi
  grep -q '^set -e$' "$path" || fail "$script lacks set -e"
done
need() { grep -qE -- "$2" "$work/control/$1" || fail "$1 does not $3"; }
need postinst 'systemd-sysusers .*bvuploader\.conf' "create the user from the sysusers.d snippet"
need postinst 'useradd .*--system' "fall back to useradd"
need postinst 'deb-systemd-helper enable' "enable again on upgrade a unit the operator enabled"
need postinst 'deb-systemd-helper debian-installed' "leave the unit disabled on a first installation"
need postinst 'systemctl --system daemon-reload' "reload systemd"
need postinst '/run/systemd/system' "check that systemd runs before talking to it"
need prerm 'deb-systemd-invoke stop bvuploader' "stop the service on removal"
need postrm 'deb-systemd-helper disable' "disable the service on removal"
need postrm 'deb-systemd-helper purge' "forget the unit's state on purge"
need postrm 'rm -rf "\$DPKG_ROOT/var/lib/bvuploader"' "remove the kept history on purge"
# Restarting a running service on upgrade is right; starting one is not.
grep -qE '^[[:space:]]*(deb-systemd-invoke|systemctl)( +--?[a-z-]+)* +(start|restart|enable +--now)\b' \
  "$work/control/postinst" && fail "postinst starts the service"
ok "maintainer scripts: mode 755, sh -n clean, set -e, user/enable/reload/stop/disable/purge present"

# The README's example options line is the options file's own line with a
# receiver and a server added: pasted as it is, it keeps every default (the
# kept history among them).
defaults=$(sed -n 's/^BVUPLOADER_OPTS="\(.*\)"$/\1/p' "$packaging/bvuploader.default")
example=$(sed -n 's/^BVUPLOADER_OPTS="\(.*\)"$/\1/p' "$source/README.md")
[ -n "$defaults" ] && [ "$(echo "$example" | wc -l)" = 1 ] || fail "no single options line in README.md"
case "$example" in
  "$defaults "*) ;;
  *) fail "README.md's options line drops the options file's defaults:\n  $example\n  $defaults" ;;
esac
ok "README.md's options line keeps the options file's defaults"

# The package's life in a scratch root.
if [ "$(id -u)" != 0 ]; then
  echo "not root: the scratch-root installation is left out"
  exit 0
fi
if ! unshare --mount --propagation private true 2>/dev/null; then
  echo "no mount namespace: the scratch-root installation is left out"
  exit 0
fi
wants_on_machine=$(ls /etc/systemd/system/*.wants/bvuploader.service 2>/dev/null || true)
passwd_before=$(md5sum /etc/passwd /etc/group)
unshare --mount --propagation private "$0" --in-namespace "$build" "$source" "$work" "$deb"
[ "$(md5sum /etc/passwd /etc/group)" = "$passwd_before" ] || fail "the machine's user database changed"
[ "$(ls /etc/systemd/system/*.wants/bvuploader.service 2>/dev/null || true)" = "$wants_on_machine" ] \
  || fail "the machine's systemd links changed"
echo "all package checks passed"
