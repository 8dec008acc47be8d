# The service guest's scenarios: the serial-capture package installed with
# dpkg on a machine that runs Debian's systemd and udev, and blockrec@.service
# started by the board's udev rule. The board is the ACM gadget of the other
# guests (lib.sh), seen by the cdc-acm driver as /dev/ttyACM0 and named
# /dev/ttyESP32_A by the shipped rule.

case "$(uname -m)" in
  aarch64) LABEL=arm64-systemd ;;
  *) LABEL=$(uname -m)-systemd ;;
esac
SEED=${seed:-1}
UNIT=blockrec@ttyESP32_A.service
NAME=/dev/ttyESP32_A
DATA=/var/lib/serial-capture/ttyESP32_A
DEFAULTS=/etc/default/blockrec
RULE=/etc/udev/rules.d/70-capture-board.rules
# node_exporter's textfile folder, where the service keeps its metrics.
EXPORTER=prometheus-node-exporter.service
METRICS_DIR=/var/lib/prometheus/node-exporter
METRICS_FILE=$METRICS_DIR/blockrec-ttyESP32_A.prom
SHUTDOWN_PENDING=0
# With --clock (systest/run), every recording begins with the guest's clock
# at this time of day, a few seconds before a full hour or midnight, say:
# what the scenarios check must not depend on when they run.
CLOCK=${wallclock:-}

run_service_scenarios() { # all | names, separated by spaces or commas
  local list="service_replug service_bound service_split service_hours service_stop service_kill service_watchdog service_sandbox service_metrics service_metrics_absent service_upload service_upgrade service_source service_seat service_remove service_shutdown"
  [ "$1" = all ] || list=$(echo "$1" | tr , ' ')
  local s t0
  measure "time arch=$LABEL scenario=boot seconds=$(awk '{print $1}' /proc/uptime)"
  systemctl is-system-running --wait >/dev/null
  echo "  $(systemd-analyze time 2>&1 | head -1)"
  # Installing and plugging in come first, whatever else runs.
  for s in service_install service_plug $list; do
    case "$s" in
      service_install | service_plug) [ -z "${done_first:-}" ] || continue ;;
    esac
    [ "$s" = service_plug ] && done_first=1
    echo "SCENARIO $s"
    t0=$(now_cs)
    "scenario_$s"
    measure "time arch=$LABEL scenario=$s seconds=$(($(now_cs) - t0))e-2"
  done
}

# --- the service ------------------------------------------------------------

# What systemctl poweroff does, without asking logind (there is no D-Bus here).
power_off() { systemctl --no-block --job-mode=replace-irreversibly start poweroff.target; }

svc_pid() { systemctl show -p MainPID --value "$UNIT"; }
svc_state() { systemctl is-active "$UNIT" 2>/dev/null; }
svc_active() { [ "$(svc_state)" = active ] && [ "$(svc_pid)" != 0 ]; }
svc_down() { ! systemctl -q is-active "$UNIT" 2>/dev/null; }
svc_show() { systemctl show -p "$1" --value "$UNIT"; }

# The journal's position now, and blockrec's own lines (or another
# program's, by its name) since such a position. (The entries are picked
# here rather than by journalctl's matches: with matches, this journalctl
# leaves out the first one after a cursor that does not match them.)
log_cursor() { journalctl -q -n 1 --show-cursor -o cat 2>/dev/null | sed -n 's/^-- cursor: //p'; }
prog_lines() { # CURSOR [IDENTIFIER]
  journalctl -q --no-pager --after-cursor="$1" -o verbose 2>/dev/null |
    awk -v unit="$UNIT" -v id="${2:-blockrec}" '
      function out() { if (u == unit && i == id && have) print m; u = i = m = ""; have = 0 }
      /^[^ ]/ { out(); next }
      /^    _SYSTEMD_UNIT=/ { u = substr($0, 19) }
      /^    SYSLOG_IDENTIFIER=/ { i = substr($0, 23) }
      /^    MESSAGE=/ { m = substr($0, 13); have = 1 }
      END { out() }'
}
logged() { prog_lines "$1" | grep -qxF "$2"; } # CURSOR LINE
probe_says() { prog_lines "$1" probe | grep -qxF "probe: $2"; } # CURSOR TEXT
saved_lines() { prog_lines "$1" | grep '^Saved '; }
# Until the journal has at least N Saved lines since CURSOR (they follow the
# program's end by a moment).
saved_count() { saved_lines "$1" | wc -l; }
saved_at_least() { [ "$(saved_count "$1")" -ge "$2" ]; } # CURSOR N
wait_saved() { wait_for 5 saved_at_least "$1" "$2"; }
probe_done() { prog_lines "$1" probe | grep -q 'write /tmp'; } # CURSOR
ended() { ! kill -0 "$1" 2>/dev/null; } # PID: gone, and reaped by systemd
# quietly LOG COMMAND...: COMMAND's output in LOG, shown only when it fails.
quietly() {
  local log=$1
  shift
  "$@" >"$log" 2>&1 </dev/null && return 0
  sed 's/^/  | /' "$log" | tail -20
  return 1
}
restarted() { svc_active && [ "$(svc_pid)" != "$1" ]; } # OLD-PID
# The status line that systemctl status shows, and whether it is that of a
# recording under way.
status_shown() { systemctl status "$UNIT" 2>/dev/null | sed -n 's/^ *Status: "\(.*\)"$/\1/p'; }
status_recording() {
  status_shown | grep -Eq '^Recording [0-9]:[0-9]{2}:[0-9]{2} into .*Z\.flac, [0-9]+ bytes stored, L -?[0-9inf]+ dB R '
}

# The guest's clock set to TIME of day (HH:MM:SS) of its current date.
clock_at() { date -s "$(date +%Y-%m-%d) $1" >/dev/null; }
# Before the board begins: the clock of --clock, if any.
clock_for_recording() { [ -z "$CLOCK" ] || clock_at "$CLOCK"; }

