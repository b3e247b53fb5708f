#!/bin/sh
# The `route` and `link` subcommands of vostrel-tool: the decision on
# standard output and status 0; for a text that is not a URL the parser's
# failure text on standard error, nothing on standard output, status 1.
# Usage: tool_test.sh PATH-TO-VOSTREL-TOOL
set -u
tool=$1
status=0
fail() {
    echo "FAIL: $*" >&2
    status=1
}

# expect NAME EXPECTED-OUTPUT ARGUMENTS...
expect() {
    name=$1
    expected=$2
    shift 2
    out=$("$tool" "$@" 2>/dev/null)
    code=$?
    [ "$code" -eq 0 ] || fail "$name: exit status $code"
    [ "$out" = "$expected" ] || fail "$name: got '$out', expected '$expected'"
}

# refuse NAME EXPECTED-ERROR ARGUMENTS...
refuse() {
    name=$1
    expected=$2
    shift 2
    err=$("$tool" "$@" 2>&1 >/dev/null)
    code=$?
    out=$("$tool" "$@" 2>/dev/null)
    [ "$code" -eq 1 ] || fail "$name: exit status $code"
    [ "$err" = "$expected" ] || fail "$name: got '$err' on standard error, expected '$expected'"
    [ -z "$out" ] || fail "$name: printed '$out' on standard output"
}

expect "own origin" Stay route 'https://app.vostrel.com/dashboard'
expect "open_in_browser" External route 'https://app.vostrel.com/sign-in?open_in_browser=1'
expect "foreign host" External route 'https://app.vostrel.com@evil.example/'
expect "bare default origin, another base" SignIn route 'https://app.vostrel.com/' --base 'https://staging.example.com'
expect "base first" SignIn route --base 'https://staging.example.com' 'https://app.vostrel.com/'
expect "provider of the base" Stay route 'https://clerk.staging.example.com/' --base 'https://staging.example.com/some/path'
expect "development instance" Stay route 'https://x.clerk.accounts.dev/'
expect "asset scheme" Stay route 'vostrel-asset://vostrel-desktop.invalid/index.html'
expect "local service" External route 'http://localhost:8080/'
expect "asset origin" 'vostrel-asset://vostrel-desktop.invalid' route --asset-origin
refuse "target not a URL" 'invalid URL: invalid port' route 'https://app.vostrel.com:99999/'
refuse "relative target" 'invalid URL: relative URL without a base' route '/dashboard'
refuse "base not a URL" 'invalid URL: relative URL without a base' route 'https://app.vostrel.com/' --base 'app.vostrel.com'

expect "return" 'go_to https://app.vostrel.com/dashboard' link 'vostrel-desktop://return'
expect "auth" 'go_to https://app.vostrel.com/app/handoff?ticket=abc_DEF-12.3&to=%2F' link 'vostrel-desktop://auth?ticket=abc_DEF-12.3'
expect "escaped ticket" 'go_to https://app.vostrel.com/app/handoff?ticket=a-b&to=%2F' link 'vostrel-desktop://auth?ticket=a%2Db'
expect "bad ticket" show_window link 'vostrel-desktop://auth?ticket=a+b'
expect "other host" show_window link 'vostrel-desktop://settings'
expect "other scheme" show_window link 'https://app.vostrel.com/dashboard'
expect "base text as it stands" 'go_to http://127.0.0.1:8123//dashboard' link 'vostrel-desktop://return' --base 'http://127.0.0.1:8123/'
refuse "link not a URL" 'invalid URL: relative URL without a base' link 'return'
refuse "base text not a URL" 'invalid URL: relative URL without a base' link 'vostrel-desktop://return' --base 'not a url'

"$tool" route >/dev/null 2>&1
[ $? -eq 2 ] || fail "route without a target: not a usage error"
"$tool" link >/dev/null 2>&1
[ $? -eq 2 ] || fail "link without a URL: not a usage error"

exit $status
