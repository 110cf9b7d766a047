# Shared by the peer helpers (ldap-sandbox, tracker-sandbox), sourced: stopping a peer by its
# pid file, and a watcher that stops it once the process that started it is gone, so a test
# killed midway leaves no server behind. POSIX sh.

# peer_pid PIDFILE MARK: prints the pid in PIDFILE when that process runs and its command line
# holds MARK, nothing otherwise; a recycled pid of some other process is never signalled.
peer_pid() {
  [ -f "$1" ] || return 0
  pid=$(tr -dc '0-9' <"$1")
  [ -n "$pid" ] || return 0
  [ -r "/proc/$pid/cmdline" ] || return 0
  if tr '\0' ' ' <"/proc/$pid/cmdline" | grep -qF -- "$2"; then
    echo "$pid"
  fi
}

# peer_alive PID: the process runs. A peer has outlived the helper that started it, so once
# it ends it waits as a zombie until init reaps it, which can take a second: that is gone.
peer_alive() {
  [ -r "/proc/$1/stat" ] || return 1
  state=$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -c1)
  [ -n "$state" ] && [ "$state" != Z ]
}

# peer_kill PIDFILE MARK: TERM, up to 10 s to go, then KILL; removes PIDFILE.
peer_kill() {
  pid=$(peer_pid "$1" "$2")
  if [ -n "$pid" ] && kill -TERM "$pid" 2>/dev/null; then
    tries=0
    while peer_alive "$pid"; do
      tries=$((tries + 1))
      if [ "$tries" -gt 100 ]; then
        kill -KILL "$pid" 2>/dev/null || true
        sleep 0.2
        break
      fi
      sleep 0.1
    done
  fi
  rm -f -- "$1"
}

# peer_watch DIR OWNER HELPER: runs "HELPER stop DIR" in the background once process OWNER
# has ended; the watcher's pid goes to DIR/watch.pid and its command line names DIR (give it
# absolute). Its output goes nowhere, so it holds no pipe of the caller's open.
peer_watch() {
  # shellcheck disable=SC2016 # expanded by the watcher's own shell
  sh -c 'while kill -0 "$1" 2>/dev/null; do sleep 1; done; rm -f -- "$2/watch.pid"; exec "$3" stop "$2"' \
    peer-watch "$2" "$1" "$3" </dev/null >/dev/null 2>&1 &
  echo $! >"$1/watch.pid"
}

# peer_unwatch DIR: ends DIR's watcher, if any.
peer_unwatch() {
  pid=$(peer_pid "$1/watch.pid" "$1")
  [ -z "$pid" ] || kill -TERM "$pid" 2>/dev/null || true
  rm -f -- "$1/watch.pid"
}
