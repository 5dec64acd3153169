#!/usr/bin/env bash
# scripts/build takes its parallel jobs from JOBS, and one per processor without it. A cmake of the
# test's own on PATH records what it is asked to do, so nothing is built.
#   build_jobs.sh PATH/TO/scripts/build
set -euo pipefail
build=$1
fake=$(mktemp -d)
trap 'rm -rf "$fake"' EXIT
cat > "$fake/cmake" <<'FAKE'
#!/usr/bin/env bash
[[ "$*" == *--list-presets* ]] && exit 1
echo "$*" >> "$CMAKE_CALLS"
FAKE
chmod +x "$fake/cmake"
export CMAKE_CALLS="$fake/calls"
fail=0
check() {  # JOBS value ("" for unset), the -j expected
  : > "$CMAKE_CALLS"
  if [[ -n $1 ]]; then JOBS=$1 PATH="$fake:$PATH" "$build" tree > /dev/null
  else (unset JOBS; PATH="$fake:$PATH" "$build" tree > /dev/null); fi
  if ! grep -q -- "--build .* -j$2\$" "$CMAKE_CALLS"; then
    echo "build-jobs: FAILED, JOBS='$1' gave: $(grep -- --build "$CMAKE_CALLS")"
    fail=1
  fi
}
check 3 3
check "" "$(nproc)"
[[ $fail == 0 ]] && echo "build-jobs: ok"
exit $fail
