#!/usr/bin/env bash
# Ticket sender: posts jj.txt from the working directory to the tracker's bulk creation call,
# POST {JIRA_BASE_URL}/rest/api/2/issue/bulk, in chunks, and keeps what happened in the
# working directory:
#   jira_created.tsv    defect ID, tracker key, date and a fingerprint of the issue as sent;
#                       one line per created issue. An issue whose fingerprint is listed here is
#                       never sent again, so re-runs create no duplicates. (The ID alone would
#                       not do: numbering restarts with every run, so a second run on the same
#                       day hands out the same IDs to other defects.)
#   outbox/*.json       chunks that could not be delivered (tracker down, 5xx after retries,
#                       401/403, no reply); sent first by the next run.
#   outbox/rejected/    elements the tracker refused, with its messages, for a person to look
#                       at. Move a corrected file back into outbox/ to send it again.
#
# Settings (environment):
#   JIRA_BASE_URL         tracker address, http(s)://host[/context]            (required)
#   JIRA_AUTH             bearer (personal access token, default) or basic
#   JIRA_USER             user name for basic
#   JIRA_TOKEN_FILE       file whose first line is the token (or password for basic)
#   JIRA_TOKEN            the token itself, when no file is given
#   JIRA_BATCH_SIZE       issues per request, 1 to 50                          (default 50)
#   JIRA_CONNECT_TIMEOUT  seconds to wait for a connection                     (default 10)
#   JIRA_MAX_TIME         seconds one request may take in all                  (default 120)
#   JIRA_RETRIES          further attempts after a connection error or 5xx     (default 3)
#   JIRA_RETRY_DELAY      seconds before the first retry, doubled each time    (default 2)
#   JIRA_OUTBOX_ONLY      1: send only what waits in outbox/, not jj.txt        (default unset)
# Exit status: 0 when every issue is created (now or before), 1 when some are not, 2 when the
# settings or jj.txt are unusable (then nothing is sent).
#
# The secret reaches curl only through a config read from a pipe (curl --config -): it never
# stands on a command line, in output or in a file.
set -uo pipefail
umask 077

readonly PROG=jiraticketcreator
readonly PAYLOAD=jj.txt
readonly RECORD=jira_created.tsv
readonly OUTBOX=outbox
readonly REJECTED=outbox/rejected

die() {
  printf '%s: %s\n' "$PROG" "$*" >&2
  exit 2
}
note() { printf '%s: %s\n' "$PROG" "$*"; }

# --- settings ------------------------------------------------------------------------------

whole_number() {  # name value min max
  [[ $2 =~ ^[0-9]+$ ]] && (($2 >= $3 && $2 <= $4)) ||
    die "$1 must be a whole number from $3 to $4, got '$2'"
}

command -v curl >/dev/null 2>&1 || die "curl is not installed"
command -v jq >/dev/null 2>&1 || die "jq is not installed"

base=${JIRA_BASE_URL:-}
[ -n "$base" ] || die "JIRA_BASE_URL is not set (the tracker's address, e.g. https://jira.example.com)"
[[ $base =~ ^https?://[^[:space:]\"\'\<\>\\]+$ ]] ||
  die "JIRA_BASE_URL must be an http:// or https:// address without spaces or quotes, got '$base'"
while [[ $base == */ ]]; do base=${base%/}; done

auth=${JIRA_AUTH:-bearer}
case $auth in
  bearer | basic) ;;
  *) die "JIRA_AUTH must be bearer or basic, got '$auth'" ;;
esac
user=${JIRA_USER:-}
if [ "$auth" = basic ]; then
  [ -n "$user" ] || die "JIRA_USER is not set (needed for JIRA_AUTH=basic)"
  [[ $user != *:* && $user != *[[:cntrl:]]* ]] || die "JIRA_USER must not hold a colon or control characters"
fi

secret=
if [ -n "${JIRA_TOKEN_FILE:-}" ]; then
  [ -f "$JIRA_TOKEN_FILE" ] && [ -r "$JIRA_TOKEN_FILE" ] ||
    die "JIRA_TOKEN_FILE: cannot read '$JIRA_TOKEN_FILE'"
  IFS= read -r secret <"$JIRA_TOKEN_FILE" || [ -n "$secret" ]
  secret=${secret%$'\r'}
