// What a day done again keeps of its abandoned attempt: the identities it gave the new defects
// that went out as tickets. Without them a redo whose line changed meanwhile (a comment added
// upstream, a file moved) derives other identities, and the sender files a second ticket while
// the first is never attached.
//
//   ledger recover  keeps each new defect of the abandoned day that has a ticket of its identity
//                   not attached to a defect yet (created, unclear, sending, or kept in
//                   outbox/ under its label): its file, line, checker, message and code line,
//                   and its identity (kept_identities, common/database.cpp).
//   ledger record   gives a first sighting of the day with the file, checker and message (as its
//                   key reads it, messageKey) of a kept one that identity, before a fixed
//                   incarnation is taken up and before any is derived; so the sender counts the
//                   ticket as had, and the commit attaches it. The file matches as it is, or as
//                   git saw it moved between the abandoned day's commit and today's (a file
//                   copied elsewhere and the old one deleted is such a move, as git pairs them).
//   ledger commit   drops them all: the next day carries identities from the committed scan.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "identity.h"
#include "pairing.h"
#include "sqlite.h"

// Keeps the new defects of the abandoned scan `scan` whose identity has a ticket not yet
// attached, replacing what an earlier abandoned attempt kept of the same identity. Within the
// caller's transaction (ledger recover's, before the scan's rows go). *kept: how many.
bool keepTicketedIdentities(sqlite::Database& db, std::int64_t scan, int* kept, std::string* err);

// One kept identity, or one first sighting of today, as the match below compares them.
struct KeptDefect {
  std::string identity;  // empty for a sighting
  std::string file;      // the report's file value
  std::int64_t line = 0;
  std::string checker, message, code;  // message as written; code normalized
};

// Which kept identity each sighting takes, in sighting order (report order): an index into
// `kept`, or -1. A sighting takes a kept one with its checker and message key, at its file or
// at the one `movedTo` gives for the kept one's (its path after git's renames, decoded, with
// "teskal/"; empty when it did not move); among several, the one with the same code line, then
// the one whose line was nearest, then the first. Each kept one goes to one sighting at most.
std::vector<int> matchKept(const std::vector<KeptDefect>& kept,
                           const std::vector<KeptDefect>& sightings,
                           const std::function<std::string(std::size_t)>& movedTo);

// For ledger record: the first sightings `firsts` of `defects` (with their code lines) take the
// kept identities they match (matchKept), each put into *taken and identity[i]; *claimed counts
// them. Kept identities that a defect of today holds already are left out.
bool claimKeptIdentities(sqlite::Database& db, const std::vector<PairedDefect>& defects,
                         const std::vector<std::size_t>& firsts,
                         const std::vector<std::string>& code, IdentitySet* taken,
                         std::vector<std::string>* identity, std::size_t* claimed,
                         std::string* err);

// For ledger commit, within its transaction: the keys of created tickets of kept identities
// that no open defect holds now (their defect was gone before the day was done again), then
// every kept identity dropped.
bool dropKeptIdentities(sqlite::Database& db, std::vector<std::string>* unattached,
                        std::string* err);
