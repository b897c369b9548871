#!/usr/bin/env bash
# Installs what is missing, builds Varnelo, prepares the demo application directory demo/ (first
# run only: a SQLite sales database, two templates, two jobs, settings for a local mail catcher),
# starts the mail catcher and the program. Without a display it shows what the demo holds and exits.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/packages.sh

ensure_packages $BUILD_PACKAGES $DEMO_PACKAGES
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)" --target varnelo varneloctl varnelo-report

# A Varnelo.ini beside the executable keeps the programs' files there (the portable rule), so the
# demo gets its own copies.
demo="$PWD/demo"
mkdir -p "$demo/mail"
cp build/src/ui/varnelo build/src/cli/varneloctl build/src/worker/varnelo-report "$demo/"
if [ ! -f "$demo/DB.dat" ]; then
    cp share/demo/*.fr3 "$demo/"
    /usr/bin/python3 share/demo/make_sales_db.py "$demo/sales.db"
    printf '[MailSettings]\nHost=127.0.0.1\nPort=2525\nSSL=0\n[DB]\nConStr=Provider=SQLite;Data Source=%s/sales.db\n' \
        "$demo" > "$demo/Varnelo.ini"
    sed "s|@DEMO@|$demo|g" share/demo/jobs.json > "$demo/jobs.json"
    "$demo/varneloctl" jobs import "$demo/jobs.json" --dir "$demo"
fi

# The mail catcher writes every message the demo sends into demo/mail/ as an .eml file. One this
# script starts ends with it; one that was already listening is left alone.
catcher=""
stop_catcher() {
    if [ -n "$catcher" ]; then
        kill "$catcher" 2>/dev/null || true
        wait "$catcher" 2>/dev/null || true
        catcher=""
    fi
}
trap stop_catcher EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP
if ! (exec 3<>/dev/tcp/127.0.0.1/2525) 2>/dev/null; then
    /usr/bin/python3 share/demo/mailcatcher.py "$demo/mail" 2525 > "$demo/mailcatcher.log" 2>&1 &
    catcher=$!
    sleep 1
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display: not starting the window."
    echo "The demo lives in $demo (mail catcher on 127.0.0.1:2525 writes into $demo/mail)"
    echo
    echo "Jobs (varneloctl jobs --dir $demo):"
    "$demo/varneloctl" jobs --dir "$demo"
    echo
    echo "History (varneloctl history --dir $demo):"
    "$demo/varneloctl" history --dir "$demo"
    echo
    echo "Send a job now with: $demo/varneloctl send KIMLIK --dir $demo (an identity from the list above)"
    # Without a window the catcher is what the line above needs, so it stays.
    if [ -n "$catcher" ]; then
        echo "The mail catcher keeps running; stop it with: kill $catcher"
        catcher=""
    fi
    exit 0
fi
# Not exec: the catcher is stopped once the window closes.
"$demo/varnelo"
