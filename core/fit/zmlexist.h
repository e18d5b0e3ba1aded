// Whether the maximum-likelihood estimates of a BY group exist, decided exactly on its rows
// between the initial estimates and the optimiser.
#pragma once

#include "core/zfitstate.h"

// The check of the fit state FS, whose step's context is ARG (a ZProcContext): a warning naming
// the coefficients (and an ordinal response's cut points) without a finite estimate (325/53), one
// naming the scale when it tends to 0 (325/59) or, with every row censored on one side, when it
// grows without end (325/60), and another when fewer observations are used than parameters are
// estimated (325/54); each ends the step with 4 at least.
void zmlexist(ZFitState *fs, void *arg);

// Bytes of zexistkinds's text.
constexpr int ZEXIST_KINDBYTES = 256;
// The kinds of rows FS holds, as the warnings that the scale tends to 0 say how a linear
// predictor meets them ("on the log scale, each uncensored value equal to it and each
// right-censored value at or below it"), into OUT (ZEXIST_KINDBYTES bytes).
void zexistkinds(const ZFitState *fs, char *out);

// After the fit of a generalized gamma model: a warning that the shape has no finite estimate
// (325/9526) when the likelihood's limit as the shape runs off the way it moved lies above the
// fit's, as the footnote of the estimates table then says too; the step ends with 4 at least.
void zmlshapeexist(ZProcContext *ctx);

// After a PROBIT fit with a natural rate estimated (_C_, _D_ or both) that did not converge: a
// warning that the coefficients have no finite estimate (325/9527) when the responses are
// explained by the rates on either side of a step in the linear predictor, the likelihood's
// limit along the step no lower than the fit's.
void zmlrateexist(ZProcContext *ctx);

// After a PROBIT fit with the natural rate _C_ estimated beside an intercept, whose
// log-likelihood is that of one common rate for every observation: a warning that the rate, the
// intercept and the slopes are not separately determined (325/9551; ctx->mlflat, their standard
// errors shown as missing) where nothing in the model fits better (no covariate, an isotonic fit
// along the one covariate no better, or with two covariates or more the common rate the
// saturated fit's over their patterns); with one covariate whose isotonic fit is better, the
// warning of a step in it (325/9527) where the step's limit beats the common rate. Where neither
// is shown but the fit's point gives every row the common probability, the same said of that
// point (325/9553, ctx->mlflat): the common rate may be a saddle. Where the fit's point gives the
// rows two probabilities p1 < p2 (its linear predictor two values; no control observations),
// every rate from 0 to p1 with the intercept and the coefficients that are not 0 scaled to match
// gives them too: a warning that these are not separately determined (325/9554, ctx->mlflat), of
// the best fit where p1 and p2 are the two groups' own proportions and no covariate pattern does
// better, else of the fit's point; a rate held at its bound 0 is then released (one point of the
// curve, not an estimate). Each ends the step with 4 at least.
void zmlrateflat(ZProcContext *ctx);
