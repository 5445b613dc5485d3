#!/usr/bin/env bash
set -euo pipefail
echo "not yet"
