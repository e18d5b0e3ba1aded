// Loading a module: dlopen, mcn_main, and the checks of its image-information block and module
// descriptor (host/zimage.h).
#pragma once

#include <memory>
#include <string>

#include "host/zimage.h"

namespace stathost {

class Host;

// Checks an image-information block and its descriptor list; "" when good, else a sentence
// saying what is wrong. EXPECTED_NAME is the module's 8-character name ("myrvelmo").
std::string validate_image(const ZImageInfo *info, const std::string &expected_name);

// Checks that PATH is a regular file holding a whole 64-bit ELF shared object: every segment
// and the section headers that its headers describe lie inside the file. "" when good (or when
// the file cannot be opened: dlopen then says why), else a sentence saying what is wrong.
std::string check_elf_file(const std::string &path);

class Module {
public:
  ~Module();
  Module(const Module &) = delete;
  Module &operator=(const Module &) = delete;

  // Opens PATH, finds mcn_main and vxvercn1, calls mcn_main with the host's context and checks
  // the block. On failure returns null with a sentence in ERROR (naming the file).
  static std::unique_ptr<Module> load(Host &h, const std::string &path, const std::string &name,
                                      std::string &error);

  const std::string &path() const { return path_; }
  const ZImageInfo *image() const { return image_; }
  const ZModuleDescriptor *descriptor() const { return image_->descriptors[0]; }
  int (*entry() const)() { return descriptor()->entry; }
  // The 208-byte version record through vxvercn1.
  void version(unsigned char (&buffer)[ZVERSION_RECORD_SIZE]) const;
  void *handle() const { return handle_; }

private:
  Module() = default;
  std::string path_;
  void *handle_ = nullptr;
  const ZImageInfo *image_ = nullptr;
  ZVerFn ver_ = nullptr;
};

// The path of module NAME (lib<name>.so) in the host's module directory.
std::string module_path(const Host &h, const std::string &name);

} // namespace stathost
