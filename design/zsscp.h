// Crossproduct accumulation: sums of squares and crossproducts of the design columns and the
// responses of the current BY group, in packed storage (design columns 0..p-1, then response a
// in column p + a), with the matrices derived from them: the Cholesky factor and the inverse of
// its design block, the generalized-inverse sweep with coefficients, residual and model
// crossproducts, and sums of squares of linear hypotheses. Every result goes through the
// dispatcher zsscpreq, which caches it in the request's result list.
#pragma once

#include <cstdint>

#include "design/zdesign.h"

// One cached result.
struct ZSscpNode {
  uint32_t code;
  void *result;
  ZSscpNode *next;
};

// Result of operation 12.
struct ZSweepRecord {
  ZDesign *design;
  double *dep;          // m x m dependency matrix, row stride: the design's column count
  uint32_t *swept;      // one flag per column: 1 when its pivot was swept
  double tol;
};

// Hypothesis rows of operation 9: k rows of p doubles.
struct ZHypRows {
  void *lead;
  int32_t k;
  double *rows;
};

// Result of operation 9 (fields whose letter was not asked for are left unset).
struct ZHypResult {
  double *sscp;         // "s": packed, one row and column per response solved
  int32_t rank;         // "d"
  int32_t count;        // "e", "v"
  double *est;          // "e"
  double *v;            // "v": packed L G L'
};

// Operation codes of zsscpreq.
enum : uint32_t {
  ZSSCP_RAW = 0, ZSSCP_SWEPT = 1, ZSSCP_COEF = 2, ZSSCP_FREE = 3, ZSSCP_CHOL = 4, ZSSCP_CHOLINV = 5,
  ZSSCP_RESID = 6, ZSSCP_RESP = 7, ZSSCP_MODEL = 8, ZSSCP_HYP = 9, ZSSCP_DEPOSIT = 10, ZSSCP_SWEEPREC = 12
};

using ZSscpEntry = void *(*)(ZLevRequest *req);
using ZSscpSolveEntry = ZHypResult *(*)(ZLevRequest *req, ZHypRows *rows, int index, const char *letters);
using ZSscpClassify = int (*)(ZLevRequest *req, double *values);

int zsscpcbset(void *fields);
void *zsscpreq(ZLevRequest *req, uint32_t code, ...);
void *zsscpaccum(ZLevRequest *req);
void *zsscpchol(ZLevRequest *req);
void *zsscpcoef(ZLevRequest *req);
void *zsscpresid(ZLevRequest *req);
void *zsscpresp(ZLevRequest *req);
ZHypResult *zsscpsolve(ZLevRequest *req, ZHypRows *rows, int index, const char *letters);
void zsscpaddrow(ZLevRequest *req, double *a, int p, double w);
void zsscpaddrow2(ZLevRequest *req, double *a, int p, double w);
void zsscpadd(ZLevRequest *req, double *a, int p, double w);
// Dense adder for designs with constructed design variables: SCRATCH holds design columns +
// responses doubles.
void zsscpadddense(ZLevRequest *req, double *a, double *scratch, double w);

// The sweep of one pivot of a generalized inverse with the host's symmetric sweep; a pivot that
// stays unswept has its row and column zeroed and its dependencies copied into REC.
int zsweepginv(double *s, int k, int n, char *status, double *scratch, double tol, ZSweepRecord *rec);
