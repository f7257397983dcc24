/* SPDX-License-Identifier: MIT
 *
 * libjpeg-turbo's SIMD interface for the web edition's WebAssembly build, in place of its
 * jsimd_none.c: WebAssembly SIMD forms of the library's hot C routines (colour conversion
 * both ways, the accurate integer DCT and inverse DCT, sample conversion, quantization,
 * 2 x 2 fancy upsampling, the Huffman coding of a block). Each computes exactly what the
 * library's C routine computes, its special cases included (the integer work in the same
 * 32-bit steps, or in 16-bit lanes where no value can leave them), so pixels and file
 * bytes stay those of the plain build, which match the desktop's x86 SIMD build. The rest
 * (downsampling, the other upsamplings, the fast and float DCTs, progressive coding)
 * stays on the C code. Every browser the site supports has WebAssembly SIMD, so nothing
 * is probed at run time. scripts/web_deps.sh builds this file into libjpeg.a and compiles
 * the library with WITH_SIMD, which gives the 16-bit DCT types and the quantization
 * tables' scale entries these routines take.
 */

#define JPEG_INTERNALS
#include "jinclude.h"
#include "jpeglib.h"
#include "jsimd.h"
#include "jdct.h"
#include "jsimddct.h"

#include <string.h>
#include <wasm_simd128.h>

/* What the routines below are written for. */
#define SIMD_SHAPE_OK \
  (BITS_IN_JSAMPLE == 8 && DCTSIZE == 8 && sizeof(JDIMENSION) == 4 && \
   sizeof(JCOEF) == 2 && sizeof(DCTELEM) == 2 && sizeof(ISLOW_MULT_TYPE) == 2)

/* ---- helpers ---- */

/* Bytes 4q..4q+3 of v as four 32-bit lanes. */
static inline v128_t u8_quarter(v128_t v, int q)
{
  v128_t half = q < 2 ? wasm_u16x8_extend_low_u8x16(v) : wasm_u16x8_extend_high_u8x16(v);
  return (q & 1) ? wasm_u32x4_extend_high_u16x8(half) : wasm_u32x4_extend_low_u16x8(half);
}

/* Four vectors of 32-bit lanes, clamped to 0..255, as 16 bytes. */
static inline v128_t pack_u8(v128_t a, v128_t b, v128_t c, v128_t d)
{
  return wasm_u8x16_narrow_i16x8(wasm_i16x8_narrow_i32x4(a, b), wasm_i16x8_narrow_i32x4(c, d));
}

/* The low 16 bits of each 32-bit lane (C's cast to a 16-bit type). */
static inline v128_t low_halves(v128_t a, v128_t b)
{
  return wasm_i16x8_shuffle(a, b, 0, 2, 4, 6, 8, 10, 12, 14);
}

/* Three planes of 16 bytes as 16 three-byte pixels (48 bytes), and back. */
static inline void interleave3(v128_t p0, v128_t p1, v128_t p2, JSAMPLE *out)
{
  v128_t a = wasm_i8x16_shuffle(p0, p1, 0, 16, 0, 1, 17, 0, 2, 18, 0, 3, 19, 0, 4, 20, 0, 5);
  v128_t b = wasm_i8x16_shuffle(p0, p1, 21, 0, 6, 22, 0, 7, 23, 0, 8, 24, 0, 9, 25, 0, 10, 26);
  v128_t c = wasm_i8x16_shuffle(p0, p1, 0, 11, 27, 0, 12, 28, 0, 13, 29, 0, 14, 30, 0, 15, 31, 0);
  wasm_v128_store(out, wasm_i8x16_shuffle(a, p2, 0, 1, 16, 3, 4, 17, 6, 7, 18, 9, 10, 19, 12, 13, 20, 15));
  wasm_v128_store(out + 16, wasm_i8x16_shuffle(b, p2, 0, 21, 2, 3, 22, 5, 6, 23, 8, 9, 24, 11, 12, 25, 14, 15));
  wasm_v128_store(out + 32, wasm_i8x16_shuffle(c, p2, 26, 1, 2, 27, 4, 5, 28, 7, 8, 29, 10, 11, 30, 13, 14, 31));
}

static inline void deinterleave3(const JSAMPLE *in, v128_t *p0, v128_t *p1, v128_t *p2)
{
  v128_t a = wasm_v128_load(in), b = wasm_v128_load(in + 16), c = wasm_v128_load(in + 32);
  v128_t t0 = wasm_i8x16_shuffle(a, b, 0, 3, 6, 9, 12, 15, 18, 21, 24, 27, 30, 0, 0, 0, 0, 0);
  v128_t t1 = wasm_i8x16_shuffle(a, b, 1, 4, 7, 10, 13, 16, 19, 22, 25, 28, 31, 0, 0, 0, 0, 0);
  v128_t t2 = wasm_i8x16_shuffle(a, b, 2, 5, 8, 11, 14, 17, 20, 23, 26, 29, 0, 0, 0, 0, 0, 0);
  *p0 = wasm_i8x16_shuffle(t0, c, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 17, 20, 23, 26, 29);
  *p1 = wasm_i8x16_shuffle(t1, c, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 18, 21, 24, 27, 30);
  *p2 = wasm_i8x16_shuffle(t2, c, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 16, 19, 22, 25, 28, 31);
}

/* The channel offsets and pixel size of an RGB-family colour space, as libjpeg-turbo
 * lays them out (JCS_RGB is R,G,B). */
typedef struct { int r, g, b, alpha, size; } pixel_layout;

static pixel_layout layout_of(J_COLOR_SPACE space)
{
  pixel_layout l;
  switch (space) {
  case JCS_EXT_RGBX: case JCS_EXT_RGBA: l = (pixel_layout){0, 1, 2, 3, 4}; break;
  case JCS_EXT_BGR: l = (pixel_layout){2, 1, 0, -1, 3}; break;
  case JCS_EXT_BGRX: case JCS_EXT_BGRA: l = (pixel_layout){2, 1, 0, 3, 4}; break;
  case JCS_EXT_XBGR: case JCS_EXT_ABGR: l = (pixel_layout){3, 2, 1, 0, 4}; break;
  case JCS_EXT_XRGB: case JCS_EXT_ARGB: l = (pixel_layout){1, 2, 3, 0, 4}; break;
  default: l = (pixel_layout){0, 1, 2, -1, 3}; break;
  }
  return l;
}

/* ---- YCbCr to RGB (jdcolext.c's ycc_rgb_convert) ---- */

/* The C code's tables as products: R = y + (91881 cr' + 2^15 >> 16), B = y + (116130 cb'
 * + 2^15 >> 16), G = y + (-22554 cb' - 46802 cr' + 2^15 >> 16), cb' and cr' the chroma
 * less 128, then clamped to 0..255 (range_limit). The whole multiples of 2^16 are taken
 * out of the factors (91881 = 2^16 + 26345, 116130 = 2^17 - 14942, -46802 = -2^16 + 18734)
 * so that the rest fit 16-bit lanes, which changes no result: R = y + cr' + (26345 cr' +
 * 2^15 >> 16), B = y + 2 cb' + (-14942 cb' + 2^15 >> 16), G = y - cr' + (-22554 cb' +
 * 18734 cr' + 2^15 >> 16). The single products are rounding Q15 multiplies, (x k + 2^14)
 * >> 15: exactly so for B (k = -7471, half of -14942), and for R with k = 13172 on every
 * cr' from -128 to 127 (web/jpeg_simd/check.c goes through every colour). */
