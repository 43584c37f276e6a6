#!/bin/bash
# The shipped alert commands, run as the program runs them (no arguments, the
# change in the environment) under dash, with curl and sendmail stood in for
# by stubs that write down what they were given: each sends what it should,
# a reason with quotes, a backslash and a line feed included.
set -u
source_dir=$1
work=$2
examples=$source_dir/packaging/examples
fail() { printf 'FAIL: %b\n' "$*" >&2; exit 1; }
ok() { echo "ok: $*"; }

rm -rf "$work"
mkdir -p "$work/bin"
for stub in curl sendmail; do
  cat >"$work/bin/$stub" <<STUB
#!/bin/sh
for argument in "\$@"; do printf '%s\n' "\$argument"; done >"$work/$stub.args"
cat >"$work/$stub.stdin"
STUB
  chmod 755 "$work/bin/$stub"
done

run() {  # example, then NAME=VALUE settings of its own
  local example=$1
  shift
  env -i PATH="$work/bin:/usr/bin:/bin" ALERT_SENDMAIL="$work/bin/sendmail" \
    BVUPLOADER_PART=upload BVUPLOADER_NAME='collector.example.org:80' \
    BVUPLOADER_LEVEL=bad BVUPLOADER_PREVIOUS_LEVEL=ok \
    BVUPLOADER_REASON="$(printf 'rejected: "no" \\ said\nthe server')" \
    BVUPLOADER_TIME=1798243200 BVUPLOADER_TIME_UTC=2026-12-26T00:00:00Z \
    BVUPLOADER_STATION=BU134507 "$@" dash "$examples/$example" </dev/null
}

# The webhook: one JSON object with every field, posted to the URL.
run alert-webhook ALERT_WEBHOOK_URL=http://127.0.0.1:9/hook || fail "alert-webhook failed"
grep -qx 'http://127.0.0.1:9/hook' "$work/curl.args" || fail "webhook URL not given:\n$(cat "$work/curl.args")"
body=$(grep -A1 -x -- '--data-binary' "$work/curl.args" | tail -1)
/usr/bin/python3 - "$body" <<'PY' || fail "webhook body: $body"
import json, sys
body = json.loads(sys.argv[1])
assert body == {"station": "BU134507", "part": "upload", "name": "collector.example.org:80",
                "level": "bad", "previous_level": "ok",
                "reason": 'rejected: "no" \\ saidthe server', "time": 1798243200,
                "time_utc": "2026-12-26T00:00:00Z"}, body
PY
run alert-webhook >/dev/null 2>&1 && fail "alert-webhook without ALERT_WEBHOOK_URL succeeded"
ok "alert-webhook posts the change as JSON"

# ntfy: the topic on the server, a title of the program's words, high priority for bad.
rm -f "$work/curl.args"
run alert-ntfy ALERT_NTFY_TOPIC=station-7 || fail "alert-ntfy failed"
grep -qx 'https://ntfy.sh/station-7' "$work/curl.args" || fail "ntfy URL:\n$(cat "$work/curl.args")"
grep -qx 'Title: bvuploader BU134507: upload bad' "$work/curl.args" || fail "ntfy title:\n$(cat "$work/curl.args")"
grep -qx 'Priority: high' "$work/curl.args" || fail "ntfy priority:\n$(cat "$work/curl.args")"
grep -q 'collector.example.org:80: rejected' "$work/curl.args" || fail "ntfy message:\n$(cat "$work/curl.args")"
ok "alert-ntfy notifies the topic"

# Mail: to ALERT_MAIL_TO, the subject the program's words, the reason in the body.
run alert-mail ALERT_MAIL_TO=keeper@example.org || fail "alert-mail failed"
grep -qx 'keeper@example.org' "$work/sendmail.args" || fail "mail recipient:\n$(cat "$work/sendmail.args")"
grep -qx 'Subject: bvuploader BU134507: upload bad' "$work/sendmail.stdin" || fail "mail:\n$(cat "$work/sendmail.stdin")"
grep -q '^Reason: *rejected: "no"' "$work/sendmail.stdin" || fail "mail body:\n$(cat "$work/sendmail.stdin")"
ok "alert-mail mails the change"
