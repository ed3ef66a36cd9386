#include "check_test_support.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include "file_block_device.h"

namespace {

std::filesystem::path NewTempPath(const std::string& suffix) {
  static std::mt19937_64 random{std::random_device{}()};
  return std::filesystem::temp_directory_path() /
         ("pomeridge-check-" + std::to_string(getpid()) + "-" + std::to_string(random()) + suffix);
}

int Shell(const std::string& command) {
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

ScratchImage ScratchImage::FromFixture(const std::string& name) {
  std::filesystem::path path = NewTempPath(".img");
  std::string command = "xz -dc '" + std::string(POMERIDGE_FIXTURES) + "/" + name + ".xz' > '" + path.string() + "'";
  if (Shell(command) != 0) throw std::runtime_error("cannot unpack fixture " + name);
  return ScratchImage(path);
}

ScratchImage ScratchImage::FromBytes(const std::vector<uint8_t>& bytes) {
  ScratchImage image(NewTempPath(".img"));
  image.Write(bytes);
  return image;
}

bool HaveHfsutils() { return Shell("command -v hformat >/dev/null 2>&1 && command -v hcopy >/dev/null 2>&1") == 0; }

ScratchImage ScratchImage::FromHfsutils(uint32_t sizeKb, const std::string& label, const std::string& setup,
                                        const std::string& commands) {
  if (!HaveHfsutils()) return ScratchImage({});
  ScratchImage image(NewTempPath(".img"));
  const std::filesystem::path home = image.path_.string() + ".home";
  std::filesystem::create_directories(home / "src");
  const std::string script =
      "set -e\nexport HOME='" + home.string() + "' TZ=UTC LC_ALL=C\nIMG='" + image.path_.string() +
      "'\nSRC=\"$HOME/src\"\ncd \"$HOME\"\n" + setup +
      "\ndd if=/dev/zero of=\"$IMG\" bs=1k count=" + std::to_string(sizeKb) + " status=none\nhformat -l '" + label +
      "' \"$IMG\" >/dev/null\nhmount \"$IMG\" >/dev/null\n" + commands + "\nhumount >/dev/null\n";
  {
    std::ofstream out(home / "make.sh");
    out << script;
  }
  const int status = Shell("bash '" + (home / "make.sh").string() + "'");
  std::filesystem::remove_all(home);
  if (status != 0) throw std::runtime_error("hfsutils failed building " + image.path_.string());
  return image;
}

ScratchImage::ScratchImage(ScratchImage&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

ScratchImage& ScratchImage::operator=(ScratchImage&& other) noexcept {
  if (this != &other) {
    if (!path_.empty()) std::filesystem::remove(path_);
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

ScratchImage::~ScratchImage() {
  if (!path_.empty()) std::filesystem::remove(path_);
}

std::vector<uint8_t> ScratchImage::Read() const {
  std::ifstream in(path_, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void ScratchImage::Write(const std::vector<uint8_t>& bytes) const {
  std::ofstream out(path_, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

CheckReport CheckImage(const std::filesystem::path& image, const CheckOptions& options) {
  auto device = FileBlockDevice::Open(image.string(), false);
  return CheckVolume(*device, 0, 0, options);
}

NTSTATUS MemoryDevice::Transfer(void* buffer, uint64_t bufferOffset, uint64_t partitionOffset, uint32_t length,
                                uint32_t flags, uint32_t* transferred) {
  if (flags != TRANSFER_READ) return STATUS_MEDIA_WRITE_PROTECTED;
  const uint64_t size = Length() * 512;
  if (partitionOffset >= size) return STATUS_END_OF_FILE;
  uint64_t count = length;
  if (partitionOffset + count > size) {
    if (!transferred) return STATUS_END_OF_FILE;
    count = size - partitionOffset;
  }
  std::memcpy(static_cast<uint8_t*>(buffer) + bufferOffset, bytes_.data() + partitionOffset, count);
  if (transferred) *transferred = static_cast<uint32_t>(count);
  return STATUS_SUCCESS;
}

CheckReport CheckBytes(const std::vector<uint8_t>& image, const CheckOptions& options) {
  MemoryDevice device(image);
  return CheckVolume(device, 0, 0, options);
}

std::string FindingList(const CheckReport& report) {
  std::string out;
  for (const Finding& f : report.findings) out += f.code + ": " + f.message + "\n";
  return out.empty() ? "(no findings)\n" : out;
}

CheckOptions LenientOptions() {
  CheckOptions options;
  options.freeNodesMustBeZero = false;
  return options;
}
