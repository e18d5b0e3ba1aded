// zmodinit: the module initialisation that mcn_main runs after keeping the host context and the
// module handle. It hands the procedure core the module's routine table: the one place that
// names the routines of every subsystem above the core, which the run reaches through the
// procedure context (core/zroutines.h), with the core's BY-group driver as the table's test seam.
// The module keeps no other state between runs.
#include "bayes/zbayesrun.h"
#include "core/entry/zbygroup.h"
#include "core/zroutines.h"
#include "module/zentry.h"
#include "output/zoutds.h"
#include "output/zresults.h"
#include "plots/device/zgdev.h"
#include "plots/zplot.h"

namespace {

const ZRoutineTable zroutinetable = {
    .zdevgraphics = &zdevgraphics,
    .zbayesdefine = &zbayesdefine,
    .zoutestdef = &zoutestdef,
    .zoutestreserved = &zoutestreserved,
    .zbygroup = &zbygroup,
    .zgrouptables = &zgrouptables,
    .zbayesmain = &zbayesmain,
    .zbayesend = &zbayesend,
    .zoutputds = &zoutputds,
    .zplotstmt = &zplotstmt,
};

}  // namespace

void zmodinit() { zroutines = &zroutinetable; }
