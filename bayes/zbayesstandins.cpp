// The posterior tables and diagnostic plots of a BY group belong to later parts of the Bayesian
// analysis; until they are built these weak stand-ins print nothing and answer 0.
#include "bayes/zbayesrun.h"

__attribute__((weak)) int zbayestables(ZProcContext *, void *, void *) { return 0; }
__attribute__((weak)) void zbayesplots(ZProcContext *) {}
