// Mixed-radix fast Fourier transform after R. C. Singleton, "An algorithm for computing the
// mixed radix fast Fourier transform", IEEE Trans. Audio Electroacoustics AU-17 (1969) 93-103.
//
// zfftmixed: passes for the factors 2, 3, 4, 5 and general odd factors up to 23 in the order of
// the factor list (square factors, square-free factors, square factors again); rotation factors
// by the recurrence (c, s) <- (c - (cd c + sd s), s + (sd c - cd s)) renormalised onto the unit
// circle; permutation to natural order first along the square factors by digit reversal, then
// along the cycles of the square-free part. zfftrealpost is the paper's completion of a real
// transform of 2m points from the complex transform of m points; zfftreal puts both together.
//
// The routines index their arrays from 1, as the published algorithm does; the macros A and B
// shift the caller's arrays accordingly.
#include "numeric/zfft.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "numeric/zconst.h"

void zfftfactor(int *fac, int n, int *nfac, int *nsquare, int *maxf, int *maxp) {
  const int flim = *maxf, plim = *maxp;
  int m = 0, k = n, kt, big = 0;
  int64_t prod = 1;
  *nfac = 0;
  if (n < 1) return;
  auto bound = [&k]() { return (k % 2 == 0) ? k / 2 : k / 3; };
  while (k % 16 == 0) {
    fac[m++] = 4;
    k /= 16;
  }
  // Once j passes the prime limit the outcome is settled: a square of a larger prime cannot be
  // taken and leaves a factor above the limit that the square-free stage rejects.
  for (int j = 3; j <= bound() && j <= flim; j += 2) {
    while (k % (j * j) == 0) {
      if (j > flim) return;
      fac[m++] = j;
      k /= j * j;
    }
  }
  if (k <= 3) {
    kt = m;
    if (k != 1) fac[m++] = k;
  } else {
    if (k % 4 == 0) {
      fac[m++] = 2;
      k /= 4;
    }
    kt = m;
    for (int j = 2; j <= bound(); j = ((j + 1) / 2) * 2 + 1) {
      if (j > flim) return;  // k >= 2j keeps a prime factor above the limit
      if (k % j == 0) {
        if (j > flim || prod * j > plim) return;
        fac[m++] = j;
        prod *= j;
        k /= j;
      }
    }
    if (k > 1) {
      if (k > flim || prod * k > plim) return;
      fac[m++] = k;
      prod *= k;
    }
  }
  for (int j = kt - 1; j >= 0; --j) fac[m++] = fac[j];
  for (int j = 0; j < m; ++j)
    if (fac[j] > big) big = fac[j];
  *nfac = m;
  *nsquare = kt;
  *maxf = big;
  *maxp = static_cast<int>(prod);
}

#define A(i) a[(i) - 1]
#define B(i) b[(i) - 1]