static inline v128_t round_shift16(v128_t lo, v128_t hi)
{
  const v128_t half = wasm_i32x4_splat(1 << 15);
  return wasm_i16x8_narrow_i32x4(wasm_i32x4_shr(wasm_i32x4_add(lo, half), 16),
                                 wasm_i32x4_shr(wasm_i32x4_add(hi, half), 16));
}

static inline void ycc_to_rgb16(v128_t y, v128_t cb, v128_t cr, v128_t *r, v128_t *g, v128_t *b)
{
  const v128_t centre = wasm_i16x8_splat(CENTERJSAMPLE);
  const v128_t k_r = wasm_i16x8_splat(13172), k_b = wasm_i16x8_splat(-7471);
  const v128_t k_g = wasm_i16x8_make(-22554, 18734, -22554, 18734, -22554, 18734, -22554, 18734);
  v128_t rh[2], gh[2], bh[2];
  for (int h = 0; h < 2; h++) {
    const v128_t y16 = h ? wasm_u16x8_extend_high_u8x16(y) : wasm_u16x8_extend_low_u8x16(y);
    const v128_t cb16 = wasm_i16x8_sub(h ? wasm_u16x8_extend_high_u8x16(cb) : wasm_u16x8_extend_low_u8x16(cb), centre);
    const v128_t cr16 = wasm_i16x8_sub(h ? wasm_u16x8_extend_high_u8x16(cr) : wasm_u16x8_extend_low_u8x16(cr), centre);
    const v128_t dr = wasm_i16x8_q15mulr_sat(cr16, k_r);
    const v128_t db = wasm_i16x8_q15mulr_sat(cb16, k_b);
    const v128_t cbcr_lo = wasm_i16x8_shuffle(cb16, cr16, 0, 8, 1, 9, 2, 10, 3, 11);
    const v128_t cbcr_hi = wasm_i16x8_shuffle(cb16, cr16, 4, 12, 5, 13, 6, 14, 7, 15);
    const v128_t dg = round_shift16(wasm_i32x4_dot_i16x8(cbcr_lo, k_g), wasm_i32x4_dot_i16x8(cbcr_hi, k_g));
    rh[h] = wasm_i16x8_add(wasm_i16x8_add(y16, cr16), dr);
    bh[h] = wasm_i16x8_add(wasm_i16x8_add(y16, wasm_i16x8_add(cb16, cb16)), db);
    gh[h] = wasm_i16x8_add(wasm_i16x8_sub(y16, cr16), dg);
  }
  *r = wasm_u8x16_narrow_i16x8(rh[0], rh[1]);
  *g = wasm_u8x16_narrow_i16x8(gh[0], gh[1]);
  *b = wasm_u8x16_narrow_i16x8(bh[0], bh[1]);
}

/* 16 pixels of planes r, g, b stored in the layout (three-byte layouts by shuffles). */
static inline __attribute__((always_inline)) void store_pixels(const pixel_layout *l, v128_t r, v128_t g, v128_t b, JSAMPLE *out)
{
  if (l->size == 3) {
    if (l->r == 0) interleave3(r, g, b, out);
    else interleave3(b, g, r, out);
    return;
  }
  JSAMPLE rs[16], gs[16], bs[16];
  wasm_v128_store(rs, r);
  wasm_v128_store(gs, g);
  wasm_v128_store(bs, b);
  for (int i = 0; i < 16; i++, out += 4) {
    out[l->r] = rs[i];
    out[l->g] = gs[i];
    out[l->b] = bs[i];
    out[l->alpha] = MAXJSAMPLE;
  }
}

static inline __attribute__((always_inline)) void
ycc_rgb_rows_as(const pixel_layout l, JDIMENSION width, JSAMPIMAGE input_buf,
                JDIMENSION input_row, JSAMPARRAY output_buf, int num_rows)
{
  while (--num_rows >= 0) {
    const JSAMPLE *y = input_buf[0][input_row], *cb = input_buf[1][input_row];
    const JSAMPLE *cr = input_buf[2][input_row];
    JSAMPLE *out = *output_buf++;
    input_row++;
    v128_t r, g, b;
    JDIMENSION col = 0;
    for (; col + 16 <= width; col += 16, out += 16 * l.size) {
      ycc_to_rgb16(wasm_v128_load(y + col), wasm_v128_load(cb + col), wasm_v128_load(cr + col), &r, &g, &b);
      store_pixels(&l, r, g, b, out);
    }
    if (col < width) {
      /* The last pixels through buffers, so nothing past the rows is touched. */
      JSAMPLE ys[16] = {0}, cbs[16] = {0}, crs[16] = {0}, px[64];
      const size_t n = width - col;
      memcpy(ys, y + col, n);
      memcpy(cbs, cb + col, n);
      memcpy(crs, cr + col, n);
      ycc_to_rgb16(wasm_v128_load(ys), wasm_v128_load(cbs), wasm_v128_load(crs), &r, &g, &b);
      store_pixels(&l, r, g, b, px);
      memcpy(out, px, n * l.size);
    }
  }
}

/* The three-byte layouts get loops of their own, with the shuffles fixed. */
static void ycc_rgb_rows(J_COLOR_SPACE space, JDIMENSION width, JSAMPIMAGE input_buf,
                         JDIMENSION input_row, JSAMPARRAY output_buf, int num_rows)
{
  const pixel_layout l = layout_of(space);
  if (l.size == 3 && l.r == 0)
    ycc_rgb_rows_as((pixel_layout){0, 1, 2, -1, 3}, width, input_buf, input_row, output_buf, num_rows);
  else if (l.size == 3)
    ycc_rgb_rows_as((pixel_layout){2, 1, 0, -1, 3}, width, input_buf, input_row, output_buf, num_rows);
  else
    ycc_rgb_rows_as(l, width, input_buf, input_row, output_buf, num_rows);
}

/* ---- RGB to YCbCr (jccolext.c's rgb_ycc_convert) ---- */

/* The C code's table sums as products (FIX(0.29900) = 19595 and so on), with its
 * rounding terms; the sums are never negative. */
static inline v128_t weigh(v128_t r, v128_t g, v128_t b, int wr, int wg, int wb, int add)
{
  v128_t sum = wasm_i32x4_add(wasm_i32x4_mul(r, wasm_i32x4_splat(wr)), wasm_i32x4_mul(g, wasm_i32x4_splat(wg)));
  sum = wasm_i32x4_add(sum, wasm_i32x4_add(wasm_i32x4_mul(b, wasm_i32x4_splat(wb)), wasm_i32x4_splat(add)));
  return wasm_i32x4_shr(sum, 16);
}

