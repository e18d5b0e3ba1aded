// The host's areas, installed by one list (areas.cpp): a Host has the core's services from the
// start; install_areas adds the data area (libraries, data sets, formats, BY groups, output data
// sets, record stores, sorts and the sweep), the statement parser, the services of the module's
// effect machinery and the output area (output objects, the graphics device, the reports), in
// that order. The stathost program and the tests on the real host run it once per host.
#pragma once

namespace stathost {

class Host;

void install_areas(Host &h);

}  // namespace stathost
