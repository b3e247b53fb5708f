#!/bin/sh
# The `url` subcommand of vostrel-tool: one JSON object and exit status 0 for
# a URL, the failure text on standard error and exit status 1 otherwise.
# Usage: tool_test.sh PATH-TO-VOSTREL-TOOL
set -u
tool=$1
status=0
fail() {
    echo "FAIL: $*" >&2
    status=1
}

out=$("$tool" url 'vostrel-desktop://auth?ticket=a%2Db&x=1+2' --query)
code=$?
expected='{"href":"vostrel-desktop://auth?ticket=a%2Db&x=1+2","protocol":"vostrel-desktop:","username":"","password":"","host":"auth","hostname":"auth","port":"","pathname":"","search":"?ticket=a%2Db&x=1+2","hash":"","origin":"null","query":[["ticket","a-b"],["x","1 2"]]}'
[ "$code" -eq 0 ] || fail "good input: exit status $code"
[ "$out" = "$expected" ] || fail "good input: got $out"

out=$("$tool" url '../c#top' 'https://App.example:443/a/b')
code=$?
expected='{"href":"https://app.example/c#top","protocol":"https:","username":"","password":"","host":"app.example","hostname":"app.example","port":"","pathname":"/c","search":"","hash":"#top","origin":"https://app.example"}'
[ "$code" -eq 0 ] || fail "input with base: exit status $code"
[ "$out" = "$expected" ] || fail "input with base: got $out"

# A host with non-ASCII code points, as WebKit reads it (through ICU).
out=$("$tool" url "$(printf 'http://a+\303\251/')")
code=$?
expected='{"href":"http://xn--a+-cja/","protocol":"http:","username":"","password":"","host":"xn--a+-cja","hostname":"xn--a+-cja","port":"","pathname":"/","search":"","hash":"","origin":"http://xn--a+-cja"}'
[ "$code" -eq 0 ] || fail "international host: exit status $code"
[ "$out" = "$expected" ] || fail "international host: got $out"

err=$("$tool" url 'https://app.example:99999/' 2>&1 >/dev/null)
code=$?
[ "$code" -eq 1 ] || fail "bad input: exit status $code"
[ "$err" = "invalid URL: invalid port" ] || fail "bad input: got '$err' on standard error"
out=$("$tool" url 'https://app.example:99999/' 2>/dev/null)
[ -z "$out" ] || fail "bad input: printed '$out' on standard output"

exit $status