elif [ -n "${JIRA_TOKEN:-}" ]; then
  secret=$JIRA_TOKEN
else
  die "no secret: set JIRA_TOKEN_FILE (a file holding the token) or JIRA_TOKEN"
fi
# curl and jq have no business with it.
unset JIRA_TOKEN
[ -n "$secret" ] || die "the token is empty"
[[ $secret != *[[:cntrl:]]* ]] || die "the token must not hold control characters"

batch=${JIRA_BATCH_SIZE:-50}
connect_timeout=${JIRA_CONNECT_TIMEOUT:-10}
max_time=${JIRA_MAX_TIME:-120}
retries=${JIRA_RETRIES:-3}
retry_delay=${JIRA_RETRY_DELAY:-2}
whole_number JIRA_BATCH_SIZE "$batch" 1 50
whole_number JIRA_CONNECT_TIMEOUT "$connect_timeout" 1 600
whole_number JIRA_MAX_TIME "$max_time" 1 3600
whole_number JIRA_RETRIES "$retries" 0 10
whole_number JIRA_RETRY_DELAY "$retry_delay" 0 600

# --- payload -------------------------------------------------------------------------------

# The defect ID is the value of the "||ID||" row of the description.
readonly JQ_DEFS='def defect_id:
  ((.fields.description // "") | tostring
   | (capture("\\|\\|ID\\|\\|(?<id>[^|\\n]+)\\|") | .id) // "");
def one_line: tostring | gsub("[\\t\\r\\n]+"; " ");'

# Prints the number of issues in a bulk body, or fails when it is not one JSON object with an
# issueUpdates list whose every element carries a defect ID.
check_body() {
  jq -s -r "$JQ_DEFS"'
    if length == 1 and (.[0] | type) == "object" and (.[0].issueUpdates | type) == "array"
    then .[0].issueUpdates
      | if all(.[]; (defect_id) != "") then length else "no-id" end
    else "bad" end' "$1" 2>/dev/null
}

# JIRA_OUTBOX_ONLY=1: deliver what earlier runs left in outbox/ and leave jj.txt alone. The
# runner uses it on days without new defects, when jj.txt has nothing to send, so an outage
# does not hold tickets back until the next day with defects.
outbox_only=${JIRA_OUTBOX_ONLY:-}
case $outbox_only in
  '' | 0) outbox_only= ;;
  1) ;;
  *) die "JIRA_OUTBOX_ONLY must be 1 or unset, got '$outbox_only'" ;;
esac

if [ -z "$outbox_only" ]; then
  [ -f "$PAYLOAD" ] || die "$PAYLOAD not found in $(pwd); nothing sent"
  count=$(check_body "$PAYLOAD")
  case $count in
    '' | bad) die "$PAYLOAD is not valid JSON of the form {\"issueUpdates\":[...]}; nothing sent" ;;
    no-id) die "$PAYLOAD holds an issue without an ||ID|| row in its description; nothing sent" ;;
    0) die "$PAYLOAD holds no issues; nothing sent" ;;
  esac
fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/$PROG.XXXXXX") || die "cannot make a temporary directory"
trap 'rm -rf "$tmp"' EXIT
trap 'exit 130' INT TERM HUP

# --- state ---------------------------------------------------------------------------------

declare -A created=()  # issue fingerprint -> key, from the record and this run
declare -A queued=()   # fingerprints of the issues already placed in a chunk this run
if [ -f "$RECORD" ]; then
  while IFS=$'\t' read -r id key _ fp; do
    [ -n "$id" ] && [ -n "$fp" ] && created[$fp]=$key
  done <"$RECORD"
fi

n_created=0 n_known=0 n_rejected=0 n_kept=0
fresh_name=
tracker_down=   # reason, once sending further chunks is pointless in this run
seq=0

stamp() { date '+%Y%m%dT%H%M%S'; }

