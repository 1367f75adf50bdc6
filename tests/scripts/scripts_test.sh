#!/usr/bin/env bash
# scripts/deps and scripts/pg-sandbox against stand-ins for dpkg-query and
# apt-get (a PATH of fakes that log their calls); no package is installed.
# scripts/demo stop against a stand-in live feed in a demo folder of its own.
set -uo pipefail
root=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
check() {  # check DESCRIPTION COMMAND...
  if ! "${@:2}"; then
    echo "FAILED: $1" >&2
    failures=$((failures + 1))
  fi
}

# --- deps: an optional package that cannot be installed is tried once.
fake=$tmp/bin
mkdir -p "$fake"
cat >"$fake/dpkg-query" <<'SH'
#!/usr/bin/env bash
# Everything is installed except the packages named in $FAKE_ABSENT.
pkg=${!#}
for p in $FAKE_ABSENT; do [ "$p" = "$pkg" ] && exit 1; done
printf 'install ok installed'
SH
cat >"$fake/apt-get" <<'SH'
#!/usr/bin/env bash
echo "apt-get $*" >>"$FAKE_LOG"
case " $* " in *" install "*) for p in $FAKE_BROKEN; do [[ " $* " == *" $p "* ]] && exit 100; done ;; esac
exit 0
SH
chmod +x "$fake/dpkg-query" "$fake/apt-get"
run_deps() {
  # The script asks for sudo unless run as root; the fake needs none.
  PATH=$fake:$PATH XDG_CACHE_HOME=$tmp/cache FAKE_LOG=$tmp/apt.log FAKE_ABSENT=$1 FAKE_BROKEN=$2 \
    bash -c 'id() { echo 0; }; export -f id; exec bash "$0"' "$root/scripts/deps" 2>>"$tmp/deps.err"
}
: >"$tmp/apt.log"
check "nothing missing: deps succeeds" run_deps "" ""
check "nothing missing: apt-get not run" test ! -s "$tmp/apt.log"

check "first run with an uninstallable optional package succeeds" run_deps "libqcustomplot-dev" "libqcustomplot-dev"
check "first run tries the optional package" grep -q "install.*libqcustomplot-dev" "$tmp/apt.log"
: >"$tmp/apt.log"
check "second run succeeds" run_deps "libqcustomplot-dev" "libqcustomplot-dev"
check "second run does not count the optional package as missing" test ! -s "$tmp/apt.log"

: >"$tmp/apt.log"
check "a missing required package is installed" run_deps "libpq-dev libqcustomplot-dev" "libqcustomplot-dev"
check "only the required package is installed" grep -q "install.* libpq-dev$" "$tmp/apt.log"
check "the failed optional package is not tried again" bash -c "! grep -q libqcustomplot-dev '$tmp/apt.log'"
check "a required package that cannot be installed fails deps" bash -c "! (PATH=$fake:\$PATH XDG_CACHE_HOME=$tmp/cache FAKE_LOG=$tmp/apt.log FAKE_ABSENT=libpq-dev FAKE_BROKEN=libpq-dev bash -c 'id() { echo 0; }; export -f id; exec bash \"\$0\"' '$root/scripts/deps' 2>/dev/null)"

# --- pg-sandbox: stop and env on a folder that does not exist leave it absent.
absent=$tmp/no/such/sandbox
check "stop on a missing folder succeeds" bash "$root/scripts/pg-sandbox" stop "$absent" 2>/dev/null
check "env on a missing folder fails" bash -c "! bash '$root/scripts/pg-sandbox' env '$absent' >/dev/null 2>&1"
check "the folder was not created" test ! -e "$tmp/no"
mkdir -p "$tmp/empty"
check "env on a folder without a cluster fails" bash -c "! bash '$root/scripts/pg-sandbox' env '$tmp/empty' >/dev/null 2>&1"
check "stop on a folder without a cluster succeeds" bash "$root/scripts/pg-sandbox" stop "$tmp/empty"
check "and leaves it as it was" test -z "$(ls -A "$tmp/empty")"

# --- demo stop: a live feed that ignores SIGTERM is killed, nothing stays
# behind. As a user other than root the demo lives under XDG_DATA_HOME.
run=$tmp/data/plotara/demo-run
mkdir -p "$run"
cat >"$tmp/tsdb-sim" <<'SH'
trap '' TERM
touch "$READY"
while :; do sleep 0.1; done
SH
READY=$tmp/ready bash "$tmp/tsdb-sim" live --dbname tsdb_demo &
stubborn=$!
for _ in $(seq 1 50); do [ -e "$tmp/ready" ] && break; sleep 0.1; done
echo "$stubborn" >"$run/feeder.pid"
XDG_DATA_HOME=$tmp/data bash -c 'id() { echo 1000; }; export -f id; exec bash "$0" stop' "$root/scripts/demo" \
  >"$tmp/demo.out" 2>&1
# Killed means exit status 137 once reaped; a feed still running is killed here.
alive=no
if [ -d "/proc/$stubborn" ] && [ "$(cut -d' ' -f3 "/proc/$stubborn/stat")" != Z ]; then
  alive=yes
  kill -KILL "$stubborn"
fi
{ wait "$stubborn"; status=$?; } 2>/dev/null
check "demo stop kills a live feed that ignores SIGTERM" test "$alive/$status" = no/137
check "and says so" grep -q "killed" "$tmp/demo.out"
check "and forgets its pid" test ! -e "$run/feeder.pid"

[ $failures -eq 0 ] && echo "scripts_test: all checks passed"
exit $((failures > 0))
