// Loading a module with dlopen and checking its image-information block.
#include "stathost/core/module.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "stathost/core/host.h"

namespace stathost {

namespace {

bool nul_padded(const char *field, size_t size, bool need_nul) {
  size_t n = strnlen(field, size);
  if (need_nul && n == size) return false;
  for (size_t i = n; i < size; ++i)
    if (field[i] != '\0') return false;
  return true;
}

// The address space the loadable segments of the ELF file PATH take when mapped (from the lowest
// segment's page to the end of the highest); 0 when it cannot be read.
uint64_t load_span(const std::string &path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return 0;
  Elf64_Ehdr eh;
  uint64_t lo = UINT64_MAX, hi = 0;
  const long page = ::sysconf(_SC_PAGESIZE) > 0 ? ::sysconf(_SC_PAGESIZE) : 4096;
  if (::pread(fd, &eh, sizeof eh, 0) == ssize_t(sizeof eh) &&
      std::memcmp(eh.e_ident, ELFMAG, SELFMAG) == 0 && eh.e_phentsize == sizeof(Elf64_Phdr))
    for (unsigned i = 0; i < eh.e_phnum; ++i) {
      Elf64_Phdr ph;
      if (::pread(fd, &ph, sizeof ph, off_t(eh.e_phoff + uint64_t(i) * sizeof ph)) !=
          ssize_t(sizeof ph))
        break;
      if (ph.p_type != PT_LOAD) continue;
      lo = std::min<uint64_t>(lo, ph.p_vaddr / uint64_t(page) * uint64_t(page));
      hi = std::max<uint64_t>(hi, ph.p_vaddr + ph.p_memsz);
    }
  ::close(fd);
  return hi > lo ? (hi - lo + uint64_t(page) - 1) / uint64_t(page) * uint64_t(page) : 0;
}

// dlopen's failure WHAT (its dlerror text; ERR the errno it left) when it is for want of memory:
// a segment of the module or of a library it needs could not be mapped (an address-space limit,
// ulimit -v, leaves too little), or the system had no memory. Not the static TLS block, whose
// "cannot allocate memory" is of a fixed size, not of the memory left. The reason, with the
// address space the module's segments take when it was the module that could not be mapped and
// the limit when there is one; "" for another failure.
std::string no_memory_to_load(const std::string &path, const std::string &what, int err) {
  auto has = [&](std::string_view t) {
    return std::search(what.begin(), what.end(), t.begin(), t.end(), [](char a, char b) {
             return std::tolower(uint8_t(a)) == std::tolower(uint8_t(b));
           }) != what.end();
  };
  if (has("static TLS") ||
      !(has("failed to map segment") || has("cannot allocate memory") || err == ENOMEM))
    return {};
  // dlerror names the object that failed first: the module, or a library it needs.
  const size_t colon = what.find(": ");
  const std::string object = colon == std::string::npos ? path : what.substr(0, colon);
  const uint64_t span = object == path ? load_span(path) : 0;
  std::string why = "there is not enough memory to load it: mapping " +
                    (object == path ? path : object + ", a library it needs,");
  if (span) why += " (" + std::to_string(span) + " bytes of address space)";
  why += " failed";
  struct rlimit rl;
  if (::getrlimit(RLIMIT_AS, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY)
    why += " under the address-space limit of the process, " +
           std::to_string(uint64_t(rl.rlim_cur)) + " bytes (ulimit -v); raise the limit";
  return why;
}

} // namespace

std::string check_elf_file(const std::string &path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {};   // dlopen says why
  struct stat st;
  Elf64_Ehdr eh;
  std::string why;
  auto read_at = [&](void *buf, size_t n, uint64_t off) {
    return ::pread(fd, buf, n, off_t(off)) == ssize_t(n);
  };
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return "is not a regular file";
  }
  const uint64_t size = uint64_t(st.st_size);
  auto cut = [&](uint64_t need) {
    return "is cut short (an interrupted copy?): its ELF headers describe " + std::to_string(need) +
           " bytes, the file holds " + std::to_string(size);
  };
  if (size < sizeof eh || !read_at(&eh, sizeof eh, 0) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0) {
    why = size < sizeof eh && size >= SELFMAG && read_at(&eh, SELFMAG, 0) &&
                  std::memcmp(eh.e_ident, ELFMAG, SELFMAG) == 0
              ? cut(sizeof eh)
              : "is not an ELF shared object";
  } else if (eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_type != ET_DYN) {
    why = "is not a 64-bit ELF shared object";
  } else if (eh.e_phentsize != sizeof(Elf64_Phdr) || eh.e_phnum == 0) {
    why = "has no valid ELF program headers";
  } else if (eh.e_phoff + uint64_t(eh.e_phnum) * sizeof(Elf64_Phdr) > size) {
    why = cut(eh.e_phoff + uint64_t(eh.e_phnum) * sizeof(Elf64_Phdr));
  } else {
    uint64_t need = 0;
    for (unsigned i = 0; i < eh.e_phnum && why.empty(); ++i) {
      Elf64_Phdr ph;
      if (!read_at(&ph, sizeof ph, eh.e_phoff + uint64_t(i) * sizeof ph)) {
        why = "has ELF program headers that cannot be read";
        break;
      }
      if (ph.p_type != PT_NULL && ph.p_offset + ph.p_filesz > need) need = ph.p_offset + ph.p_filesz;
    }
    if (eh.e_shoff && eh.e_shentsize == sizeof(Elf64_Shdr))
      need = std::max<uint64_t>(need, eh.e_shoff + uint64_t(eh.e_shnum) * sizeof(Elf64_Shdr));
    if (why.empty() && need > size) why = cut(need);
  }
  ::close(fd);
  return why;
}

std::string validate_image(const ZImageInfo *info, const std::string &expected_name) {
  if (!info) return "mcn_main returned no image-information block";
  if (std::memcmp(info->marker, "MYR_Image_Information=", 22) != 0)
    return "the image-information block does not begin with its marker";
  if (info->zero1[0] || info->zero1[1]) return "the image-information block's marker is not followed by two zero bytes";
  if (info->magic != ZIMAGE_MAGIC) {
    char b[96];
    std::snprintf(b, sizeof b, "the image-information block's magic number is 0x%08X, not 0x%08X",
                  info->magic, ZIMAGE_MAGIC);
    return b;
  }
  if (info->eight != 8) return "the image-information block's layout word is not 8";
  if (!nul_padded(info->release, sizeof info->release, true))
    return "the image-information block's release text is not terminated";
  if (!nul_padded(info->build_id, sizeof info->build_id, false) ||
      !nul_padded(info->build_date, sizeof info->build_date, false))
    return "the image-information block's build texts are not NUL-padded";
  if (std::memcmp(info->version, "001", 4) != 0)
    return "the image-information block's version is not 001";
  const ZModuleDescriptor *const *list = info->descriptors;
  if (!list || !list[0]) return "the image-information block lists no module descriptor";
  if (list[1]) return "the image-information block lists more than one module descriptor";
  const ZModuleDescriptor *d = list[0];
  if (d->zero != 0 || d->ffff != 0xFFFF || d->size_a != 0x400 || d->size_b != 0x400 ||
      d->word_a != 3 || d->word_b != 9683 || d->word_c != 1151246 || d->word_d != 15)
    return "the module descriptor's fixed fields are not those of this host";
  if (d->pad[0] || d->pad[1] || d->pad[2] || d->pad[3])
    return "the module descriptor's name is not followed by zero bytes";
  char want[8];
  std::memset(want, ' ', 8);
  std::memcpy(want, expected_name.data(), std::min<size_t>(8, expected_name.size()));
  if (std::memcmp(d->name, want, 8) != 0)
    return "the module descriptor names the module '" + std::string(d->name, 8) + "', not '" +
           expected_name + "'";
  if (!d->entry) return "the module descriptor has no procedure entry";
  return {};
}

Module::~Module() {
  if (handle_) dlclose(handle_);
}

std::unique_ptr<Module> Module::load(Host &h, const std::string &path, const std::string &name,
                                     std::string &error) {
  // A truncated file would fault inside dlopen (SIGBUS on the pages past its end).
  if (std::string why = check_elf_file(path); !why.empty()) {
    error = "the file " + path + " " + why;
    return nullptr;
  }
  errno = 0;
  void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const int err = errno;
    const char *e = dlerror();
    const std::string what = e ? e : "unknown reason";
    error = no_memory_to_load(path, what, err);
    if (error.empty()) error = "the file " + path + " cannot be opened (" + what + ")";
    return nullptr;
  }
  auto main = reinterpret_cast<ZMcnMainFn>(dlsym(handle, "mcn_main"));
  auto ver = reinterpret_cast<ZVerFn>(dlsym(handle, "vxvercn1"));
  if (!main || !ver) {
    error = "the file " + path + " does not export " + (!main ? "mcn_main" : "vxvercn1");
    dlclose(handle);
    return nullptr;
  }
  const ZImageInfo *info = main(h.ctx(), handle);
  std::string why = validate_image(info, name);
  if (!why.empty()) {
    error = "the file " + path + " is not a valid module: " + why;
    dlclose(handle);
    return nullptr;
  }
  std::unique_ptr<Module> m(new Module);
  m->path_ = path;
  m->handle_ = handle;
  m->image_ = info;
  m->ver_ = ver;
  return m;
}

void Module::version(unsigned char (&buffer)[ZVERSION_RECORD_SIZE]) const {
  std::memset(buffer, 0, sizeof buffer);
  ver_(buffer);
}

std::string module_path(const Host &h, const std::string &name) {
  std::string dir = const_cast<Host &>(h).config().module_dir;
  if (dir.empty()) dir = ".";
  return dir + "/lib" + name + ".so";
}

} // namespace stathost
