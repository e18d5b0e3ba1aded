// The data area seen from the rest of the host (statement parser, step runner, commands).
//
//   libraries(h)              the libraries bound by --lib NAME=DIR (and bind_library)
//   bind_library(h, n, dir)   binds a library (a LIBNAME-style global statement); false after
//                             an ERROR message
//   open_input(h, name)       opens LIB.MEMBER for the module: the handle that goes into a
//                             data-set option's value slot (DATA=, INEST=, XDATA=, ...); null
//                             after an ERROR message. The handle lives until the step ends.
//   set_by(h, ds, vars, ns)   the BY statement of the step for an input handle
//   open_output(h, name)      the handle of an output data-set option (OUTEST=, OUT=, ...):
//                             validated name and library; null after an ERROR message. The file
//                             is written only when the step succeeds.
//   last_written(h)           the data set a step without DATA= reads: the one most recently
//                             written by a step of the run (LIB.MEMBER; "" when none is)
//   dataset_of(ds)            the data behind an input handle (variable names in order for
//                             variable lists: dataset_of(ds)->variable_names())
//   close_inputs(h)           releases the step's input handles and variable lists quietly
//                             (a step read but not run); output data sets are not touched
//   install_data(h)           installs the area (stathost/areas.cpp): its services, LIBNAME,
//                             --describe and its step-end work
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "host/zdsrec.h"
#include "stathost/data/bygroups.h"
#include "stathost/data/dataset.h"
#include "stathost/data/library.h"

namespace stathost {
class Host;
}

namespace stathost::data {

Libraries &libraries(Host &h);
bool bind_library(Host &h, std::string_view name, const std::filesystem::path &dir);
ZDsReader *open_input(Host &h, std::string_view name);
bool set_by(Host &h, ZDsReader *ds, std::vector<ByVariable> vars, bool notsorted);
void *open_output(Host &h, std::string_view name);
const std::string &last_written(Host &h);
const DataSet *dataset_of(const ZDsReader *ds);
void close_inputs(Host &h);
void install_data(Host &h);

// Prints a data set's variables (name, type, length, format, label) and observation count;
// the exit status (0, or 1 after an ERROR).
int describe(Host &h, std::string_view name, std::ostream &out);

}  // namespace stathost::data
