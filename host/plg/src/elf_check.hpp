// What the loader checks of an extension file before mapping it: a library whose segments or
// sections reach past the end of the file would be mapped anyway, and reading those pages
// kills the process (SIGBUS) instead of failing the load.
#pragma once

#include <string>

namespace plg {

struct FileCheck {
  enum class Verdict { Ok, NotAFile, NotAnExtension, Damaged };
  Verdict verdict = Verdict::Ok;
  std::string reason; // why, for the error message
};

// Opens the file without blocking and checks that it is a regular file holding a complete
// ELF64 x86-64 shared object: the program and section header tables, every loaded segment
// and every section with contents lie within the file.
FileCheck checkExtensionFile(const std::string& path);

} // namespace plg