# Writes stdin to $1 whole: a temp file beside it, then a rename.
write_whole() {
  local target=$1 dir part
  dir=$(dirname "$target")
  mkdir -p "$dir" || return 1
  part="$dir/.${target##*/}.$$.part"
  cat >"$part" && mv -f "$part" "$target" || {
    rm -f "$part"
    return 1
  }
}

# Sets fresh_name to a new file name in directory $1 (not in a subshell: seq must count).
new_name() {
  seq=$((seq + 1))
  printf -v fresh_name '%s/%s-%s-%03d.json' "$1" "$(stamp)" "$$" "$seq"
}

# Issues of a body file, one compact JSON object a line, their defect IDs and fingerprints
# (SHA-1 of the compact object: the same issue sent again, from jj.txt or the outbox, has the
# same one).
load_issues() {  # file -> arrays issues[], ids[], fps[]
  mapfile -t issues < <(jq -c '.issueUpdates[]' "$1")
  mapfile -t ids < <(jq -r "$JQ_DEFS"' .issueUpdates[] | defect_id' "$1")
  fps=()
  ((${#issues[@]} > 0)) || return 0
  rm -f "$tmp"/fp.*
  # One file per issue, hashed by one sha1sum: no process per issue.
  printf '%s\n' "${issues[@]}" | split -l 1 -a 6 - "$tmp/fp."
  mapfile -t fps < <(sha1sum "$tmp"/fp.* | cut -c1-40)
  rm -f "$tmp"/fp.*
}

# --- sending -------------------------------------------------------------------------------

curl_config() {
  local v
  if [ "$auth" = basic ]; then
    v="$user:$secret"
    v=${v//\\/\\\\}
    v=${v//\"/\\\"}
    printf 'user = "%s"\n' "$v"
  else
    v="Authorization: Bearer $secret"
    v=${v//\\/\\\\}
    v=${v//\"/\\\"}
    printf 'header = "%s"\n' "$v"
  fi
}

# Posts body file $1; sets http_code and outcome:
#   reply      an HTTP answer that is final for this run (2xx, 4xx), in $tmp/reply
#   down       connection errors or 5xx even after the retries
#   noreply    the request went out whole but no answer came (total timeout, dropped
#              connection); the tracker may have acted on it, so it is not sent again now
post() {
  local body=$1 attempt=0 delay=$retry_delay meta rc size uploaded why
  size=$(wc -c <"$body")
  while :; do
    attempt=$((attempt + 1))
    : >"$tmp/reply"
    meta=$(curl_config | curl -q --silent --show-error --config - \
      --connect-timeout "$connect_timeout" --max-time "$max_time" \
      -H 'Content-Type: application/json' -H 'Accept: application/json' -H 'Expect:' \
      --data-binary "@$body" -o "$tmp/reply" -w '%{http_code} %{size_upload}' \
      "$base/rest/api/2/issue/bulk" 2>"$tmp/curl.err")
    rc=$?
    http_code=${meta%% *}
    uploaded=${meta##* }
    [[ $http_code =~ ^[0-9]{3}$ ]] || http_code=000
    if [ "$rc" = 0 ] && [[ $http_code != 5* ]]; then
      outcome=reply
      return
    fi
    if [ "$rc" = 0 ]; then
      why="HTTP $http_code"
    else
      why=$(tr '\n' ' ' <"$tmp/curl.err")
      why=${why% }
      [ -n "$why" ] || why="curl exit $rc"
      # An answer cut short, or a request that went out whole and met silence: the tracker
      # may have acted on it, and it does not deduplicate.
      if [ "$http_code" != 000 ] || [ "${uploaded%.*}" = "$size" ]; then
        note "no complete answer from the tracker ($why); the request had gone out, so it is not repeated in this run"
        outcome=noreply
        return
      fi
    fi
    if ((attempt > retries)); then
      note "giving up after $attempt attempt(s): $why"
      outcome=down
      return
    fi
    note "attempt $attempt failed ($why); retrying in ${delay}s"
    sleep "$delay"
    delay=$((delay * 2))
  done
}

# Writes the chunk's elements listed in $tmp/rejected (index<TAB>message lines) to a new file in
# outbox/rejected/ together with the tracker's messages.
write_rejected() {  # body status
  local file
  new_name "$REJECTED"
  file=$fresh_name
  jq -n --slurpfile req "$1" --rawfile lines "$tmp/rejected" --arg status "$2" "$JQ_DEFS"'
    ($lines | split("\n") | map(select(. != "") | split("\t"))) as $rows
    | {issueUpdates: [$rows[] | $req[0].issueUpdates[(.[0] | tonumber)]],
       errors: [$rows[] | {defectId: ($req[0].issueUpdates[(.[0] | tonumber)] | defect_id),
                           replyStatus: ($status | tonumber), messages: .[1]}]}' |
    write_whole "$file" || note "cannot write $file"
  note "rejected element(s) kept in $file"
}

# Sends one chunk (body file $1). Created issues are recorded; rejected ones go to
# outbox/rejected/; what is still to be sent is appended to $tmp/pending as JSON lines.
send_chunk() {
  local body=$1 n i id key msg when kind idx text
  load_issues "$body"
  n=${#issues[@]}

  if [ -n "$tracker_down" ]; then
    printf '%s\n' "${issues[@]}" >>"$tmp/pending"
    n_kept=$((n_kept + n))
    return
  fi

  post "$body"
  case $outcome in
    down | noreply)
      if [ "$outcome" = down ]; then
        tracker_down="the tracker is unreachable or failing"
      else
        tracker_down="the tracker did not answer"
      fi
      printf '%s\n' "${issues[@]}" >>"$tmp/pending"
      n_kept=$((n_kept + n))
      return
      ;;
  esac

  # An answer in the bulk shape (201, or 400 when every element failed) is read element by
  # element: errors name their element by failedElementNumber, and issues lists the created
  # ones in request order.
  local shaped=no
  if [[ $http_code == 2* || $http_code == 400 ]] &&
    jq -e 'type == "object" and ((.issues | type) == "array" or (.errors | type) == "array")' \
      "$tmp/reply" >/dev/null 2>&1; then
    shaped=yes
  fi

  : >"$tmp/rejected"
  if [ "$shaped" = yes ]; then
    when=$(date '+%Y-%m-%dT%H:%M:%S%z')
    jq -r --argjson n "$n" "$JQ_DEFS"'
      ([.errors[]? | select(.failedElementNumber | type == "number")
        | {key: (.failedElementNumber | tostring), value: .}] | from_entries) as $err
      | [range(0; $n) | select($err[tostring] == null)] as $ok
      | (.issues // []) as $iss
      | (range(0; $ok | length) as $k
          | if $iss[$k].key then [$ok[$k], "created", ($iss[$k].key | one_line)]
            else [$ok[$k], "unconfirmed", "the reply names no created issue for it"] end),
        ($err | to_entries[] | (.key | tonumber) as $i | select($i >= 0 and $i < $n)
          | [$i, "failed",
             ([(.value.elementErrors.errorMessages // [])[] | one_line]
              + [(.value.elementErrors.errors // {}) | to_entries[]
                 | "\(.key): \(.value | one_line)"]
              | if length == 0 then "HTTP \(.value.status // "?")" else join("; ") end)])
      | @tsv' "$tmp/reply" | sort -n >"$tmp/outcomes"
    while IFS=$'\t' read -r idx kind text; do
      id=${ids[idx]}
      case $kind in
        created)
          printf 'created %s %s\n' "$id" "$text"
          printf '%s\t%s\t%s\t%s\n' "$id" "$text" "$when" "${fps[idx]}" >>"$RECORD" ||
            note "cannot append to $RECORD"
          created[${fps[idx]}]=$text
          n_created=$((n_created + 1))
          ;;
        *)
          printf 'failed %s: %s\n' "$id" "$text"
          printf '%s\t%s\n' "$idx" "$text" >>"$tmp/rejected"
          n_rejected=$((n_rejected + 1))
          ;;
      esac
    done <"$tmp/outcomes"
  elif [[ $http_code == 400 || $http_code == 2* ]]; then
    # The tracker refused the request as a whole, or said yes in a way we cannot read
    # (then tickets may exist): either way sending it again blindly would not help.
    if [[ $http_code == 2* ]]; then
      msg="HTTP $http_code with a reply that is not the bulk answer; check the tracker"
    else
      msg=$(jq -r '[(.errorMessages // [])[], ((.errors // {}) | to_entries[] | "\(.key): \(.value)")]
                   | map(tostring | gsub("[\\t\\r\\n]+"; " ")) | join("; ")' "$tmp/reply" 2>/dev/null)
      [ -n "$msg" ] || msg="HTTP 400"
    fi
    for ((i = 0; i < n; i++)); do
      printf 'failed %s: %s\n' "${ids[i]}" "$msg"
      printf '%s\t%s\n' "$i" "$msg" >>"$tmp/rejected"
    done
    n_rejected=$((n_rejected + n))
  else
    case $http_code in
      401 | 403) msg="the tracker refused the credentials (HTTP $http_code); check JIRA_AUTH, JIRA_USER and the token" ;;
      404) msg="no bulk call at $base (HTTP 404); check JIRA_BASE_URL" ;;
      *) msg="unexpected answer HTTP $http_code" ;;
    esac
    note "$msg"
    tracker_down=$msg
    printf '%s\n' "${issues[@]}" >>"$tmp/pending"
    n_kept=$((n_kept + n))
    return
  fi
  [ -s "$tmp/rejected" ] && write_rejected "$body" "$http_code"
  return 0
}

# Sends the issues of body file $1 that are not created yet, in chunks. Leaves the ones still
# to send in $tmp/pending.
send_source() {
  local src=$1 i start
  local -a todo=()
  : >"$tmp/pending"
  load_issues "$src"
  for ((i = 0; i < ${#issues[@]}; i++)); do
    if [ -n "${created[${fps[i]}]+x}" ]; then
      n_known=$((n_known + 1))
    elif [ -n "${queued[${fps[i]}]+x}" ]; then
      : # the same ticket once more in this run (already in the outbox or this payload)
    else
      queued[${fps[i]}]=1
      todo+=("${issues[i]}")
    fi
  done
  for ((start = 0; start < ${#todo[@]}; start += batch)); do
    printf '%s\n' "${todo[@]:start:batch}" | jq -s -c '{issueUpdates: .}' >"$tmp/chunk"
    send_chunk "$tmp/chunk"
  done
}

# Chunk files of $tmp/pending (one issue a line) into the outbox.
pending_to_outbox() {
  local file
  [ -s "$tmp/pending" ] || return 0
  split -l "$batch" -d -a 4 "$tmp/pending" "$tmp/pending."
  for part in "$tmp"/pending.[0-9]*; do
    new_name "$OUTBOX"
    file=$fresh_name
    jq -s -c '{issueUpdates: .}' "$part" | write_whole "$file" || note "cannot write $file"
    rm -f "$part"
    note "kept $(jq '.issueUpdates | length' "$file") issue(s) in $file"
  done
}

# --- run -----------------------------------------------------------------------------------

# What an earlier run could not deliver goes first.
shopt -s nullglob
for file in "$OUTBOX"/*.json; do
  case $(check_body "$file") in
    '' | bad | no-id)
      new_name "$REJECTED"
      dest=$fresh_name
      mkdir -p "$REJECTED" && mv -f "$file" "$dest"
      note "$file is not a bulk body with defect IDs; moved to $dest"
      n_rejected=$((n_rejected + 1))
      continue
      ;;
  esac
  note "sending $file"
  send_source "$file"
  if [ -s "$tmp/pending" ]; then
    jq -s -c '{issueUpdates: .}' "$tmp/pending" | write_whole "$file" || note "cannot rewrite $file"
    note "$(wc -l <"$tmp/pending") issue(s) stay in $file"
  else
    rm -f "$file"
  fi
done
shopt -u nullglob

if [ -z "$outbox_only" ]; then
  send_source "$PAYLOAD"
  pending_to_outbox
fi

note "$n_created created, $n_known already created before, $n_rejected rejected, $n_kept kept for the next run"
[ -n "$tracker_down" ] && note "not delivered: $tracker_down"
((n_rejected == 0 && n_kept == 0))
