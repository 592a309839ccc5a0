#!/usr/bin/env bash
# refuses_leaky.sh CHECK LIBRARY HEADERS: check_exports.sh (CHECK) must
# refuse the leaky fixture library, listing what is not its API and only
# that.
set -uo pipefail
out=$("$1" "$2" "$3")
status=$?
echo "$out"
if [ "$status" -ne 1 ]; then
  echo "FAIL: exit status $status, not 1"
  exit 1
fi
failed=0
# symbol (as nm -C writes it)            listed?
while read -r listed symbol; do
  if grep -qF -- "  $symbol" <<<"$out"; then found=yes; else found=no; fi
  if [ "$found" != "$listed" ]; then
    echo "FAIL: '$symbol' listed: $found, expected: $listed"
    failed=1
  fi
done <<'CASES'
yes quorel::undocumentedHelper(int)
yes quorel::someDocumented(unsigned long)
yes std::vector<quorel::Documented
no quorel::Documented::value() const
CASES
exit $failed
