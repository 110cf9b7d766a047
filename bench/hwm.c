// Preloaded into automate by bench/run: at exit it appends the process's own peak resident set
// (VmHWM, in kB) to the file named by BENCH_HWM. /usr/bin/time cannot tell it: its figure is the
// largest of automate and the git processes it waited for. The children do not inherit it.
#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>

static char target[4096];

__attribute__((constructor)) static void start(void) {
  const char* file = getenv("BENCH_HWM");
  if (file != NULL) snprintf(target, sizeof target, "%s", file);
  unsetenv("LD_PRELOAD");
  unsetenv("BENCH_HWM");
}

__attribute__((destructor)) static void stop(void) {
  if (target[0] == '\0') return;
  char line[256];
  long kb = -1;
  FILE* status = fopen("/proc/self/status", "r");
  while (status != NULL && fgets(line, sizeof line, status) != NULL)
    if (sscanf(line, "VmHWM: %ld", &kb) == 1) break;
  if (status != NULL) fclose(status);
  FILE* out = fopen(target, "a");
  if (out == NULL) return;
  fprintf(out, "%ld\n", kb);
  fclose(out);
}
