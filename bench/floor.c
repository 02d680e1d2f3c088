/* The floor for the programs benchmark: the whole job that lvscaler and
 * lvmirror do, done soundly in the fewest system calls and without a screen.
 * It reads the level once, writes the backup from memory into a temporary
 * file that is flushed to the disk and renamed to the backup's name, edits
 * the fields in memory and writes each edited resource back with one write.
 *
 *   floor scale FACTOR LEVEL.WAD BACKUP   X,Y of vertices and things, floor
 *                                         and ceiling of sectors:
 *                                         floor(v * FACTOR), clamped
 *   floor mirror LEVEL.WAD BACKUP         Y of vertices and things negated
 *                                         (-32768 -> 32767), linedef start
 *                                         and end vertex swapped
 *
 * Exits 1 with a message on any failure, before the level is written when
 * the backup could not be made.
 */

#define _GNU_SOURCE
#include <fcntl.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cfields.h"

static void WriteAll(int fd, const unsigned char *bytes, size_t length, off_t at, const char *what) {
  for (size_t done = 0; done < length;) {
    ssize_t put = pwrite(fd, bytes + done, length - done, at + (off_t)done);
    if (put <= 0) Fail(what);
    done += (size_t)put;
  }
}

enum Edit { kScale, kMirrorPoint, kSwap };

/* Edits the first resource called `name` in memory and writes it back. */
static void Pass(int fd, unsigned char *level, size_t size, const char *name, uint32_t recordSize, enum Edit edit,
                 double factor) {
  uint32_t entries = Le32(level + 4), directory = Le32(level + 8);
  char padded[8] = {0};
  memcpy(padded, name, strlen(name));
  for (uint32_t i = 0; i < entries; ++i) {
    const unsigned char *entry = level + directory + 16 * (size_t)i;
    if (memcmp(entry + 8, padded, 8) != 0) continue;
    uint32_t start = Le32(entry), length = Le32(entry + 4);
    if ((size_t)start + length > size) Fail("resource past the end of the file");
    uint32_t count = length / recordSize;
    for (unsigned char *r = level + start; r < level + start + (size_t)count * recordSize; r += recordSize) {
      int x = Le16(r), y = Le16(r + 2);
      switch (edit) {
        case kScale: Put16(r, x * factor); Put16(r + 2, y * factor); break;
        case kMirrorPoint: Put16(r + 2, -(double)y); break;
        case kSwap: memcpy(r, r + 2, 2); r[2] = (unsigned char)(x & 0xFF); r[3] = (unsigned char)((unsigned)x >> 8); break;
      }
    }
    if (count > 0) WriteAll(fd, level + start, (size_t)count * recordSize, start, name);
    return;
  }
}

int main(int argc, char **argv) {
  int scale = argc == 5 && strcmp(argv[1], "scale") == 0;
  if (!scale && !(argc == 4 && strcmp(argv[1], "mirror") == 0)) {
    fprintf(stderr, "usage: floor scale FACTOR LEVEL.WAD BACKUP\n       floor mirror LEVEL.WAD BACKUP\n");
    return 2;
  }
  double factor = scale ? (double)strtof(argv[2], NULL) : 0;
  const char *name = argv[argc - 2], *backup = argv[argc - 1];

  int fd = open(name, O_RDWR);
  struct stat info;
  if (fd < 0 || fstat(fd, &info) != 0) Fail(name);
  size_t size = (size_t)info.st_size;
  unsigned char *level = malloc(size + 1);
  if (level == NULL) Fail("malloc");
  for (size_t done = 0; done < size;) {
    ssize_t got = pread(fd, level + done, size - done, (off_t)done);
    if (got <= 0) Fail("read");
    done += (size_t)got;
  }
  if (size < 12 || memcmp(level, "PWAD", 4) != 0 ||
      (size_t)Le32(level + 8) + 16 * (size_t)Le32(level + 4) > size)
    Fail("not a PWAD");

  char temporary[4096];
  snprintf(temporary, sizeof temporary, "%s.tmp%ld", backup, (long)getpid());
  int out = open(temporary, O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (out < 0) Fail(temporary);
  WriteAll(out, level, size, 0, temporary);
  if (fsync(out) != 0 || close(out) != 0 || rename(temporary, backup) != 0) {
    unlink(temporary);
    Fail(backup);
  }

  if (scale) {
    Pass(fd, level, size, "VERTEXES", 4, kScale, factor);
    Pass(fd, level, size, "THINGS", 10, kScale, factor);
    Pass(fd, level, size, "SECTORS", 26, kScale, factor);
  } else {
    Pass(fd, level, size, "VERTEXES", 4, kMirrorPoint, 0);
    Pass(fd, level, size, "LINEDEFS", 14, kSwap, 0);
    Pass(fd, level, size, "THINGS", 10, kMirrorPoint, 0);
  }
  if (close(fd) != 0) Fail(name);
  free(level);
  return 0;
}
