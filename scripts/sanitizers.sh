# Shared by scripts/test and scripts/fuzz: how the host-asan build's programs run. Sourced, not
# run; needs scripts/lib.sh first.

# Stop at the first error of either sanitizer, with a stack trace; report leaks at exit.
YK_ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:strict_string_checks=1:check_initialization_order=1:detect_stack_use_after_return=1
YK_UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

# yk_sanitized COMMAND...: runs COMMAND with those options (unless the caller set their own).
yk_sanitized() {
  ASAN_OPTIONS=${ASAN_OPTIONS:-$YK_ASAN_OPTIONS} UBSAN_OPTIONS=${UBSAN_OPTIONS:-$YK_UBSAN_OPTIONS} \
    "$@"
}

# The fuzz targets: each has its seed corpus in tests/fuzz/corpus/NAME and is built as
# build/host-asan/tests/fuzz/fuzz_NAME.
yk_fuzz_targets() {
  local dir
  for dir in "$YK_ROOT"/tests/fuzz/corpus/*/; do
    basename "$dir"
  done
}

# yk_replay_corpus TARGET LOG: runs the target once on each of its seed inputs, output to LOG;
# prints "PASSED FAILED". A target without seeds counts as one failure.
yk_replay_corpus() {
  local target=$1 log=$2 passed=0 failed=0 input
  for input in "$YK_ROOT/tests/fuzz/corpus/$target"/*; do
    if yk_sanitized "$YK_ROOT/build/host-asan/tests/fuzz/fuzz_$target" "$input" >>"$log" 2>&1; then
      passed=$((passed + 1))
    else
      failed=$((failed + 1))
      echo "fuzz-corpus/$target: ${input#"$YK_ROOT"/} failed (see the log)" >&2
    fi
  done
  echo "$passed $failed"
}
