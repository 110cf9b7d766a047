#!/bin/sh
# The ticket sender under the name submitgate runs (./jiraticketcreator.sh in the working
# directory, where the runner links this file). The sender is the program jiraticketcreator:
# from $PIPELINE_BIN, else from build/bin of the project this file belongs to. Without it: exit
# 78, the status of a missing program throughout the pipeline (common/exit_status.h).
set -eu
here=$(dirname -- "$(readlink -f -- "$0")")
bin=${PIPELINE_BIN:-$here/../../build/bin}
if [ ! -x "$bin/jiraticketcreator" ]; then
  echo "jiraticketcreator: $bin/jiraticketcreator is missing; build the project (make) or set PIPELINE_BIN; nothing sent" >&2
  exit 78
fi
exec "$bin/jiraticketcreator"