static inline void rgb_to_ycc16(v128_t r, v128_t g, v128_t b, JSAMPLE *y, JSAMPLE *cb, JSAMPLE *cr)
{
  const int half = 1 << 15, offset = (128 << 16) + (1 << 15) - 1;
  v128_t yq[4], cbq[4], crq[4];
  for (int q = 0; q < 4; q++) {
    v128_t rq = u8_quarter(r, q), gq = u8_quarter(g, q), bq = u8_quarter(b, q);
    yq[q] = weigh(rq, gq, bq, 19595, 38470, 7471, half);
    cbq[q] = weigh(rq, gq, bq, -11059, -21709, 32768, offset);
    crq[q] = weigh(rq, gq, bq, 32768, -27439, -5329, offset);
  }
  wasm_v128_store(y, pack_u8(yq[0], yq[1], yq[2], yq[3]));
  wasm_v128_store(cb, pack_u8(cbq[0], cbq[1], cbq[2], cbq[3]));
  wasm_v128_store(cr, pack_u8(crq[0], crq[1], crq[2], crq[3]));
}

/* 16 pixels of the layout as planes r, g, b. */
static inline __attribute__((always_inline)) void load_pixels(const pixel_layout *l, const JSAMPLE *in, v128_t *r, v128_t *g, v128_t *b)
{
  if (l->size == 3) {
    if (l->r == 0) deinterleave3(in, r, g, b);
    else deinterleave3(in, b, g, r);
    return;
  }
  JSAMPLE rs[16], gs[16], bs[16];
  for (int i = 0; i < 16; i++, in += 4) {
    rs[i] = in[l->r];
    gs[i] = in[l->g];
    bs[i] = in[l->b];
  }
  *r = wasm_v128_load(rs);
  *g = wasm_v128_load(gs);
  *b = wasm_v128_load(bs);
}

static inline __attribute__((always_inline)) void
rgb_ycc_rows_as(const pixel_layout l, JDIMENSION width, JSAMPARRAY input_buf,
                JSAMPIMAGE output_buf, JDIMENSION output_row, int num_rows)
{
  while (--num_rows >= 0) {
    const JSAMPLE *in = *input_buf++;
    JSAMPLE *y = output_buf[0][output_row], *cb = output_buf[1][output_row];
    JSAMPLE *cr = output_buf[2][output_row];
    output_row++;
    v128_t r, g, b;
    JDIMENSION col = 0;
    for (; col + 16 <= width; col += 16, in += 16 * l.size) {
      load_pixels(&l, in, &r, &g, &b);
      rgb_to_ycc16(r, g, b, y + col, cb + col, cr + col);
    }
    if (col < width) {
      JSAMPLE px[64] = {0}, ys[16], cbs[16], crs[16];
      const size_t n = width - col;
      memcpy(px, in, n * l.size);
      load_pixels(&l, px, &r, &g, &b);
      rgb_to_ycc16(r, g, b, ys, cbs, crs);
      memcpy(y + col, ys, n);
      memcpy(cb + col, cbs, n);
      memcpy(cr + col, crs, n);
    }
  }
}

static void rgb_ycc_rows(J_COLOR_SPACE space, JDIMENSION width, JSAMPARRAY input_buf,
                         JSAMPIMAGE output_buf, JDIMENSION output_row, int num_rows)
{
  const pixel_layout l = layout_of(space);
  if (l.size == 3 && l.r == 0)
    rgb_ycc_rows_as((pixel_layout){0, 1, 2, -1, 3}, width, input_buf, output_buf, output_row, num_rows);
  else if (l.size == 3)
    rgb_ycc_rows_as((pixel_layout){2, 1, 0, -1, 3}, width, input_buf, output_buf, output_row, num_rows);
  else
    rgb_ycc_rows_as(l, width, input_buf, output_buf, output_row, num_rows);
}

/* ---- the accurate integer DCT (jfdctint.c, jidctint.c) ---- */

#define CONST_BITS  13
#define PASS1_BITS  2

static inline v128_t mul_const(v128_t v, int c) { return wasm_i32x4_mul(v, wasm_i32x4_splat(c)); }

static inline v128_t descale(v128_t v, int n)
{
  return wasm_i32x4_shr(wasm_i32x4_add(v, wasm_i32x4_splat(1 << (n - 1))), n);
}

/* 8 x 8 16-bit transpose: rows in, columns out. */
static inline void transpose16(v128_t v[8])
{
  v128_t t[8], u[8];
  for (int i = 0; i < 4; i++) {
    t[2 * i] = wasm_i16x8_shuffle(v[2 * i], v[2 * i + 1], 0, 8, 1, 9, 2, 10, 3, 11);
    t[2 * i + 1] = wasm_i16x8_shuffle(v[2 * i], v[2 * i + 1], 4, 12, 5, 13, 6, 14, 7, 15);
  }
  for (int i = 0; i < 2; i++) {
    u[4 * i + 0] = wasm_i32x4_shuffle(t[4 * i], t[4 * i + 2], 0, 4, 1, 5);
    u[4 * i + 1] = wasm_i32x4_shuffle(t[4 * i], t[4 * i + 2], 2, 6, 3, 7);
    u[4 * i + 2] = wasm_i32x4_shuffle(t[4 * i + 1], t[4 * i + 3], 0, 4, 1, 5);
    u[4 * i + 3] = wasm_i32x4_shuffle(t[4 * i + 1], t[4 * i + 3], 2, 6, 3, 7);
  }
  for (int i = 0; i < 4; i++) {
    v[2 * i] = wasm_i64x2_shuffle(u[i], u[4 + i], 0, 2);
    v[2 * i + 1] = wasm_i64x2_shuffle(u[i], u[4 + i], 1, 3);
  }
}

/* 4 x 4 32-bit transpose. */
static inline void transpose32(v128_t *a, v128_t *b, v128_t *c, v128_t *d)
{
  v128_t t0 = wasm_i32x4_shuffle(*a, *b, 0, 4, 1, 5), t1 = wasm_i32x4_shuffle(*a, *b, 2, 6, 3, 7);
  v128_t t2 = wasm_i32x4_shuffle(*c, *d, 0, 4, 1, 5), t3 = wasm_i32x4_shuffle(*c, *d, 2, 6, 3, 7);
  *a = wasm_i64x2_shuffle(t0, t2, 0, 2);
  *b = wasm_i64x2_shuffle(t0, t2, 1, 3);
  *c = wasm_i64x2_shuffle(t1, t3, 0, 2);
  *d = wasm_i64x2_shuffle(t1, t3, 1, 3);
}

/* One pass of jpeg_fdct_islow on four lanes: d[0..7] are the eight samples of each line,
 * out[k] coefficient k before its final shift or descale. */
