// znumericrole: one rule for every variable whose values must be numbers (the response and its
// second variable, the censoring variable, the WEIGHT and OFFSET= variables, a continuous
// variable's value in XDATA=, a starting value in INEST= or INITIAL=, a value of the normal prior
// in COEFFPRIOR=NORMAL(INPUT=), the coordinates X and Y in ANNOTATE=). A character variable
// there is refused before anything is read: the host keeps a character variable's bytes, which
// read as a number give nonsense, and a text cell (R's Inf, a label such as "censored") is what
// made it character.
#include "core/setup/znumrole.h"

#include "host/zdsrec.h"
#include "host/zmem.h"
#include "host/zsvc_core.h"

bool znumericrole(const ZVarDesc *d, const char *role, int note) {
  if (!d || d->type != 2) return false;
  vxMessageIssue(325, 9462, int(d->namelen), d->name, role);
  if (note) vxMessageIssue(325, note);
  vxStepEnd(ZRC_USER, 0);
  return true;
}
