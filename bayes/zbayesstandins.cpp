// The diagnostic plots of a BY group belong to a later part of the Bayesian analysis; until
// they are built this weak stand-in draws nothing.
#include "bayes/zbayesrun.h"

__attribute__((weak)) void zbayesplots(ZProcContext *) {}
