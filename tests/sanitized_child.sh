#!/bin/bash
# In a build with AddressSanitizer: the child's side of a start (src/process/child.cpp) runs on a
# stack of its own, which the sanitizer does not know, so none of its functions may call
# __asan_handle_no_return (which the instrumentation puts before every call that does not
# return, such as _exit): the sanitizer would take that stack for a damaged one of the tool's
# thread and print a warning on the child's standard error, the tool's terminal. Reads the
# process library's machine code; every function of the child's side that is there (a build that
# optimizes may have inlined all but execChild) must be free of the call.
set -euo pipefail
library=${1:?usage: sanitized_child.sh LIBTOLVANE_PROCESS}
objdump -drC --no-show-raw-insn "$library" | awk '
  /^[0-9a-f]+ <.*>:$/ {
    function_line = $0
    child = function_line ~ /process::\(anonymous namespace\)::(execChild|endWithTheTool|resetSignalHandlers|discardPendingStops|connectStandardStreams|closeOtherDescriptors)\(/
    if (child) found[function_line] = 1
    next
  }
  child && /__asan_handle_no_return/ && !(function_line in reported) {
    print "calls __asan_handle_no_return: " function_line
    reported[function_line] = 1
    failed = 1
  }
  END {
    execChild = 0
    for (f in found) if (f ~ /execChild/) execChild = 1
    if (!execChild) { print "execChild not found in the library"; failed = 1 }
    if (!failed) { n = 0; for (f in found) n++; print n " functions of the child side, none calls __asan_handle_no_return" }
    exit failed
  }'
