# The scenarios, run in this order in each guest: the real /dev/ttyACM<n>
# nodes of the cdc-acm driver, fed by acmboard through the ACM gadget on
# dummy_hcd's full-speed link (64-byte packets, as the board's).
#
# Boards 0, 1 and 2 are plugged in at the start as ttyACM0, ttyACM1 and
# ttyACM2; a scenario that unplugs one plugs it back in before it ends.

ARCH=$(uname -m)
CYCLES=${cycles:-10}
SEED=${seed:-1}

run_scenarios() { # all | scenario names, separated by spaces or commas
  local list="package link line stream flac stop kill hotplug two_boards udev reconnect"
  [ "$1" = all ] || list=$(echo "$1" | tr , ' ')
  setup_boards 3 || { result FAIL setup "the emulated USB link did not come up"; return; }
  local s t0
  for s in $list; do
    echo "SCENARIO $s"
    t0=$(now_cs)
    "scenario_$s"
    measure "time arch=$ARCH scenario=$s seconds=$(($(now_cs) - t0))e-2"
  done
}

# The programs come from the installed package, when the guest was given one.
scenario_package() {
  [ "$ARCH" = aarch64 ] || return 0
  local deb
  deb=$(ls /opt/systest/deb/*.deb 2>/dev/null | head -1)
  if [ -z "$deb" ]; then
    result SKIP package "no .deb given: the programs are the cross-built ones in /usr/local/bin"
    return
  fi
  begin package
  check "dpkg installs $(basename "$deb")" dpkg -i "$deb"
  check "dpkg knows it as installed" \
    [ "$(dpkg-query -W -f='${Status}' serial-capture 2>/dev/null)" = "install ok installed" ]
  local p interp
  for p in blockrec blockpipe rawgrab; do
    check "$p runs from /usr/bin" [ "$(command -v $p)" = "/usr/bin/$p" ]
    # A dynamically linked program names its loader in its ELF header.
    interp=$(strings -n 8 "/usr/bin/$p" | grep -m1 '^/lib.*/ld-linux')
    check "$p is dynamically linked" test -n "$interp" -a -e "$interp"
    check "$p --help runs with the guest's runtime" sh -c "/usr/bin/$p --help >/dev/null"
  done
  verdict "$(basename "$deb") installed with dpkg; blockrec, blockpipe, rawgrab from /usr/bin, loader $interp"
}

# The link is what the board's is: full speed, 64-byte packets.
scenario_link() {
  begin link
  local speed dev
  speed=$(cat /sys/class/udc/dummy_udc.0/current_speed)
  dev=$(readlink -f /sys/class/tty/ttyACM0/device/..)
  check "the gadget runs at full speed" [ "$speed" = full-speed ]
  check "the host sees 12 Mbit/s" [ "$(cat "$dev/speed")" = 12 ]
  local ep sizes=""
  for ep in "$dev"/*/ep_*; do
    [ "$(cat "$ep/type")" = Bulk ] && sizes="$sizes $(cat "$ep/wMaxPacketSize")"
  done
  check "bulk packets of 64 bytes ($sizes)" [ "$sizes" = " 0040 0040" ]
  verdict "gadget $speed, host link $(cat "$dev/speed") Mbit/s, $(cat "$dev/idVendor"):$(cat "$dev/idProduct") as ttyACM0"
}

# The settings open_serial leaves on the real driver, and raw bytes through a
# port that starts out at the driver's defaults (canonical, echo, CR to NL,
# XON/XOFF, signal characters). This runs first on ttyACM0, which no one has
# opened since it appeared.
scenario_line() {
  begin line
  local dev=/dev/ttyACM0 dir=/tmp/line w
  mkdir -p "$dir"
  settings "$dev" >"$dir/defaults"
  for w in icanon echo icrnl ixon isig iexten opost; do
    check "the driver's default has $w" has "$dir/defaults" "$w"
  done
  local rg bp
  start "$dir" out err rawgrab "$dev"
  rg=$!
  check "rawgrab sets the line up" ready "$dev" "$rg"
  # Every byte value, 0x03, 0x0D, 0x11, 0x13 and 0x7F among them, over and
  # over until rawgrab's three seconds are up.
  board 0 "$dir/board.log" ramp
  bp=$!
  settings "$dev" >"$dir/raw"
  check "the speed reads back as 1500000" has "$dir/raw" 1500000
  for w in -ignbrk -brkint -parmrk -inpck -istrip -inlcr -icrnl -ixon -ixany -ixoff -opost \
    cs8 -parenb -cstopb -crtscts cread clocal -isig -icanon -echo -echonl -iexten -igncr; do
    check "open_serial leaves $w" has "$dir/raw" "$w"
  done
  check "VMIN 1, VTIME 0" [ "$(cc_value "$dev" min) $(cc_value "$dev" time)" = "1 0" ]
  wait "$rg"
  local rc=$?
  kill "$bp"
  wait "$bp"
  local bytes=$(($(file_size "$dir/capture.wav") - 44))
  check "rawgrab exits 0" [ "$rc" = 0 ]
  check "rawgrab reports the $bytes bytes it stored" has_line "$dir/out" "Saved capture.wav ($bytes bytes of audio)"
  check "rawgrab's stderr is empty" [ ! -s "$dir/err" ]
  # at least 16 runs of the 256 values, each byte as it was sent, from the first on
  check "every byte value stored unchanged" streamcheck_ok ramp "$dir/capture.wav" --skip 44 --min 4096
  check "the header claims them" streamcheck_ok wav "$dir/capture.wav"
  verdict "speed 1500000 and the raw flags read back from the driver; $bytes bytes of 0 to 255 over and over stored unchanged"
}

# blockpipe and blockrec for 10 s at the board's pace, cat beside them on a
# third board, every byte checked; their cost on the real driver is measured
# meanwhile.
scenario_stream() {
  begin stream
  local dir=/tmp/stream
  mkdir -p "$dir/rec" "$dir/cat"
  local pipe rec cat
  start "$dir" pipe.raw pipe.err blockpipe /dev/ttyACM0
  pipe=$!
  start "$dir/rec" out ../rec.err blockrec /dev/ttyACM1
  rec=$!
  stty -F /dev/ttyACM2 raw -echo 1500000
  start "$dir/cat" cat.raw ../cat.err cat /dev/ttyACM2
  cat=$!
  check "blockpipe sets its line up" ready /dev/ttyACM0 "$pipe"
  check "blockrec sets its line up" ready /dev/ttyACM1 "$rec"
  check "cat waits for input" wait_for 10 waiting "$cat"
  local b0 b1 b2
  board 0 "$dir/board0.log" blocks --count 1250 --noise --seed 10
  b0=$!
  board 1 "$dir/board1.log" blocks --count 1250 --noise --seed 11
  b1=$!
  board 2 "$dir/board2.log" blocks --count 1250
  b2=$!
  sleep 1.5
  local t0 p0 r0 c0
  t0=$(now_cs)
  p0="$(io_field "$pipe" syscr) $(io_field "$pipe" syscw) $(cpu_ns "$pipe") $(file_size "$dir/pipe.raw")"
  r0="$(io_field "$rec" syscr) $(io_field "$rec" syscw) $(cpu_ns "$rec") $(file_size "$dir/rec/capture.wav")"
  c0="$(io_field "$cat" syscr) $(io_field "$cat" syscw) $(cpu_ns "$cat") $(file_size "$dir/cat/cat.raw")"
  sleep 7
  local t1 p1 r1 c1
  t1=$(now_cs)
  p1="$(io_field "$pipe" syscr) $(io_field "$pipe" syscw) $(cpu_ns "$pipe") $(file_size "$dir/pipe.raw")"
  r1="$(io_field "$rec" syscr) $(io_field "$rec" syscw) $(cpu_ns "$rec") $(file_size "$dir/rec/capture.wav")"
  c1="$(io_field "$cat" syscr) $(io_field "$cat" syscw) $(cpu_ns "$cat") $(file_size "$dir/cat/cat.raw")"
  check "the boards send their 1250 blocks" finish_boards 30 "$b0" "$b1" "$b2"
  sleep 1
  stop_all INT "$rec" >"$dir/stopped"
  stop_all TERM "$pipe" "$cat" >>"$dir/stopped"
  check "blockrec exits 0 on SIGINT" [ "$(field "$dir/stopped" "$rec" 2)" = 0 ]
  check "blockpipe: 1250 blocks, every byte as sent" \
    streamcheck_ok blocks "$dir/pipe.raw" --board "$dir/board0.log"
  check "blockrec: 1250 blocks, every byte as sent" \
    streamcheck_ok blocks "$dir/rec/capture.wav" --skip 44 --board "$dir/board1.log"
  check "cat: 1250 blocks" streamcheck_ok blocks "$dir/cat/cat.raw" --framed --board "$dir/board2.log"
  check "capture.wav's header claims its data" streamcheck_ok wav "$dir/rec/capture.wav"
  check "blockpipe says only that it connected" only_lines "$dir/pipe.err" "Connected to /dev/ttyACM0"
  check "blockpipe connected once" [ "$(count_lines "$dir/pipe.err" "Connected to /dev/ttyACM0")" = 1 ]
  check "blockrec says only what it saved" has_line "$dir/rec.err" "Saved capture.wav with 640000 bytes of audio"
  check "blockrec's stderr has one line" [ "$(wc -l <"$dir/rec.err")" = 1 ]
  # reads, writes and CPU per block over the window, for the host's table
  local name before after
  for name in blockpipe:512 blockrec:512 cat:514; do
    case $name in
      blockpipe:*) before=$p0 after=$p1 ;;
      blockrec:*) before=$r0 after=$r1 ;;
      cat:*) before=$c0 after=$c1 ;;
    esac
    echo "$before $after" | awk -v prog="${name%:*}" -v unit="${name#*:}" -v cs=$((t1 - t0)) -v arch="$ARCH" '{
      blocks = ($8 - $4) / unit
      printf "MEASURE cost arch=%s prog=%s seconds=%.2f blocks=%.0f reads_per_block=%.3f writes_per_block=%.3f cpu_ms_per_audio_s=%.3f\n",
        arch, prog, cs / 100, blocks, ($5 - $1) / blocks, ($6 - $2) / blocks, ($7 - $3) / 1e6 / (blocks / 125)
    }'
  done
  verdict "blockpipe, blockrec and cat each got blocks 0 to 1249 whole, in order, with noise and near-miss sync words skipped"
}

# SIGINT, SIGTERM and SIGHUP to blockrec on a silent board, with the node
# gone, and mid-stream: each ends in under 1.5 s with a valid file. The
# bound is loose for a guest on a busy machine, and yet shorter than what
# is left of the recorder's pause when the stop comes, with the node gone.
# blockrec recording FLAC for 10 s at the board's pace: the file passes the
# checker's FLAC test, its audio decoded is every block sent, in order, and
# its CPU per second of audio is measured beside the stream scenario's WAV
# recording (a goal of 1.5 times at most), with the file's size.
scenario_flac() {
  begin flac
  local dir=/tmp/flac rec b
  mkdir -p "$dir"
  start "$dir" out rec.err blockrec -o capture.flac /dev/ttyACM1
  rec=$!
  check "blockrec sets its line up" ready /dev/ttyACM1 "$rec"
  board 1 "$dir/board.log" blocks --count 1250
  b=$!
  sleep 1.5
  local t0 c0 t1 c1
  t0=$(now_cs)
  c0=$(cpu_ns "$rec")
  sleep 7
  t1=$(now_cs)
  c1=$(cpu_ns "$rec")
  check "the board sends its 1250 blocks" finish_boards 30 "$b"
  sleep 1
  stop_all INT "$rec" >"$dir/stopped"
  check "blockrec exits 0 on SIGINT" [ "$(field "$dir/stopped" "$rec" 2)" = 0 ]
  check "capture.flac is whole" streamcheck_ok flac "$dir/capture.flac"
  streamcheck audio "$dir/capture.flac" >"$dir/audio.raw"
  check "its audio is the 1250 blocks, every byte as sent" streamcheck_ok blocks "$dir/audio.raw" --board "$dir/board.log"
  check "blockrec says what it saved" has_line "$dir/rec.err" "Saved capture.flac with 640000 bytes of audio"
  local flac
  flac=$(file_size "$dir/capture.flac")
  # The board sends at its pace: the window's seconds are its seconds of audio.
  awk -v cs=$((t1 - t0)) -v ns=$((c1 - c0)) -v arch="$ARCH" 'BEGIN {
    printf "MEASURE cost arch=%s prog=blockrec-flac seconds=%.2f blocks=%.0f reads_per_block=0 writes_per_block=0 cpu_ms_per_audio_s=%.3f\n",
      arch, cs / 100, cs * 1.25, ns / 1e6 / (cs / 100)
  }'
  verdict "1250 blocks into capture.flac, $flac bytes for 640044 as WAV"
}

scenario_stop() {
  local sig
  for sig in INT TERM HUP; do
    begin "stop/SIG$sig"
    local dir=/tmp/stop/$sig
    mkdir -p "$dir"
    local quiet absent streaming bq bs
    board 0 "$dir/board0.log" silent
    bq=$!
    start "$dir/silent" out ../silent.err blockrec /dev/ttyACM0
    quiet=$!
    start "$dir/absent" out ../absent.err blockrec /dev/ttyACM1
    absent=$!
    start "$dir/stream" out ../stream.err blockrec /dev/ttyACM2
    streaming=$!
    ready /dev/ttyACM0 "$quiet"
    ready /dev/ttyACM2 "$streaming"
    board 2 "$dir/board2.log" blocks
    bs=$!
    wait_for 10 line_raw /dev/ttyACM1
    wait_for 10 [ -s "$dir/absent/capture.wav" ]
    unplug 1
    check "the absent board's recorder notices" wait_for 10 has_line "$dir/absent.err" "Device disconnected, retrying..."
    # Early in its pause before the next try (2 s), so that a stop held up
    # until the pause ends would take longer than the bound below.
    sleep 0.2
    stop_all "$sig" "$quiet" "$absent" "$streaming" >"$dir/stopped"
    kill "$bs" "$bq"
    wait "$bs" "$bq"
    # The next round's recorder finds the streaming board's node as this
    # one's left it.
    drain /dev/ttyACM2
    local what pid rc cs bytes
    for what in silent:$quiet absent:$absent stream:$streaming; do
      pid=${what#*:}
      what=${what%:*}
      rc=$(field "$dir/stopped" "$pid" 2)
      cs=$(field "$dir/stopped" "$pid" 3)
      measure "stop arch=$ARCH signal=SIG$sig board=$what seconds=$(echo "$cs" | awk '{printf "%.2f", $1 / 100}')"
      check "$what: exits 0" [ "$rc" = 0 ]
      check "$what: ends in under 1.5 s (took ${cs}0 ms)" [ "$cs" -lt 150 ]
      check "$what: valid file" streamcheck_ok wav "$dir/$what/capture.wav"
      bytes=$(($(file_size "$dir/$what/capture.wav") - 44))
      check "$what: says it saved $bytes bytes" has_line "$dir/$what.err" "Saved capture.wav with $bytes bytes of audio"
    done
    check "silent: no audio" [ "$(saved_bytes "$dir/silent.err")" = 0 ]
    check "absent: no audio" [ "$(saved_bytes "$dir/absent.err")" = 0 ]
    check "stream: whole blocks from the first on" streamcheck_ok blocks "$dir/stream/capture.wav" --skip 44
    check "stream: audio" [ "$(saved_bytes "$dir/stream.err")" -gt 0 ]
    check "absent: only the known lines" only_lines "$dir/absent.err" "Device disconnected, retrying..." \
      "Waiting for device /dev/ttyACM1..." "open: No such file or directory" "open: No such device"
    check "silent and stream: only the Saved line" only_lines "$dir/silent.err"
    check "stream: only the Saved line" only_lines "$dir/stream.err"
    plug 1
    verdict "silent, absent and streaming recorders stopped in $(awk '{printf "%s%d ms", sep, $3 * 10; sep = ", "}' "$dir/stopped")"
  done
}

# A recorder killed outright mid-stream leaves a file that plays: the host
# opens it with Python's wave module.
scenario_kill() {
  begin "stop/SIGKILL"
  local dir=/tmp/kill rec bs
  start "$dir" out err blockrec /dev/ttyACM2
  rec=$!
  ready /dev/ttyACM2 "$rec"
  board 2 "$dir/board.log" blocks
  bs=$!
  sleep 2.5
  kill -9 "$rec"
  wait "$rec"
  kill "$bs"
  wait "$bs"
  local claimed
  claimed=$(od -An -tu4 -j40 -N4 "$dir/capture.wav" | tr -d ' ')
  check "the header claims whole blocks the file holds" streamcheck_ok wav "$dir/capture.wav" --killed
  check "at least a second of audio claimed" [ "$claimed" -ge 64000 ]
  head -c $((44 + claimed)) "$dir/capture.wav" >"$dir/claimed.wav"
  check "what it claims are the blocks sent, from the first on" streamcheck_ok blocks "$dir/claimed.wav" --skip 44
  export_file "kill-$ARCH.wav" "$dir/capture.wav"
  verdict "killed after 2.5 s: the header claims $claimed of $(($(file_size "$dir/capture.wav") - 44)) bytes"
}

# Unplug and replug at chosen points (inside a sync word, inside a payload,
# between blocks): blockpipe on board 0 and blockrec on board 1 at once,
# CYCLES unplugs each; the boards' unplugs never overlap (the plug lock), so
# that each board gets its node number back.
scenario_hotplug() {
  begin hotplug
  local dir=/tmp/hotplug
  mkdir -p "$dir/rec"
  local pipe rec
  start "$dir" pipe.raw pipe.err blockpipe /dev/ttyACM0
  pipe=$!
  start "$dir/rec" out ../rec.err blockrec /dev/ttyACM1
  rec=$!
  ready /dev/ttyACM0 "$pipe"
  ready /dev/ttyACM1 "$rec"
  # Both have the port open now, as they will at the end.
  local fds_pipe fds_rec
  fds_pipe=$(fd_count "$pipe")
  fds_rec=$(fd_count "$rec")
  local b0 b1
  board 0 "$dir/board0.log" blocks --cuts "$CYCLES" --seed $((SEED * 2)) --plug-lock /tmp/plug.lock
  b0=$!
  board 1 "$dir/board1.log" blocks --cuts "$CYCLES" --seed $((SEED * 2 + 1)) --plug-lock /tmp/plug.lock
  b1=$!
  check "the boards finish their unplugs" finish_boards $((CYCLES * 15 + 30)) "$b0" "$b1"
  sleep 1
  check "blockpipe's descriptors stay flat" [ "$(fd_count "$pipe")" = "$fds_pipe" ]
  check "blockrec's descriptors stay flat" [ "$(fd_count "$rec")" = "$fds_rec" ]
  check "blockpipe keeps at most one inotify instance" [ "$(inotify_count "$pipe")" -le 1 ]
  check "blockrec keeps at most one inotify instance" [ "$(inotify_count "$rec")" -le 1 ]
  stop_all INT "$rec" >"$dir/stopped"
  stop_all TERM "$pipe" >>"$dir/stopped"
  check "blockrec exits 0" [ "$(field "$dir/stopped" "$rec" 2)" = 0 ]
  local pl rl
  pl=$(streamcheck blocks "$dir/pipe.raw" --board "$dir/board0.log")
  check "blockpipe: whole sent payloads, in order, none twice, lost only at unplugs ($pl)" \
    [ "${pl%% *}" = ok ]
  rl=$(streamcheck blocks "$dir/rec/capture.wav" --skip 44 --board "$dir/board1.log")
  check "blockrec: whole sent payloads, in order, none twice, lost only at unplugs ($rl)" \
    [ "${rl%% *}" = ok ]
  check "capture.wav's header claims its data" streamcheck_ok wav "$dir/rec/capture.wav"
  check "blockrec's Saved line tells the size" \
    has_line "$dir/rec.err" "Saved capture.wav with $(($(file_size "$dir/rec/capture.wav") - 44)) bytes of audio"
  local prog err dev lost
  for prog in blockpipe:pipe:0 blockrec:rec:1; do
    err=$dir/$(echo "$prog" | cut -d: -f2).err
    dev=/dev/ttyACM${prog##*:}
    prog=${prog%%:*}
    # A node the program catches as it comes back, before the driver has
    # it ready, answers ENXIO; the next news of it is the one that opens.
    # Each return says how long the board was away; a wait is said once,
    # with what to do, however many tries it takes.
    check "$prog: only the known lines" only_lines_waiting "$prog" "$dev" "$err" "Connected to $dev" \
      "Waiting for device $dev..." "Device disconnected, retrying..." "Read error/disconnect mid-block, retrying..." \
      "open: No such file or directory" "open: No such device" "open: No such device or address"
    lost=$(($(count_lines "$err" "Device disconnected, retrying...") + $(count_lines "$err" "Read error/disconnect mid-block, retrying...")))
    check "$prog: one lost-line message per unplug ($lost for $CYCLES)" [ "$lost" = "$CYCLES" ]
    waiting=$(count_lines "$err" "Waiting for device $dev...")
    check "$prog: a wait said at most once per unplug ($waiting for $CYCLES)" [ "$waiting" -le "$CYCLES" ]
    back=$(count_lines_like "$err" "Connected to $dev after .* away")
    check "$prog: each return said with the time away ($back for $CYCLES)" \
      [ "$back" -ge $((CYCLES - 1)) -a "$back" -le "$CYCLES" ]
    measure "messages arch=$ARCH prog=$prog between=$(count_lines "$err" "Device disconnected, retrying...") mid_block=$(count_lines "$err" "Read error/disconnect mid-block, retrying...") waiting=$waiting connected=$(count_lines "$err" "Connected to $dev") back=$back"
  done
  measure "loss arch=$ARCH prog=blockpipe $pl"
  measure "loss arch=$ARCH prog=blockrec $rl"
  [ "$CASE_FAILED" = 0 ] || dmesg | grep -i -E 'acm|usb [0-9]' | tail -60 | sed 's/^/  dmesg: /'
  grep '^cut' "$dir/board0.log" | sed 's/^/  board 0: /'
  grep '^cut' "$dir/board1.log" | sed 's/^/  board 1: /'
  verdict "$CYCLES unplugs each; blockpipe $(echo "$pl" | sed 's/.*lost_total/lost_total/'), blockrec $(echo "$rl" | sed 's/.*lost_total/lost_total/')"
}

# Two recorders on two boards, in two folders: one board is unplugged and
# plugged back; the other's recording stays whole.
scenario_two_boards() {
  if [ "$ARCH" != x86_64 ]; then return; fi
  begin two_boards
  local dir=/tmp/two a b ba bb
  start "$dir/a" out ../a.err blockrec /dev/ttyACM0
  a=$!
  start "$dir/b" out ../b.err blockrec /dev/ttyACM1
  b=$!
  ready /dev/ttyACM0 "$a"
  ready /dev/ttyACM1 "$b"
  board 0 "$dir/board0.log" blocks --seed 20
  ba=$!
  board 1 "$dir/board1.log" blocks --seed 21
  bb=$!
  sleep 1.5
  unplug 1
  sleep 0.3
  plug 1
  check "the unplugged board's recorder comes back" wait_for 10 has_line_like "$dir/b.err" "Connected to /dev/ttyACM1 after .* away"
  sleep 1.5
  stop_all INT "$a" "$b" >"$dir/stopped"
  kill "$ba" "$bb"
  wait "$ba" "$bb"
  check "both exit 0" [ "$(awk '$2 != 0' "$dir/stopped" | wc -l)" = 0 ]
  check "the other recording is whole: every block from the first on" \
    streamcheck_ok blocks "$dir/a/capture.wav" --skip 44
  check "and it saw nothing of the unplug" only_lines "$dir/a.err"
  check "the unplugged one lost blocks only there" \
    streamcheck_ok blocks "$dir/b/capture.wav" --skip 44 --board "$dir/board1.log" --stopped-early
  check "both files valid" sh -c "streamcheck wav $dir/a/capture.wav >/dev/null && streamcheck wav $dir/b/capture.wav >/dev/null"
  check "both Saved lines right" sh -c ". /opt/systest/lib.sh; \
    has_line $dir/a.err \"Saved capture.wav with \$((\$(file_size $dir/a/capture.wav) - 44)) bytes of audio\" && \
    has_line $dir/b.err \"Saved capture.wav with \$((\$(file_size $dir/b/capture.wav) - 44)) bytes of audio\""
  verdict "recorder A $(saved_bytes "$dir/a.err") bytes whole; recorder B $(saved_bytes "$dir/b.err") bytes across its board's unplug"
}

# Debian's systemd-udevd applies the shipped rule: the stable name comes and
# goes with the board, the programs with no argument ride an unplug through
# it, and the node's group decides who may read it.
scenario_udev() {
  begin udev
  local dir=/tmp/udev name=/dev/ttyESP32_A
  mkdir -p "$dir"
  chmod 1777 "$dir"
  udev_up "$dir/udevd.err"
  check "$name appears for the board" wait_for 10 [ -c "$name" ]
  check "it is the board's node" [ "$(readlink -f "$name")" = /dev/ttyACM0 ]
  check "the node's group is dialout" [ "$(stat -c %G /dev/ttyACM0)" = dialout ]
  unplug 0
  check "$name goes on unplug" wait_for 10 gone "$name"
  plug 0
  check "$name comes back on replug" wait_for 10 [ -c "$name" ]

  # A user in dialout records through the name across an unplug, while one
  # outside it gets no further than the node's permissions.
  local rec outpipe outrec bs
  start_as recorder /home/recorder "$dir/rec.err" blockrec
  rec=$!
  start_as outsider /home/outsider "$dir/outpipe.err" blockpipe
  outpipe=$!
  mkdir -p /home/outsider/rec && chown outsider /home/outsider/rec
  su -s /bin/sh outsider -c "cd /home/outsider/rec && exec blockrec" >/dev/null 2>"$dir/outrec.err"
  local outrc=$?
  check "the recorder opens the port" ready /dev/ttyACM0 "$rec"
  board 0 "$dir/board.log" blocks
  bs=$!
  sleep 1.5
  unplug 0
  sleep 0.3
  plug 0
  check "blockrec comes back through $name" wait_for 10 has_line_like "$dir/rec.err" "Connected to $name after .* away"
  sleep 1.5
  stop_all INT "$rec" >"$dir/stopped"
  stop_all TERM "$outpipe" >>"$dir/stopped"
  check "blockrec exits 0" [ "$(field "$dir/stopped" "$rec" 2)" = 0 ]
  check "blockrec: blocks lost only at the unplug" \
    streamcheck_ok blocks /home/recorder/capture.wav --skip 44 --board "$dir/board.log" --stopped-early
  # A node caught going away answers ENODEV; one caught coming back through
  # a link udev has not yet moved may still be root's alone (EACCES).
  check "blockrec: only the known lines" only_lines_waiting blockrec "$name" "$dir/rec.err" \
    "Waiting for device $name..." "Device disconnected, retrying..." \
    "Read error/disconnect mid-block, retrying..." "open: No such file or directory" \
    "open: No such device" "open: No such device or address" "open: Permission denied"
  check "blockrec: the file is the recorder's" [ "$(stat -c %U /home/recorder/capture.wav)" = recorder ]
  check "outside dialout, blockpipe: open: Permission denied" has_line "$dir/outpipe.err" "open: Permission denied"
  check "outside dialout, blockpipe waits" has_line "$dir/outpipe.err" "Waiting for device $name..."
  check "outside dialout, blockpipe says it once" [ "$(count_lines "$dir/outpipe.err" "open: Permission denied")" = 1 ]
  check "outside dialout, blockpipe names the group and the rule" has_line_like "$dir/outpipe.err" \
    "$name belongs to group dialout: add yourself to it \\(sudo adduser \\\$USER dialout, then log in again\\), or let the udev rule give the board to the user at the seat \\(.*/70-capture-board\\.rules\\)"
  check "outside dialout, blockpipe: nothing else" only_lines_waiting blockpipe "$name" "$dir/outpipe.err" \
    "open: Permission denied" "Waiting for device $name..." "open: No such file or directory" "open: No such device"
  check "outside dialout, blockpipe streamed nothing" [ ! -s /home/outsider/out ]
  check "outside dialout, blockrec exits 1" [ "$outrc" = 1 ]
  check "outside dialout, blockrec: open: Permission denied" has_line "$dir/outrec.err" "open: Permission denied"
  check "outside dialout, blockrec: and what to do, nothing else" only_lines_waiting blockrec "$name" "$dir/outrec.err" \
    "open: Permission denied"
  check "outside dialout, blockrec: two lines" [ "$(wc -l <"$dir/outrec.err")" = 2 ]
  check "outside dialout, blockrec leaves no capture.wav" [ ! -e /home/outsider/rec/capture.wav ]
  kill "$bs"
  wait "$bs"

  # blockpipe in dialout, with no argument, across an unplug.
  local pipe
  start_as recorder /home/recorder "$dir/pipe.err" blockpipe
  pipe=$!
  check "blockpipe opens the port" ready /dev/ttyACM0 "$pipe"
  board 0 "$dir/board2.log" blocks
  bs=$!
  sleep 1.5
  unplug 0
  sleep 0.3
  plug 0
  check "blockpipe comes back through $name" wait_for 10 sh -c "[ \$(grep -c 'Connected to $name' $dir/pipe.err) -ge 2 ]"
  sleep 1.5
  stop_all TERM "$pipe" >/dev/null
  kill "$bs"
  wait "$bs"
  check "blockpipe: blocks lost only at the unplug" \
    streamcheck_ok blocks /home/recorder/out --board "$dir/board2.log" --stopped-early
  check "blockpipe: only the known lines" only_lines_waiting blockpipe "$name" "$dir/pipe.err" "Connected to $name" \
    "Waiting for device $name..." "Device disconnected, retrying..." \
    "Read error/disconnect mid-block, retrying..." "open: No such file or directory" \
    "open: No such device" "open: No such device or address" "open: Permission denied"
  udev_down
  verdict "$name follows board 0 (group dialout); blockrec and blockpipe rode an unplug through it; outside dialout: Permission denied"
}

