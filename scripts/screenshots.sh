#!/usr/bin/env bash
# Takes the screenshots in docs/ from the real program (the built varnelo, started from a demo folder
# of its own like run.sh's) on a virtual X screen: Xvfb, the openbox window manager for frames and
# focus, a private session bus so the script can find widgets by name over AT-SPI, xdotool for the
# mouse and keys, xwd and netpbm for the pictures.
#
# usage: scripts/screenshots.sh [OUTDIR]       (default: docs/)
#   VARNELO_BUILD=DIR   use the varnelo and varneloctl built in DIR (default: build/, built here)
#
# The dark picture uses Qt's GTK 3 platform theme with GTK_THEME=Adwaita:dark, as a GNOME user with
# the dark Adwaita theme gets it. Work files and logs stay in build/screenshots/ for a look after a
# failure; every process the script starts is stopped when it ends, however it ends.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
# shellcheck source=scripts/packages.sh
source scripts/packages.sh

# shellcheck disable=SC2086 # the lists are meant to split into names
ensure_packages $BUILD_PACKAGES $DEMO_PACKAGES $SCREENSHOT_PACKAGES
if [ -n "${VARNELO_BUILD:-}" ]; then
    build=$(cd "$VARNELO_BUILD" && pwd)
else
    build=$root/build
    [ -f "$build/build.ninja" ] || cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
    cmake --build "$build" -j"$(nproc)" --target varnelo varneloctl
fi
out=$(mkdir -p "${1:-docs}" && cd "${1:-docs}" && pwd)
work=$root/build/screenshots

# What the program sees comes from here, not from the desktop the script was started in.
unset QT_QPA_PLATFORMTHEME QT_STYLE_OVERRIDE QT_SCALE_FACTOR QT_SCREEN_SCALE_FACTORS \
    QT_ENABLE_HIGHDPI_SCALING QT_FONT_DPI GTK_THEME WAYLAND_DISPLAY LC_ALL LANGUAGE \
    DBUS_SESSION_BUS_ADDRESS SESSION_MANAGER
export XDG_RUNTIME_DIR=$work/runtime XDG_CONFIG_HOME=$work/config XDG_STATE_HOME=$work/state \
    XDG_CACHE_HOME=$work/cache
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1

# Everything started here is stopped when the script ends, however it ends: the program, the screen
# with its window manager and session bus (a negative id: a process group), the mail catcher.
catcher=0 program=0 session=()
stop_screen() {
    local p
    for p in "$program" "${session[@]}"; do
        [ "$p" != 0 ] || continue
        kill -- "$p" 2>/dev/null || true
        wait "${p#-}" 2>/dev/null || true
    done
    program=0 session=()
    unset DISPLAY DBUS_SESSION_BUS_ADDRESS
}
# shellcheck disable=SC2317 # run by the EXIT trap
stop_all() {
    stop_screen
    if [ "$catcher" != 0 ]; then
        kill "$catcher" 2>/dev/null || true
        wait "$catcher" 2>/dev/null || true
        catcher=0
    fi
}
trap stop_all EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

fail() {
    echo "screenshots: $*" >&2
    echo "screenshots: logs in $work" >&2
    exit 1
}

# --- the demo folder ---------------------------------------------------------------------------

