/* The bare reference for the programs benchmark: the same edits that
 * lvscaler and lvmirror make to a level, with nothing but the file I/O that
 * editing record by record needs: for each record one 4-byte read and two
 * 2-byte writes at their positions. No screen, no checks beyond the
 * directory's bounds.
 *
 *   reference scale FACTOR LEVEL.WAD [BACKUP]   X,Y of vertices and things,
 *                                               floor and ceiling of sectors:
 *                                               floor(v * FACTOR), clamped
 *   reference mirror LEVEL.WAD [BACKUP]         Y of vertices and things
 *                                               negated (-32768 -> 32767), X
 *                                               written back, linedef start
 *                                               and end vertex swapped
 *
 * With BACKUP the level is first copied there with a plain 64 KiB
 * read/write loop, as a backup before the edit would be.
 */

#define _GNU_SOURCE
#include <fcntl.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "cfields.h"

static void Copy(const char *from, const char *to) {
  int in = open(from, O_RDONLY);
  if (in < 0) Fail(from);
  int out = open(to, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (out < 0) Fail(to);
  static char buffer[65536];
  for (;;) {
    ssize_t got = read(in, buffer, sizeof buffer);
    if (got < 0) Fail("read");
    if (got == 0) break;
    for (ssize_t done = 0; done < got;) {
      ssize_t put = write(out, buffer + done, (size_t)(got - done));
      if (put <= 0) Fail("write");
      done += put;
    }
  }
  close(in);
  if (close(out) != 0) Fail("close");
}

struct Resource {
  uint32_t start, length;
  int found;
};

/* The first directory entry named `name`. */
static struct Resource Find(const unsigned char *directory, uint32_t count, const char *name) {
  struct Resource r = {0, 0, 0};
  char padded[8] = {0};
  memcpy(padded, name, strlen(name));
  for (uint32_t i = 0; i < count; ++i) {
    const unsigned char *entry = directory + 16 * (size_t)i;
    if (memcmp(entry + 8, padded, 8) == 0) {
      r.start = Le32(entry);
      r.length = Le32(entry + 4);
      r.found = 1;
      return r;
    }
  }
  return r;
}

enum Edit { kScale, kMirrorPoint, kSwap };

static void Pass(int fd, struct Resource r, uint32_t size, enum Edit edit, double factor) {
  if (!r.found) return;
  uint32_t count = r.length / size;
  off_t position = r.start;
  for (uint32_t i = 0; i < count; ++i, position += size) {
    unsigned char record[4], first[2], second[2];
    if (pread(fd, record, 4, position) != 4) Fail("pread");
    switch (edit) {
      case kScale:
        Put16(first, (double)Le16(record) * factor);
        Put16(second, (double)Le16(record + 2) * factor);
        break;
      case kMirrorPoint:
        first[0] = record[0];
        first[1] = record[1];
        Put16(second, -(double)Le16(record + 2));
        break;
      case kSwap:
        memcpy(first, record + 2, 2);
        memcpy(second, record, 2);
        break;
    }
    if (pwrite(fd, first, 2, position) != 2) Fail("pwrite");
    if (pwrite(fd, second, 2, position + 2) != 2) Fail("pwrite");
  }
}

static int Usage(void) {
  fprintf(stderr, "usage: reference scale FACTOR LEVEL.WAD [BACKUP]\n       reference mirror LEVEL.WAD [BACKUP]\n");
  return 2;
}

int main(int argc, char **argv) {
  if (argc < 3) return Usage();
  int scale = strcmp(argv[1], "scale") == 0;
  if (!scale && strcmp(argv[1], "mirror") != 0) return Usage();
  int next = 2;
  double factor = 1;
  if (scale) {
    if (argc < 4) return Usage();
    factor = (double)strtof(argv[next++], NULL);
  }
  const char *level = argv[next++];
  if (next < argc) Copy(level, argv[next]);

  int fd = open(level, O_RDWR);
  if (fd < 0) Fail(level);
  unsigned char header[12];
  if (pread(fd, header, 12, 0) != 12 || memcmp(header, "PWAD", 4) != 0) Fail("header");
  uint32_t count = Le32(header + 4);
  unsigned char *directory = malloc(16 * (size_t)count + 1);
  if (!directory) Fail("malloc");
  if (pread(fd, directory, 16 * (size_t)count, Le32(header + 8)) != (ssize_t)(16 * (size_t)count)) Fail("directory");

  if (scale) {
    Pass(fd, Find(directory, count, "VERTEXES"), 4, kScale, factor);
    Pass(fd, Find(directory, count, "THINGS"), 10, kScale, factor);
    Pass(fd, Find(directory, count, "SECTORS"), 26, kScale, factor);
  } else {
    Pass(fd, Find(directory, count, "VERTEXES"), 4, kMirrorPoint, 0);
    Pass(fd, Find(directory, count, "LINEDEFS"), 14, kSwap, 0);
    Pass(fd, Find(directory, count, "THINGS"), 10, kMirrorPoint, 0);
  }
  free(directory);
  if (close(fd) != 0) Fail("close");
  return 0;
}