static inline void fdct_pass(const v128_t d[8], v128_t out[8])
{
  v128_t tmp0 = wasm_i32x4_add(d[0], d[7]), tmp7 = wasm_i32x4_sub(d[0], d[7]);
  v128_t tmp1 = wasm_i32x4_add(d[1], d[6]), tmp6 = wasm_i32x4_sub(d[1], d[6]);
  v128_t tmp2 = wasm_i32x4_add(d[2], d[5]), tmp5 = wasm_i32x4_sub(d[2], d[5]);
  v128_t tmp3 = wasm_i32x4_add(d[3], d[4]), tmp4 = wasm_i32x4_sub(d[3], d[4]);
  v128_t tmp10 = wasm_i32x4_add(tmp0, tmp3), tmp13 = wasm_i32x4_sub(tmp0, tmp3);
  v128_t tmp11 = wasm_i32x4_add(tmp1, tmp2), tmp12 = wasm_i32x4_sub(tmp1, tmp2);
  out[0] = wasm_i32x4_add(tmp10, tmp11);
  out[4] = wasm_i32x4_sub(tmp10, tmp11);
  v128_t z1 = mul_const(wasm_i32x4_add(tmp12, tmp13), 4433);
  out[2] = wasm_i32x4_add(z1, mul_const(tmp13, 6270));
  out[6] = wasm_i32x4_add(z1, mul_const(tmp12, -15137));
  z1 = wasm_i32x4_add(tmp4, tmp7);
  v128_t z2 = wasm_i32x4_add(tmp5, tmp6), z3 = wasm_i32x4_add(tmp4, tmp6);
  v128_t z4 = wasm_i32x4_add(tmp5, tmp7);
  v128_t z5 = mul_const(wasm_i32x4_add(z3, z4), 9633);
  tmp4 = mul_const(tmp4, 2446);
  tmp5 = mul_const(tmp5, 16819);
  tmp6 = mul_const(tmp6, 25172);
  tmp7 = mul_const(tmp7, 12299);
  z1 = mul_const(z1, -7373);
  z2 = mul_const(z2, -20995);
  z3 = wasm_i32x4_add(mul_const(z3, -16069), z5);
  z4 = wasm_i32x4_add(mul_const(z4, -3196), z5);
  out[7] = wasm_i32x4_add(tmp4, wasm_i32x4_add(z1, z3));
  out[5] = wasm_i32x4_add(tmp5, wasm_i32x4_add(z2, z4));
  out[3] = wasm_i32x4_add(tmp6, wasm_i32x4_add(z2, z3));
  out[1] = wasm_i32x4_add(tmp7, wasm_i32x4_add(z1, z4));
}

/* Both passes of jpeg_fdct_islow over the block in place; the first pass's results are
 * kept in 16 bits as the C code keeps them (DCTELEM). */
static void fdct_islow(DCTELEM *data)
{
  v128_t v[8], lo[8], hi[8], olo[8], ohi[8];
  for (int i = 0; i < 8; i++) v[i] = wasm_v128_load(data + 8 * i);
  transpose16(v);  /* lanes: the eight rows; v[k]: sample k of each row */
  for (int i = 0; i < 8; i++) {
    lo[i] = wasm_i32x4_extend_low_i16x8(v[i]);
    hi[i] = wasm_i32x4_extend_high_i16x8(v[i]);
  }
  fdct_pass(lo, olo);
  fdct_pass(hi, ohi);
  for (int k = 0; k < 8; k++) {
    if (k == 0 || k == 4) {
      olo[k] = wasm_i32x4_shl(olo[k], PASS1_BITS);
      ohi[k] = wasm_i32x4_shl(ohi[k], PASS1_BITS);
    } else {
      olo[k] = descale(olo[k], CONST_BITS - PASS1_BITS);
      ohi[k] = descale(ohi[k], CONST_BITS - PASS1_BITS);
    }
    v[k] = low_halves(olo[k], ohi[k]);
  }
  transpose16(v);  /* lanes: the eight columns; v[r]: row r */
  for (int i = 0; i < 8; i++) {
    lo[i] = wasm_i32x4_extend_low_i16x8(v[i]);
    hi[i] = wasm_i32x4_extend_high_i16x8(v[i]);
  }
  fdct_pass(lo, olo);
  fdct_pass(hi, ohi);
  for (int k = 0; k < 8; k++) {
    const int n = (k == 0 || k == 4) ? PASS1_BITS : CONST_BITS + PASS1_BITS;
    wasm_v128_store(data + 8 * k, low_halves(descale(olo[k], n), descale(ohi[k], n)));
  }
}

/* One pass of jpeg_idct_islow on four lanes, before the final descale: in[k] is
 * coefficient k of each line, out[n] the sum for sample n. */
static inline void idct_pass(const v128_t in[8], v128_t out[8])
{
  v128_t z2 = in[2], z3 = in[6];
  v128_t z1 = mul_const(wasm_i32x4_add(z2, z3), 4433);
  v128_t tmp2 = wasm_i32x4_add(z1, mul_const(z3, -15137));
  v128_t tmp3 = wasm_i32x4_add(z1, mul_const(z2, 6270));
  v128_t tmp0 = wasm_i32x4_shl(wasm_i32x4_add(in[0], in[4]), CONST_BITS);
  v128_t tmp1 = wasm_i32x4_shl(wasm_i32x4_sub(in[0], in[4]), CONST_BITS);
  v128_t tmp10 = wasm_i32x4_add(tmp0, tmp3), tmp13 = wasm_i32x4_sub(tmp0, tmp3);
  v128_t tmp11 = wasm_i32x4_add(tmp1, tmp2), tmp12 = wasm_i32x4_sub(tmp1, tmp2);
  tmp0 = in[7];
  tmp1 = in[5];
  tmp2 = in[3];
  tmp3 = in[1];
  z1 = wasm_i32x4_add(tmp0, tmp3);
  z2 = wasm_i32x4_add(tmp1, tmp2);
  z3 = wasm_i32x4_add(tmp0, tmp2);
  v128_t z4 = wasm_i32x4_add(tmp1, tmp3);
  v128_t z5 = mul_const(wasm_i32x4_add(z3, z4), 9633);
  tmp0 = mul_const(tmp0, 2446);
  tmp1 = mul_const(tmp1, 16819);
  tmp2 = mul_const(tmp2, 25172);
  tmp3 = mul_const(tmp3, 12299);
  z1 = mul_const(z1, -7373);
  z2 = mul_const(z2, -20995);
  z3 = wasm_i32x4_add(mul_const(z3, -16069), z5);
  z4 = wasm_i32x4_add(mul_const(z4, -3196), z5);
  tmp0 = wasm_i32x4_add(tmp0, wasm_i32x4_add(z1, z3));
  tmp1 = wasm_i32x4_add(tmp1, wasm_i32x4_add(z2, z4));
  tmp2 = wasm_i32x4_add(tmp2, wasm_i32x4_add(z2, z3));
  tmp3 = wasm_i32x4_add(tmp3, wasm_i32x4_add(z1, z4));
  out[0] = wasm_i32x4_add(tmp10, tmp3);
  out[7] = wasm_i32x4_sub(tmp10, tmp3);
  out[1] = wasm_i32x4_add(tmp11, tmp2);
  out[6] = wasm_i32x4_sub(tmp11, tmp2);
  out[2] = wasm_i32x4_add(tmp12, tmp1);
  out[5] = wasm_i32x4_sub(tmp12, tmp1);
  out[3] = wasm_i32x4_add(tmp13, tmp0);
  out[4] = wasm_i32x4_sub(tmp13, tmp0);
}