# The recordings, in name order (which is the order they were made in):
# the closed files are DATE/TIMEZ.flac (the package's default; .wav as a
# setting gives), the one being made DATE/TIMEZ.flac.part.
# A scenario may cross a full hour, and so the service's split: what is
# checked is what all the files hold, joined in this order, or the files
# that the scenario's own events made.
recordings() { find "$DATA" -type f \( -name '*.flac' -o -name '*.wav' \) 2>/dev/null | sort; }
in_progress() { find "$DATA" -type f -name '*.part' 2>/dev/null | sort; }
parts() { in_progress | wc -l; }
# The bytes of audio a recording holds, as a reader decodes them (the
# guest has no audio tools: streamcheck reads WAV and FLAC).
audio_bytes() { streamcheck audio "$1" 2>/dev/null | wc -c; } # FILE
has_audio() { # a recording with at least one block in it
  local f
  for f in $(find "$DATA" -type f 2>/dev/null); do
    [ "$(audio_bytes "$f")" -ge 512 ] && return 0
  done
  return 1
}
# A file's 32- and 16-bit little-endian fields, and its four-letter tags.
le32() { od -An -tu4 -j"$2" -N4 "$1" | tr -d ' '; } # FILE OFFSET
le16() { od -An -tu2 -j"$2" -N2 "$1" | tr -d ' '; }
tag_at() { dd if="$1" bs=1 skip="$2" count=4 2>/dev/null; }
# finished_ok FILE: a finished recording. A FLAC file: 16-bit stereo at
# 16000 Hz, every frame whole, its length and MD5 those of its audio. A WAV
# file: the 44-byte header of 16-bit stereo PCM at 16000 Hz claiming whole
# blocks, all of them there; after them, in files named by time, the LIST
# chunk with the date, which the RIFF size counts too.
finished_ok() {
  case "$1" in *.flac) streamcheck_ok flac "$1"; return ;; esac
  local f=$1 size data riff rest
  size=$(file_size "$f")
  data=$(le32 "$f" 40)
  riff=$(le32 "$f" 4)
  rest=$((size - 44 - data))
  echo "  wav $(basename "$f"): data=$data after=$rest"
  [ "$(tag_at "$f" 0)$(tag_at "$f" 8)$(tag_at "$f" 12)$(tag_at "$f" 36)" = "RIFFWAVEfmt data" ] &&
    [ "$(le16 "$f" 20) $(le16 "$f" 22) $(le32 "$f" 24) $(le16 "$f" 34)" = "1 2 16000 16" ] &&
    [ $((data % 512)) = 0 ] && [ "$rest" -ge 0 ] && [ "$riff" = $((size - 8)) ] &&
    { [ "$rest" = 0 ] || [ "$(tag_at "$f" $((44 + data)))" = LIST ]; }
}
# join_audio OUT FILE...: the audio the files hold, one after another.
join_audio() {
  local out=$1 f
  shift
  : >"$out"
  for f in "$@"; do streamcheck audio "$f" >>"$out"; done
}
# Each closed recording has a header that claims its audio, and a Saved line
# since CURSOR that says so.
check_closed() { # CURSOR
  local f rel bytes
  wait_saved "$1" "$(recordings | wc -l)"
  for f in $(recordings); do
    rel=${f#"$DATA/"}
    bytes=$(audio_bytes "$f")
    check "${f#"$DATA/"}: whole, its $bytes bytes claimed" finished_ok "$f"
    check "${f#"$DATA/"}: its Saved line is in the journal" logged "$1" "Saved $rel with $bytes bytes of audio"
  done
}

# fresh_start: the service started anew on an empty folder, with its line
# set up and waiting for the board (and the clock of --clock set); PID is
# its process, and CURSOR the journal's position after the last
# recording's Saved line.
fresh_start() {
  local before had
  before=$(log_cursor)
  had=$(parts)
  systemctl stop "$UNIT"
  [ "$had" = 0 ] || wait_saved "$before" 1
  # The scenarios stop the service first and the board after it.
  drain "$NAME"
  rm -rf "${DATA:?}"/* "$DATA"/.[!.]* 2>/dev/null
  CURSOR=$(log_cursor)
  systemctl start "$UNIT"
  wait_for 20 svc_active || return 1
  PID=$(svc_pid)
  ready "$(readlink -f "$NAME")" "$PID" || return 1
  clock_for_recording
}

# The rule as a user fills it in: the board's ids, and the commented line
# that starts the service put in (the one for a single board).
install_rule() {
  mkdir -p /etc/udev/rules.d
  sed "s/VVVV/$VENDOR/g; s/PPPP/$PRODUCT_NAMED/g" /opt/systest/70-capture-board.rules |
    sed '/ATTRS{serial}/! s/^#\(SUBSYSTEM.*SYSTEMD_WANTS.*\)$/\1/' >"$RULE"
  udevadm control --reload
}

# --- the metrics -------------------------------------------------------------

exporter_active() { systemctl -q is-active "$EXPORTER"; }
# The folder's access control entries, sorted, on one line.
acl_entries() { getfacl -cp "$1" 2>/dev/null | grep . | sort | tr '\n' ' '; }
ONLY_THE_SERVICE="group::r-x mask::rwx other::r-x user::rwx user:serial-capture:rwx "
may_write_metrics() { getfacl -cp "$METRICS_DIR" 2>/dev/null | grep -qx 'user:serial-capture:rwx'; }
may_not_write_metrics() { ! may_write_metrics; }
# A sample's value in a metrics text, by its name and labels as written.
sample_in() { awk -v s="$2" '$1 == s {print $2}' "$1" 2>/dev/null; } # FILE SAMPLE
blocks_in() { sample_in "$1" 'serial_capture_blocks_received_total{board="ttyESP32_A"}'; } # FILE
types_in() { grep '^# TYPE serial_capture_' "$1" | sort; } # FILE: the families and their types
inode_of() { stat -c %i "$1" 2>/dev/null; }
replaced() { [ -e "$1" ] && [ "$(inode_of "$1")" != "$2" ]; } # FILE OLD-INODE
# What node_exporter serves on /metrics, into OUT.
scrape() { wget -q -O "$1" http://127.0.0.1:9100/metrics 2>/dev/null; } # OUT
not_written_lines() { prog_lines "$1" | grep -c "^Metrics not written to "; } # CURSOR

# --- the source, in a user's own systemd -----------------------------------

SOURCE_UNIT=blocksource@ttyESP32_A.service
SOURCE_NODE=capture-board.ttyESP32_A
# recorder's systemd, reached as recorder (there is no D-Bus: systemctl
# --user talks to it on its private socket in the runtime folder).
as_recorder() { su -s /bin/sh recorder -c "XDG_RUNTIME_DIR=/run/user/1000 $*" </dev/null; }
user_unit_active() { [ "$(as_recorder "systemctl --user is-active $SOURCE_UNIT" 2>/dev/null)" = active ]; }
user_unit_inactive() { ! user_unit_active; }
user_unit_pid() { as_recorder "systemctl --user show -p MainPID --value $SOURCE_UNIT" 2>/dev/null; }
source_lines() { journalctl -q --no-pager -o cat _SYSTEMD_USER_UNIT="$SOURCE_UNIT" 2>/dev/null; }
source_says() { source_lines | grep -qxF "$1"; }
source_says_like() { source_lines | grep -qxE "$1"; }
source_listed() { as_recorder "pw-cli ls Node" 2>/dev/null | grep -q "node.name = \"$SOURCE_NODE\""; }
# The WAV file's sample bytes that are not zero (pw-record writes a plain
# 44-byte header at 16-bit stereo).
loud_bytes() { tail -c +45 "$1" 2>/dev/null | tr -d '\000' | wc -c; }
heard_over() { [ "$(2>/dev/null wc -c <"$1" || echo 0)" -gt "$2" ]; } # FILE BYTES

# The rule with the line of the source's user unit put in, in place of the
# service's.
install_source_rule() {
  sed "s/VVVV/$VENDOR/g; s/PPPP/$PRODUCT_NAMED/g" /opt/systest/70-capture-board.rules |
    sed '/ATTRS{serial}/! s/^#\(SUBSYSTEM.*SYSTEMD_USER_WANTS.*\)$/\1/' >"$RULE"
  udevadm control --reload
}

# --- the scenarios ----------------------------------------------------------

# dpkg installs the package on a running systemd: the unit, its settings and
# its user are there, and nothing has started.
scenario_service_install() {
  begin service/install
  local deb
  # node_exporter came first, as on a board computer already watched by
  # Prometheus: serial-capture then lets its user write in its folder.
  check "Debian's node_exporter runs, as prometheus" \
    sh -c "systemctl -q is-active $EXPORTER && [ \"\$(systemctl show -p User --value $EXPORTER)\" = prometheus ]"
  check "its textfile folder is root's, mode 755 ($(stat -c '%U %a' "$METRICS_DIR" 2>/dev/null))" \
    [ "$(stat -c '%U %a' "$METRICS_DIR" 2>/dev/null)" = "root 755" ]
  deb=$(ls /opt/systest/deb/*.deb | head -1)
  # Debian's dpkg, not the busybox applet of the same name.
  check "dpkg installs $(basename "$deb")" quietly /tmp/service-dpkg.log /usr/bin/dpkg -i "$deb"
  grep -v '^(Reading database' /tmp/service-dpkg.log | sed 's/^/  dpkg: /'
  check "dpkg knows it as installed" \
    [ "$(/usr/bin/dpkg-query -W -f='${Status}' serial-capture 2>/dev/null)" = "install ok installed" ]
  check "systemd knows blockrec@.service" sh -c "systemctl cat $UNIT >/dev/null"
  check "the settings are a conffile" grep -qx " $DEFAULTS [0-9a-f]*" /var/lib/dpkg/status
  check "they hold the hourly split" grep -qx "SPLIT=1h" "$DEFAULTS"
  local user
  user=$(grep '^serial-capture:' /etc/passwd)
  check "the user serial-capture exists ($user)" [ -n "$user" ]
  check "its home is the data folder, with no login shell" \
    [ "$(echo "$user" | cut -d: -f6-)" = "/var/lib/serial-capture:/usr/sbin/nologin" ]
  check "it is in dialout" sh -c "grep '^dialout:' /etc/group | cut -d: -f4 | tr , '\n' | grep -qx serial-capture"
  check "nothing was started" [ -z "$(systemctl list-units --no-legend --plain 'blockrec@*')" ]
  check "no recording folder yet" [ ! -e /var/lib/serial-capture ]
  check "the service's user alone may write in $METRICS_DIR ($(acl_entries "$METRICS_DIR"))" \
    [ "$(acl_entries "$METRICS_DIR")" = "$ONLY_THE_SERVICE" ]
  check "another user may not" sh -c "! su -s /bin/sh recorder -c 'echo x >$METRICS_DIR/.other' 2>/dev/null"
  local exposure
  exposure=$(systemd-analyze security "$UNIT" 2>/dev/null | sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
  check "systemd-analyze security rates its exposure at 1.0 or below ($exposure)" \
    awk -v e="${exposure:-99}" 'BEGIN {exit !(e <= 1.0)}'
  measure "exposure arch=$LABEL unit=$UNIT level=$exposure"
  verdict "installed under systemd $(systemctl --version | awk 'NR == 1 {print $2}'); user $(echo "$user" | cut -d: -f1,3,4,6,7); nothing started; exposure $exposure"
}

# Plugging the board in starts the service through the rule, and the
# board's audio is in a file under the data folder within seconds.
scenario_service_plug() {
  begin service/plug
  local dir=/tmp/service/plug t0 t1 t2 bs
  mkdir -p "$dir"
  install_rule
  check "the service is not running before the board is there" svc_down
  t0=$(now_cs)
  check "the board is plugged in" setup_boards 1
  check "$NAME appears" wait_for 10 [ -c "$NAME" ]
  check "the service starts" wait_for 20 svc_active
  t1=$(now_cs)
  PID=$(svc_pid)
  check "it has the board's line set up" ready "$(readlink -f "$NAME")" "$PID"
  # The settings of /etc/default/blockrec reach blockrec as they are written,
  # strftime's % signs and all.
  local cmd
  cmd=$(tr '\0' ' ' <"/proc/$PID/cmdline")
  check "it runs '$cmd'" [ "$cmd" = "/usr/bin/blockrec --split=1h --output=%Y-%m-%d/%H%M%SZ.flac --keep-free= --max-use= --sync-interval= --metrics=$METRICS_DIR/ $NAME " ]
  check "with the names' clock in UTC" sh -c "tr '\\0' '\\n' </proc/$PID/environ | grep -qx TZ=UTC"
  clock_for_recording
  board 0 "$dir/board.log" blocks
  bs=$!
  t2=$(now_cs)
  check "audio is on the disk within 5 s" wait_for 5 has_audio
  local t3 files
  t3=$(now_cs)
  files=$(find "$DATA" -type f | sed "s|^$DATA/||" | sort | tr '\n' ' ')
  # (A full hour may pass meanwhile: then a file is closed and another begun.)
  check "the files are in $DATA, named by the date and time, the last in progress ($files)" \
    sh -c "echo '$files' | grep -Eqx '(20[0-9]{2}-[01][0-9]-[0-3][0-9]/[0-2][0-9][0-5][0-9][0-5][0-9]Z\.flac )*20[0-9]{2}-[01][0-9]-[0-3][0-9]/[0-2][0-9][0-5][0-9][0-5][0-9]Z\.flac\.part '"
  # The status line is the service's, for systemctl status: the file and
  # the levels once the first blocks are in.
  check "systemctl status shows its status line ($(status_shown))" wait_for 10 status_recording
  kill "$bs"
  wait "$bs"
  measure "service arch=$LABEL event=plug_to_active seconds=$(((t1 - t0)))e-2"
  measure "service arch=$LABEL event=board_to_audio seconds=$(((t3 - t2)))e-2"
  verdict "plugged in: $UNIT active after $(((t1 - t0) * 10)) ms, audio in $files$(((t3 - t2) * 10)) ms after the board began"
}

# replugs KIND DIR: the board unplugged and plugged back 6 times by
# acmboard itself, at points inside and between blocks, while the service
# records; the audio of all its files joined is what the board sent, less
# only what went around each unplug, which is measured.
replugs() { # KIND DIR
  local kind=$1 dir=$2 bs
  mkdir -p "$dir"
  local cursor
  check "the service starts on a fresh folder" fresh_start
  cursor=$CURSOR
  local pid0=$PID
  board 0 "$dir/board.log" blocks --cuts 6 --seed $((SEED * 5)) --udc dummy_udc.0
  bs=$!
  check "the board finishes its unplugs" finish_boards 60 "$bs"
  sleep 1
  local pid1
  pid1=$(svc_pid)
  systemctl stop "$UNIT"
  check "the service stops cleanly" [ "$(svc_show Result)" = success ]
  local files
  files=$(recordings)
  join_audio "$dir/all.raw" $files
  local line
  line=$(streamcheck blocks "$dir/all.raw" --board "$dir/board.log")
  check "the files joined: whole sent blocks in order, lost only at unplugs ($line)" [ "${line%% *}" = ok ]
  check_closed "$cursor"
  measure "loss arch=$LABEL prog=blockrec@($kind) $line"
  echo "$pid0 $pid1 $(echo $files | wc -w)" >"$dir/summary"
}

scenario_service_replug() {
  begin service/replug
  local dir=/tmp/service/replug
  replugs rides "$dir"
  local pid0 pid1 nfiles
  read -r pid0 pid1 nfiles <"$dir/summary"
  check "one process throughout ($pid0, then $pid1)" [ "$pid0" = "$pid1" ]
  local connected
  connected=$(journalctl -q -o cat "_PID=$pid0" SYSLOG_IDENTIFIER=blockrec | grep -c "^Connected to $NAME")
  # An unplug that comes while blockrec still waits for the last replug is
  # met by one reconnect for the two.
  check "its reconnects are in the journal ($connected for 6 unplugs)" [ "$connected" -ge 1 -a "$connected" -le 6 ]
  verdict "6 unplugs ridden by one blockrec (pid $pid0), $nfiles file(s): $(streamcheck blocks "$dir/all.raw" --board "$dir/board.log" | sed 's/.*\(lost_total=[0-9]*\).*\(lost_per_cut=[0-9.]*\).*/\1 \2/')"
}

# The same unplugs with the unit bound to the device (BindsTo=, a drop-in):
# systemd stops the service at each unplug and udev starts it anew at each
# replug. This is what the unit does not do; the two losses are compared.
scenario_service_bound() {
  # The comparison is made in the x86_64 guest, where it takes least time.
  [ "$LABEL" = x86_64-systemd ] || return 0
  begin service/bound
  local dir=/tmp/service/bound d=/run/systemd/system/$UNIT.d
  mkdir -p "$d"
  printf '[Unit]\nBindsTo=dev-%%i.device\n' >"$d/bound.conf"
  systemctl daemon-reload
  replugs bound "$dir"
  rm -rf "$d"
  systemctl daemon-reload
  local pid0 pid1 nfiles
  read -r pid0 pid1 nfiles <"$dir/summary"
  check "a new process after the unplugs ($pid0, then $pid1)" [ "$pid0" != "$pid1" ]
  verdict "6 unplugs, the service bound to the device: $nfiles files, $(streamcheck blocks "$dir/all.raw" --board "$dir/board.log" | sed 's/.*\(lost_total=[0-9]*\).*\(lost_per_cut=[0-9.]*\).*/\1 \2/')"
}

# The split set in the settings file: with --split 5s at least two files are
# closed and renamed while the board sends 12 s, and their audio joined in
# name order is exactly what the board sent.
scenario_service_split() {
  begin service/split
  local dir=/tmp/service/split bs cursor
  mkdir -p "$dir"
  cp "$DEFAULTS" "$dir/defaults"
  sed -i 's/^SPLIT=.*/SPLIT=5s/' "$DEFAULTS"
  check "the service starts with the new split" fresh_start
  cursor=$CURSOR
  check "it runs with --split=5s" sh -c "tr '\\0' ' ' </proc/$PID/cmdline | grep -q -- '--split=5s '"
  board 0 "$dir/board.log" blocks --count 1500
  bs=$!
  sleep 6
  check "a file is closed and renamed while recording" [ "$(recordings | wc -l)" -ge 1 ]
  check "the board sends its 1500 blocks" finish_boards 30 "$bs"
  sleep 1
  systemctl stop "$UNIT"
  cp "$dir/defaults" "$DEFAULTS"
  check "no .part file is left" [ "$(parts)" = 0 ]
  wait_saved "$cursor" 2
  local files n
  files=$(recordings)
  n=$(echo $files | wc -w)
  check "at least two files ($n)" [ "$n" -ge 2 ]
  check_closed "$cursor"
  join_audio "$dir/all.raw" $files
  check "the files joined are blocks 0 to 1499, each once, in order" \
    streamcheck_ok blocks "$dir/all.raw" --board "$dir/board.log"
  verdict "SPLIT=5s in $DEFAULTS: $n files, $(echo $files | sed "s|$DATA/||g")"
}

# split_at_midnight DAY NAME...: two names, DAY/2359SSZ.flac and
# NEXT-DAY/000000Z.flac.
split_at_midnight() {
  [ $# = 3 ] && [ "${2%/*}" = "$1" ] && [ "${3%/*}" != "$1" ] &&
    echo "$2 $3" | grep -Eqx "$1/23595[0-9]Z\.flac 20[0-9]{2}-[01][0-9]-[0-3][0-9]/000000Z\.flac"
}

# The shipped split, SPLIT=1h, with the clock set a few seconds before
# midnight (whenever the scenario runs): the recording goes on in a new file
# at 00:00:00Z, in the next day's folder, and the two files joined are what
# the board sent, each block once.
scenario_service_hours() {
  begin service/hours
  local dir=/tmp/service/hours bs cursor
  mkdir -p "$dir"
  check "the settings hold the shipped split" grep -qx "SPLIT=1h" "$DEFAULTS"
  check "the service starts" fresh_start
  cursor=$CURSOR
  clock_at 23:59:57
  local day
  day=$(date +%Y-%m-%d)
  board 0 "$dir/board.log" blocks --count 750
  bs=$!
  check "the board sends its 750 blocks" finish_boards 30 "$bs"
  sleep 1
  systemctl stop "$UNIT"
  local files names
  files=$(recordings)
  names=$(echo $files | sed "s|$DATA/||g")
  check "two files: one begun before midnight, one at it in the next day's folder ($names)" \
    split_at_midnight "$day" $names
  check_closed "$cursor"
  join_audio "$dir/all.raw" $files
  check "the files joined are blocks 0 to 749, each once, in order" \
    streamcheck_ok blocks "$dir/all.raw" --board "$dir/board.log"
  verdict "SPLIT=1h across midnight: $names"
}

# systemctl stop ends the recording in order: the last file whole, renamed,
# and its Saved line in the journal.
scenario_service_stop() {
  begin service/stop
  local dir=/tmp/service/stop bs cursor
  mkdir -p "$dir"
  check "the service starts" fresh_start
  cursor=$CURSOR
  board 0 "$dir/board.log" blocks
  bs=$!
  sleep 3
  local t0 t1
  t0=$(now_cs)
  systemctl stop "$UNIT"
  t1=$(now_cs)
  kill "$bs"
  wait "$bs"
  check "stopped cleanly: $(svc_show Result), exit status $(svc_show ExecMainStatus)" \
    [ "$(svc_show Result) $(svc_show ExecMainStatus)" = "success 0" ]
  check "no .part file is left" [ "$(parts)" = 0 ]
  local files
  files=$(recordings)
  check "a recording is there" [ -n "$files" ]
  join_audio "$dir/all.raw" $files
  check_closed "$cursor"
  check "the recordings joined hold whole blocks from the first on" \
    streamcheck_ok blocks "$dir/all.raw" --board "$dir/board.log" --stopped-early
  measure "service arch=$LABEL event=stop seconds=$((t1 - t0))e-2"
  verdict "systemctl stop took $(((t1 - t0) * 10)) ms; $(saved_lines "$cursor" | tail -1)"
}

# systemctl kill -s KILL: the file being made still plays (the host opens it
# with Python's wave module), and systemd starts a new recording, which
# first finishes and names the killed one.
scenario_service_kill() {
  begin service/kill
  local dir=/tmp/service/kill bs
  mkdir -p "$dir"
  check "the service starts" fresh_start
  local pid0=$PID cursor=$CURSOR
  board 0 "$dir/board.log" blocks
  bs=$!
  sleep 2.5
  local part
  part=$(in_progress | tail -1)
  systemctl kill -s KILL "$UNIT"
  wait_for 5 ended "$pid0"
  local killed
  killed=$dir/killed.$(echo "$part" | sed 's/.*\.\([a-z]*\)\.part$/\1/')
  cp "$part" "$killed"
  local claimed closed
  claimed=$(audio_bytes "$killed")
  case "$killed" in
    *.flac) check "it decodes up to its last whole frame" streamcheck_ok flac "$killed" --killed ;;
    *) check "the header claims no more than the file holds, whole blocks" streamcheck_ok wav "$killed" --killed ;;
  esac
  # Files closed before it (a full hour passed) come first.
  closed=$(recordings)
  join_audio "$dir/claimed.raw" $closed "$killed"
  check "at least a second of audio claimed" [ "$(file_size "$dir/claimed.raw")" -ge 64000 ]
  check "what the files claim are the blocks sent, from the first on" \
    streamcheck_ok blocks "$dir/claimed.raw"
  export_file "service-kill-$LABEL.${killed##*.}" "$killed"
  check "systemd restarts the service" wait_for 20 restarted "$pid0"
  local pid1
  pid1=$(svc_pid)
  check "the new one has the board's line set up" ready "$(readlink -f "$NAME")" "$pid1"
  # Before it records, the new one finishes what the killed one left: every
  # whole block (or frame) on the disk, at least what was claimed, named.
  local name=${part%.part} recovered
  recovered=$(prog_lines "$cursor" | sed -n "s|^Recovered ${name#"$DATA/"} with \([0-9]*\) bytes of audio\$|\1|p")
  check "the killed file is finished and named ($(basename "$name"), ${recovered:-no} bytes)" \
    sh -c "[ -n '$recovered' ] && [ '${recovered:-0}' -ge '$claimed' ] && [ ! -e '$part' ]"
  check "it is whole" finished_ok "$name"
  sleep 2
  local now
  now=$(in_progress | tail -1)
  check "and has audio in a file being made ($(basename "$now"))" [ "$(audio_bytes "$now")" -gt 0 ]
  kill "$bs"
  wait "$bs"
  systemctl stop "$UNIT"
  verdict "killed after 2.5 s: $(basename "$part") decodes to $claimed bytes, recovered with ${recovered:-no} bytes; restarted as pid $pid1 after $(svc_show NRestarts) restart(s)"
}

