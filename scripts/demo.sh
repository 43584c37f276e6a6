#!/usr/bin/env bash
# Builds bvuploader and starts it with its defaults and progress messages.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target bvuploader
exec build/bvuploader -v