// One routine, as the paper publishes it: its passes and the permutation share their indices and
// pass control to one another by jumps (59 of them), so that it keeps its length where other
// routines are split.
// NOLINTNEXTLINE(readability-function-size)
int zfftmixed(double *a, double *b, int ntot, int n, int nspan, int isn) {
  // Tables of the passes and of the permutation, 1-based.
  int nfac[ZFFT_MAXFAC + 2];
  int np[210];
  double at[24], ck[24], bt[24], sk[24];
  double aa, aj, ajm, ajp, ak, akm, akp, bb, bj, bjm, bjp, bk, bkm, bkp;
  double c1, c2 = 0, c3 = 0, cd, s1, s2 = 0, s3 = 0, sd, rad, c72, s72, s120;
  int i, ii, inc, j, jc, jf, jj, k, k1, k2, k3 = 0, k4, kk, ks, kspan, kspnn = 0, kt, m, maxf,
      maxp, nn, nt;

  // Arguments the passes cannot walk: no spacing, or spans that do not nest.
  if (n < 2 || isn == 0 || nspan < n || ntot < nspan || nspan % n != 0 || ntot % nspan != 0 ||
      static_cast<int64_t>(std::abs(static_cast<int64_t>(isn))) * ntot > 2147483647 - 2)
    return 1;
  maxf = 23;
  maxp = 209;
  zfftfactor(nfac + 1, n, &m, &kt, &maxf, &maxp);
  if (m == 0) return 1;

  inc = std::abs(isn);
  rad = ZTWOPI;
  c72 = 0.3090169943749475;
  s72 = 0.9510565162951536;
  s120 = 0.8660254037844387;
  if (isn < 0) {
    s72 = -s72;
    s120 = -s120;
    rad = -rad;
  }
  nt = inc * ntot;
  ks = inc * nspan;
  kspan = ks;
  nn = nt - inc;
  jc = ks / n;
  i = 0;
  jf = 0;

  // One pass per factor.
L100: {
  const double theta = rad * static_cast<double>(jc) / static_cast<double>(kspan);
  sd = std::sin(0.5 * theta);
  cd = 2.0 * sd * sd;
  sd = std::sin(theta);
}
  kk = 1;
  i = i + 1;
  if (nfac[i] != 2) goto L400;

  // Factor 2, rotation factor included.
  kspan = kspan / 2;
  k1 = kspan + 2;
L210:
  k2 = kk + kspan;
  ak = A(k2);
  bk = B(k2);
  A(k2) = A(kk) - ak;
  B(k2) = B(kk) - bk;
  A(kk) = A(kk) + ak;
  B(kk) = B(kk) + bk;
  kk = k2 + kspan;
  if (kk <= nn) goto L210;
  kk = kk - nn;
  if (kk <= jc) goto L210;
  if (kk > kspan) goto L800;
L220:
  c1 = 1.0 - cd;
  s1 = sd;
L230:
  k2 = kk + kspan;
  ak = A(kk) - A(k2);
  bk = B(kk) - B(k2);
  A(kk) = A(kk) + A(k2);
  B(kk) = B(kk) + B(k2);
  A(k2) = c1 * ak - s1 * bk;
  B(k2) = s1 * ak + c1 * bk;
  kk = k2 + kspan;
  if (kk < nt) goto L230;
  k2 = kk - nt;
  c1 = -c1;
  kk = k1 - k2;
  if (kk > k2) goto L230;
  ak = c1 - (cd * c1 + sd * s1);
  s1 = (sd * c1 - cd * s1) + s1;
  c1 = 0.5 / (ak * ak + s1 * s1) + 0.5;
  s1 = c1 * s1;
  c1 = c1 * ak;
  kk = kk + jc;
  if (kk < k2) goto L230;
  k1 = k1 + inc + inc;
  kk = (k1 - kspan) / 2 + jc;
  if (kk <= jc + jc) goto L220;
  goto L100;

  // Factor 3.
L320:
  k1 = kk + kspan;
  k2 = k1 + kspan;
  ak = A(kk);
  bk = B(kk);
  aj = A(k1) + A(k2);
  bj = B(k1) + B(k2);
  A(kk) = ak + aj;
  B(kk) = bk + bj;
  ak = -0.5 * aj + ak;
  bk = -0.5 * bj + bk;
  aj = (A(k1) - A(k2)) * s120;
  bj = (B(k1) - B(k2)) * s120;
  A(k1) = ak - bj;
  B(k1) = bk + aj;
  A(k2) = ak + bj;
  B(k2) = bk - aj;
  kk = k2 + kspan;
  if (kk < nn) goto L320;
  kk = kk - nn;
  if (kk <= kspan) goto L320;
  goto L700;

  // Factor 4.
L400:
  if (nfac[i] != 4) goto L600;
  kspnn = kspan;
  kspan = kspan / 4;
L410:
  c1 = 1.0;
  s1 = 0.0;
L420:
  k1 = kk + kspan;
  k2 = k1 + kspan;
  k3 = k2 + kspan;
  akp = A(kk) + A(k2);
  akm = A(kk) - A(k2);
  ajp = A(k1) + A(k3);
  ajm = A(k1) - A(k3);
  A(kk) = akp + ajp;
  ajp = akp - ajp;
  bkp = B(kk) + B(k2);
  bkm = B(kk) - B(k2);
  bjp = B(k1) + B(k3);
  bjm = B(k1) - B(k3);
  B(kk) = bkp + bjp;
  bjp = bkp - bjp;
  if (isn < 0) goto L450;
  akp = akm - bjm;
  akm = akm + bjm;
  bkp = bkm + ajm;
  bkm = bkm - ajm;
  if (s1 == 0.0) goto L460;
L430:
  A(k1) = akp * c1 - bkp * s1;
  B(k1) = akp * s1 + bkp * c1;
  A(k2) = ajp * c2 - bjp * s2;
  B(k2) = ajp * s2 + bjp * c2;
  A(k3) = akm * c3 - bkm * s3;
  B(k3) = akm * s3 + bkm * c3;
  kk = k3 + kspan;
  if (kk <= nt) goto L420;
L440:
  c2 = c1 - (cd * c1 + sd * s1);
  s1 = (sd * c1 - cd * s1) + s1;
  c1 = 0.5 / (c2 * c2 + s1 * s1) + 0.5;
  s1 = c1 * s1;
  c1 = c1 * c2;
  c2 = c1 * c1 - s1 * s1;
  s2 = 2.0 * c1 * s1;
  c3 = c2 * c1 - s2 * s1;
  s3 = c2 * s1 + s2 * c1;
  kk = kk - nt + jc;
  if (kk <= kspan) goto L420;
  kk = kk - kspan + inc;
  if (kk <= jc) goto L410;
  if (kspan == jc) goto L800;
  goto L100;
L450:
  akp = akm + bjm;
  akm = akm - bjm;
  bkp = bkm - ajm;
  bkm = bkm + ajm;
  if (s1 != 0.0) goto L430;
L460:
  A(k1) = akp;
  B(k1) = bkp;
  A(k2) = ajp;
  B(k2) = bjp;
  A(k3) = akm;
  B(k3) = bkm;
  kk = k3 + kspan;
  if (kk <= nt) goto L420;
  goto L440;

  // Factor 5.
L510:
  c2 = c72 * c72 - s72 * s72;
  s2 = 2.0 * c72 * s72;
L520:
  k1 = kk + kspan;
  k2 = k1 + kspan;
  k3 = k2 + kspan;
  k4 = k3 + kspan;
  akp = A(k1) + A(k4);
  akm = A(k1) - A(k4);
  bkp = B(k1) + B(k4);
  bkm = B(k1) - B(k4);
  ajp = A(k2) + A(k3);
  ajm = A(k2) - A(k3);
  bjp = B(k2) + B(k3);
  bjm = B(k2) - B(k3);
  aa = A(kk);
  bb = B(kk);
  A(kk) = aa + akp + ajp;
  B(kk) = bb + bkp + bjp;
  ak = akp * c72 + ajp * c2 + aa;
  bk = bkp * c72 + bjp * c2 + bb;
  aj = akm * s72 + ajm * s2;
  bj = bkm * s72 + bjm * s2;
  A(k1) = ak - bj;
  A(k4) = ak + bj;
  B(k1) = bk + aj;
  B(k4) = bk - aj;
  ak = akp * c2 + ajp * c72 + aa;
  bk = bkp * c2 + bjp * c72 + bb;
  aj = akm * s2 - ajm * s72;
  bj = bkm * s2 - bjm * s72;
  A(k2) = ak - bj;
  A(k3) = ak + bj;
  B(k2) = bk + aj;
  B(k3) = bk - aj;
  kk = k4 + kspan;
  if (kk < nn) goto L520;
  kk = kk - nn;
  if (kk <= kspan) goto L520;
  goto L700;

  // Other odd factors: the general butterfly with cosine and sine tables of the factor.
L600:
  k = nfac[i];
  kspnn = kspan;
  kspan = kspan / k;
  if (k == 3) goto L320;
  if (k == 5) goto L510;
  if (k == jf) goto L640;
  jf = k;
  s1 = rad / static_cast<double>(k);
  c1 = std::cos(s1);
  s1 = std::sin(s1);
  ck[jf] = 1.0;
  sk[jf] = 0.0;
  j = 1;
  do {
    ck[j] = ck[k] * c1 + sk[k] * s1;
    sk[j] = ck[k] * s1 - sk[k] * c1;
    k = k - 1;
    ck[k] = ck[j];
    sk[k] = -sk[j];
    j = j + 1;
  } while (j < k);
L640:
  k1 = kk;
  k2 = kk + kspnn;
  aa = A(kk);
  bb = B(kk);
  ak = aa;
  bk = bb;
  j = 1;
  k1 = k1 + kspan;
  do {
    k2 = k2 - kspan;
    j = j + 1;
    at[j] = A(k1) + A(k2);
    ak = at[j] + ak;
    bt[j] = B(k1) + B(k2);
    bk = bt[j] + bk;
    j = j + 1;
    at[j] = A(k1) - A(k2);
    bt[j] = B(k1) - B(k2);
    k1 = k1 + kspan;
  } while (k1 < k2);
  A(kk) = ak;
  B(kk) = bk;
  k1 = kk;
  k2 = kk + kspnn;
  j = 1;
  do {
    k1 = k1 + kspan;
    k2 = k2 - kspan;
    jj = j;
    ak = aa;
    bk = bb;
    aj = 0.0;
    bj = 0.0;
    k = 1;
    do {
      k = k + 1;
      ak = at[k] * ck[jj] + ak;
      bk = bt[k] * ck[jj] + bk;
      k = k + 1;
      aj = at[k] * sk[jj] + aj;
      bj = bt[k] * sk[jj] + bj;
      jj = jj + j;
      if (jj > jf) jj = jj - jf;
    } while (k < jf);
    k = jf - j;
    A(k1) = ak - bj;
    B(k1) = bk + aj;
    A(k2) = ak + bj;
    B(k2) = bk - aj;
    j = j + 1;
  } while (j < k);
  kk = kk + kspnn;
  if (kk <= nn) goto L640;
  kk = kk - nn;
  if (kk <= kspan) goto L640;

  // Rotation factors of the stage (the passes of 2 and 4 carry their own).
L700:
  if (i == m) goto L800;
  kk = jc + 1;
L710:
  c2 = 1.0 - cd;
  s1 = sd;
L720:
  c1 = c2;
  s2 = s1;
  kk = kk + kspan;
L730:
  ak = A(kk);
  A(kk) = c2 * ak - s2 * B(kk);
  B(kk) = s2 * ak + c2 * B(kk);
  kk = kk + kspnn;
  if (kk <= nt) goto L730;
  ak = s1 * s2;
  s2 = s1 * c2 + c1 * s2;
  c2 = c1 * c2 - ak;
  kk = kk - nt + kspan;
  if (kk <= kspnn) goto L730;
  c2 = c1 - (cd * c1 + sd * s1);
  s1 = s1 + (sd * c1 - cd * s1);
  c1 = 0.5 / (c2 * c2 + s1 * s1) + 0.5;
  s1 = c1 * s1;
  c2 = c1 * c2;
  kk = kk - kspnn + jc;
  if (kk <= kspan) goto L720;
  kk = kk - kspan + jc + inc;
  if (kk <= jc + jc) goto L710;
  goto L100;

  // Permutation to natural order, first along the square factors.
L800:
  np[1] = ks;
  if (kt == 0) goto L890;
  k = kt + kt + 1;
  if (m < k) k = k - 1;
  j = 1;
  np[k + 1] = jc;
  do {
    np[j + 1] = np[j] / nfac[j];
    np[k] = np[k + 1] * nfac[j];
    j = j + 1;
    k = k - 1;
  } while (j < k);
  k3 = np[k + 1];
  kspan = np[2];
  kk = jc + 1;
  k2 = kspan + 1;
  j = 1;
  if (n != ntot) goto L850;
  // One variable.
L820:
  ak = A(kk);
  A(kk) = A(k2);
  A(k2) = ak;
  bk = B(kk);
  B(kk) = B(k2);
  B(k2) = bk;
  kk = kk + inc;
  k2 = kspan + k2;
  if (k2 < ks) goto L820;
L830:
  do {
    k2 = k2 - np[j];
    j = j + 1;
    k2 = np[j + 1] + k2;
  } while (k2 > np[j]);
  j = 1;
L840:
  if (kk < k2) goto L820;
  kk = kk + inc;
  k2 = kspan + k2;
  if (k2 < ks) goto L840;
  if (kk < ks) goto L830;
  jc = k3;
  goto L890;
  // Several variables.
L850:
  k = kk + jc;
  do {
    ak = A(kk);
    A(kk) = A(k2);
    A(k2) = ak;
    bk = B(kk);
    B(kk) = B(k2);
    B(k2) = bk;
    kk = kk + inc;
    k2 = k2 + inc;
  } while (kk < k);
  kk = kk + ks - jc;
  k2 = k2 + ks - jc;
  if (kk < nt) goto L850;
  k2 = k2 - nt + kspan;
  kk = kk - nt + jc;
  if (k2 < ks) goto L850;
L870:
  do {
    k2 = k2 - np[j];
    j = j + 1;
    k2 = np[j + 1] + k2;
  } while (k2 > np[j]);
  j = 1;
L880:
  if (kk < k2) goto L850;
  kk = kk + jc;
  k2 = kspan + k2;
  if (k2 < ks) goto L880;
  if (kk < ks) goto L870;
  jc = k3;

  // Then along the cycles of the square-free part.
L890:
  if (2 * kt + 1 >= m) return 0;
  kspnn = np[kt + 1];
  j = m - kt;
  nfac[j + 1] = 1;
  do {
    nfac[j] = nfac[j] * nfac[j + 1];
    j = j - 1;
  } while (j != kt);
  kt = kt + 1;
  nn = nfac[kt] - 1;
  if (nn > 208) return 1;
  jj = 0;
  j = 0;
  goto L906;
L902:
  jj = jj - k2;
  k2 = kk;
  k = k + 1;
  kk = nfac[k];
L904:
  jj = kk + jj;
  if (jj >= k2) goto L902;
  np[j] = jj;
L906:
  k2 = nfac[kt];
  k = kt + 1;
  kk = nfac[k];
  j = j + 1;
  if (j <= nn) goto L904;
  // Cycles of length above 1, marked by negated entries.
  j = 0;
  goto L914;
L910:
  do {
    k = kk;
    kk = np[k];
    np[k] = -kk;
  } while (kk != j);
  k3 = kk;
L914:
  do {
    j = j + 1;
    kk = np[j];
  } while (kk < 0);
  if (kk != j) goto L910;
  np[j] = -j;
  if (j != nn) goto L914;
  maxf = inc * maxf;
  // Move the data cycle by cycle, at most maxf values at a time.
  goto L950;
L924:
  do {
    j = j - 1;
  } while (np[j] < 0);
  jj = jc;
L926:
  kspan = jj;
  if (jj > maxf) kspan = maxf;
  jj = jj - kspan;
  k = np[j];
  kk = jc * k + ii + jj;
  k1 = kk + kspan;
  k2 = 0;
  do {
    k2 = k2 + 1;
    at[k2] = A(k1);
    bt[k2] = B(k1);
    k1 = k1 - inc;
  } while (k1 != kk);
  do {
    k1 = kk + kspan;
    k2 = k1 - jc * (k + np[k]);
    k = -np[k];
    do {
      A(k1) = A(k2);
      B(k1) = B(k2);
      k1 = k1 - inc;
      k2 = k2 - inc;
    } while (k1 != kk);
    kk = k2;
  } while (k != j);
  k1 = kk + kspan;
  k2 = 0;
  do {
    k2 = k2 + 1;
    A(k1) = at[k2];
    B(k1) = bt[k2];
    k1 = k1 - inc;
  } while (k1 != kk);
  if (jj != 0) goto L926;
  if (j != 1) goto L924;
L950:
  j = k3 + 1;
  nt = nt - kspnn;
  ii = nt - inc + 1;
  if (nt >= 0) goto L924;
  return 0;
}

