// A slow disk for the benchmarks and tests, without changing the program it
// is loaded into: preloaded (LD_PRELOAD, SlowDisk.h), it delays each write
// of 4 KiB or more to the files named in ORVO_SLOW_DISK_FILES (paths
// separated by ':') by ORVO_SLOW_DISK_PAGE_US microseconds a page of
// 4 KiB, as a disk that seeks for every page it writes. Writes to other
// files, smaller writes (a log frame's header, a lock file) and reads go
// through as they are. A file is told by its device and inode, looked up
// by its path at each write, so a file removed and made anew (a database's
// -wal) is followed.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

enum { kPage = 4096, kMostFiles = 8, kMostPath = 4096 };

static char g_paths[kMostFiles][kMostPath];
static int g_files = 0;
static long g_pageUs = 0;
static pthread_once_t g_read = PTHREAD_ONCE_INIT;

static void ReadSettings(void) {
  int files = 0;
  const char* delay = getenv("ORVO_SLOW_DISK_PAGE_US");
  const char* list = getenv("ORVO_SLOW_DISK_FILES");
  g_pageUs = delay != NULL ? strtol(delay, NULL, 10) : 0;
  while (list != NULL && *list != '\0' && files < kMostFiles) {
    const char* end = strchr(list, ':');
    const size_t length = end != NULL ? (size_t)(end - list) : strlen(list);
    if (length > 0 && length < kMostPath) {
      memcpy(g_paths[files], list, length);
      g_paths[files][length] = '\0';
      ++files;
    }
    list = end != NULL ? end + 1 : NULL;
  }
  g_files = files;
}

// True when the descriptor names one of the slow files.
static int IsSlow(int fd) {
  struct stat open;
  if (fstat(fd, &open) != 0 || !S_ISREG(open.st_mode)) return 0;
  for (int i = 0; i < g_files; ++i) {
    struct stat named;
    if (stat(g_paths[i], &named) == 0 && named.st_dev == open.st_dev && named.st_ino == open.st_ino) return 1;
  }
  return 0;
}

// Waits as the disk would for a write of that many bytes to the descriptor.
static void Delay(int fd, size_t bytes) {
  pthread_once(&g_read, ReadSettings);
  if (g_pageUs <= 0 || g_files == 0 || bytes < kPage) return;
  const int saved = errno;
  if (IsSlow(fd)) {
    const int64_t us = (int64_t)((bytes + kPage - 1) / kPage) * g_pageUs;
    struct timespec wait = {(time_t)(us / 1000000), (long)(us % 1000000) * 1000};
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
  }
  errno = saved;
}

typedef ssize_t (*WriteFn)(int, const void*, size_t);
typedef ssize_t (*PwriteFn)(int, const void*, size_t, off_t);
typedef ssize_t (*Pwrite64Fn)(int, const void*, size_t, off64_t);

ssize_t write(int fd, const void* data, size_t bytes) {
  static WriteFn next = NULL;
  if (next == NULL) next = (WriteFn)dlsym(RTLD_NEXT, "write");
  Delay(fd, bytes);
  return next(fd, data, bytes);
}

ssize_t pwrite(int fd, const void* data, size_t bytes, off_t at) {
  static PwriteFn next = NULL;
  if (next == NULL) next = (PwriteFn)dlsym(RTLD_NEXT, "pwrite");
  Delay(fd, bytes);
  return next(fd, data, bytes, at);
}

ssize_t pwrite64(int fd, const void* data, size_t bytes, off64_t at) {
  static Pwrite64Fn next = NULL;
  if (next == NULL) next = (Pwrite64Fn)dlsym(RTLD_NEXT, "pwrite64");
  Delay(fd, bytes);
  return next(fd, data, bytes, at);
}
