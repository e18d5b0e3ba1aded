// zmodinit: the module initialisation that mcn_main runs after keeping the host context and the
// module handle. It hands the procedure core the module's routine table: the one place that
// names the routines of every subsystem above the core, which the run reaches through the
// procedure context (core/zroutines.h). The module keeps no other state between runs.
#include "bayes/zbayesrun.h"
#include "core/entry/zbygroup.h"
#include "core/zroutines.h"
#include "module/zentry.h"
#include "output/zoutds.h"
#include "output/zprobit.h"
#include "output/zresults.h"
#include "plots/device/zgdev.h"
#include "plots/zplot.h"

namespace {

const ZRoutineTable zroutinetable = {
    .zbygroup = &zbygroup,
    .zoutputds = &zoutputds,
    .zplotstmt = &zplotstmt,
    .zbayesdefine = &zbayesdefine,
    .zoutestdef = &zoutestdef,
    .zmodelinfotab = &zmodelinfotab,
    .zconvstattab = &zconvstattab,
    .zoutestrows = &zoutestrows,
    .zparmesttab = &zparmesttab,
    .zmusigmatab = &zmusigmatab,
    .zbayesmain = &zbayesmain,
    .zgsubcoll = &zgsubcoll,
    .zgdestapply = &zgdestapply,
    .zgsublibload = &zgsublibload,
    .zgsubclose = &zgsubclose,
};

}  // namespace

void zmodinit() { zroutines = &zroutinetable; }