/* The C code's range_limit[x & RANGE_MASK] after the inverse DCT: the low ten bits of x
 * as a signed number, plus 128, clamped to 0..255 (by the narrowing in pack_u8). */
static inline v128_t idct_range(v128_t x)
{
  return wasm_i32x4_add(wasm_i32x4_shr(wasm_i32x4_shl(x, 22), 22), wasm_i32x4_splat(CENTERJSAMPLE));
}

static void idct_islow(const ISLOW_MULT_TYPE *quant, const JCOEF *coef, JSAMPARRAY output_buf,
                       JDIMENSION output_col)
{
  /* ws[h][r]: row r of the first pass's output for columns 4h..4h+3. */
  v128_t in[2][8], ws[2][8], dc_only16 = wasm_i16x8_splat(0);
  for (int r = 0; r < 8; r++) {
    v128_t c = wasm_v128_load(coef + 8 * r), q = wasm_v128_load(quant + 8 * r);
    in[0][r] = wasm_i32x4_extmul_low_i16x8(c, q);
    in[1][r] = wasm_i32x4_extmul_high_i16x8(c, q);
    if (r > 0) dc_only16 = wasm_v128_or(dc_only16, c);
  }
  /* A block of the DC alone (common in smooth areas) is one value, as the C code's two
   * shortcuts make it. */
  const v128_t row0_ac = wasm_v128_and(wasm_v128_load(coef), wasm_i16x8_make(0, -1, -1, -1, -1, -1, -1, -1));
  if (!wasm_v128_any_true(wasm_v128_or(dc_only16, row0_ac))) {
    const v128_t dc = idct_range(descale(wasm_i32x4_shl(in[0][0], PASS1_BITS), PASS1_BITS + 3));
    const v128_t bytes = wasm_u8x16_narrow_i16x8(wasm_i16x8_narrow_i32x4(dc, dc), wasm_i16x8_splat(0));
    const v128_t value = wasm_i8x16_splat(wasm_i8x16_extract_lane(bytes, 0));
    for (int r = 0; r < 8; r++) wasm_v128_store64_lane(output_buf[r] + output_col, value, 0);
    return;
  }
  /* Columns whose AC coefficients are all zero take the C code's shortcut. */
  dc_only16 = wasm_i16x8_eq(dc_only16, wasm_i16x8_splat(0));
  for (int h = 0; h < 2; h++) {
    const v128_t dc_only = h ? wasm_i32x4_extend_high_i16x8(dc_only16) : wasm_i32x4_extend_low_i16x8(dc_only16);
    const v128_t dcval = wasm_i32x4_shl(in[h][0], PASS1_BITS);
    v128_t out[8];
    idct_pass(in[h], out);
    for (int r = 0; r < 8; r++) {
      ws[h][r] = wasm_v128_bitselect(dcval, descale(out[r], CONST_BITS - PASS1_BITS), dc_only);
    }
  }
  /* cols[g][c]: column c of the workspace for rows 4g..4g+3. */
  v128_t cols[2][8];
  for (int g = 0; g < 2; g++) {
    for (int h = 0; h < 2; h++) {
      v128_t a = ws[h][4 * g], b = ws[h][4 * g + 1], c = ws[h][4 * g + 2], d = ws[h][4 * g + 3];
      transpose32(&a, &b, &c, &d);
      cols[g][4 * h] = a;
      cols[g][4 * h + 1] = b;
      cols[g][4 * h + 2] = c;
      cols[g][4 * h + 3] = d;
    }
  }
  /* Second pass: lanes are rows. Rows whose samples 1..7 are all zero take the C code's
   * shortcut (the DC alone, descaled). */
  v128_t res[2][8];
  for (int g = 0; g < 2; g++) {
    v128_t ac = cols[g][1];
    for (int c = 2; c < 8; c++) ac = wasm_v128_or(ac, cols[g][c]);
    const v128_t dc_only = wasm_i32x4_eq(ac, wasm_i32x4_splat(0));
    const v128_t dcval = idct_range(descale(cols[g][0], PASS1_BITS + 3));
    v128_t out[8];
    idct_pass(cols[g], out);
    for (int c = 0; c < 8; c++) {
      res[g][c] = wasm_v128_bitselect(dcval, idct_range(descale(out[c], CONST_BITS + PASS1_BITS + 3)), dc_only);
    }
  }
  /* res[g][c] holds column c of rows 4g..4g+3; as bytes, then back to rows. */
  v128_t v[8];
  for (int c = 0; c < 8; c++) v[c] = wasm_i16x8_narrow_i32x4(res[0][c], res[1][c]);
  transpose16(v);
  for (int r = 0; r < 8; r += 2) {
    const v128_t bytes = wasm_u8x16_narrow_i16x8(v[r], v[r + 1]);
    wasm_v128_store64_lane(output_buf[r] + output_col, bytes, 0);
    wasm_v128_store64_lane(output_buf[r + 1] + output_col, bytes, 1);
  }
}

/* ---- fancy upsampling, 2 x 2 (jdsample.c's h2v2_fancy_upsample) ---- */

/* Each output row from its nearest input row and the next nearest (above for the first
 * of the pair, below for the second): column sums 3 x nearer + further, then each output
 * sample (3 x this sum + the neighbour's + 8 or 7) >> 4, the neighbour being the left one
 * for even samples and the right one for odd; at the row's ends the sum itself stands in
 * for the missing neighbour. A row is done in chunks whose sums stay in cache. */
#define FANCY_CHUNK  256