# The watchdog (a drop-in's WatchdogSec=6): a recorder waiting 10 s for an
# unplugged board is well, and left to wait; one whose disk stops answering
# (every sync held for minutes by the slow-disk seam, preloaded by the
# drop-in) is killed by systemd and started again.
scenario_service_watchdog() {
  begin service/watchdog
  local dir=/tmp/service/watchdog d=/run/systemd/system/$UNIT.d bs
  mkdir -p "$dir" "$d"
  printf '[Service]\nWatchdogSec=6\n' >"$d/watchdog.conf"
  systemctl daemon-reload
  check "the service starts with WatchdogSec=6" fresh_start
  local pid0=$PID
  board 0 "$dir/board.log" blocks
  bs=$!
  sleep 1
  kill "$bs"
  wait "$bs"
  unplug 0
  sleep 10
  check "10 s without the board: the same recorder, waiting ($(svc_pid))" [ "$(svc_pid)" = "$pid0" ]
  plug 0
  printf '[Service]\nWatchdogSec=6\nEnvironment=LD_PRELOAD=/opt/systest/libslow_sync.so CAPTURE_SLOW_SYNC_MS=600000\n' \
    >"$d/watchdog.conf"
  systemctl daemon-reload
  local cursor
  check "the service starts on a disk that does not answer" fresh_start
  cursor=$CURSOR
  local pid1=$PID restarts0
  restarts0=$(svc_show NRestarts)
  board 0 "$dir/board2.log" blocks
  bs=$!
  check "systemd's watchdog kills it and starts it again" wait_for 40 restarted "$pid1"
  check "the journal says why" sh -c "journalctl -q --no-pager --after-cursor='$cursor' -u $UNIT | grep -q 'Watchdog timeout'"
  local restarts
  restarts=$(svc_show NRestarts)
  kill "$bs"
  wait "$bs"
  rm -rf "$d"
  systemctl daemon-reload
  systemctl kill -s KILL "$UNIT"
  systemctl stop "$UNIT"
  systemctl reset-failed "$UNIT" 2>/dev/null
  verdict "waited 10 s for the board as pid $pid0; on a dead disk killed and restarted by the watchdog ($restarts0 then $restarts restarts)"
}

