#include "bad_block_records.h"

#include "big_endian.h"

namespace {

constexpr uint32_t RUNS_PER_RECORD = 3;
constexpr uint32_t RECORD_SIZE = 20;

struct Run {
  uint32_t start;
  uint32_t count;
};

std::vector<Run> CollectRuns(const BlockBitmap& bitmap) {
  std::vector<Run> runs;
  for (uint32_t block = 0; block < BlockBitmap::kBlocks;) {
    if (!bitmap.Test(block)) {
      ++block;
      continue;
    }
    Run run{block, 0};
    while (block < BlockBitmap::kBlocks && bitmap.Test(block)) ++block, ++run.count;
    runs.push_back(run);
  }
  return runs;
}

}  // namespace

std::vector<std::vector<uint8_t>> BadBlockRecords(const BlockBitmap& bitmap) {
  const std::vector<Run> runs = CollectRuns(bitmap);
  std::vector<std::vector<uint8_t>> records;
  uint32_t recorded = 0;
  for (size_t first = 0; first < runs.size(); first += RUNS_PER_RECORD) {
    std::vector<uint8_t> record(RECORD_SIZE, 0);
    record[0] = 7;  // key length
    record[1] = 0;  // data fork
    Put32(record.data() + 2, BAD_BLOCK_FILE_ID);
    Put16(record.data() + 6, static_cast<uint16_t>(recorded));
    for (size_t i = 0; i < RUNS_PER_RECORD && first + i < runs.size(); ++i) {
      const Run& run = runs[first + i];
      Put16(record.data() + 8 + 4 * i, static_cast<uint16_t>(run.start));
      Put16(record.data() + 10 + 4 * i, static_cast<uint16_t>(run.count));
      recorded += run.count;
    }
    records.push_back(std::move(record));
  }
  return records;
}
