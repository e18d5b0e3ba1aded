// Active-first reordering of a parameter vector and its packed symmetric matrix, and the zeroing
// of one row and column of a packed symmetric matrix (lower triangle row by row).
#pragma once

// Moves the entries of V whose MASK byte is '1' to the front: a front index i and a back index
// j walk towards each other, and an inactive entry at i is exchanged with an active one at j
// (with rows and columns i and j of PACKED when given), both indices then moving on. The exchanges depend on the mask only,
// so a second call with the same mask restores the order. Returns the final front index.
int zpackactive(double *v, const char *mask, int n, double *packed);

// Sets row and column K of the packed symmetric N x N matrix to 0.
void zpackrowzero(double *packed, int k, int n);
