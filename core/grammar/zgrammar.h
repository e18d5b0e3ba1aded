// The builders of the two procedures' grammar descriptors (generated from velmora.grm and
// probit.grm with common.grm by tools/grammargen). Each takes 328 bytes from the task pool and
// fills them with the header values and the addresses of the grammar's constant tables; when
// the pool refuses, the step ends with return code 1016.
#pragma once

#include "host/zstmt.h"

ZGrammar *zgrammarsurv();
ZGrammar *zgrammarprobit();