# The service runs as serial-capture, in dialout, and can write its own
# folder only: a probe run in its sandbox (ExecStartPre= of a drop-in)
# tries /etc, /home and the others.
scenario_service_sandbox() {
  begin service/sandbox
  local d=/run/systemd/system/$UNIT.d cursor
  mkdir -p "$d"
  printf '[Service]\nExecStartPre=/opt/systest/probe\n' >"$d/probe.conf"
  systemctl daemon-reload
  rm -f /tmp/probe-mark
  check "the service starts with the probe" fresh_start
  cursor=$CURSOR
  wait_for 5 probe_done "$cursor"
  prog_lines "$cursor" probe | sed 's/^/  /'
  local uid gid dialout
  uid=$(grep '^serial-capture:' /etc/passwd | cut -d: -f3)
  gid=$(grep '^serial-capture:' /etc/passwd | cut -d: -f4)
  dialout=$(grep '^dialout:' /etc/group | cut -d: -f3)
  check "blockrec runs as serial-capture ($uid)" grep -q "^Uid:[[:space:]]*$uid[[:space:]]" "/proc/$PID/status"
  check "in its group ($gid)" grep -q "^Gid:[[:space:]]*$gid[[:space:]]" "/proc/$PID/status"
  check "and in dialout ($dialout)" sh -c "grep '^Groups:' /proc/$PID/status | tr ' \t' '\n\n' | grep -qx $dialout"
  check "with no capabilities" grep -q "^CapEff:[[:space:]]*0*$" "/proc/$PID/status"
  check "and no new privileges" grep -q "^NoNewPrivs:[[:space:]]*1$" "/proc/$PID/status"
  local where want
  for where in "$DATA:allowed" /etc:refused /home:refused /root:refused /usr:refused /opt:refused \
    /var/lib:refused /var/lib/serial-capture:refused /var/lib/prometheus:refused "$METRICS_DIR:allowed" /tmp:allowed; do
    want=${where##*:}
    where=${where%:*}
    check "the sandbox: write $where $want" probe_says "$cursor" "write $where: $want"
  done
  check "its /tmp is its own" [ ! -e /tmp/probe-mark ]
  board 0 /tmp/service/sandbox-board.log blocks --count 125
  finish_boards 10 $!
  local file
  file=$(find "$DATA" -type f | head -1)
  check "the recording ($(basename "$file")) is serial-capture's" [ "$(stat -c %U "$file" 2>/dev/null)" = serial-capture ]
  check "and its folders" [ "$(stat -c %U "$DATA") $(stat -c %U "$(dirname "$file")")" = "serial-capture serial-capture" ]
  rm -rf "$d"
  systemctl daemon-reload
  systemctl stop "$UNIT"
  verdict "$(prog_lines "$cursor" probe | head -1 | sed 's/^probe: //'); writes only $DATA, $METRICS_DIR (and its private /tmp)"
}

# The metrics: the service writes blockrec-<board>.prom into node_exporter's
# folder from its sandbox, as its user, replaced whole (a new inode) every
# 10 s; the last write, at the stop, counts every block the board sent; and
# node_exporter, run by its package's service as its own user, serves the
# file on 127.0.0.1:9100 and reads it without an error.
scenario_service_metrics() {
  begin service/metrics
  local dir=/tmp/service/metrics bs cursor first t0 t1 served
  mkdir -p "$dir"
  check "node_exporter runs" exporter_active
  # The file that the last recorder left goes first: the one seen next is
  # this recorder's first.
  systemctl stop "$UNIT"
  rm -f "$METRICS_FILE"
  check "the service starts" fresh_start
  cursor=$CURSOR
  board 0 "$dir/board.log" blocks --count 1250
  bs=$!
  check "the metrics file is there" wait_for 10 [ -f "$METRICS_FILE" ]
  first=$(inode_of "$METRICS_FILE")
  t0=$(now_cs)
  check "it is serial-capture's ($(stat -c '%U %a' "$METRICS_FILE" 2>/dev/null))" \
    [ "$(stat -c %U "$METRICS_FILE" 2>/dev/null)" = serial-capture ]
  check "it is replaced by a new file within 15 s" wait_for 15 replaced "$METRICS_FILE" "$first"
  t1=$(now_cs)
  scrape "$dir/while.txt"
  check "node_exporter serves it while recording: connected" \
    [ "$(sample_in "$dir/while.txt" 'serial_capture_connected{board="ttyESP32_A"}')" = 1 ]
  check "the board sends its 1250 blocks" finish_boards 30 "$bs"
  sleep 1
  systemctl stop "$UNIT"
  cp "$METRICS_FILE" "$dir/last.prom"
  check "the last write counts the 1250 blocks ($(blocks_in "$dir/last.prom"))" [ "$(blocks_in "$dir/last.prom")" = 1250 ]
  check "and their audio stored" \
    [ "$(sample_in "$dir/last.prom" 'serial_capture_stored_bytes_total{board="ttyESP32_A"}')" = 640000 ]
  check "nothing else is left in the folder ($(ls -A "$METRICS_DIR" | tr '\n' ' '))" \
    [ "$(ls -A "$METRICS_DIR")" = "$(basename "$METRICS_FILE")" ]
  check "node_exporter answers on 127.0.0.1:9100" scrape "$dir/served.txt"
  served=$(blocks_in "$dir/served.txt")
  check "it serves the run's blocks with the board's label ($served)" [ "$served" = 1250 ]
  check "each family of the file, of the same type" [ "$(types_in "$dir/served.txt")" = "$(types_in "$dir/last.prom")" ]
  check "and has read its folder without an error" grep -qx 'node_textfile_scrape_error 0' "$dir/served.txt"
  check "no line about the metrics in the journal" [ "$(not_written_lines "$cursor")" = 0 ]
  measure "metrics arch=$LABEL event=replaced seconds=$(((t1 - t0)))e-2"
  verdict "$(basename "$METRICS_FILE") replaced $(((t1 - t0) * 10)) ms after it was first seen; served on 127.0.0.1:9100 with $served blocks"
}

# The folder missing (node_exporter not installed, or removed): the service
# records as usual, says so once in the journal, tries again each interval
# without another line, and is not restarted.
scenario_service_metrics_absent() {
  begin service/metrics_absent
  local dir=/tmp/service/metrics_absent bs cursor t0 line
  mkdir -p "$dir"
  systemctl stop "$UNIT"
  mv "$METRICS_DIR" "$METRICS_DIR.away"
  check "the service starts without the folder" fresh_start
  cursor=$CURSOR
  t0=$(now_cs)
  local pid0=$PID restarts0
  restarts0=$(svc_show NRestarts)
  board 0 "$dir/board.log" blocks --count 1250
  bs=$!
  line="Metrics not written to $METRICS_FILE: open: No such file or directory"
  check "the journal says '$line'" wait_for 10 logged "$cursor" "$line"
  check "the board sends its 1250 blocks" finish_boards 30 "$bs"
  # Past the writer's next try, 10 s after the first.
  while [ $(($(now_cs) - t0)) -lt 1200 ]; do sleep 0.5; done
  check "the same process records on, not restarted ($(svc_pid), $(svc_show NRestarts) restarts)" \
    [ "$(svc_pid) $(svc_show NRestarts)" = "$pid0 $restarts0" ]
  systemctl stop "$UNIT"
  check "it stopped cleanly" [ "$(svc_show Result)" = success ]
  check "the line came once ($(not_written_lines "$cursor"))" [ "$(not_written_lines "$cursor")" = 1 ]
  check_closed "$cursor"
  join_audio "$dir/all.raw" $(recordings)
  check "the recordings joined are blocks 0 to 1249, each once, in order" \
    streamcheck_ok blocks "$dir/all.raw" --board "$dir/board.log"
  mv "$METRICS_DIR.away" "$METRICS_DIR"
  verdict "without $METRICS_DIR: one line, no restart, 1250 blocks recorded"
}

# The upload service, started as its timer starts it, for a board of its
# own (its folder the scenario's alone): rclone, Debian's, moves the finished
# files to a WebDAV server that rclone itself serves on 127.0.0.1 (the guest
# has no node for the tests' S3 server, and a local folder as the remote
# would be a write outside the sandbox's folders); it runs as serial-capture
# in its sandbox, with the network let in; with the server gone, the unit's
# result is failed and the journal says why, and the files stay.
# The upload's lines (its script's and rclone's) in the journal since CURSOR
# match the regular expression RE.
upload_said() { prog_lines "$1" blockrec-upload | grep -q "$2"; } # CURSOR RE
probe_runs_as() { prog_lines "$1" probe | grep -q "^probe: uid=$2 gid=$2 "; } # CURSOR UID
scenario_service_upload() {
  begin service/upload
  local UNIT=blockrec-upload@uploadtest.service
  local data=/var/lib/serial-capture/uploadtest store=/srv/store dir=/tmp/service/upload
  local d=/run/systemd/system/$UNIT.d cursor
  mkdir -p "$dir" "$store" "$data/2026-12-21"
  systemd-run -q --unit=systest-store /usr/bin/rclone serve webdav "$store" --addr 127.0.0.1:8080
  check "the WebDAV server answers" wait_for 10 sh -c "wget -q -O /dev/null http://127.0.0.1:8080/ 2>/dev/null"
  # The remote, written into the file the package made (it stays serial-capture's).
  printf '[store]\ntype = webdav\nurl = http://127.0.0.1:8080\nvendor = other\n' >/etc/serial-capture/rclone.conf
  check "rclone.conf is still serial-capture's, mode 600" \
    [ "$(stat -c '%U %a' /etc/serial-capture/rclone.conf)" = "serial-capture 600" ]
  sed -i 's/^REMOTE=.*/REMOTE=store:bucket/' /etc/default/blockrec-upload
  head -c 300000 /dev/urandom >"$data/2026-12-21/000000Z.flac"
  head -c 1000 /dev/urandom >"$data/2026-12-21/010000Z.flac.part"
  touch -d "@$(($(date +%s) - 300))" "$data/2026-12-21/000000Z.flac" "$data/2026-12-21/010000Z.flac.part"
  cp "$data/2026-12-21/000000Z.flac" "$dir/sent"
  chown -R serial-capture:serial-capture "$data"
  mkdir -p "$d"
  printf '[Service]\nExecStartPre=/opt/systest/probe\nWorkingDirectory=%%S/serial-capture/%%i\n' >"$d/probe.conf"
  systemctl daemon-reload
  cursor=$(log_cursor)
  check "a run succeeds" systemctl start "$UNIT"
  check "its result is success" [ "$(svc_show Result)" = success ]
  prog_lines "$cursor" probe | sed 's/^/  /'
  local uid where want
  uid=$(grep '^serial-capture:' /etc/passwd | cut -d: -f3)
  check "it runs as serial-capture ($uid)" probe_runs_as "$cursor" "$uid"
  for where in "$data:allowed" /etc:refused /etc/serial-capture:refused /var/lib/serial-capture:refused \
    /var/lib:refused "$METRICS_DIR:refused" /usr:refused /home:refused /root:refused /tmp:allowed; do
    want=${where##*:}
    where=${where%:*}
    check "the sandbox: write $where $want" probe_says "$cursor" "write $where: $want"
  done
  check "the file is in the store, whole" cmp -s "$dir/sent" "$store/bucket/systest/uploadtest/2026-12-21/000000Z.flac"
  check "and gone from the board's folder" [ ! -e "$data/2026-12-21/000000Z.flac" ]
  check "the file in progress stays" [ -e "$data/2026-12-21/010000Z.flac.part" ]
  check "nor is it in the store" [ ! -e "$store/bucket/systest/uploadtest/2026-12-21/010000Z.flac.part" ]
  check "the journal has rclone's lines" upload_said "$cursor" "^INFO  : 2026-12-21/000000Z.flac: Deleted"
  # The remote gone: the run fails, and says so.
  systemctl stop systest-store
  head -c 5000 /dev/urandom >"$data/2026-12-21/020000Z.flac"
  touch -d "@$(($(date +%s) - 300))" "$data/2026-12-21/020000Z.flac"
  chown serial-capture:serial-capture "$data/2026-12-21/020000Z.flac"
  cursor=$(log_cursor)
  check "with the server gone, a run fails" sh -c "! systemctl start $UNIT"
  check "its result is exit-code" [ "$(svc_show Result)" = exit-code ]
  check "and the journal says why" upload_said "$cursor" "^blockrec-upload: rclone move to store:bucket/systest/uploadtest failed (exit status 1)"
  check "the file stays" [ -e "$data/2026-12-21/020000Z.flac" ]
  prog_lines "$cursor" blockrec-upload | tail -1 | sed 's/^/  /'
  rm -rf "$d"
  systemctl daemon-reload
  systemctl reset-failed "$UNIT" 2>/dev/null || true
  verdict "rclone $(rclone version 2>/dev/null | head -1 | awk '{print $2}'): moved as serial-capture in its sandbox; failed when the remote was gone"
}

# The package installed again over itself, as an upgrade is: the running
# recording goes on with the new program, its file finished in order and a
# new one begun by a new process.
scenario_service_upgrade() {
  begin service/upgrade
  local dir=/tmp/service/upgrade bs cursor
  mkdir -p "$dir"
  check "the service starts" fresh_start
  cursor=$CURSOR
  local pid0=$PID
  board 0 "$dir/board.log" blocks
  bs=$!
  sleep 2
  check "dpkg -i over the installed package" quietly "$dir/dpkg.log" /usr/bin/dpkg -i "$(ls /opt/systest/deb/*.deb | head -1)"
  check "a new blockrec records" wait_for 10 restarted "$pid0"
  check "the first file was finished" wait_saved "$cursor" 1
  local pid1
  pid1=$(svc_pid)
  check "the new one has the board's line set up" ready "$(readlink -f "$NAME")" "$pid1"
  sleep 1
  kill "$bs"
  wait "$bs"
  systemctl stop "$UNIT"
  # Each process finished its own files (more than one when a full hour
  # passed), each with its Saved line.
  local old new
  old=$(journalctl -q -o cat "_PID=$pid0" SYSLOG_IDENTIFIER=blockrec | grep -c '^Saved ')
  new=$(journalctl -q -o cat "_PID=$pid1" SYSLOG_IDENTIFIER=blockrec | grep -c '^Saved ')
  check "the old blockrec saved its file ($old) and the new one its own ($new)" [ "$old" -ge 1 -a "$new" -ge 1 ]
  check "those are all the files" [ "$(recordings | wc -l)" = $((old + new)) ]
  check_closed "$cursor"
  verdict "reinstalled while recording: pid $pid0 finished $(saved_lines "$cursor" | head -1 | sed 's/^Saved //'), pid $pid1 went on"
}

# dpkg -r stops the running recording in order and leaves no unit running;
# dpkg -P leaves the recordings (data) and the user; a replug then starts
# nothing. The package is put back for the shutdown scenario.
# serial-capture-source installed with dpkg; a user in dialout whose own
# systemd runs (user@1000.service, as a login or lingering starts it) and
# PipeWire with its session manager as Debian ships them, started by that
# systemd; and the rule's SYSTEMD_USER_WANTS line in place of the service's.
# The serial-capture-source package the guest was given, in SOURCE_DEB, and
# DIR made for the scenario's files, open to its users; none: SCENARIO is
# skipped, and the call fails.
source_package() { # SCENARIO DIR
  SOURCE_DEB=$(ls /opt/systest/source-deb/*.deb 2>/dev/null | head -1)
  if [ -z "$SOURCE_DEB" ]; then
    result SKIP "$1" "no serial-capture-source package for this guest"
    return 1
  fi
  mkdir -p "$2"
  chmod 1777 "$2"
}

# A replug of the board starts blocksource@ttyESP32_A.service in the user's
# systemd, whose source PipeWire lists and pw-record records the board's
# audio from; the source and its unit stay while the board is unplugged.
scenario_service_source() {
  begin service/source
  local deb dir=/tmp/service/source bs cmd
  source_package service/source "$dir" || return 0
  deb=$SOURCE_DEB
  check "dpkg installs $(basename "$deb")" quietly "$dir/dpkg.log" /usr/bin/dpkg -i "$deb"
  check "systemd's user units know blocksource@.service" [ -e /usr/lib/systemd/user/blocksource@.service ]
  systemctl stop "$UNIT"
  install_source_rule
  grep -q '^dialout:.*[:,]recorder\(,\|$\)' /etc/group || sed -i '/^dialout:/ { s/:$/:recorder/; t; s/$/,recorder/ }' /etc/group
  # The user's own systemd, as a login (or lingering) starts it, through
  # PAM (systemd's own systemd-user, with pam_systemd registering the
  # session with logind).
  check "recorder's systemd runs" systemctl start user@1000.service
  [ "$CASE_FAILED" = 0 ] ||
    journalctl -q --no-pager -o cat -u user@1000.service -u user-runtime-dir@1000.service | sed 's/^/  | /' | tail -20
  check "nothing of the source runs before the board comes" user_unit_inactive
  unplug 0
  plug 0
  check "the replug starts $SOURCE_UNIT in recorder's systemd" wait_for 20 user_unit_active
  check "it offers the source" wait_for 20 source_says "Offering the source \"Capture board (ttyESP32_A)\""
  check "PipeWire lists $SOURCE_NODE" wait_for 10 source_listed
  local pid
  pid=$(user_unit_pid)
  cmd=$(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)
  check "it runs '$cmd'" [ "$cmd" = "/usr/bin/blocksource $NAME " ]
  check "as recorder" [ "$(stat -c %U "/proc/$pid")" = recorder ]
  board 0 "$dir/board.log" blocks
  bs=$!
  # pw-record records until it holds more than a second of audio, however
  # long the emulated sound server takes to link it (seconds, on a busy
  # machine), for 20 s at most.
  as_recorder "timeout -s INT 20 pw-record --target $SOURCE_NODE --rate 16000 --channels 2 --format s16 $dir/heard.wav" \
    >"$dir/pw-record.log" 2>&1 &
  local recording=$! size loud
  wait_for 20 heard_over "$dir/heard.wav" 96000
  killall -INT pw-record 2>/dev/null
  wait "$recording"
  size=$(wc -c <"$dir/heard.wav" 2>/dev/null)
  loud=$(loud_bytes "$dir/heard.wav")
  check "pw-record recorded from it ($size bytes, $loud of them not zero)" [ "${size:-0}" -gt 64000 -a "${loud:-0}" -gt 32000 ]
  kill "$bs"
  wait "$bs"
  unplug 0
  check "the unplug is said" wait_for 10 source_says "Device disconnected, retrying..."
  sleep 1
  check "the unit stays while the board is away" user_unit_active
  check "and so does the source" source_listed
  plug 0
  check "the replug is ridden out" wait_for 10 source_says_like "Connected to $NAME after .* away"
  check "the user unit stops" as_recorder "systemctl --user stop $SOURCE_UNIT"
  check "in order: blocksource exits 0" \
    [ "$(as_recorder "systemctl --user show -p ExecMainStatus --value $SOURCE_UNIT")" = 0 ]
  [ "$CASE_FAILED" = 0 ] || source_lines | sed 's/^/  | /' | tail -20
  systemctl stop user@1000.service
  install_rule
  verdict "$SOURCE_UNIT started by the rule in recorder's systemd; $SOURCE_NODE listed by PipeWire; pw-record took $size bytes"
}

# --- the seat: two people logged in at its consoles, and a login screen -----

# Their logins are sessions on the virtual consoles, as a display manager's
# or a getty's are: a unit with PAM (systest-seat: pam_systemd, which has
# logind put a session on tty<N> on seat0 and starts the user's systemd).
# A session is the active one of the seat while its console is the
# foreground one (chvt).
# What a blocksource that finds the board held says, once, as it waits.
HELD_LINE="Device $NAME is in use by another program"
HELD_WAIT="$HELD_LINE: waiting until it is free"
uid_of() { id -u "$1"; }
as_user() { # USER COMMAND...: COMMAND as USER, with the runtime folder of USER's systemd
  local who=$1
  shift
  su -s /bin/sh "$who" -c "XDG_RUNTIME_DIR=/run/user/$(uid_of "$who") $*" </dev/null
}
source_of() { as_user "$1" "systemctl --user show -p $2 --value $SOURCE_UNIT" 2>/dev/null; } # USER PROPERTY
source_state() { as_user "$1" "systemctl --user is-active $SOURCE_UNIT" 2>/dev/null; } # USER
source_active() { [ "$(source_state "$1")" = active ]; }
listed_for() { as_user "$1" "pw-cli ls Node" 2>/dev/null | grep -q "node.name = \"$SOURCE_NODE\""; } # USER
# blocksource's lines in USER's journal, and how many of them are LINE.
lines_of() { journalctl -q --no-pager -o cat _SYSTEMD_USER_UNIT="$SOURCE_UNIT" _UID="$(uid_of "$1")" 2>/dev/null; }
said_by() { lines_of "$1" | grep -qxF "$2"; } # USER LINE
said_start() { lines_of "$1" | grep -q "^$2"; } # USER START: a line that begins with START
count_said() { lines_of "$1" | grep -cxF "$2"; } # USER LINE
count_start() { lines_of "$1" | grep -c "^$2"; } # USER START
seat_login() { # USER N: USER logs in on tty<N>
  printf '[Unit]\nDescription=%s logged in on tty%s\n\n[Service]\nUser=%s\nPAMName=systest-seat\nTTYPath=/dev/tty%s\nStandardInput=tty\nStandardOutput=null\nExecStart=/bin/sleep 100000\n' \
    "$1" "$2" "$1" "$2" >"/run/systemd/system/systest-seat-$1.service"
  systemctl daemon-reload
  systemctl start "systest-seat-$1.service"
}
seat_logout() { systemctl stop "systest-seat-$1.service"; } # USER
session_of() { loginctl list-sessions --no-legend 2>/dev/null | awk -v u="$1" '$3 == u {print $1; exit}'; } # USER
# USER's session: its seat, its console and whether it is the active one.
session_says() { # USER
  local id
  id=$(session_of "$1")
  [ -n "$id" ] && echo "$(loginctl show-session "$id" -p Seat --value) tty$(loginctl show-session "$id" -p VTNr --value) $(loginctl show-session "$id" -p Active --value)"
}
session_is() { [ "$(session_says "$1")" = "$2" ]; } # USER "SEAT ttyN yes|no"
manager_up() { systemctl -q is-active "user@$(uid_of "$1").service"; } # USER
manager_gone() { ! manager_up "$1"; }
# The users with an access entry on the board's node (logind's, through the
# rule's uaccess), on one line.
node_users() { getfacl -cp "$(readlink -f "$NAME")" 2>/dev/null | sed -n 's/^user:\([^:][^:]*\):.*/\1/p' | tr '\n' ' '; }
acl_is() { [ "$(node_users)" = "$1" ]; }
# Whether USER's blocksource has the board's node open.
has_node() { fd_targets "$(source_of "$1" MainPID)" 2>/dev/null | grep -qxF "$(readlink -f "$NAME")"; } # USER
# Whether a blocksource runs as USER.
blocksource_as() { # USER
  local pid
  for pid in $(pidof blocksource); do [ "$(stat -c %U "/proc/$pid" 2>/dev/null)" = "$1" ] && return 0; done
  return 1
}
no_blocksource_as() { ! blocksource_as "$1"; } # USER
keeps_board() { [ "$(source_of "$1" MainPID)" = "$2" ] && has_node "$1"; } # USER PID
# USER records with pw-record from the source into FILE until it holds more
# than a second of audio, for 20 s at most; its bytes, and how many of them
# are not zero, in SIZE and LOUD.
record_as() { # USER FILE
  as_user "$1" "timeout -s INT 20 pw-record --target $SOURCE_NODE --rate 16000 --channels 2 --format s16 $2" \
    >"$2.log" 2>&1 &
  local recording=$!
  wait_for 20 heard_over "$2" 96000
  killall -INT pw-record 2>/dev/null
  wait "$recording"
  SIZE=$(2>/dev/null wc -c <"$2" || echo 0)
  LOUD=$(loud_bytes "$2")
  [ "$SIZE" -gt 64000 ] && [ "$LOUD" -gt 32000 ]
}

# Two users, alice and bob, logged in on the seat's consoles tty2 and tty3,
# in no group that owns the board, each with their own systemd and PipeWire,
# and a login screen's system user with a systemd of its own; the rule's
# SYSTEMD_USER_WANTS line in. The board plugged in with alice at the seat:
# logind gives her (and no one else) an access entry on the node, her
# blocksource records (pw-record hears the board from her source), the
# login screen's systemd does not start the unit (ConditionUser=!@system),
# bob's may not open the node, says so once and waits, offering its source.
# bob's console brought to the front: the entry goes to him, alice's
# blocksource keeps the board it has open, and bob's finds it held, says so
# once and waits. alice logs out (her systemd ends): bob's blocksource takes
# the board, and pw-record hears it from his source. bob's is one process
# from the plug to the end: never restarted.
scenario_service_seat() {
  begin service/seat
  local deb dir=/tmp/service/seat bs t0 alice_pid bob_pid bob_restarts held restarts refused who
  source_package service/seat "$dir" || return 0
  deb=$SOURCE_DEB
  [ "$(/usr/bin/dpkg-query -W -f='${Status}' serial-capture-source 2>/dev/null)" = "install ok installed" ] ||
    check "dpkg installs $(basename "$deb")" quietly "$dir/dpkg.log" /usr/bin/dpkg -i "$deb"
  systemctl stop "$UNIT"
  install_source_rule
  check "neither alice nor bob is in dialout" \
    sh -c "! grep '^dialout:' /etc/group | cut -d: -f4 | tr , '\n' | grep -qxE 'alice|bob'"
  check "the login screen's systemd runs (greeter, uid $(uid_of greeter))" systemctl start user@120.service
  check "alice logs in on tty2" seat_login alice 2
  check "bob logs in on tty3" seat_login bob 3
  check "alice's systemd runs" wait_for 10 manager_up alice
  check "bob's systemd runs" wait_for 10 manager_up bob
  chvt 2
  check "alice's session is seat0's active one ($(session_says alice))" wait_for 10 session_is alice "seat0 tty2 yes"
  check "bob's is on seat0 too, in the background ($(session_says bob))" session_is bob "seat0 tty3 no"
  [ "$CASE_FAILED" = 0 ] || {
    loginctl list-sessions --no-pager 2>&1 | sed 's/^/  | /'
    journalctl -q --no-pager -o cat -u systemd-logind | tail -20 | sed 's/^/  | /'
  }
  unplug 0
  plug 0
  check "$NAME appears" wait_for 10 [ -c "$NAME" ]
  check "udev tags the node for uaccess and the seat ($(udevadm info -q property -n "$NAME" | sed -n 's/^TAGS=//p'))" \
    sh -c "udevadm info -q property -n $NAME | grep -q '^TAGS=.*:uaccess:' && udevadm info -q property -n $NAME | grep -q '^TAGS=.*:seat:'"
  check "the node is root:dialout, 660, as before ($(stat -c '%U:%G %a' "$(readlink -f "$NAME")"))" \
    [ "$(stat -c '%U:%G %a' "$(readlink -f "$NAME")")" = "root:dialout 660" ]
  check "logind gives alice, at the seat, an access entry on it, and no one else" wait_for 10 acl_is "alice "
  echo "  the node's access entries: $(getfacl -cp "$(readlink -f "$NAME")" 2>/dev/null | tr '\n' ' ')"
  check "alice's $SOURCE_UNIT starts" wait_for 20 source_active alice
  check "as Type=notify: $(source_of alice Type)" [ "$(source_of alice Type)" = notify ]
  check "it offers the source" said_by alice "Offering the source \"Capture board (ttyESP32_A)\""
  check "PipeWire lists it for alice" wait_for 10 listed_for alice
  alice_pid=$(source_of alice MainPID)
  check "it runs as alice" [ "$(stat -c %U "/proc/$alice_pid" 2>/dev/null)" = alice ]
  # The login screen's systemd heard the board too, and checked the
  # unit's condition (it has a time of the check), which failed.
  check "the login screen's systemd checked the unit's condition and did not start it ($(source_of greeter ConditionResult), $(source_of greeter ActiveState), checked at $(source_of greeter ConditionTimestampMonotonic))" \
    [ "$(source_of greeter ConditionResult) $(source_of greeter ActiveState)" = "no inactive" -a \
      "$(source_of greeter ConditionTimestampMonotonic)" != 0 ]
  check "nor does blocksource run as greeter" no_blocksource_as greeter
  board 0 "$dir/board.log" blocks
  bs=$!
  check "pw-record as alice records from her source" record_as alice "$dir/alice.wav"
  echo "  alice's recording: $SIZE bytes, $LOUD of them not zero"
  check "bob's blocksource may not open the node" wait_for 10 said_by bob "open: Permission denied"
  check "and waits for it: its unit active ($(source_state bob)), its source offered" \
    wait_for 10 source_active bob
  bob_pid=$(source_of bob MainPID)
  bob_restarts=$(source_of bob NRestarts)
  # bob comes to the seat: the access entry follows the active session.
  chvt 3
  check "bob's session is now the active one ($(session_says bob))" wait_for 10 session_is bob "seat0 tty3 yes"
  check "the access entry is bob's now, and alice's is gone" wait_for 10 acl_is "bob "
  echo "  the node's access entries: $(getfacl -cp "$(readlink -f "$NAME")" 2>/dev/null | tr '\n' ' ')"
  check "bob's blocksource finds the board held by alice's" wait_for 15 said_start bob "$HELD_LINE"
  check "alice's blocksource keeps the board: the same process ($(source_of alice MainPID)), the node open" \
    keeps_board alice "$alice_pid"
  # While alice has the board: what bob's blocksource does, over 12 s.
  t0=$(now_cs)
  while [ $(($(now_cs) - t0)) -lt 1200 ]; do sleep 0.5; done
  held=$(count_start bob "$HELD_LINE")
  restarts=$(($(source_of bob NRestarts) - bob_restarts))
  refused=$(count_said bob "open: Permission denied")
  measure "seat arch=$LABEL held_lines=$held restarts_in_12s=$restarts state=$(source_state bob) refused_lines=$refused"
  check "bob's blocksource said '$HELD_WAIT' once ($held) and waits: not restarted ($restarts), its unit active ($(source_state bob))" \
    [ "$held $restarts $(source_state bob) $(count_said bob "$HELD_WAIT")" = "1 0 active 1" ]
  check "and said it may not open the node once ($refused), when it began to wait" [ "$refused" = 1 ]
  check "with its source offered" listed_for bob
  # alice logs out: her session ends, and with it her systemd.
  check "alice logs out" seat_logout alice
  check "her systemd ends" wait_for 30 manager_gone alice
  check "bob's blocksource takes the board" wait_for 15 has_node bob
  check "the same process that waited from the plug on ($(source_of bob MainPID), $(source_of bob NRestarts) restarts)" \
    [ "$(source_of bob MainPID) $(source_of bob NRestarts)" = "$bob_pid $bob_restarts" ]
  check "which says it is connected" said_start bob "Connected to $NAME after "
  check "bob's $SOURCE_UNIT is active" wait_for 15 source_active bob
  check "PipeWire lists the source for bob" wait_for 10 listed_for bob
  check "pw-record as bob records from his source" record_as bob "$dir/bob.wav"
  echo "  bob's recording: $SIZE bytes, $LOUD of them not zero"
  check "it runs as bob" [ "$(stat -c %U "/proc/$(source_of bob MainPID)" 2>/dev/null)" = bob ]
  kill "$bs"
  wait "$bs"
  for who in alice bob; do
    echo "  $who's blocksource said:"
    lines_of "$who" | tail -8 | sed 's/^/  | /'
  done
  seat_logout bob
  systemctl stop user@1002.service user@1001.service user@120.service
  chvt 1
  rm -f /run/systemd/system/systest-seat-*.service
  systemctl daemon-reload
  install_rule
  verdict "the board's access entry followed the seat (alice, then bob); the login screen's systemd started nothing; bob's blocksource said once that it may not open the board ($refused) and once that it waits for the held board ($held), was restarted $restarts time(s) in 12 s, and took the board once alice logged out"
}

scenario_service_remove() {
  begin service/remove
  local dir=/tmp/service/remove bs cursor
  mkdir -p "$dir"
  check "the service starts" fresh_start
  cursor=$CURSOR
  board 0 "$dir/board.log" blocks
  bs=$!
  sleep 2
  local pid=$PID
  check "dpkg -r serial-capture" quietly "$dir/remove.log" /usr/bin/dpkg -r serial-capture
  check "blockrec has ended" wait_for 5 ended "$pid"
  check "the service's user may no longer write in $METRICS_DIR" may_not_write_metrics
  check "no blockrec@ unit is running" [ -z "$(systemctl list-units --no-legend --plain --state=active,activating,deactivating 'blockrec@*')" ]
  check "the recording was finished: no .part left" [ "$(parts)" = 0 ]
  check_closed "$cursor"
  local kept
  kept=$(recordings | wc -l)
  check "dpkg -P serial-capture" quietly "$dir/purge.log" /usr/bin/dpkg -P serial-capture
  check "the recordings stay ($kept)" [ "$(recordings | wc -l)" = "$kept" -a "$kept" -ge 1 ]
  check "the settings file is gone" [ ! -e "$DEFAULTS" ]
  check "the user stays (Debian leaves system users)" grep -q '^serial-capture:' /etc/passwd
  kill "$bs"
  wait "$bs"
  unplug 0
  plug 0
  sleep 2
  check "a replug starts nothing" [ -z "$(systemctl list-units --no-legend --plain --state=active,activating 'blockrec@*')" ]
  check "no blockrec runs" [ -z "$(pidof blockrec)" ]
  check "the package installs again" quietly "$dir/install.log" /usr/bin/dpkg -i "$(ls /opt/systest/deb/*.deb | head -1)"
  check "and lets its user write in $METRICS_DIR again" may_write_metrics
  verdict "removed mid-recording: $(saved_lines "$cursor" | tail -1); purged: $kept recording(s) and the user kept"
}

# The machine shut down with the service recording: systemd stops it before
# the end, the file is finished and renamed (checked by a unit that systemd
# stops after the service: service_shutdown_check).
scenario_service_shutdown() {
  begin service/shutdown
  check "the service starts" fresh_start
  board 0 /tmp/service/shutdown-board.log blocks
  echo "$CURSOR" >/tmp/service/shutdown-cursor
  cat >/run/systemd/system/systest-shutdown.service <<EOF
[Unit]
Description=Checks blockrec's last file once systemd has stopped it
Before=$UNIT

[Service]
Type=oneshot
RemainAfterExit=yes
ExecStart=/bin/true
ExecStop=/opt/systest/service-run shutdown-check
StandardOutput=tty
StandardError=tty
TTYPath=$(cat /sys/class/tty/console/active 2>/dev/null | awk '{print "/dev/" $NF}')
TTYReset=no
TTYVHangup=no
EOF
  systemctl daemon-reload
  check "the checking unit starts" systemctl start systest-shutdown.service
  sleep 2
  if [ "$CASE_FAILED" = 0 ]; then
    SHUTDOWN_PENDING=1
    echo "  powering off with $UNIT recording"
    power_off
  else
    verdict "the shutdown could not be set up"
  fi
}

service_shutdown_check() {
  begin service/shutdown
  local cursor
  cursor=$(cat /tmp/service/shutdown-cursor)
  check "the service has stopped first: $(svc_state)" svc_down
  check "cleanly: $(svc_show Result)" [ "$(svc_show Result)" = success ]
  check "no .part file is left" [ "$(parts)" = 0 ]
  check_closed "$cursor"
  join_audio /tmp/service/shutdown-all.raw $(recordings)
  check "the recordings joined hold whole blocks from the first on" \
    streamcheck_ok blocks /tmp/service/shutdown-all.raw --board /tmp/service/shutdown-board.log --stopped-early
  verdict "at shutdown: $(saved_lines "$cursor" | tail -1)"
}
