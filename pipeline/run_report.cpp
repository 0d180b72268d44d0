/*
 * Gives each status its manifest word and keeps collected outcomes linked to the layers they
 * replaced.
 */
#include "pipeline/run_report.h"

const char* outcomeStatusName(LayerOutcome::Status status) {
  switch (status) {
    case LayerOutcome::Status::kWritten: return "written";
    case LayerOutcome::Status::kEmpty: return "empty";
    case LayerOutcome::Status::kPlanned: return "planned";
    case LayerOutcome::Status::kSkipped: return "skipped";
    case LayerOutcome::Status::kFailed: break;
  }
  // kFailed, and any value outside the enum, give "failed".
  return "failed";
}

void collectOutcome(std::vector<LayerOutcome>& outcomes, const LayerOutcome& outcome) {
  // An index outside the outcomes collected so far is ignored, and only the link from the earlier
  // outcome is set.
  if (outcome.overwrote >= 0 && size_t(outcome.overwrote) < outcomes.size())
    outcomes[size_t(outcome.overwrote)].overwrittenBy = outcome.index;
  outcomes.push_back(outcome);
}
