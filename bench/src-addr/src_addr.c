/* LD_PRELOAD shim for load generators: each IPv4 connection to loopback is
 * bound first to the next of BENCH_SRC_ADDRS source addresses (127.0.0.2,
 * 127.0.0.3, ... ), so that many connections do not all come from one
 * address and meet a per-address admission limit. Only loopback is touched.
 *
 * Build: cc -O2 -shared -fPIC -o src_addr.so src_addr.c -ldl
 * Use:   BENCH_SRC_ADDRS=8 LD_PRELOAD=./src_addr.so wrk ... */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <sys/socket.h>

typedef int (*ConnectFn)(int, const struct sockaddr*, socklen_t);

int connect(int fd, const struct sockaddr* addr, socklen_t len) {
  static ConnectFn real;
  static atomic_uint next;
  if (!real) real = (ConnectFn)dlsym(RTLD_NEXT, "connect");
  const char* count = getenv("BENCH_SRC_ADDRS");
  int n = count ? atoi(count) : 0;
  if (n > 0 && n < 250 && addr && addr->sa_family == AF_INET && len >= sizeof(struct sockaddr_in)) {
    const struct sockaddr_in* to = (const struct sockaddr_in*)addr;
    if ((ntohl(to->sin_addr.s_addr) >> 24) == 127) {
      struct sockaddr_in from = {0};
      from.sin_family = AF_INET;
      from.sin_addr.s_addr = htonl(0x7f000002u + atomic_fetch_add(&next, 1) % (unsigned)n);
      bind(fd, (const struct sockaddr*)&from, sizeof from); /* on failure the kernel picks, as before */
    }
  }
  return real(fd, addr, len);
}
