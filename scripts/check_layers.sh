#!/usr/bin/env bash
# Fails when an include points up the folder order of vorlane's own code: nothing under
# source/ outside core/ includes a core/ header, and os/, the lowest folder, includes
# nothing from common/. Prints every offending line. The operator console
# (source/hook/vorl_console_*) is the one exception: it walks and reports on the core's
# instances, so it sits above the core; the hook points themselves stay below it.
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"
status=0
check() {  # <what> <grep output>
  if [[ -n "$2" ]]; then
    echo "$1:" >&2
    echo "$2" >&2
    status=1
  fi
}
check "core headers included below the core" \
  "$(grep -rnE '#[[:space:]]*include[[:space:]]*"source/core/' source --include='*.h' --include='*.cpp' --include='*.c' --include='*.cc' | grep -v -e '^source/core/' -e '^source/hook/vorl_console_' || true)"
check "common headers included by os" \
  "$(grep -rnE '#[[:space:]]*include[[:space:]]*"source/common/' source/os || true)"
exit $status
