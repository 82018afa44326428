# Named checks for the shell test stages, counted into one JUnit report per
# stage (scripts/test.sh adds the reports to its count). The sourcing script
# sets `suite` (the report's name), `title` (what the summary line calls it)
# and `results` (the reports' folder).
passed=0
failed=0
cases=""

xml_text() { sed -e 's/&/\&amp;/g' -e 's/</\&lt;/g' -e 's/>/\&gt;/g' -e 's/"/\&quot;/g' <<<"$1"; }

check() {
  local name=$1
  shift
  echo "-- $name"
  if "$@"; then
    passed=$((passed + 1))
    cases+="  <testcase classname=\"$suite\" name=\"$(xml_text "$name")\"/>"$'\n'
  else
    failed=$((failed + 1))
    cases+="  <testcase classname=\"$suite\" name=\"$(xml_text "$name")\"><failure message=\"failed\"/></testcase>"$'\n'
    echo "-- $name: FAILED"
    return 1
  fi
}

finish() {
  printf '<?xml version="1.0" encoding="UTF-8"?>\n<testsuite name="%s" tests="%d" failures="%d">\n%s</testsuite>\n' \
    "$suite" $((passed + failed)) "$failed" "$cases" >"$results/$suite.xml"
  echo "$title: $passed passed, $failed failed"
  [ "$failed" -eq 0 ]
  exit
}
