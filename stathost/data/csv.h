// CSV data files (RFC 4180): a header row of variable names, fields separated by commas,
// quoted fields with doubled quotes inside, records ended by CRLF, LF or a lone CR.
//
// A column is numeric when every non-missing cell parses as a number; an empty cell, "." or
// "NA" (as R and pandas write it) is missing and ".A"-".Z", "._" (either case) are the special
// missing values. In a character column an unquoted NA (R's missing text value) and an unquoted
// "." are missing (blank values); a quoted "NA" stays the text NA. Cells may carry blanks around
// a number, and a tab is a blank there, as around a name, "." and NA; at either end of a text cell
// a tab is read as a blank (a cell of tabs is blank, as one of blanks is). A header with no comma
// but tabs between its names, or semicolons, is refused as a file separated by those. Text that
// is not UTF-8 is kept as written, and the data set records the first line holding it
// (DataSet::not_utf8). A number beyond the range of doubles (1e400) in a numeric column is an error naming
// its line; one below it (1e-400) reads as the denormal or zero it rounds to. A character column
// keeps its other cells as written; its length is its longest cell, and the data set records its
// first cell that is not a number, with its line (DataSet::first_text).
//
// Header names are taken as the name rule says (the VALIDVARNAME option: V7 by default).
//
// Optional metadata beside MEMBER.csv in MEMBER.meta.csv: a header row with "name" and any of
// "type" (num or char), "length", "label", "format", then one row per variable described.
// Metadata that contradicts the data (a numeric column holding text, a value longer than its
// length, a format of the wrong type, an unknown name) is an error.
//
// Every error names the file, the line and the reason; nothing is returned then.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "stathost/data/dataset.h"

namespace stathost::data {

// Reads PATH (and PATH with ".csv" replaced by ".meta.csv" when that exists, the extension and
// the metadata file's name matched case-blind) into a data set. Only regular files are read.
// Throws DataError.
//
// A body of several megabytes that holds only numbers (no quote, no text cell) is read on up to
// THREADS threads (0: as many as the machine runs at once; never more than 8), with the same
// values; any other text, and every error, is read on one thread.
DataSet read_csv(const std::string &path, unsigned threads = 0, NameRule names = NameRule::V7);

// The same with the metadata file named by the caller: META_PATH ("": none; a path that names
// no file: none either), as metadata_path gives it.
DataSet read_csv_with(const std::string &path, const std::string &meta_path, unsigned threads = 0,
                      NameRule names = NameRule::V7);
// The metadata file of the CSV file PATH: STEM.meta.csv for STEM.csv (the extension in any case)
// when that exists, else the one entry of the folder whose name matches it case-blind (ENTRIES:
// the folder's entries when the caller has read them, else the folder is read), else STEM.meta.csv
// (which names no file); "" when PATH does not end in .csv.
std::string metadata_path(const std::string &path,
                          const std::vector<std::string> *entries = nullptr);

// A file changed while it is read (cut short, or another version copied over it) is an error
// naming it ("... was changed while it was read"), whatever was read of it; a file that cannot be
// held for want of memory throws OutOfMemory (stathost/core/nomemory.h).
//
// Called between a file's reading (its size taken, its record ends counted) and its parse
// (tests change the file there); null: none.
extern void (*read_csv_between_count_and_parse)(const std::string &path);

// Parses CSV text held in memory; FILE names it in messages. META, when not empty, is the
// text of the metadata file META_FILE.
DataSet parse_csv(std::string_view text, const std::string &file, std::string_view meta = {},
                  const std::string &meta_file = {}, unsigned threads = 0, NameRule names = NameRule::V7);

// As read_csv and parse_csv, but the values are not kept: the data set has its variables (names,
// types, lengths, labels, formats) and its number of rows, in memory that does not grow with
// the rows. The same errors are thrown.
DataSet describe_csv_file(const std::string &path, NameRule names = NameRule::V7);
DataSet describe_csv_file_with(const std::string &path, const std::string &meta_path,
                               NameRule names = NameRule::V7);
DataSet describe_csv(std::string_view text, const std::string &file, std::string_view meta = {},
                     const std::string &meta_file = {}, NameRule names = NameRule::V7);

// Parses one numeric cell as the reader does: true with the value (missing values encoded)
// when the cell is a number or a missing value (a number beyond the range of doubles is not).
bool parse_number_cell(std::string_view cell, double &out);
// True when a numeric column's reader takes CELL as a number or a missing value, a number
// beyond the range of doubles included (the cell then is an error, not text).
bool reads_as_number_cell(std::string_view cell);

}  // namespace stathost::data
