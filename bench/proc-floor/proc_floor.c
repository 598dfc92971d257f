/* The floor for /v1/processes: what reading the same /proc files costs a
 * small C program, per listing. Per process it reads what the agent reads:
 * statm of every process, then stat and the exe link of the largest ones,
 * in RSS order, until 80 user processes are named; it writes the same JSON
 * rows into a buffer. With --ps it runs `ps -e -o pid,rss,comm` instead.
 *
 * Usage: proc_floor [--listings N] [--ps N]
 * Prints one JSON line: {"what":..., "count":N, "cpuUsPer":...}. */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

struct Proc {
  int pid;
  unsigned long rss;
};

static int byRss(const void* a, const void* b) {
  const struct Proc* x = a;
  const struct Proc* y = b;
  return x->rss < y->rss ? 1 : x->rss > y->rss ? -1 : 0;
}

static ssize_t readAt(int dir, const char* path, char* buf, size_t n) {
  int fd = openat(dir, path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  ssize_t r = read(fd, buf, n - 1);
  close(fd);
  if (r >= 0) buf[r] = 0;
  return r;
}

static struct Proc procs[65536];
static char out[65536];

static size_t listing(int procFd, long page, long tck) {
  DIR* d = opendir("/proc");
  if (!d) return 0;
  size_t n = 0;
  char path[64], buf[1024];
  struct dirent* e;
  while ((e = readdir(d)) && n < sizeof procs / sizeof procs[0]) {
    if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
    int pid = atoi(e->d_name);
    snprintf(path, sizeof path, "%d/statm", pid);
    if (readAt(procFd, path, buf, 128) <= 0) continue;
    char* sp = strchr(buf, ' ');
    procs[n].pid = pid;
    procs[n].rss = sp ? strtoul(sp + 1, NULL, 10) : 0;
    n++;
  }
  closedir(d);
  qsort(procs, n, sizeof procs[0], byRss);
  struct timespec now;
  clock_gettime(CLOCK_BOOTTIME, &now);
  double up = now.tv_sec + now.tv_nsec / 1e9;
  size_t len = (size_t)snprintf(out, sizeof out, "{\"processes\":[");
  int rows = 0;
  for (size_t i = 0; i < n && rows < 80; i++) {
    snprintf(path, sizeof path, "%d/stat", procs[i].pid);
    if (readAt(procFd, path, buf, sizeof buf) <= 0) continue;
    char* close = strrchr(buf, ')');
    if (!close) continue;
    /* after the name: the state letter, then fields 4 to 24; f[k] is field k + 3 */
    unsigned long f[22] = {0};
    char* p = close + 3;
    for (int k = 1; k < 22 && *p; k++) f[k] = strtoul(p, &p, 10);
    if (f[6] & 0x00200000) continue; /* kernel thread */
    char link[4096];
    snprintf(path, sizeof path, "%d/exe", procs[i].pid);
    ssize_t l = readlinkat(procFd, path, link, sizeof link - 1);
    const char* name = "";
    if (l > 0) {
      link[l] = 0;
      char* slash = strrchr(link, '/');
      name = slash ? slash + 1 : link;
    }
    double cpu = (f[11] + f[12]) / (double)tck;
    double life = up - f[19] / (double)tck;
    double pct = life > 0 ? (long)(100 * cpu / life * 10 + 0.5) / 10.0 : 0;
    len += (size_t)snprintf(out + len, sizeof out - len, "%s{\"pid\":%d,\"name\":\"%s\",\"rss_mb\":%lu,\"cpu\":%g}",
                            rows ? "," : "", procs[i].pid, name, procs[i].rss * (unsigned long)page >> 20, pct);
    rows++;
  }
  len += (size_t)snprintf(out + len, sizeof out - len, "]}\n");
  return len;
}

static double cpuUs(int who) {
  struct rusage u;
  getrusage(who, &u);
  return u.ru_utime.tv_sec * 1e6 + u.ru_utime.tv_usec + u.ru_stime.tv_sec * 1e6 + u.ru_stime.tv_usec;
}

int main(int argc, char** argv) {
  int listings = 0, ps = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!strcmp(argv[i], "--listings")) listings = atoi(argv[i + 1]);
    else if (!strcmp(argv[i], "--ps")) ps = atoi(argv[i + 1]);
  }
  if (ps > 0) {
    double c0 = cpuUs(RUSAGE_CHILDREN);
    for (int i = 0; i < ps; i++) {
      pid_t p = fork();
      if (p == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        execlp("ps", "ps", "-e", "-o", "pid,rss,comm", (char*)NULL);
        _exit(127);
      }
      int st;
      waitpid(p, &st, 0);
      if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) { fprintf(stderr, "ps failed\n"); return 1; }
    }
    printf("{\"what\":\"ps\",\"count\":%d,\"cpuUsPer\":%.1f}\n", ps, (cpuUs(RUSAGE_CHILDREN) - c0) / ps);
    return 0;
  }
  if (listings <= 0) listings = 1000;
  int procFd = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (procFd < 0) { perror("/proc"); return 1; }
  long page = sysconf(_SC_PAGESIZE), tck = sysconf(_SC_CLK_TCK);
  size_t bytes = 0;
  double c0 = cpuUs(RUSAGE_SELF);
  for (int i = 0; i < listings; i++) bytes = listing(procFd, page, tck);
  printf("{\"what\":\"floor\",\"count\":%d,\"cpuUsPer\":%.1f,\"bytes\":%zu}\n", listings,
         (cpuUs(RUSAGE_SELF) - c0) / listings, bytes);
  return 0;
}
