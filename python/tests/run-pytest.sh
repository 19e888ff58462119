#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# run-pytest.sh PYTHON ARGS...: pytest under PYTHON, or exit 77 (CTest's skip) with the reason
# when PYTHON or one of the Debian modules the tests need is missing.
set -euo pipefail
python=$1; shift
if [ ! -x "$python" ]; then
  echo "python_package: skipped: $python is missing (scripts/install-deps.sh test installs python3)"
  exit 77
fi
missing=$("$python" - <<'PY'
import importlib.util
modules = {"pytest": "python3-pytest", "numpy": "python3-numpy", "PIL": "python3-pil",
           "distributed": "python3-distributed"}
print(" ".join(package for module, package in modules.items() if importlib.util.find_spec(module) is None))
PY
)
if [ -n "$missing" ]; then
  echo "python_package: skipped: Debian packages missing: $missing (scripts/install-deps.sh test installs them)"
  exit 77
fi
exec "$python" -m pytest "$@"
