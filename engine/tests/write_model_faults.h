// Write failures in the middle of a command, as the `pomeridge` commands run them: the volume
// is mounted over a JournaledBlockDevice over a FileBlockDevice that fails every write after
// the first n; the command's requests run, then (when they all succeeded) the volume is
// flushed, unmounted and the journal committed — otherwise the kept structure writes are
// dropped. Reopened without the fault (journal recovery first), the volume must pass the
// checker and show either the state before the command or the state after it.
#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "journaled_block_device.h"
#include "write_model_compare.h"
#include "write_model_engine.h"
#include "write_model_runner.h"
#include "write_model_tree.h"

namespace write_model {

struct FaultCommand {
  std::string name;
  // Runs the command's requests; false as soon as one does not give its expected status.
  // `createdId` receives the ID of a node the command creates.
  std::function<bool(EngineClient&, uint32_t* createdId)> run;
  // The model after the command, from the model before it.
  std::function<void(ModelTree&, uint32_t createdId)> apply;
};

enum class FaultOutcome { Before, After, Neither };

struct FaultTrial {
  bool commandSucceeded = false;  // requests, flush, unmount and commit all succeeded
  FaultOutcome outcome = FaultOutcome::Neither;
  std::string problem;  // checker findings, recovery failure or the differences
};

// One run of `command` on a fresh copy of `base` with writes failing after the first
// `writesAllowed` (none fail when it is UINT64_MAX).
inline FaultTrial RunFaultTrial(const std::filesystem::path& base, const std::filesystem::path& work,
                                const FaultCommand& command, uint64_t writesAllowed, const ModelTree& before) {
  FaultTrial trial;
  uint32_t createdId = 0;
  const std::filesystem::path journal = JournalPathFor(work);
  std::filesystem::remove(journal);
  std::filesystem::copy_file(base, work, std::filesystem::copy_options::overwrite_existing);
  {
    auto file = FileBlockDevice::Open(work.string(), true);
    if (!NT_SUCCESS(JournaledBlockDevice::Recover(*file, journal))) {
      trial.problem = "recovery before the command failed";
      return trial;
    }
    JournaledBlockDevice journaled(*file, journal);
    if (writesAllowed != UINT64_MAX) file->FailWriteAfter(writesAllowed);
    bool ok;
    {
      EngineClient engine(journaled);
      ok = engine.mounted() && command.run(engine, &createdId);
      ok = ok && NT_SUCCESS(engine.FlushVolume(true));
      const NTSTATUS unmounted = engine.Unmount();
      ok = ok && NT_SUCCESS(unmounted);
    }
    ok = ok && NT_SUCCESS(journaled.Commit());
    journaled.Discard();
    trial.commandSucceeded = ok;
  }
  {
    auto file = FileBlockDevice::Open(work.string(), true);
    std::string problem;
    if (!NT_SUCCESS(JournaledBlockDevice::Recover(*file, journal, &problem))) {
      trial.problem = "recovery failed: " + problem;
      return trial;
    }
  }
  CheckReport report = CheckImage(work);
  if (!report.Clean()) {
    trial.problem = "the checker found problems:\n" + Findings(report);
    return trial;
  }
  auto file = FileBlockDevice::Open(work.string(), false);
  EngineClient engine(*file);
  if (!engine.mounted()) {
    trial.problem = "the volume does not mount: " + Hex(static_cast<uint32_t>(engine.mountStatus()));
    return trial;
  }
  ModelTree after = before;
  command.apply(after, createdId);
  Mismatches asAfter;
  CompareEverything(engine, after, asAfter);
  if (asAfter.empty()) {
    trial.outcome = FaultOutcome::After;
    return trial;
  }
  Mismatches asBefore;
  CompareEverything(engine, before, asBefore);
  if (asBefore.empty()) {
    trial.outcome = FaultOutcome::Before;
    return trial;
  }
  trial.problem = "the volume matches neither state.\n against the state after:\n" + asAfter.Text(10) +
                  " against the state before:\n" + asBefore.Text(10);
  return trial;
}

}  // namespace write_model
