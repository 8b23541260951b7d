/* Runs libgpiv's interrogation of an image pair on a regular grid of square windows, for the
 * side-by-side comparison with other correlation tools.
 *
 *   peers_gpiv IM1.npy IM2.npy WINDOW STEP ROW_START COL_START ROW_END COL_END REPEATS
 *
 * The images are 2-D .npy files of uint8 or uint16 in C order. The area of interest is rows
 * ROW_START..ROW_END and columns COL_START..COL_END (0-based, inclusive); windows are WINDOW
 * pixels square, STEP pixels apart, interrogated once each (no window offset, deformation,
 * weighting or filtering), with libgpiv's three-point Gaussian peak fit. The interrogation runs
 * REPEATS times; the result of the last run is printed as JSON on stdout: the grid as libgpiv
 * reports it (point_x, point_y), the displacements along columns (dx) and rows (dy), the
 * signal-to-noise ratios, the peak numbers, and the wall time of each run in seconds.
 */
#include <errno.h>
#include <gpiv.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static void die(const char* what, const char* detail) {
  fprintf(stderr, "peers_gpiv: %s%s%s\n", what, detail ? ": " : "", detail ? detail : "");
  exit(1);
}

struct npy {
  unsigned rows, cols, bytes_per_sample;
  unsigned char* data;
};

/* The header is a Python dict literal; only 'descr', 'fortran_order' and a 2-D 'shape' are
 * read. */
static struct npy read_npy(const char* path) {
  struct npy a = {0};
  FILE* f = fopen(path, "rb");
  if (!f)
    die(path, strerror(errno));
  unsigned char pre[10];
  if (fread(pre, 1, 10, f) != 10 || memcmp(pre, "\x93NUMPY", 6) != 0 || pre[6] != 1)
    die(path, "not a version 1 .npy file");
  const size_t header_length = pre[8] | (size_t)pre[9] << 8;
  char* header = calloc(header_length + 1, 1);
  if (!header || fread(header, 1, header_length, f) != header_length)
    die(path, "truncated header");
  if (strstr(header, "'descr': '|u1'"))
    a.bytes_per_sample = 1;
  else if (strstr(header, "'descr': '<u2'"))
    a.bytes_per_sample = 2;
  else
    die(path, "expected uint8 or uint16 samples");
  if (!strstr(header, "'fortran_order': False"))
    die(path, "expected C order");
  const char* shape = strstr(header, "'shape': (");
  if (!shape || sscanf(shape, "'shape': (%u, %u)", &a.rows, &a.cols) != 2)
    die(path, "expected a 2-D shape");
  free(header);
  const size_t n = (size_t)a.rows * a.cols * a.bytes_per_sample;
  a.data = malloc(n);
  if (!a.data || fread(a.data, 1, n, f) != n)
    die(path, "truncated data");
  fclose(f);
  return a;
}

static void fill_frame(const struct npy* a, guint16** frame) {
  for (unsigned r = 0; r < a->rows; ++r)
    for (unsigned c = 0; c < a->cols; ++c) {
      const size_t k = (size_t)r * a->cols + c;
      frame[r][c] = a->bytes_per_sample == 1 ? a->data[k]
                                             : (guint16)(a->data[2 * k] | a->data[2 * k + 1] << 8);
    }
}

static unsigned argument(const char* text, const char* name) {
  char* end = NULL;
  errno = 0;
  const unsigned long v = strtoul(text, &end, 10);
  if (errno || !end || *end || v > 1u << 20)
    die("expected a whole number for", name);
  return (unsigned)v;
}

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + 1e-9 * t.tv_nsec;
}

static void print_grid(const char* name, float** m, const GpivPivData* d, const char* end) {
  printf("\"%s\":[", name);
  for (guint j = 0; j < d->ny; ++j)
    for (guint i = 0; i < d->nx; ++i)
      printf("%s%.9g", i + j ? "," : "", m[j][i]);
  printf("]%s", end);
}

int main(int argc, char** argv) {
  if (argc != 10) {
    fprintf(stderr, "usage: peers_gpiv IM1.npy IM2.npy WINDOW STEP ROW_START COL_START "
                    "ROW_END COL_END REPEATS\n");
    return 2;
  }
  const struct npy a = read_npy(argv[1]), b = read_npy(argv[2]);
  if (a.rows != b.rows || a.cols != b.cols || a.bytes_per_sample != b.bytes_per_sample)
    die("the two images differ in size or sample type", NULL);
  const unsigned window = argument(argv[3], "WINDOW"), step = argument(argv[4], "STEP");
  const unsigned repeats = argument(argv[9], "REPEATS");
  if (repeats == 0)
    die("REPEATS must be at least 1", NULL);

  GpivImagePar image_par;
  memset(&image_par, 0, sizeof image_par);
  gpiv_img_default_parameters(&image_par, TRUE);
  image_par.nrows = a.rows;
  image_par.ncolumns = a.cols;
  image_par.depth = 8 * a.bytes_per_sample;
  image_par.x_corr = TRUE;
  GpivImage* image = gpiv_alloc_img(&image_par);
  if (!image)
    die("libgpiv could not allocate the image pair", NULL);
  fill_frame(&a, image->frame1);
  fill_frame(&b, image->frame2);

  GpivPivPar piv_par;
  memset(&piv_par, 0, sizeof piv_par);
  gpiv_piv_default_parameters(&piv_par, TRUE);
  piv_par.int_geo = GPIV_AOI;
  piv_par.row_start = argument(argv[5], "ROW_START");
  piv_par.col_start = argument(argv[6], "COL_START");
  piv_par.row_end = argument(argv[7], "ROW_END");
  piv_par.col_end = argument(argv[8], "COL_END");
  piv_par.int_size_f = window;
  piv_par.int_size_i = window;
  piv_par.int_shift = (gint)step;
  piv_par.int_scheme = GPIV_NO_CORR;
  piv_par.gauss_weight_ia = FALSE;
  piv_par.spof_filter = FALSE;
  piv_par.ifit = GPIV_GAUSS;
  piv_par.peak = 1;
  piv_par.pre_shift_row = 0;
  piv_par.pre_shift_col = 0;
  gchar* err = gpiv_piv_testadjust_parameters(&image_par, &piv_par);
  if (err)
    die("libgpiv refused the parameters", err);

  GpivValidPar valid_par;
  memset(&valid_par, 0, sizeof valid_par);
  gpiv_valid_default_parameters(&valid_par, TRUE);

  GpivPivData* d = NULL;
  printf("{\"seconds\":[");
  for (unsigned k = 0; k < repeats; ++k) {
    if (d)
      gpiv_free_pivdata(d);
    const double t0 = now();
    d = gpiv_piv_interrogate_img(image, &piv_par, &valid_par, FALSE);
    const double t1 = now();
    if (!d)
      die("libgpiv's interrogation failed", NULL);
    printf("%s%.6f", k ? "," : "", t1 - t0);
  }
  printf("],\"nx\":%u,\"ny\":%u,", d->nx, d->ny);
  print_grid("point_x", d->point_x, d, ",");
  print_grid("point_y", d->point_y, d, ",");
  print_grid("dx", d->dx, d, ",");
  print_grid("dy", d->dy, d, ",");
  print_grid("snr", d->snr, d, ",");
  printf("\"peak_no\":[");
  for (guint j = 0; j < d->ny; ++j)
    for (guint i = 0; i < d->nx; ++i)
      printf("%s%d", i + j ? "," : "", d->peak_no[j][i]);
  printf("]}\n");
  gpiv_free_pivdata(d);
  gpiv_free_img(image);
  free(a.data);
  free(b.data);
  return 0;
}
