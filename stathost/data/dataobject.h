// Finished data objects of the output area as host data sets: the posterior sample that the
// module asks back as a data set (output method 708) and writes to its OUTPOST= data set
// (method 323) is read here from the object's bound rows.
//
//   dataset_from_table(t)     a data set with one variable per column of T (integer, double
//                             and boolean cells numeric, text columns character) and one
//                             observation per row; empty cells are missing or blank. It is
//                             named by the object's data link ("WORK._POSTSAMP"), else by the
//                             object's name, in library WORK when the name has none.
#pragma once

#include "stathost/data/dataset.h"
#include "stathost/output/document.h"

namespace stathost::data {

DataSet dataset_from_table(const output::Table &t);

}  // namespace stathost::data
