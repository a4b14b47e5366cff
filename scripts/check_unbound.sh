#!/usr/bin/env bash
# vorlane and pelmo find the platform, the log library and each other by name at run
# time (a host loads them all with global visibility): neither library may leave such a
# call to the dynamic linker, or it fails to link where undefined symbols are refused.
#   scripts/check_unbound.sh LIBDIR
set -euo pipefail
dir=$1
status=0
for lib in libvorlane.so libpelmo.so; do
  found=$(nm -D --undefined-only "$dir/$lib" | awk '{print $NF}' |
          grep -E '^(Hux|Log(Init|Print|Quit)|logenablemod|logsetport|ZavAES|GetMediaRcv|PutMediaRcv|GetRegKey|SetRegKey)' || true)
  if [ -n "$found" ]; then
    echo "$lib calls by the dynamic linker what it must bind by name:" $found
    status=1
  fi
done
exit $status
