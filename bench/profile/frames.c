// What a client process writes to its TCP sockets, by HTTP/2 frame, and how
// long it takes to ask again once an answer is in. Preloaded into a client
// (LD_PRELOAD) by `bench/profile/run frames`; at exit it writes to
// $ORVANE_FRAMES_OUT.<pid>:
//
//   segment <count> <frames>   each distinct sequence of frames one sendmsg
//                              carried (WINDOW_UPDATE with its stream's
//                              increment: "WUs812"; on the connection "WUc")
//   turnaround <n> <p50 µs> <p90 µs> <mean µs> <kind>
//                              from the last read that brought data on a
//                              socket to the next write that opens a stream
//                              there (a HEADERS frame first), for the first,
//                              third, ... such write of the socket (kind 0)
//                              and the second, fourth, ... (kind 1): with
//                              GetFlightInfo then DoGet per query, kind 0 is
//                              the time from one query's end to the next and
//                              kind 1 from the FlightInfo to the DoGet.
//
// Only the first 512 bytes of a write are looked at, so a segment that holds
// more shows its first frames and "...". The addon is loaded with
// RTLD_DEEPBIND, which binds its calls to the C library before this file's
// definitions; the dlopen below drops that flag, so its sends come here too
// (for tracing only: the module then shares Node's zlib).
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

enum { kMostKeys = 4096, kKeyLength = 112, kMostSockets = 65536, kMostSamples = 200000 };

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static char keys[kMostKeys][kKeyLength];
static long key_counts[kMostKeys];
static int key_total;
static double last_read_us[kMostSockets];
static unsigned streams_opened[kMostSockets];
static double samples[2][kMostSamples];
static long sample_counts[2];
static double sample_sums[2];

static double now_us(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

static int is_tcp(int fd) {
  struct sockaddr_storage address;
  socklen_t length = sizeof address;
  return getsockname(fd, (struct sockaddr*)&address, &length) == 0 &&
         (address.ss_family == AF_INET || address.ss_family == AF_INET6);
}

static void describe(const unsigned char* data, size_t size, char* key) {
  static const char preface[] = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
  size_t at = size >= 24 && memcmp(data, preface, 24) == 0 ? 24 : 0;
  size_t used = 0;
  key[0] = 0;
  while (at + 9 <= size && used + 24 < kKeyLength) {
    const unsigned length = (unsigned)data[at] << 16 | (unsigned)data[at + 1] << 8 | data[at + 2];
    const unsigned type = data[at + 3], flags = data[at + 4];
    const unsigned stream = ((unsigned)data[at + 5] & 0x7f) << 24 | (unsigned)data[at + 6] << 16 |
                            (unsigned)data[at + 7] << 8 | data[at + 8];
    char name[32];
    switch (type) {
      case 0: snprintf(name, sizeof name, flags & 1 ? "D+ES" : "D"); break;
      case 1: snprintf(name, sizeof name, flags & 1 ? "H+ES" : "H"); break;
      case 3: snprintf(name, sizeof name, "RST"); break;
      case 4: snprintf(name, sizeof name, flags & 1 ? "S(ack)" : "S"); break;
      case 6: snprintf(name, sizeof name, flags & 1 ? "P(ack)" : "P"); break;
      case 7: snprintf(name, sizeof name, "GOAWAY"); break;
      case 8:
        if (stream == 0 || at + 13 > size) {
          snprintf(name, sizeof name, stream == 0 ? "WUc" : "WUs");
        } else {
          const unsigned increment = (unsigned)data[at + 9] << 24 | (unsigned)data[at + 10] << 16 |
                                     (unsigned)data[at + 11] << 8 | data[at + 12];
          snprintf(name, sizeof name, "WUs%u", increment);
        }
        break;
      default: snprintf(name, sizeof name, "type%u", type);
    }
    used += snprintf(key + used, kKeyLength - used, "%s%s", used ? " " : "", name);
    at += 9 + length;
  }
  if (at < size && used + 4 < kKeyLength) snprintf(key + used, kKeyLength - used, " ...");
}

ssize_t recvmsg(int fd, struct msghdr* message, int flags) {
  static ssize_t (*next)(int, struct msghdr*, int);
  if (!next) next = (ssize_t(*)(int, struct msghdr*, int))dlsym(RTLD_NEXT, "recvmsg");
  const ssize_t got = next(fd, message, flags);
  if (got > 0 && fd >= 0 && fd < kMostSockets) last_read_us[fd] = now_us();
  return got;
}

ssize_t sendmsg(int fd, const struct msghdr* message, int flags) {
  static ssize_t (*next)(int, const struct msghdr*, int);
  if (!next) next = (ssize_t(*)(int, const struct msghdr*, int))dlsym(RTLD_NEXT, "sendmsg");
  unsigned char head[512];
  size_t size = 0;
  for (size_t i = 0; i < message->msg_iovlen && size < sizeof head; i++) {
    size_t part = message->msg_iov[i].iov_len;
    if (part > sizeof head - size) part = sizeof head - size;
    memcpy(head + size, message->msg_iov[i].iov_base, part);
    size += part;
  }
  const double began = now_us();
  const ssize_t sent = next(fd, message, flags);
  if (sent <= 0 || fd < 0 || fd >= kMostSockets || !is_tcp(fd)) return sent;
  char key[kKeyLength];
  describe(head, size, key);
  pthread_mutex_lock(&lock);
  int k = 0;
  while (k < key_total && strcmp(keys[k], key) != 0) k++;
  if (k == key_total && key_total < kMostKeys) strcpy(keys[key_total++], key);
  if (k < kMostKeys) key_counts[k]++;
  if (size >= 9 && head[3] == 1 && last_read_us[fd] > 0) {
    const int kind = streams_opened[fd]++ & 1;
    const double waited = began - last_read_us[fd];
    if (sample_counts[kind] < kMostSamples) samples[kind][sample_counts[kind]] = waited;
    sample_counts[kind]++;
    sample_sums[kind] += waited;
  }
  pthread_mutex_unlock(&lock);
  return sent;
}

void* dlopen(const char* file, int mode) {
  static void* (*next)(const char*, int);
  if (!next) next = (void* (*)(const char*, int))dlsym(RTLD_NEXT, "dlopen");
  return next(file, mode & ~RTLD_DEEPBIND);
}

static int by_value(const void* a, const void* b) {
  const double x = *(const double*)a, y = *(const double*)b;
  return x < y ? -1 : x > y;
}

__attribute__((destructor)) static void write_report(void) {
  const char* out = getenv("ORVANE_FRAMES_OUT");
  if (!out) return;
  char path[4096];
  snprintf(path, sizeof path, "%s.%d", out, (int)getpid());
  FILE* file = fopen(path, "w");
  if (!file) return;
  for (int k = 0; k < key_total; k++) fprintf(file, "segment\t%ld\t%s\n", key_counts[k], keys[k]);
  for (int kind = 0; kind < 2; kind++) {
    const long kept = sample_counts[kind] < kMostSamples ? sample_counts[kind] : kMostSamples;
    if (kept == 0) continue;
    qsort(samples[kind], kept, sizeof(double), by_value);
    fprintf(file, "turnaround\t%ld\t%.0f\t%.0f\t%.0f\t%d\n", sample_counts[kind], samples[kind][kept / 2],
            samples[kind][kept * 9 / 10], sample_sums[kind] / sample_counts[kind], kind);
  }
  fclose(file);
}
