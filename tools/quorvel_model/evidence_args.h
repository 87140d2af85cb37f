// The arguments the evidence commands share: corpora, shares and the fit's
// options, with their help text and the provenance lines they make.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "base/error.h"
#include "quorvel_model/commands.h"
#include "quorvel_model/evidence_corpus.h"
#include "train/evidence_fit.h"

namespace quorvel::tools {

extern const char kEvidenceHelp[];

struct EvidenceArgs {
  std::string store;  // train: the model store DIR (empty with --out)
  std::string out;    // train: write the document to this file instead
  std::vector<std::string> human, machine;
  std::set<std::string> heldGroups;
  std::string heldGroupsText, featuresText = "class,word1,surface", registers;
  std::string seedText = "0";
  int64_t holdOut = 10, minContent = 0;
  train::EvidenceOptions options;
  bool help = false;
};

// Parses a train (`wantStore`) or transfer command's arguments.
base::Result<EvidenceArgs> ParseEvidenceArgs(Args args, bool wantStore);

// Fails when a held-out group names no --machine file.
base::Result<void> CheckHeldGroups(const EvidenceCorpus& c, const std::set<std::string>& held);

// The provenance's first lines: the command ("train", "transfer") with its
// options and seed, and the corpus files' digests.
std::string EvidenceProvenanceHead(std::string_view command, const EvidenceArgs& a, const EvidenceCorpus& c);

Output EvidenceTransfer(Args args);

}  // namespace quorvel::tools
