/* SPDX-License-Identifier: MIT
 *
 * The WebAssembly routines of jsimd_wasm.c against libjpeg-turbo's own C code, under
 * node: every 24-bit colour both ways, random and extreme blocks through the inverse
 * DCT (dequantized values past 16 bits, blocks that take the C code's shortcuts), the
 * forward DCT and quantization with tables as the library makes them, and the 2 x 2
 * fancy upsampling at every width from 3 to 600 (nothing written past a row's end).
 * The Huffman coder's output is compared whole, file against file, by tests/web/parity.sh.
 * Prints each check's count of differing results; exits 1 if any differs.
 */
#include "jsimd_wasm.c"

#include <stdio.h>

EXTERN(void) jpeg_idct_islow(j_decompress_ptr, jpeg_component_info *, JCOEFPTR, JSAMPARRAY,
                             JDIMENSION);
EXTERN(void) jpeg_fdct_islow(DCTELEM *);

static unsigned rng = 12345;
static unsigned rnd(void) { rng = rng * 1103515245u + 12345u; return rng >> 8; }
static int clamp255(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

/* jdcolor.c's tables, written out. */
static long check_ycc_rgb(void)
{
  long bad = 0;
  for (int cb = 0; cb < 256; cb++) for (int cr = 0; cr < 256; cr++) for (int y0 = 0; y0 < 256; y0 += 16) {
    JSAMPLE ys[16], cbs[16], crs[16], out[48];
    for (int i = 0; i < 16; i++) { ys[i] = y0 + i; cbs[i] = cb; crs[i] = cr; }
    v128_t r, g, b;
    ycc_to_rgb16(wasm_v128_load(ys), wasm_v128_load(cbs), wasm_v128_load(crs), &r, &g, &b);
    interleave3(r, g, b, out);
    const int x1 = cb - 128, x2 = cr - 128;
    const int red = (91881 * x2 + 32768) >> 16, blue = (116130 * x1 + 32768) >> 16;
    const int green = (-46802 * x2 + (-22554 * x1 + 32768)) >> 16;
    for (int i = 0; i < 16; i++) {
      bad += out[3 * i] != clamp255(ys[i] + red) || out[3 * i + 1] != clamp255(ys[i] + green) ||
             out[3 * i + 2] != clamp255(ys[i] + blue);
    }
  }
  return bad;
}

/* jccolor.c's tables, written out. */
static long check_rgb_ycc(void)
{
  long bad = 0;
  for (int r0 = 0; r0 < 256; r0++) for (int g0 = 0; g0 < 256; g0++) for (int b0 = 0; b0 < 256; b0 += 16) {
    JSAMPLE px[48], y[16], cb[16], cr[16];
    for (int i = 0; i < 16; i++) { px[3 * i] = r0; px[3 * i + 1] = g0; px[3 * i + 2] = b0 + i; }
    v128_t r, g, b;
    deinterleave3(px, &r, &g, &b);
    rgb_to_ycc16(r, g, b, y, cb, cr);
    for (int i = 0; i < 16; i++) {
      const int R = r0, G = g0, B = b0 + i;
      bad += y[i] != (19595 * R + 38470 * G + 7471 * B + 32768) >> 16 ||
             cb[i] != (-11059 * R - 21709 * G + 32768 * B + (128 << 16) + 32767) >> 16 ||
             cr[i] != (32768 * R - 27439 * G - 5329 * B + (128 << 16) + 32767) >> 16;
    }
  }
  return bad;
}

/* Against jpeg_idct_islow, with the range-limit table as jdmaster.c lays it out. */
static long check_idct(void)
{
  static JSAMPLE table_space[5 * 256 + 128];
  JSAMPLE *table = table_space + 256, *post = table + 128;
  for (int i = 0; i < 256; i++) table[i] = i;
  for (int i = 128; i < 512; i++) post[i] = 255;
  memcpy(post + 1024 - 128, table, 128);
  struct jpeg_decompress_struct cinfo;
  memset(&cinfo, 0, sizeof cinfo);
  cinfo.sample_range_limit = table;
  ISLOW_MULT_TYPE quant[64];
  jpeg_component_info comp;
  comp.dct_table = quant;
  long bad = 0;
  for (int n = 0; n < 400000; n++) {
    JCOEF coef[64];
    JSAMPLE want[8][8], got[8][8];
    JSAMPROW want_rows[8], got_rows[8];
    const int kind = n % 4;
    for (int i = 0; i < 64; i++) {
      int v;
      if (kind == 0) v = rnd() % 64 < 10 ? (int)(rnd() % 200) - 100 : 0;
      else if (kind == 1) v = (int)(rnd() % 2048) - 1024;
      else if (kind == 2) v = i == 0 || rnd() % 8 == 0 ? (int)(rnd() % 65536) - 32768 : 0;
      else v = (int)(rnd() % 65536) - 32768;
      coef[i] = v;
      quant[i] = kind < 2 ? 1 + rnd() % 100 : (ISLOW_MULT_TYPE)(rnd() % 65536);
    }
    if (n % 7 == 0) for (int i = 1; i < 64; i++) if (i % 8) coef[i] = 0;  /* columns of DC alone */
    if (n % 5 == 0) for (int i = 1; i < 64; i++) coef[i] = 0;  /* the DC alone */
    for (int i = 0; i < 8; i++) { want_rows[i] = want[i]; got_rows[i] = got[i]; }
    jpeg_idct_islow(&cinfo, &comp, coef, want_rows, 0);
    idct_islow(quant, coef, got_rows, 0);
    bad += memcmp(want, got, sizeof want) != 0;
  }
  return bad;
}

/* Against jpeg_fdct_islow, then jcdctmgr.c's C quantize on tables made as its
 * compute_reciprocal makes them (those it leaves to the SIMD routine: r of 17 or more). */
static long check_fdct_quantize(void)
{
  long bad = 0;
  for (int n = 0; n < 400000; n++) {
    DCTELEM want[64], got[64];
    for (int i = 0; i < 64; i++) {
      const int v = n % 3 == 0 ? (int)(rnd() % 256) - 128 : n % 3 == 1 ? (rnd() & 1 ? 127 : -128)
                                                                       : (int)(i * 3 + n % 50) - 128;
      want[i] = got[i] = v;
    }
    jpeg_fdct_islow(want);
    fdct_islow(got);
    if (memcmp(want, got, sizeof want)) { bad++; continue; }
    DCTELEM divisors[4 * 64];
    int usable = 1;
    for (int i = 0; i < 64; i++) {
      const unsigned divisor = 2 + rnd() % 254;
      int r = 16 + 31 - __builtin_clz(divisor);
      unsigned fq = (1u << r) / divisor, fr = (1u << r) % divisor, c = divisor / 2;
      if (fr == 0) { fq >>= 1; r--; } else if (fr <= divisor / 2u) c++; else fq++;
      usable &= r > 16;
      divisors[i] = fq;
      divisors[64 + i] = c;
      divisors[128 + i] = 1 << (32 - r);
      divisors[192 + i] = r - 16;
    }
    if (!usable) continue;
    JCOEF qwant[64], qgot[64];
    for (int i = 0; i < 64; i++) {
      DCTELEM temp = want[i];
      const UDCTELEM recip = divisors[i], corr = divisors[64 + i];
      const int shift = divisors[192 + i];
      const int negative = temp < 0;
      if (negative) temp = -temp;
      UDCTELEM2 product = (UDCTELEM2)(temp + corr) * recip;
      product >>= shift + sizeof(DCTELEM) * 8;
      temp = (DCTELEM)product;
      qwant[i] = negative ? -temp : temp;
    }
    quantize(qgot, divisors, got);
    bad += memcmp(qwant, qgot, sizeof qwant) != 0;
  }
  return bad;
}

/* Against jdsample.c's h2v2_fancy_upsample, written out; the rows are wider than the
 * output so that a write past its end shows. */
static long check_fancy(void)
{
  long bad = 0;
  for (int w = 3; w <= 600; w++) for (int t = 0; t < 10; t++) {
    static JSAMPLE in[3][600], want[2][1200 + 32], got[2][1200 + 32];
    for (int r = 0; r < 3; r++) for (int i = 0; i < w; i++) in[r][i] = t < 2 ? (t ? 255 : 0) : rnd();
    memset(want, 0xAB, sizeof want);
    memset(got, 0xAB, sizeof got);
    JSAMPROW rows[3] = {in[0], in[1], in[2]}, out[2] = {got[0], got[1]};
    h2v2_fancy_upsample(2, w, rows + 1, out);
    for (int v = 0; v < 2; v++) {
      const JSAMPLE *near = in[1], *far = in[v ? 2 : 0];
      JSAMPLE *o = want[v];
      int here = near[0] * 3 + far[0], next = near[1] * 3 + far[1], last;
      *o++ = (here * 4 + 8) >> 4;
      *o++ = (here * 3 + next + 7) >> 4;
      last = here;
      here = next;
      for (int c = 2; c < w; c++) {
        next = near[c] * 3 + far[c];
        *o++ = (here * 3 + last + 8) >> 4;
        *o++ = (here * 3 + next + 7) >> 4;
        last = here;
        here = next;
      }
      *o++ = (here * 3 + last + 8) >> 4;
      *o++ = (here * 4 + 7) >> 4;
    }
    bad += memcmp(want, got, sizeof want) != 0;
  }
  return bad;
}

int main(void)
{
  const struct { const char *name; long (*run)(void); } checks[] = {
    {"YCbCr to RGB, every colour", check_ycc_rgb},
    {"RGB to YCbCr, every colour", check_rgb_ycc},
    {"inverse DCT, random blocks", check_idct},
    {"forward DCT and quantization, random blocks", check_fdct_quantize},
    {"2 x 2 fancy upsampling, widths 3-600", check_fancy},
  };
  int failed = 0;
  for (size_t i = 0; i < sizeof checks / sizeof checks[0]; i++) {
    const long bad = checks[i].run();
    printf("%s: %ld differing\n", checks[i].name, bad);
    failed += bad != 0;
  }
  printf("%d passed, %d failed\n", (int)(sizeof checks / sizeof checks[0]) - failed, failed);
  return failed ? 1 : 0;
}