rm -rf "$work"
mkdir -p "$work/demo/mail" "$work/config" "$work/state" "$work/cache" "$work/runtime"
chmod 700 "$work/runtime"
demo=$work/demo
cp "$build/src/ui/varnelo" "$build/src/cli/varneloctl" "$build/src/worker/varnelo-report" share/demo/*.fr3 "$demo/"
/usr/bin/python3 share/demo/make_sales_db.py "$demo/sales.db"
port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
printf '[MailSettings]\nHost=127.0.0.1\nPort=%s\nSSL=0\n[DB]\nConStr=Provider=SQLite;Data Source=%s/sales.db\n' \
    "$port" "$demo" >"$demo/Varnelo.ini"
sed "s|@DEMO@|$demo|g" share/demo/jobs.json >"$demo/jobs.json"
"$demo/varneloctl" jobs import "$demo/jobs.json" --dir "$demo" >/dev/null
first_job=$(/usr/bin/python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))[0]["TANIM"])' "$demo/jobs.json")

# A scheduled slot may fall due while the pictures are taken; its mail lands here.
/usr/bin/python3 share/demo/mailcatcher.py "$demo/mail" "$port" >"$work/mailcatcher.log" 2>&1 &
catcher=$!

# --- a screen, its window manager and its session bus -----------------------------------------

screen_w=0 screen_h=0 scale=1 session=()
start_screen() { # WIDTH HEIGHT [OPENBOX_THEME]
    screen_w=$1 screen_h=$2
    : >"$work/display"
    Xvfb -displayfd 5 -screen 0 "${1}x${2}x24" -nolisten tcp -noreset 5>"$work/display" \
        >>"$work/xvfb.log" 2>&1 &
    session=($!)
    for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
    [ -s "$work/display" ] || fail "Xvfb did not start"
    DISPLAY=:$(head -n1 "$work/display")
    export DISPLAY
    sed "s|<name>Clearlooks</name>|<name>${3:-Clearlooks}</name>|" /etc/xdg/openbox/rc.xml >"$work/openbox.xml"
    openbox --sm-disable --config-file "$work/openbox.xml" >>"$work/openbox.log" 2>&1 &
    session=($! "${session[@]}")
    for _ in $(seq 100); do
        xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
        sleep 0.1
    done
    # Its own process group: the accessibility bus it starts on demand goes with it.
    : >"$work/bus"
    setsid dbus-daemon --session --nofork --print-address=6 6>"$work/bus" >>"$work/dbus.log" 2>&1 &
    session=(-$! "${session[@]}")
    for _ in $(seq 100); do [ -s "$work/bus" ] && break; sleep 0.1; done
    [ -s "$work/bus" ] || fail "the session bus did not start"
    DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$work/bus")
    export DBUS_SESSION_BUS_ADDRESS
}

# A job's name in the list, whichever view shows it.
job_cell="table cell|tree item|list item"
program=0 main_window=""
start_program() { # [VAR=VALUE...]
    env QT_QPA_PLATFORM=xcb LANG=tr_TR.UTF-8 "$@" "$demo/varnelo" >>"$work/varnelo.log" 2>&1 &
    program=$!
    main_window=$(timeout 30 xdotool search --sync --onlyvisible --pid "$program" --name '^Varnelo$' | head -n1) ||
        fail "the main window did not show"
    # The list is filled and the accessibility tree is there once its first job can be found.
    widget "$job_cell" "$first_job" >/dev/null
}

# --- finding, clicking, capturing ---------------------------------------------------------------

widget() { # ROLE NAME [TIMEOUT]: "X Y" on the screen
    /usr/bin/python3 scripts/find_widget.py --scale "$scale" --timeout "${3:-10}" "$1" "$2"
}

# The program's visible windows other than the main window, one id a line.
other_windows() {
    xdotool search --onlyvisible --pid "$program" 2>/dev/null | grep -vx "$main_window" || true
}

# Waits for a window the program did not show before; prints its id.
new_window() { # BEFORE_IDS [TIMEOUT]
    local w
    for _ in $(seq $((${2:-15} * 5))); do
        for w in $(other_windows); do
            grep -qx "$w" <<<"$1" || {
                echo "$w"
                return 0
            }
        done
        sleep 0.2
    done
    return 1
}

# A window with its frame (or "root": the whole screen), once two pictures in a row are the same:
# a window that is still laying out or drawing a report is not taken half done.
capture() { # WINDOW FILE
    # The whole screen, cut to the window's frame: xwd -id leaves out what a child window of
    # another depth draws, and came out black for the job dialog.
    local args=(-silent -display "$DISPLAY" -root) cut=()
    if [ "$1" != root ]; then
        local info
        info=$(xwininfo -display "$DISPLAY" -id "$(frame_of "$1")")
        cut=(-left "$(awk '/Absolute upper-left X/ {print $NF}' <<<"$info")"
            -top "$(awk '/Absolute upper-left Y/ {print $NF}' <<<"$info")"
            -width "$(awk '/Width:/ {print $NF}' <<<"$info")"
            -height "$(awk '/Height:/ {print $NF}' <<<"$info")")
    fi
    # The pointer would leave a hover highlight on whatever it rests on.
    xdotool mousemove "$((screen_w - 1))" "$((screen_h - 1))"
    sleep 0.5
    xwd "${args[@]}" >"$work/shot.xwd"
    for _ in $(seq 40); do
        sleep 0.5
        xwd "${args[@]}" >"$work/shot2.xwd"
        cmp -s "$work/shot.xwd" "$work/shot2.xwd" && break
        mv "$work/shot2.xwd" "$work/shot.xwd"
    done
    if [ ${#cut[@]} -gt 0 ]; then
        xwdtopnm "$work/shot.xwd" 2>/dev/null | pamcut "${cut[@]}" | pnmtopng >"$2"
    else
        xwdtopnm "$work/shot.xwd" 2>/dev/null | pnmtopng >"$2"
    fi
    echo "$2: $(pngsize "$2")"
}

# The window manager's frame around a window (the window itself when it has none): xwd -frame only
# looks for it when the window is picked with the mouse.
frame_of() { # WINDOW
    local w=$1 parent root
    root=$(xwininfo -root 2>/dev/null | awk '/Window id:/ { print $4 }')
    while parent=$(xwininfo -children -id "$w" 2>/dev/null | awk '/Parent window id:/ { print $4 }') &&
        [ -n "$parent" ] && [ $((parent)) -ne $((root)) ]; do
        w=$parent
    done
    echo "$w"
}

pngsize() { /usr/bin/python3 -c 'import struct, sys; d = open(sys.argv[1], "rb").read(24); print("%dx%d" % struct.unpack(">II", d[16:24]))' "$1"; }

# Opens the job edit dialog as an operator does, with a double click on the first job; prints its id.
open_job_dialog() {
    local before xy
    before=$(other_windows)
    xy=$(widget "$job_cell" "$first_job") || fail "the first demo job is not in the list"
    # shellcheck disable=SC2086
    xdotool mousemove $xy click --repeat 2 --delay 100 1
    new_window "$before" || fail "no dialog opened on a double click on \"$first_job\""
}

# Escape on a window, as the operator leaves a dialog without saving. A window that stays (one that
# asks first, say) goes with the program, which starts again.
close_window() { # WINDOW [VAR=VALUE...]: the environment the program was started with
    local w=$1
    shift
    xdotool windowactivate --sync "$w" key Escape
    for _ in $(seq 50); do
        other_windows | grep -qx "$w" || return 0
        sleep 0.1
    done
    echo "window $w stayed open on Escape: starting the program again"
    kill "$program" 2>/dev/null || true
    wait "$program" 2>/dev/null || true
    start_program "$@"
}

# Whether a window lies wholly on the screen.
on_screen() { # WINDOW
    local x y w h
    eval "$(xwininfo -id "$1" 2>/dev/null | awk '/Absolute upper-left X/{print "x="$NF} /Absolute upper-left Y/{print "y="$NF}
        /^ *Width:/{print "w="$NF} /^ *Height:/{print "h="$NF}')"
    [ "$x" -ge 0 ] && [ "$y" -ge 0 ] && [ $((x + w)) -le "$screen_w" ] && [ $((y + h)) -le "$screen_h" ]
}

# --- the pictures -------------------------------------------------------------------------------

status=0
# 1366x768 at 1x: the main window, the job edit dialog, the report preview.
start_screen 1366 768
scale=1
start_program
dialog=$(open_job_dialog)
capture "$dialog" "$out/job-edit-dialog.png"
close_window "$dialog"
# Widened as an operator would, so that every column of the list shows whole.
xdotool windowsize --sync "$main_window" 1200 640
capture "$main_window" "$out/main-window.png"
if xy=$(widget "push button" "Önizle" 3 2>/dev/null); then
    before=$(other_windows)
    # shellcheck disable=SC2086
    xdotool mousemove $xy click 1
    if preview=$(new_window "$before" 30); then
        capture "$preview" "$out/preview.png"
    else
        echo "screenshots: no window opened on \"Önizle\"; $out/preview.png not taken" >&2
        status=1
    fi
else
    echo "$out/preview.png: skipped, the window has no \"Önizle\" button yet (kept as it was)"
fi
stop_screen

# 1366x768 on the dark Adwaita theme, the frames dark too.
start_screen 1366 768 Onyx
start_program QT_QPA_PLATFORMTHEME=gtk3 GTK_THEME=Adwaita:dark
xdotool windowsize --sync "$main_window" 1200 640
capture "$main_window" "$out/dark.png"
stop_screen

# 1920x1080 at 2x: the whole screen, to show that the dialog and its buttons fit on it.
start_screen 1920 1080
scale=2
start_program QT_SCALE_FACTOR=2
dialog=$(open_job_dialog)
capture root "$out/job-edit-dialog-2x.png"
on_screen "$dialog" || echo "warning: at 2x the job edit dialog does not fit on a 1920x1080 screen" >&2
stop_screen
exit $status