static void fancy_row(const JSAMPLE *near, const JSAMPLE *far, JDIMENSION width, JSAMPLE *out)
{
  uint16_t sums[FANCY_CHUNK + 16];
  const v128_t three = wasm_i16x8_splat(3);
  for (JDIMENSION c0 = 0; c0 < width; c0 += FANCY_CHUNK) {
    const JDIMENSION n = width - c0 < FANCY_CHUNK ? width - c0 : FANCY_CHUNK;
    /* sums[1 + j]: column c0 + j, for j from -1 to n (clamped to the row). */
    JDIMENSION j = 0;
    for (; j + 8 <= n; j += 8) {
      const v128_t a = wasm_u16x8_load8x8(near + c0 + j), b = wasm_u16x8_load8x8(far + c0 + j);
      wasm_v128_store(sums + 1 + j, wasm_i16x8_add(wasm_i16x8_mul(a, three), b));
    }
    for (; j < n; j++) sums[1 + j] = near[c0 + j] * 3 + far[c0 + j];
    const JDIMENSION left = c0 > 0 ? c0 - 1 : 0, right = c0 + n < width ? c0 + n : width - 1;
    sums[0] = near[left] * 3 + far[left];
    sums[n + 1] = near[right] * 3 + far[right];
    for (j = n + 2; j < FANCY_CHUNK + 16; j++) sums[j] = 0;
    for (j = 0; j < n; j += 8) {
      const v128_t here = wasm_i16x8_mul(wasm_v128_load(sums + 1 + j), three);
      const v128_t even = wasm_u16x8_shr(wasm_i16x8_add(wasm_i16x8_add(here, wasm_v128_load(sums + j)),
                                                        wasm_i16x8_splat(8)), 4);
      const v128_t odd = wasm_u16x8_shr(wasm_i16x8_add(wasm_i16x8_add(here, wasm_v128_load(sums + 2 + j)),
                                                       wasm_i16x8_splat(7)), 4);
      const v128_t bytes = wasm_u8x16_narrow_i16x8(wasm_i16x8_shuffle(even, odd, 0, 8, 1, 9, 2, 10, 3, 11),
                                                   wasm_i16x8_shuffle(even, odd, 4, 12, 5, 13, 6, 14, 7, 15));
      if (j + 8 <= n) {
        wasm_v128_store(out + 2 * (c0 + j), bytes);
      } else {
        JSAMPLE last[16];
        wasm_v128_store(last, bytes);
        memcpy(out + 2 * (c0 + j), last, 2 * (n - j));
      }
    }
  }
}

static void h2v2_fancy_upsample(int max_v_samp_factor, JDIMENSION width, JSAMPARRAY input_data,
                                JSAMPARRAY output_data)
{
  for (int inrow = 0, outrow = 0; outrow < max_v_samp_factor; inrow++) {
    fancy_row(input_data[inrow], input_data[inrow - 1], width, output_data[outrow++]);
    fancy_row(input_data[inrow], input_data[inrow + 1], width, output_data[outrow++]);
  }
}

/* ---- sample conversion and quantization (jcdctmgr.c) ---- */

static void convsamp(JSAMPARRAY sample_data, JDIMENSION start_col, DCTELEM *workspace)
{
  const v128_t centre = wasm_i16x8_splat(CENTERJSAMPLE);
  for (int r = 0; r < 8; r++) {
    const v128_t samples = wasm_u16x8_load8x8(sample_data[r] + start_col);
    wasm_v128_store(workspace + 8 * r, wasm_i16x8_sub(samples, centre));
  }
}

/* The C code's quantize: |x| plus the correction, times the reciprocal (32 bits, as the
 * C code's unsigned int), shifted right by r bits, the sign put back. With r at least 17
 * (libjpeg-turbo takes the C routine for any table that has less), the shift is done as
 * >> 16, times the table's scale 2^(32-r), >> 16, which loses nothing. */
static void quantize(JCOEFPTR coef_block, const DCTELEM *divisors, const DCTELEM *workspace)
{
  for (int i = 0; i < DCTSIZE2; i += 8) {
    const v128_t x = wasm_v128_load(workspace + i);
    const v128_t recip = wasm_v128_load(divisors + i);
    const v128_t corr = wasm_v128_load(divisors + DCTSIZE2 + i);
    const v128_t scale = wasm_v128_load(divisors + 2 * DCTSIZE2 + i);
    const v128_t sign = wasm_i16x8_shr(x, 15);
    const v128_t ax = wasm_i16x8_abs(x);
    v128_t q[2];
    for (int h = 0; h < 2; h++) {
      v128_t t = h ? wasm_i32x4_extend_high_i16x8(ax) : wasm_i32x4_extend_low_i16x8(ax);
      t = wasm_i32x4_add(t, h ? wasm_u32x4_extend_high_u16x8(corr) : wasm_u32x4_extend_low_u16x8(corr));
      t = wasm_i32x4_mul(t, h ? wasm_u32x4_extend_high_u16x8(recip) : wasm_u32x4_extend_low_u16x8(recip));
      t = wasm_u32x4_shr(t, 16);
      t = wasm_i32x4_mul(t, h ? wasm_u32x4_extend_high_u16x8(scale) : wasm_u32x4_extend_low_u16x8(scale));
      q[h] = wasm_u32x4_shr(t, 16);
    }
    const v128_t magnitude = low_halves(q[0], q[1]);
    wasm_v128_store(coef_block + i, wasm_i16x8_sub(wasm_v128_xor(magnitude, sign), sign));
  }
}

/* ---- Huffman coding of one block (jchuff.c's encode_one_block) ---- */

/* jchuff.c's working state, whose bit buffer is 64 bits wide when a SIMD routine codes
 * the blocks (its simd_bit_buf_type outside Arm): free_bits counts down from 64. */
typedef struct {
  union {
    size_t c;
    unsigned long long simd;
  } put_buffer;
  int free_bits;
  int last_dc_val[MAX_COMPS_IN_SCAN];
} huff_savable_state;

typedef struct {
  JOCTET *next_output_byte;
  size_t free_in_buffer;
  huff_savable_state cur;
  j_compress_ptr cinfo;
  int simd;
} huff_working_state;

/* One byte out, and a zero after it when it is 0xFF (the stuffing), as jchuff.c does. */
#define EMIT_BYTE(b) { \
  buffer[0] = (JOCTET)(b); \
  buffer[1] = 0; \
  buffer -= -2 + ((JOCTET)(b) < 0xFF); \
}

/* The full 64-bit buffer out; byte by byte only when one of its bytes is 0xFF. */
#define FLUSH() { \
  if (put_buffer & 0x8080808080808080ULL & ~(put_buffer + 0x0101010101010101ULL)) { \
    EMIT_BYTE(put_buffer >> 56) EMIT_BYTE(put_buffer >> 48) \
    EMIT_BYTE(put_buffer >> 40) EMIT_BYTE(put_buffer >> 32) \
    EMIT_BYTE(put_buffer >> 24) EMIT_BYTE(put_buffer >> 16) \
    EMIT_BYTE(put_buffer >> 8) EMIT_BYTE(put_buffer) \
  } else { \
    const unsigned long long big_endian = __builtin_bswap64(put_buffer); \
    memcpy(buffer, &big_endian, 8); \
    buffer += 8; \
  } \
}

#define PUT_BITS(code, size) { \
  free_bits -= (size); \
  if (free_bits < 0) { \
    put_buffer = (put_buffer << ((size) + free_bits)) | ((code) >> -free_bits); \
    FLUSH() \
    free_bits += 64; \
    put_buffer = (code); \
  } else { \
    put_buffer = (put_buffer << (size)) | (code); \
  } \
}

/* A symbol and the value's nbits low bits (the value, or its complement when negative). */
#define PUT_CODE(code, size, value, nbits) { \
  const unsigned long long bits = ((unsigned long long)(code) << (nbits)) | \
                                  ((value) & ((1U << (nbits)) - 1)); \
  PUT_BITS(bits, (size) + (nbits)) \
}

/* The coefficients in zigzag order, and a bit per nonzero one (bit k for position k).
 * Zero AC coefficients are skipped by the bits instead of tested one by one. */
