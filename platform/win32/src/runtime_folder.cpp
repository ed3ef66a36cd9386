/*
 * Finds or makes the per-user folder the message sockets live in. It is refused unless it is a
 * directory owned by the effective user with no rights for group or others.
 */
#include "runtime_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

std::string Win32RuntimeFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || runtime[0] != '/') return "";
  std::string folder = std::string(runtime) + "/pomeridge-win32";
  // An existing folder passes here and is checked below, because mkdir leaves an existing folder's
  // mode unchanged.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return "";
  struct stat status {};
  // lstat rather than stat, so a symbolic link at the name is seen as a link and refused, not
  // followed.
  if (::lstat(folder.c_str(), &status) != 0) return "";
  if (!S_ISDIR(status.st_mode) || status.st_uid != ::geteuid() || (status.st_mode & 077) != 0) return "";
  return folder;
}
