# Helpers of the guest's scenarios: results, waiting, the emulated boards,
# starting and stopping the programs, and reading what they left.

GADGETS=/sys/kernel/config/usb_gadget
# The boards' USB ids. Board 0 alone carries the product id that the udev
# scenario writes into the shipped rule, so that its stable name means one board.
VENDOR=1209
PRODUCT_NAMED=0001
PRODUCT_OTHER=0002

result() { # PASS|FAIL|SKIP NAME DETAIL...
  local verdict=$1 name=$2
  shift 2
  echo "RESULT $verdict $name: $*"
}

# A scenario's checks: each failed one is reported at once, and `verdict`
# reports the scenario as passed when none failed.
begin() { CASE=$1; CASE_FAILED=0; }
check() { # DESCRIPTION COMMAND...: runs COMMAND, fails the case when it fails
  local what=$1
  shift
  if ! "$@"; then
    echo "  failed: $what"
    CASE_FAILED=1
  fi
}
verdict() { # DETAIL...
  if [ "$CASE_FAILED" = 0 ]; then result PASS "$CASE" "$*"; else result FAIL "$CASE" "$*"; fi
}

measure() { echo "MEASURE $*"; }

# Hundredths of a second since boot.
now_cs() {
  local up
  read -r up _ </proc/uptime
  echo $((${up%.*} * 100 + 1${up#*.} - 100))
}

# wait_for SECONDS COMMAND...: until COMMAND succeeds; false on time-out.
wait_for() {
  local end=$(($(now_cs) + $1 * 100))
  shift
  until "$@"; do
    [ "$(now_cs)" -ge "$end" ] && return 1
    sleep 0.05
  done
}

has_line() { grep -qxF "$2" "$1" 2>/dev/null; }
count_lines() { grep -cxF "$2" "$1" 2>/dev/null; }
gone() { [ ! -e "$1" ] && [ ! -L "$1" ]; }
running() { [ -d "/proc/$1" ] && ! grep -q '^[^ ]* ([^)]*) Z' "/proc/$1/stat"; }
not_running() { ! running "$1"; }

# --- the boards -----------------------------------------------------------

make_board() { # N PRODUCT: an ACM gadget for controller dummy_udc.N, not plugged in
  local g=$GADGETS/board$1
  mkdir -p "$g"
  echo "0x$VENDOR" >"$g/idVendor"
  echo "0x$2" >"$g/idProduct"
  mkdir -p "$g/strings/0x409" "$g/configs/c.1" "$g/functions/acm.usb0"
  echo "systest" >"$g/strings/0x409/manufacturer"
  echo "capture board $1" >"$g/strings/0x409/product"
  echo "SYSTEST$1" >"$g/strings/0x409/serialnumber"
  ln -s "$g/functions/acm.usb0" "$g/configs/c.1/"
}

gadget_tty() { echo "/dev/ttyGS$(cat "$GADGETS/board$1/functions/acm.usb0/port_num")"; }

plug() { # N: binds board N and waits for its host node /dev/ttyACM<N>
  echo "dummy_udc.$1" >"$GADGETS/board$1/UDC"
  wait_for 20 [ -c "/dev/ttyACM$1" ]
}

unplug() { # N: unbinds board N and waits for its host node to go
  echo "" >"$GADGETS/board$1/UDC"
  wait_for 10 gone "/dev/ttyACM$1"
}

# The board's side: acmboard on board N's gadget node, its stdout in LOG;
# $! is its pid.
board() { # N LOG MODE [OPTIONS...]
  local n=$1 log=$2 tty
  shift 2
  tty=$(gadget_tty "$n")
  acmboard --tty "$tty" --udc "dummy_udc.$n" --gadget "$GADGETS/board$n" "$@" >"$log" 2>&1 &
}

# finish_boards SECONDS PID...: waits for boards that end by themselves;
# one still running after SECONDS is stopped. False if any had to be.
finish_boards() {
  local end=$(($(now_cs) + $1 * 100)) pid all=0
  shift
  for pid in "$@"; do
    while running "$pid" && [ "$(now_cs)" -lt "$end" ]; do sleep 0.1; done
    if running "$pid"; then
      kill "$pid"
      all=1
    fi
    wait "$pid"
  done
  return $all
}

setup_boards() { # COUNT
  modprobe dummy_hcd is_high_speed=0 num="$1" || return 1
  modprobe libcomposite && modprobe usb_f_acm && modprobe cdc-acm || return 1
  grep -q " /sys/kernel/config " /proc/mounts || mount -t configfs configfs /sys/kernel/config
  local n=0
  while [ "$n" -lt "$1" ]; do
    if [ "$n" = 0 ]; then make_board 0 "$PRODUCT_NAMED"; else make_board "$n" "$PRODUCT_OTHER"; fi
    plug "$n" || return 1
    n=$((n + 1))
  done
}

# Debian's systemd-udevd with the shipped rule, its placeholders filled in
# with board 0's ids, applied to the nodes already there.
udev_up() { # LOG: udevd's stderr
  mkdir -p /etc/udev/rules.d
  sed "s/VVVV/$VENDOR/g; s/PPPP/$PRODUCT_NAMED/g" /opt/systest/70-capture-board.rules \
    >/etc/udev/rules.d/70-capture-board.rules
  /lib/systemd/systemd-udevd --daemon 2>"$1"
  udevadm trigger --action=add --subsystem-match=tty
  udevadm settle --timeout=30
}
udev_down() { udevadm control --exit 2>/dev/null; }

# --- the programs ---------------------------------------------------------

# start DIR OUT ERR PROGRAM ARGS...: runs PROGRAM in DIR in the background
# with stdout and stderr in files (named from DIR); $! is its pid. (Not in a
# $(...): the shell can wait only for its own children.)
start() {
  local dir=$1 out=$2 err=$3
  shift 3
  mkdir -p "$dir"
  (cd "$dir" && exec "$@" >"$out" 2>"$err" </dev/null) &
}

# start_as USER DIR ERR PROGRAM ARGS...: the same, as USER, stdout to DIR/out.
start_as() {
  local user=$1 dir=$2 err=$3
  shift 3
  su -s /bin/sh "$user" -c "cd $dir && exec $* >$dir/out 2>$err </dev/null" &
}

# stop_all SIGNAL PID... >FILE: sends SIGNAL to each and waits for each in
# turn; prints "PID STATUS HUNDREDTHS" for each, the time since the signal (for the
# later ones an upper bound). A program still running after 5 s is killed.
stop_all() {
  local sig=$1 t0 pid
  shift
  t0=$(now_cs)
  for pid in "$@"; do kill "-$sig" "$pid" 2>/dev/null; done
  (sleep 5; for pid in "$@"; do kill -9 "$pid" 2>/dev/null; done) &
  local watchdog=$!
  for pid in "$@"; do
    wait "$pid"
    echo "$pid $? $(($(now_cs) - t0))"
  done
  kill "$watchdog" 2>/dev/null
  wait "$watchdog" 2>/dev/null
}

# The line settings as words, one a line: "speed", "1500000", "-icanon", ...
# (busybox's stty asks the port one question cdc-acm has no answer for, and
# says so on stderr after printing everything.)
line_words() { stty -F "$1" -a 2>/dev/null | tr ' ;\n' '\n\n\n' | grep -v '^$'; }
has_word() { line_words "$1" | grep -qxF -- "$2"; }
# settings NODE >FILE: the line settings once, as words; has FILE WORD.
settings() { line_words "$1"; }
has() { grep -qxF -- "$2" "$1"; }
line_raw() { has_word "$1" -icanon; }
# Whether PID waits for input (read, poll or ppoll): set up and ready, with
# nothing that arrives now dropped as having met the port's old settings.
waiting() {
  local nr
  nr=$(cut -d' ' -f1 "/proc/$1/syscall" 2>/dev/null)
  case "$(uname -m):$nr" in
    x86_64:0 | x86_64:7 | x86_64:271 | aarch64:63 | aarch64:73) return 0 ;;
  esac
  return 1
}
ready() { wait_for 10 line_raw "$1" && wait_for 10 waiting "$2"; } # NODE PID
# drain NODE: what a board sent after the last reader had gone waits in the
# gadget's buffers, the last block of a board killed then often torn, and
# would reach the next reader after its flush of the line (the flood comes
# as the node is opened, some of it after the flush): it is read away,
# through the line the last program left raw. (A node new since a replug
# holds nothing stale, and is left alone: at the driver's defaults it would
# echo what it read back to a gadget no one reads, and its close would wait
# 30 s for that to drain.)
drain() {
  local node
  node=$(readlink -f "$1")
  has_word "$node" -echo && timeout 1 cat "$node" >/dev/null 2>&1
  return 0
}
cc_value() { stty -F "$1" -a 2>/dev/null | tr ';\n' '\n\n' | sed -n "s/^ *$2 = //p"; }
# field FILE PID COLUMN: a column of stop_all's line for PID
field() { awk -v p="$2" -v c="$3" '$1 == p {print $c}' "$1"; }

# The process's open descriptors but its inotify instances (a program may
# make one when it first waits for its device to come back, and keep it),
# and those alone.
fd_targets() { for fd in /proc/"$1"/fd/*; do readlink "$fd"; done; }
fd_count() { fd_targets "$1" | grep -cvx 'anon_inode:inotify'; }
inotify_count() { fd_targets "$1" | grep -cx 'anon_inode:inotify'; }

# Lines of ERR that are none of the given ones, nor blockrec's Saved line.
unknown_lines() { # ERR LINE...
  local err=$1 known=/tmp/known-lines.$$
  shift
  printf '%s\n' "$@" >"$known"
  grep -vxF -f "$known" "$err" | grep -vx 'Saved capture.wav with [0-9]* bytes of audio'
  rm -f "$known"
}
only_lines() { # ERR LINE...: ERR holds no other lines
  local extra
  extra=$(unknown_lines "$@")
  [ -z "$extra" ] || { echo "  unexpected lines in $(basename "$1"):"; echo "$extra" | sed 's/^/    /' | head -5; return 1; }
}
# The lines, as extended regular expressions, that a wait of PROG for DEV
# adds to the known ones: the return with the time away, and what to do
# about a missing or refused DEV (the udev rule's path is the install's).
wait_lines() { # PROG DEV
  local dev
  dev=$(printf '%s' "$2" | sed 's/[].[*^$\\]/\\&/g')
  echo "Connected to $dev after ([0-9]+(\\.[0-9])? s|[0-9]+ min [0-9]+ s|[0-9]+ h [0-9]+ min) away"
  echo "No $dev: plug the board in, give its device \\($1 /dev/ttyACM0\\), or see the udev rule that names it \\(/.*/70-capture-board\\.rules\\)"
  echo "$dev belongs to group [^ ]+: add yourself to it \\(sudo adduser \\\$USER [^ ]+, then log in again\\), or let the udev rule give the board to the user at the seat \\(/.*/70-capture-board\\.rules\\)"
}
only_lines_waiting() { # PROG DEV ERR LINE...: ERR holds no other lines than LINE... and those of wait_lines
  local prog=$1 dev=$2 extra patterns=/tmp/wait-lines.$$
  shift 2
  wait_lines "$prog" "$dev" >"$patterns"
  extra=$(unknown_lines "$@" | grep -vxE -f "$patterns")
  rm -f "$patterns"
  [ -z "$extra" ] || { echo "  unexpected lines in $(basename "$1"):"; echo "$extra" | sed 's/^/    /' | head -5; return 1; }
}
has_line_like() { grep -qxE "$2" "$1" 2>/dev/null; }   # ERR ERE
count_lines_like() { grep -cxE "$2" "$1" 2>/dev/null; }

saved_bytes() { sed -n 's/^Saved capture.wav with \([0-9]*\) bytes of audio$/\1/p' "$1"; }
file_size() { stat -c %s "$1"; }

# value LINE KEY: the value of KEY=VALUE in LINE
value() { echo "$1" | tr ' ' '\n' | sed -n "s/^$2=//p"; }

streamcheck_ok() { # streamcheck ARGS...: prints its line indented; its status
  local line
  line=$(streamcheck "$@")
  local rc=$?
  echo "  streamcheck $1 $(basename "$2"): $line"
  return $rc
}

# export_file NAME PATH: hands a file to the host, base64 between markers.
export_file() {
  echo "FILE-BEGIN $1"
  base64 "$2"
  echo "FILE-END $1"
}

# The process's reads and writes so far and its CPU time in ns, all threads.
io_field() { sed -n "s/^$2: //p" "/proc/$1/io"; }
cpu_ns() { cat /proc/"$1"/task/*/schedstat | awk '{s += $1} END {printf "%d\n", s}'; }
