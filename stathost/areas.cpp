// The one list of the host's areas (see areas.h).
#include "stathost/areas.h"

#include "stathost/data/handles.h"
#include "stathost/output/area.h"
#include "stathost/parse/parser.h"

namespace stathost {

void install_areas(Host &h) {
  data::install_data(h);
  parse::install_parse(h);
  parse::install_effect_services(h);
  output::install_output(h);
}

}  // namespace stathost
