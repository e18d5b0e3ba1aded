// A growing text kept on disk instead of in memory: an unlinked temporary file (it goes with
// the process, even after a kill). The reports keep their rendered parts here, so that a long
// run's memory stays flat, a large table is never held whole as text, and each step adds only
// its own part.
//
//   place_beside(target)  makes the file, when it is made, in TARGET's folder (a report's parts
//                         then lie on its own file system and are copied into it in the
//                         kernel); the system's temporary folder when that cannot be
//   append(text)          adds TEXT at the end; 0 or an errno value. A failed append leaves
//                         the text as it was
//   copy_to(fd)           writes the whole text to FD at its position; 0 or an errno value
//   clear()               lets go of the text (once it is written where it goes)
//   cut(size)             lets go of the text from SIZE on (what a failed render had added)
//   size()                bytes held
//
// When no temporary file can be made the text is kept in memory.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace stathost::output {

class Spool {
public:
  Spool() = default;
  ~Spool();
  Spool(const Spool &) = delete;
  Spool &operator=(const Spool &) = delete;
  Spool(Spool &&o) noexcept;
  Spool &operator=(Spool &&o) noexcept;

  void place_beside(const std::string &target);
  int append(std::string_view text);
  int copy_to(int fd) const;
  void clear();
  void cut(uint64_t size);
  uint64_t size() const { return size_; }

private:
  int fd_ = -1;          // the temporary file; -1 before the first append or when kept in memory
  bool memory_ = false;  // no temporary file could be made
  std::string dir_;      // where the file is made ("": the system's temporary folder)
  std::string mem_;
  uint64_t size_ = 0;
};

}  // namespace stathost::output
