#include "base_images.h"

#include "check_test_support.h"

namespace {

std::vector<uint8_t> Make(uint32_t sizeKb, const std::string& label, const std::string& setup,
                          const std::string& commands) {
  ScratchImage image = ScratchImage::FromHfsutils(sizeKb, label, setup, commands);
  return image.empty() ? std::vector<uint8_t>{} : image.Read();
}

}  // namespace

const std::vector<uint8_t>& FreshHfsImage() {
  static const std::vector<uint8_t> image =
      Make(1600, "Fresh",
           "for i in $(seq -w 1 40); do printf 'contents of file %s\\n' \"$i\" > \"$SRC/File $i\"; done\n"
           "printf 'deep\\n' > \"$SRC/Deep\"",
           "hmkdir :Folder :Folder:Sub :Empty\n"
           "hcopy -r \"$SRC\"/File* :Folder\n"
           "hcopy -r \"$SRC/Deep\" :Folder:Sub:Deep\n"
           "hcopy -r \"$SRC/File 01\" \":Root File\"");
  return image;
}

const std::vector<uint8_t>& FragmentedHfsImage() {
  // Fill the volume with 4 KB files, delete every other one, take the space after them with a
  // spacer, and copy a 40 KB file: it can only go into the holes.
  static const std::vector<uint8_t> image =
      Make(800, "Fragmented",
           "yes hole | head -c 4096 > \"$SRC/hole\"\n"
           "mkdir \"$SRC/holes\"\n"
           "for i in $(seq 100 269); do ln \"$SRC/hole\" \"$SRC/holes/h$i\"; done\n"
           "yes 'big file' | head -c 40000 > \"$SRC/big\"\n"
           "printf 'alpha\\n' > \"$SRC/Alpha\"",
           "hmkdir :Folder\n"
           "hcopy -r \"$SRC/Alpha\" :Folder:Alpha\n"
           "hcopy -r \"$SRC\"/holes/* :\n"
           "hdel $(for i in $(seq 100 2 269); do echo \":h$i\"; done)\n"
           "free=$(hvol | sed -n 's/Volume has \\([0-9]*\\) bytes free/\\1/p')\n"
           "head -c $((free - 85 * 4096 - 2048)) /dev/zero > \"$SRC/spacer\"\n"
           "hcopy -r \"$SRC/spacer\" :spacer\n"
           "hcopy -r \"$SRC/big\" :big\n"
           "hdel :spacer");
  return image;
}

std::vector<uint8_t> FixtureBytes(const std::string& name) { return ScratchImage::FromFixture(name).Read(); }
