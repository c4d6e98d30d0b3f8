#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# spdx_tool_test.sh SPDX_SCRIPT WORK_DIR
# scripts/spdx on a small checkout of its own: --check names what lacks the
# line and fails, --add puts it in each kind of file's comment syntax (after
# a shebang, keeping the mode), leaves data alone, and a second --add
# changes nothing.
set -euo pipefail
tool=$(realpath "$1")
work=$2
command -v git >/dev/null || { echo "SKIP: git is not installed"; exit 77; }
rm -rf "$work"
mkdir -p "$work/scripts" "$work/src" "$work/fuzz/corpus"
cd "$work"
git init -q .
cp "$tool" scripts/spdx
printf '#!/bin/sh\necho hi\n' >run.sh && chmod 755 run.sh
printf 'int f(void);\n' >src/a.h
printf 'int main() {}\n' >src/b.cpp
printf 'project(x)\n' >CMakeLists.txt
printf 'V1 {\n  local: *;\n};\n' >src/lib.map
printf 'EXPORTS\n  connect\n' >src/lib.def
printf '"""Doc."""\n' >mod.py
printf 'cmake\ng++\n' >packages.txt          # read whole by a script: no comment
printf '\0\1\2' >fuzz/corpus/seed           # binary
printf 'plain words\n' >notes.unknownkind
git add -A

fail=0
check() {  # check WHAT COMMAND...: the command succeeds
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; fail=1; fi
}

set +e
out=$(python3 scripts/spdx --check 2>&1); status=$?
set -e
check "--check fails on files without the line" [ "$status" -eq 1 ]
for f in run.sh src/a.h src/b.cpp CMakeLists.txt src/lib.map src/lib.def mod.py; do
  check "--check names $f" grep -qx "no licence line: $f" <<<"$out"
done
check "--check names the file of unknown kind" grep -q "unknown kind.*notes.unknownkind" <<<"$out"
check "--check leaves out data and binary files" \
  bash -c '! grep -qE "packages.txt|corpus" <<<"$1"' _ "$out"

git rm -q --cached notes.unknownkind
set +e
python3 scripts/spdx --add >/dev/null; status=$?
set -e
check "--add succeeds" [ "$status" -eq 0 ]
check "shell: after the shebang" diff <(head -n 3 run.sh) <(printf '#!/bin/sh\n# SPDX-License-Identifier: MIT\necho hi\n')
check "shell: still executable" [ -x run.sh ]
check "C header: block comment" diff <(head -n 1 src/a.h) <(echo '/* SPDX-License-Identifier: MIT */')
check "C++: line comment" diff <(head -n 1 src/b.cpp) <(echo '// SPDX-License-Identifier: MIT')
check "CMake: hash comment" diff <(head -n 1 CMakeLists.txt) <(echo '# SPDX-License-Identifier: MIT')
check "version script: block comment" diff <(head -n 1 src/lib.map) <(echo '/* SPDX-License-Identifier: MIT */')
check "module definition: semicolon comment" diff <(head -n 1 src/lib.def) <(echo '; SPDX-License-Identifier: MIT')
check "Python: before the docstring" diff mod.py <(printf '# SPDX-License-Identifier: MIT\n"""Doc."""\n')
check "data untouched" diff packages.txt <(printf 'cmake\ng++\n')
check "--check passes afterwards" python3 scripts/spdx --check
before=$(git diff | sha256sum)
python3 scripts/spdx --add >/dev/null
check "a second --add changes nothing" [ "$before" = "$(git diff | sha256sum)" ]
exit "$fail"
