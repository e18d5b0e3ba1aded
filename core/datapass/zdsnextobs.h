// Observation-by-observation reading of a side data set (INEST=, ANNOTATE=).
#pragma once

#include "host/zdsrec.h"

// Moves READER to its next observation through its own read method (or the host's request
// service when it has none): 1 when one is current afterwards.
int zdsnextobs(ZDsReader *reader);
