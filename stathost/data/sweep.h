// The symmetric sweep of the host (packed lower storage), one sign convention for every
// caller; the convention and a worked example are in host/zsvc_data.h beside vxMatrixSweep.
#pragma once

namespace stathost::data {

// Sweeps the packed symmetric matrix A of order N on pivot K in place.
//   STATUS holds one character per row: '1' swept, '0' not swept, '*' excluded.
//   A pivot whose status is '0' or '1' is swept when its diagonal exceeds TOL (signed test);
//   its status then flips ('0' -> '1', '1' -> '0'). Otherwise nothing changes. A '*' pivot is
//   never swept. WORK holds N doubles.
// Returns 0, or -1 for bad arguments (nothing changed).
int matrix_sweep(double *a, int k, int n, char *status, double *work, double tol);

}  // namespace stathost::data
