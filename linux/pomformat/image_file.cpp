/*
 * Opens the image pomformat writes, creating it as a sparse file when it is missing, and removes a
 * file it created if opening the device then fails.
 */
#include "image_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli_error.h"

namespace {

void CreateSparse(const std::string& path, uint64_t size) {
  // O_EXCL makes the open fail if the file exists by now, so an existing file is never taken over
  // as newly created.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) throw CliError(path + ": cannot create: " + std::strerror(errno));
  // ftruncate extends the empty file without writing data, which leaves it sparse. If that fails,
  // the half-made file is removed.
  if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
    const int error = errno;
    ::close(fd);
    ::unlink(path.c_str());
    throw CliError(path + ": cannot size to " + std::to_string(size) + " bytes: " + std::strerror(error));
  }
  ::close(fd);
}

}  // namespace

FormatImage OpenFormatImage(const std::string& path, std::optional<uint64_t> size) {
  FormatImage image;
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    if (errno != ENOENT) throw CliError(path + ": " + std::strerror(errno));
    if (!size) throw CliError(path + " does not exist: give --size to create it", EXIT_USAGE);
    CreateSparse(path, *size);
    image.created = true;
  } else if (S_ISREG(info.st_mode) && size && static_cast<uint64_t>(info.st_size) != *size) {
    throw CliError(path + " exists with " + std::to_string(info.st_size) + " bytes, not the " + std::to_string(*size) +
                       " of --size",
                   EXIT_USAGE);
  }
  try {
    image.device = FileBlockDevice::Open(path, true);
  } catch (const DeviceOpenError& e) {
    if (image.created) ::unlink(path.c_str());
    throw CliError(e.what());
  }
  // The size comes from the opened device, not from --size.
  image.size = image.device->PartitionBytes();
  return image;
}