# How soon the programs are back after an unplug, against a board that keeps
# time and never waits (acmboard's clock mode): what the link cannot take
# while the reader is away is dropped, as a microcontroller's USB stack drops
# it. The board unplugs itself CYCLES times, each for about half a second
# and only once the reader has taken every block for a while, and logs when
# the node came back and when the reader opened it; streamcheck works out
# per replug the kernel's time to the node, the program's time from there to
# the first block it kept, and the blocks of the clock lost meanwhile. blockpipe on board 1 and blockrec
# on board 2 through the kernel's names, side by side; in the x86_64 guest
# meanwhile, on board 0 through udev's name, blockpipe and then blockrec,
# CYCLES / 2 unplugs each, as a user in dialout.
scenario_reconnect() {
  begin reconnect
  local dir=/tmp/reconnect name=/dev/ttyESP32_A
  local udev_cuts=$(((CYCLES + 1) / 2))
  mkdir -p "$dir/rec"
  chmod 1777 "$dir"
  [ "$ARCH" = x86_64 ] && udev_up "$dir/udevd.err"
  local pipe rec b1 b2
  start "$dir" pipe.raw pipe.err blockpipe /dev/ttyACM1
  pipe=$!
  start "$dir/rec" out ../rec.err blockrec /dev/ttyACM2
  rec=$!
  check "blockpipe sets its line up" ready /dev/ttyACM1 "$pipe"
  check "blockrec sets its line up" ready /dev/ttyACM2 "$rec"
  board 1 "$dir/board1.log" clock --cuts "$CYCLES" --seed $((SEED * 2 + 20)) --plug-lock /tmp/plug.lock \
    --watch /dev/ttyACM1
  b1=$!
  board 2 "$dir/board2.log" clock --cuts "$CYCLES" --seed $((SEED * 2 + 21)) --plug-lock /tmp/plug.lock \
    --watch /dev/ttyACM2
  b2=$!
  local prog pid b0 home
  if [ "$ARCH" = x86_64 ]; then
    for prog in blockpipe blockrec; do
      home=$dir/udev-$prog
      mkdir -p "$home"
      chown recorder "$home"
      check "$name is board 0's node" wait_for 10 sh -c "[ \"\$(readlink -f $name)\" = /dev/ttyACM0 ]"
      start_as recorder "$home" "$home.err" "$prog"
      pid=$!
      check "$prog through $name sets its line up" ready /dev/ttyACM0 "$pid"
      board 0 "$dir/board0-$prog.log" clock --cuts "$udev_cuts" --seed $((SEED * 2 + 22)) \
        --plug-lock /tmp/plug.lock --watch /dev/ttyACM0 --watch "$name"
      b0=$!
      check "board 0 makes its unplugs under $prog" finish_boards $((udev_cuts * 15 + 30)) "$b0"
      sleep 1
      if [ "$prog" = blockrec ]; then
        stop_all INT "$pid" >"$dir/stopped-$prog"
        check "blockrec through $name exits 0" [ "$(field "$dir/stopped-$prog" "$pid" 2)" = 0 ]
      else
        stop_all TERM "$pid" >"$dir/stopped-$prog"
      fi
    done
    udev_down
  fi
  check "boards 1 and 2 make their unplugs" finish_boards $((CYCLES * 15 + 30)) "$b1" "$b2"
  sleep 1
  stop_all INT "$rec" >"$dir/stopped"
  stop_all TERM "$pipe" >>"$dir/stopped"
  check "blockrec exits 0" [ "$(field "$dir/stopped" "$rec" 2)" = 0 ]

  # What each program kept, against its board's log.
  local run summary="" out skip err board node kernel cuts label line first lost denied
  for run in kernel:blockpipe kernel:blockrec udev:blockpipe udev:blockrec; do
    prog=${run#*:}
    case $run in
      kernel:blockpipe) out=$dir/pipe.raw skip=0 err=$dir/pipe.err board=$dir/board1.log node=/dev/ttyACM1 ;;
      kernel:blockrec) out=$dir/rec/capture.wav skip=44 err=$dir/rec.err board=$dir/board2.log node=/dev/ttyACM2 ;;
      udev:*)
        [ "$ARCH" = x86_64 ] || continue
        home=$dir/udev-$prog err=$dir/udev-$prog.err board=$dir/board0-$prog.log node=$name
        out=$home/out skip=0
        [ "$prog" = blockrec ] && out=$home/capture.wav skip=44
        ;;
    esac
    kernel=$node
    [ "$node" = "$name" ] && kernel=/dev/ttyACM0
    cuts=$CYCLES
    [ "${run%%:*}" = udev ] && cuts=$udev_cuts
    label="$prog through $node"
    line=$(streamcheck clocked "$out" --skip "$skip" --board "$board" --node "$node" --kernel "$kernel")
    echo "$line" | sed 's/^/  /'
    check "$label: whole written payloads, in order, none twice, lost only at unplugs" \
      [ "$(echo "$line" | head -1 | cut -d' ' -f1)" = ok ]
    check "$label: $cuts replugs measured" [ "$(echo "$line" | grep -c '^replug ')" = "$cuts" ]
    if [ "$prog" = blockrec ]; then
      check "$label: capture.wav's header claims its data" streamcheck_ok wav "$out"
      check "$label: the Saved line tells the size" \
        has_line "$err" "Saved capture.wav with $(($(file_size "$out") - 44)) bytes of audio"
    fi
    # A node caught going away answers ENODEV; udev's link caught before
    # udev has moved it may lead the user in dialout to a node that is still
    # root's alone.
    denied="open: No such device"
    [ "$node" = "$name" ] && denied="open: Permission denied"
    check "$label: only the known lines" only_lines_waiting "$prog" "$node" "$err" "Connected to $node" \
      "Waiting for device $node..." "Device disconnected, retrying..." "Read error/disconnect mid-block, retrying..." \
      "open: No such file or directory" "open: No such device" "open: No such device or address" "$denied"
    # The board unplugs only while the reader takes every block: each
    # unplug ends one connection.
    lost=$(($(count_lines "$err" "Device disconnected, retrying...") + $(count_lines "$err" "Read error/disconnect mid-block, retrying...")))
    check "$label: one lost-line message per unplug ($lost for $cuts)" [ "$lost" = "$cuts" ]
    check "$label: a wait said at most once per unplug" [ "$(count_lines "$err" "Waiting for device $node...")" -le "$cuts" ]
    echo "$line" | sed -n "s/^replug \([0-9]*\) /MEASURE reconnect arch=$ARCH prog=$prog name=${run%%:*} replug=\1 /p"
    first=$(echo "$line" | head -1)
    case $first in
      ok*) summary="$summary; $label: $(value "$first" replugs) replugs, node back after $(value "$first" node_ms) ms, \
first block kept $(value "$first" reopen_ms) ms after it (median/worst), $(value "$first" lost_mean) blocks lost a replug" ;;
      *) summary="$summary; $label: $first" ;;
    esac
  done
  [ "$CASE_FAILED" = 0 ] || grep -E '^(unplug|plug|node|gone|open|stalled|hangup|reopen|partial)' "$dir"/board*.log |
    head -120 | sed 's|^/tmp/reconnect/|  |'
  verdict "${summary#; }"
}
