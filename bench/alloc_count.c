// SPDX-License-Identifier: MIT
/* Counts heap allocations made by a program between two signals, for the
   benchmark: loaded with LD_PRELOAD, it passes malloc, calloc, realloc and
   the aligned forms on to the C library and, while counting, keeps each call
   site's return addresses. SIGUSR1 starts counting; SIGUSR2 stops it and
   writes to the file named by ALLOC_COUNT_REPORT a first line with the calls
   made before counting began (start-up: they show the shim is in place),
   then one line per call site ("count addr addr ..."). The harness maps the
   addresses to objects. */
#define _GNU_SOURCE
#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* pointer, size_t size);
extern void* __libc_memalign(size_t alignment, size_t size);

enum { kFrames = 10, kSites = 512 };

struct Site {
  unsigned long count;
  int depth;
  void* frames[kFrames];
};

static struct Site sites[kSites];
static int site_count;
static unsigned long lost;         /* calls whose site did not fit the table */
static unsigned long before_start; /* calls before counting began: start-up */
static volatile sig_atomic_t counting;
static int in_hook;
static char report_path[512];

static void Record(void) {
  if (in_hook) return;
  if (!counting) {
    ++before_start;
    return;
  }
  in_hook = 1;
  void* frames[kFrames + 2];
  int depth = backtrace(frames, kFrames + 2);
  /* frames[0] is Record, frames[1] the hook itself */
  void** own = frames + 2;
  depth = depth > 2 ? depth - 2 : 0;
  for (int i = 0; i < site_count; ++i) {
    if (sites[i].depth == depth && memcmp(sites[i].frames, own, sizeof(void*) * depth) == 0) {
      ++sites[i].count;
      in_hook = 0;
      return;
    }
  }
  if (site_count < kSites) {
    struct Site* s = &sites[site_count++];
    s->count = 1;
    s->depth = depth;
    memcpy(s->frames, own, sizeof(void*) * depth);
  } else {
    ++lost;
  }
  in_hook = 0;
}

void* malloc(size_t size) {
  Record();
  return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
  Record();
  return __libc_calloc(count, size);
}
void* realloc(void* pointer, size_t size) {
  Record();
  return __libc_realloc(pointer, size);
}
void* memalign(size_t alignment, size_t size) {
  Record();
  return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) {
  Record();
  return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, size_t alignment, size_t size) {
  Record();
  void* p = __libc_memalign(alignment, size);
  if (p == NULL) return ENOMEM;
  *out = p;
  return 0;
}

/* Async-signal-safe hexadecimal and decimal output. */
static size_t PutNumber(char* out, uintptr_t value, int base) {
  char digits[32];
  size_t n = 0;
  do {
    digits[n++] = "0123456789abcdef"[value % (uintptr_t)base];
    value /= (uintptr_t)base;
  } while (value != 0);
  for (size_t i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
  return n;
}

static void OnStart(int sig) {
  (void)sig;
  counting = 1;
}

static void OnStop(int sig) {
  (void)sig;
  counting = 0;
  int fd = open(report_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  char line[32 * (kFrames + 2)];
  size_t n = 0;
  memcpy(line, "lost ", 5);
  n = 5 + PutNumber(line + 5, lost, 10);
  memcpy(line + n, " startup ", 9);
  n += 9;
  n += PutNumber(line + n, before_start, 10);
  line[n++] = '\n';
  if (write(fd, line, n) < 0) { /* nothing to do */
  }
  for (int i = 0; i < site_count; ++i) {
    n = PutNumber(line, sites[i].count, 10);
    for (int f = 0; f < sites[i].depth; ++f) {
      line[n++] = ' ';
      line[n++] = '0';
      line[n++] = 'x';
      n += PutNumber(line + n, (uintptr_t)sites[i].frames[f], 16);
    }
    line[n++] = '\n';
    if (write(fd, line, n) < 0) break;
  }
  close(fd);
}

__attribute__((constructor)) static void Init(void) {
  const char* path = getenv("ALLOC_COUNT_REPORT");
  if (path != NULL) strncpy(report_path, path, sizeof report_path - 1);
  /* The first backtrace loads the unwinder, which allocates: do it now. */
  void* frames[4];
  in_hook = 1;
  backtrace(frames, 4);
  in_hook = 0;
  struct sigaction action;
  memset(&action, 0, sizeof action);
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  action.sa_handler = OnStart;
  sigaction(SIGUSR1, &action, NULL);
  action.sa_handler = OnStop;
  sigaction(SIGUSR2, &action, NULL);
}