static inline unsigned long long zigzag_nonzero(const JCOEF *block, JCOEF zz[DCTSIZE2])
{
  for (int k = 0; k < DCTSIZE2; k++) zz[k] = block[jpeg_natural_order[k]];
  unsigned long long zero = 0;
  for (int k = 0; k < DCTSIZE2; k += 16) {
    const v128_t a = wasm_i16x8_eq(wasm_v128_load(zz + k), wasm_i16x8_splat(0));
    const v128_t b = wasm_i16x8_eq(wasm_v128_load(zz + k + 8), wasm_i16x8_splat(0));
    zero |= (unsigned long long)wasm_i8x16_bitmask(wasm_i8x16_narrow_i16x8(a, b)) << k;
  }
  return ~zero;
}

static JOCTET *huff_encode_one_block(huff_working_state *state, JOCTET *buffer, const JCOEF *block,
                                     int last_dc_val, const c_derived_tbl *dctbl,
                                     const c_derived_tbl *actbl)
{
  unsigned long long put_buffer = state->cur.put_buffer.simd;
  int free_bits = state->cur.free_bits;
  JCOEF zz[DCTSIZE2];
  unsigned long long nonzero = zigzag_nonzero(block, zz) & ~1ULL;

  /* DC: the difference from the last block's, its bit count and bits (F.1.2.1). */
  int value = block[0] - last_dc_val;
  int magnitude = value < 0 ? -value : value;
  int nbits = magnitude ? 32 - __builtin_clz(magnitude) : 0;
  value -= value < 0;
  PUT_CODE(dctbl->ehufco[nbits], dctbl->ehufsi[nbits], (unsigned)value, nbits)

  /* AC: each nonzero coefficient with the run of zeros before it (F.1.2.2). */
  int last = 0;
  while (nonzero) {
    const int k = __builtin_ctzll(nonzero);
    int run = k - last - 1;
    while (run > 15) {
      PUT_BITS(actbl->ehufco[0xf0], actbl->ehufsi[0xf0])
      run -= 16;
    }
    value = zz[k];
    magnitude = value < 0 ? -value : value;
    nbits = 32 - __builtin_clz(magnitude);
    value -= value < 0;
    const int rs = (run << 4) + nbits;
    PUT_CODE(actbl->ehufco[rs], actbl->ehufsi[rs], (unsigned)value, nbits)
    last = k;
    nonzero &= nonzero - 1;
  }
  /* The end of block, when the last coefficients were zero. */
  if (last != DCTSIZE2 - 1) PUT_BITS(actbl->ehufco[0], actbl->ehufsi[0])

  state->cur.put_buffer.simd = put_buffer;
  state->cur.free_bits = free_bits;
  return buffer;
}

/* ---- the dispatch: colour conversion ---- */

GLOBAL(int)
jsimd_can_rgb_ycc(void) { return SIMD_SHAPE_OK; }

GLOBAL(int)
jsimd_can_rgb_gray(void) { return 0; }

GLOBAL(int)
jsimd_can_ycc_rgb(void) { return SIMD_SHAPE_OK; }

GLOBAL(int)
jsimd_can_ycc_rgb565(void) { return 0; }

GLOBAL(int)
jsimd_c_can_null_convert(void) { return 0; }

GLOBAL(void)
jsimd_rgb_ycc_convert(j_compress_ptr cinfo, JSAMPARRAY input_buf,
                      JSAMPIMAGE output_buf, JDIMENSION output_row,
                      int num_rows)
{
  rgb_ycc_rows(cinfo->in_color_space, cinfo->image_width, input_buf, output_buf,
               output_row, num_rows);
}

GLOBAL(void)
jsimd_rgb_gray_convert(j_compress_ptr cinfo, JSAMPARRAY input_buf,
                       JSAMPIMAGE output_buf, JDIMENSION output_row,
                       int num_rows)
{
}

GLOBAL(void)
jsimd_ycc_rgb_convert(j_decompress_ptr cinfo, JSAMPIMAGE input_buf,
                      JDIMENSION input_row, JSAMPARRAY output_buf,
                      int num_rows)
{
  ycc_rgb_rows(cinfo->out_color_space, cinfo->output_width, input_buf, input_row,
               output_buf, num_rows);
}

GLOBAL(void)
jsimd_ycc_rgb565_convert(j_decompress_ptr cinfo, JSAMPIMAGE input_buf,
                         JDIMENSION input_row, JSAMPARRAY output_buf,
                         int num_rows)
{
}

GLOBAL(void)
jsimd_c_null_convert(j_compress_ptr cinfo, JSAMPARRAY input_buf,
                     JSAMPIMAGE output_buf, JDIMENSION output_row,
                     int num_rows)
{
}

/* ---- the dispatch: down- and upsampling (2 x 2 fancy upsampling; the rest is the
 * C code) ---- */

GLOBAL(int)
jsimd_can_h2v2_downsample(void) { return 0; }

GLOBAL(int)
jsimd_can_h2v1_downsample(void) { return 0; }

GLOBAL(int)
jsimd_can_h2v2_smooth_downsample(void) { return 0; }

GLOBAL(void)
jsimd_h2v2_downsample(j_compress_ptr cinfo, jpeg_component_info *compptr,
                      JSAMPARRAY input_data, JSAMPARRAY output_data)
{
}

GLOBAL(void)
jsimd_h2v2_smooth_downsample(j_compress_ptr cinfo,
                             jpeg_component_info *compptr,
                             JSAMPARRAY input_data, JSAMPARRAY output_data)
{
}

GLOBAL(void)
jsimd_h2v1_downsample(j_compress_ptr cinfo, jpeg_component_info *compptr,
                      JSAMPARRAY input_data, JSAMPARRAY output_data)
{
}

GLOBAL(int)
jsimd_can_h2v2_upsample(void) { return 0; }

GLOBAL(int)
jsimd_can_h2v1_upsample(void) { return 0; }

GLOBAL(int)
jsimd_can_int_upsample(void) { return 0; }

GLOBAL(void)
jsimd_int_upsample(j_decompress_ptr cinfo, jpeg_component_info *compptr,
                   JSAMPARRAY input_data, JSAMPARRAY *output_data_ptr)
{
}

GLOBAL(void)
jsimd_h2v2_upsample(j_decompress_ptr cinfo, jpeg_component_info *compptr,
                    JSAMPARRAY input_data, JSAMPARRAY *output_data_ptr)
{
}

GLOBAL(void)
jsimd_h2v1_upsample(j_decompress_ptr cinfo, jpeg_component_info *compptr,
                    JSAMPARRAY input_data, JSAMPARRAY *output_data_ptr)
{
}

GLOBAL(int)
jsimd_can_h2v2_fancy_upsample(void) { return SIMD_SHAPE_OK; }

GLOBAL(int)
jsimd_can_h2v1_fancy_upsample(void) { return 0; }

GLOBAL(int)
jsimd_can_h1v2_fancy_upsample(void) { return 0; }