void zfftrealpost(double *a, double *b, int m, int isn) {
  int inc = std::abs(isn), nk = m * inc + 2, nh = nk / 2;
  double sd = ZPI / 2 / static_cast<double>(m);
  const double cd = 2.0 * std::sin(sd) * std::sin(sd);
  double c, s = 0.0;
  sd = std::sin(sd + sd);
  if (isn >= 0) {
    c = 1.0;
    a[nk - 2] = a[0];
    b[nk - 2] = b[0];
  } else {
    c = -1.0;
    sd = -sd;
  }
  for (int j = 0; j < nh; j += inc) {
    const int k = nk - 2 - j;
    const double aa = a[j] + a[k], ab = a[j] - a[k], ba = b[j] + b[k], bb = b[j] - b[k];
    const double re = c * ba + s * ab, im = s * ba - c * ab;
    b[k] = im - bb;
    b[j] = im + bb;
    a[k] = aa - re;
    a[j] = aa + re;
    const double cc = c - (cd * c + sd * s);
    s = (sd * c - cd * s) + s;
    const double f = 0.5 / (cc * cc + s * s) + 0.5;
    s = f * s;
    c = f * cc;
  }
}

int zfftreal(double *a, double *b, int n, int isign) {
  if (n < 1 || (isign != 1 && isign != -1)) return 1;
  for (int i = 0; i < n; ++i) b[i] = 0.0;
  const int m = n / 2;
  int fac[ZFFT_MAXFAC], nf = 0, nsq, maxf = 23, maxp = 209;
  if (m >= 1) zfftfactor(fac, m, &nf, &nsq, &maxf, &maxp);
  if (n % 2 == 0 && nf >= 1 && nf <= 11) {
    for (int j = 0; j < m; ++j) {
      b[j] = a[2 * j + 1];
      a[j] = a[2 * j];
    }
    if (zfftmixed(a, b, m, m, m, 1) != 0) return 1;
    zfftrealpost(a, b, m, 1);
    const double hb = 0.5 * static_cast<double>(isign);
    for (int k = 0; k <= m; ++k) {
      a[k] *= 0.5;
      b[k] *= hb;
    }
  } else if (zfftmixed(a, b, n, n, n, isign) != 0) {
    return 1;
  }
  for (int k = 1; k <= n - 1 - m; ++k) a[m + k] = b[k];
  return 0;
}
