#!/usr/bin/env bash
# The page's plots drawn with the chart library another Debian release ships.
#   release_plots_test.sh RELEASE SOURCE_DIR BUILD_DIR
set -uo pipefail
release=$1 source=$2 build=$3
library=$("$source/tests/web/release_chart_js.sh" "$release" "$build/chart-$release")
status=$?
if [ "$status" -ne 0 ]; then
  echo "$library"
  exit "$status"
fi
exec /usr/bin/python3 "$source/tests/web/page_history_browser_test.py" "$source" "$build" "$library"
