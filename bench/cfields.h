/* What the benchmark's C programs (reference.c, floor.c) share: the end on
 * a failure and the little-endian fields of a level. */

#ifndef LV_BENCH_CFIELDS_H
#define LV_BENCH_CFIELDS_H

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

static void Fail(const char *what) {
  perror(what);
  exit(1);
}

static uint32_t Le32(const unsigned char *p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static int16_t Le16(const unsigned char *p) { return (int16_t)(uint16_t)(p[0] | p[1] << 8); }

/* floor(value), clamped to a 16-bit field. */
static void Put16(unsigned char *p, double value) {
  double whole = floor(value);
  int v = whole >= 32767.0 ? 32767 : whole <= -32768.0 ? -32768 : (int)whole;
  uint16_t bits = (uint16_t)(int16_t)v;
  p[0] = (unsigned char)(bits & 0xFF);
  p[1] = (unsigned char)(bits >> 8);
}

#endif
