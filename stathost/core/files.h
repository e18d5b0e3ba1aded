// Files the host writes and reads whole, safely.
//
//   write_temporary(target, text, tmp)  writes TEXT into a new hidden file ".NAME.PID.XXXXXX"
//                                       beside TARGET and syncs it; TMP gets its path
//   replace_file(path, text)            a regular file (or a path not there yet) is replaced
//                                       through write_temporary and a rename, so that a reader
//                                       or a kill never sees it half written; a device or a
//                                       FIFO is written in place (never replaced), without
//                                       waiting for a reader
//   append_file(path, text)             appends, checking every write
//   remove_stale_temporaries(dir)       removes the hidden temporaries that writers which no
//                                       longer run left in DIR (a writer killed mid-write)
//   read_regular_file(path, text)       reads a regular file whole, refusing anything else
//                                       (a FIFO would block for ever) without blocking
//   same_file(a, b)                     A and B name one file (links and spellings resolved)
//
// Each returns "" on success or the reason it failed ("No space left on device").
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace stathost {

std::string write_temporary(const std::string &target, std::string_view text, std::string &tmp);
std::string replace_file(const std::string &path, std::string_view text);
std::string append_file(const std::string &path, std::string_view text);
void remove_stale_temporaries(const std::filesystem::path &dir);
std::string read_regular_file(const std::string &path, std::string &text);
bool same_file(const std::string &a, const std::string &b);

} // namespace stathost
