// Reading a file through a mapping that the file may be cut short under.
//
// A page of a mapped file that lies past the file's end raises SIGBUS when it is read: the file
// was truncated in place, or a new version was copied over it (truncated, then written), while
// it was read from its mapping. A MappedRead registers a mapping for the time of its reading;
// the fault handler, for an address in a registered mapping, puts zero-filled pages in place of
// the rest of it and marks it cut, and the reading goes on over zeros to its end. The reader
// then asks cut() and reports the file rather than what it read.
//
//   MappedRead guard(p, bytes)   registers the mapping [P, P + BYTES) (P on a page); guarded()
//                                is false when no more mappings can be registered (then the
//                                caller reads the file otherwise)
//   guard.cut()                  true once a read of the mapping met the file's end
//   mapped_read_fault(si)        called first by the host's SIGBUS handler (fault.cpp): true
//                                when the fault was in a registered mapping and is mended, so
//                                that the handler returns and the read is made again
//
// The first MappedRead installs a SIGBUS handler of its own that calls mapped_read_fault and
// otherwise takes the action it replaced, so that a host without fault.cpp's handlers (a test)
// is guarded too.
#pragma once

#include <signal.h>

#include <cstddef>

namespace stathost {

class MappedRead {
public:
  MappedRead(const void *p, size_t bytes);
  ~MappedRead() { release(); }
  MappedRead(const MappedRead &) = delete;
  MappedRead &operator=(const MappedRead &) = delete;
  bool guarded() const { return slot_ >= 0; }
  bool cut() const;
  // Ends the registration (before the mapping is unmapped); the destructor does it otherwise.
  void release();

private:
  int slot_ = -1;
};

bool mapped_read_fault(const siginfo_t *si);

}  // namespace stathost