GLOBAL(void)
jsimd_h2v2_fancy_upsample(j_decompress_ptr cinfo, jpeg_component_info *compptr,
                          JSAMPARRAY input_data, JSAMPARRAY *output_data_ptr)
{
  h2v2_fancy_upsample(cinfo->max_v_samp_factor, compptr->downsampled_width, input_data,
                      *output_data_ptr);
}

GLOBAL(void)
jsimd_h2v1_fancy_upsample(j_decompress_ptr cinfo, jpeg_component_info *compptr,
                          JSAMPARRAY input_data, JSAMPARRAY *output_data_ptr)
{
}

GLOBAL(void)
jsimd_h1v2_fancy_upsample(j_decompress_ptr cinfo, jpeg_component_info *compptr,
                          JSAMPARRAY input_data, JSAMPARRAY *output_data_ptr)
{
}

GLOBAL(int)
jsimd_can_h2v2_merged_upsample(void) { return 0; }

GLOBAL(int)
jsimd_can_h2v1_merged_upsample(void) { return 0; }

GLOBAL(void)
jsimd_h2v2_merged_upsample(j_decompress_ptr cinfo, JSAMPIMAGE input_buf,
                           JDIMENSION in_row_group_ctr, JSAMPARRAY output_buf)
{
}

GLOBAL(void)
jsimd_h2v1_merged_upsample(j_decompress_ptr cinfo, JSAMPIMAGE input_buf,
                           JDIMENSION in_row_group_ctr, JSAMPARRAY output_buf)
{
}

/* ---- the dispatch: forward DCT and quantization ---- */

GLOBAL(int)
jsimd_can_convsamp(void) { return SIMD_SHAPE_OK; }

GLOBAL(int)
jsimd_can_convsamp_float(void) { return 0; }

GLOBAL(void)
jsimd_convsamp(JSAMPARRAY sample_data, JDIMENSION start_col,
               DCTELEM *workspace)
{
  convsamp(sample_data, start_col, workspace);
}

GLOBAL(void)
jsimd_convsamp_float(JSAMPARRAY sample_data, JDIMENSION start_col,
                     FAST_FLOAT *workspace)
{
}

GLOBAL(int)
jsimd_can_fdct_islow(void) { return SIMD_SHAPE_OK; }

GLOBAL(int)
jsimd_can_fdct_ifast(void) { return 0; }

GLOBAL(int)
jsimd_can_fdct_float(void) { return 0; }

GLOBAL(void)
jsimd_fdct_islow(DCTELEM *data)
{
  fdct_islow(data);
}

GLOBAL(void)
jsimd_fdct_ifast(DCTELEM *data)
{
}

GLOBAL(void)
jsimd_fdct_float(FAST_FLOAT *data)
{
}

GLOBAL(int)
jsimd_can_quantize(void) { return SIMD_SHAPE_OK; }

GLOBAL(int)
jsimd_can_quantize_float(void) { return 0; }

GLOBAL(void)
jsimd_quantize(JCOEFPTR coef_block, DCTELEM *divisors, DCTELEM *workspace)
{
  quantize(coef_block, divisors, workspace);
}

GLOBAL(void)
jsimd_quantize_float(JCOEFPTR coef_block, FAST_FLOAT *divisors,
                     FAST_FLOAT *workspace)
{
}

/* ---- the dispatch: inverse DCT ---- */

GLOBAL(int)
jsimd_can_idct_2x2(void) { return 0; }

GLOBAL(int)
jsimd_can_idct_4x4(void) { return 0; }

GLOBAL(int)
jsimd_can_idct_6x6(void) { return 0; }

GLOBAL(int)
jsimd_can_idct_12x12(void) { return 0; }

GLOBAL(void)
jsimd_idct_2x2(j_decompress_ptr cinfo, jpeg_component_info *compptr,
               JCOEFPTR coef_block, JSAMPARRAY output_buf,
               JDIMENSION output_col)
{
}

GLOBAL(void)
jsimd_idct_4x4(j_decompress_ptr cinfo, jpeg_component_info *compptr,
               JCOEFPTR coef_block, JSAMPARRAY output_buf,
               JDIMENSION output_col)
{
}

GLOBAL(void)
jsimd_idct_6x6(j_decompress_ptr cinfo, jpeg_component_info *compptr,
               JCOEFPTR coef_block, JSAMPARRAY output_buf,
               JDIMENSION output_col)
{
}

GLOBAL(void)
jsimd_idct_12x12(j_decompress_ptr cinfo, jpeg_component_info *compptr,
                 JCOEFPTR coef_block, JSAMPARRAY output_buf,
                 JDIMENSION output_col)
{
}

GLOBAL(int)
jsimd_can_idct_islow(void) { return SIMD_SHAPE_OK; }

GLOBAL(int)
jsimd_can_idct_ifast(void) { return 0; }

GLOBAL(int)
jsimd_can_idct_float(void) { return 0; }

GLOBAL(void)
jsimd_idct_islow(j_decompress_ptr cinfo, jpeg_component_info *compptr,
                 JCOEFPTR coef_block, JSAMPARRAY output_buf,
                 JDIMENSION output_col)
{
  idct_islow((const ISLOW_MULT_TYPE *)compptr->dct_table, coef_block, output_buf,
             output_col);
}

GLOBAL(void)
jsimd_idct_ifast(j_decompress_ptr cinfo, jpeg_component_info *compptr,
                 JCOEFPTR coef_block, JSAMPARRAY output_buf,
                 JDIMENSION output_col)
{
}

GLOBAL(void)
jsimd_idct_float(j_decompress_ptr cinfo, jpeg_component_info *compptr,
                 JCOEFPTR coef_block, JSAMPARRAY output_buf,
                 JDIMENSION output_col)
{
}

/* ---- the dispatch: entropy coding (progressive: the C code) ---- */

GLOBAL(int)
jsimd_can_huff_encode_one_block(void) { return SIMD_SHAPE_OK; }

GLOBAL(JOCTET *)
jsimd_huff_encode_one_block(void *state, JOCTET *buffer, JCOEFPTR block,
                            int last_dc_val, c_derived_tbl *dctbl,
                            c_derived_tbl *actbl)
{
  return huff_encode_one_block((huff_working_state *)state, buffer, block, last_dc_val,
                               dctbl, actbl);
}

GLOBAL(int)
jsimd_can_encode_mcu_AC_first_prepare(void) { return 0; }

GLOBAL(void)
jsimd_encode_mcu_AC_first_prepare(const JCOEF *block,
                                  const int *jpeg_natural_order_start, int Sl,
                                  int Al, UJCOEF *values, size_t *zerobits)
{
}

GLOBAL(int)
jsimd_can_encode_mcu_AC_refine_prepare(void) { return 0; }

GLOBAL(int)
jsimd_encode_mcu_AC_refine_prepare(const JCOEF *block,
                                   const int *jpeg_natural_order_start, int Sl,
                                   int Al, UJCOEF *absvalues, size_t *bits)
{
  return 0;
}
