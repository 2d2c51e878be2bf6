#pragma once

// The numbers of pulled registrations. The portal names every item by device id and number and
// takes an item under a number it already holds as a duplicate of the one it holds. A snapshot
// can bring this desk's device id under numbers this desk did not give (an earlier install under
// the same key, a key on two desks, a copied file); an item of this desk still on its way under
// such a number would be lost. So before any snapshot of an answer is stored, the numbers of all
// its snapshots are looked at together, and this desk's items move off them in one pass.

#include <cstdint>
#include <vector>

#include "database/apply.hpp"
#include "database/sqlite.hpp"
#include "records/outbox.hpp"
#include "result.hpp"

namespace quillonda {

// Inside the apply's transaction, once for the whole answer, before any snapshot is stored.
// `pulled` holds the registrations of every snapshot that is stored (those naming an event);
// `settled`, sorted, the numbers of the items the answer acknowledges or rejects.
//
// Every pulled number up to kLargestCountedPulledLocalSeq counts, also one whose registration a
// pending withdrawal keeps out (the portal holds the number all the same): each raises the mark,
// and the lowest of this desk's device id that an unsettled pending item holds (any item but the
// report of the very registration pulled under it) is taken: that item and every unsettled
// pending item after it, sent or not, move above the mark in the order written, each report with
// its registration and the number in its payload. The portal takes items in number order, and the
// two halves of a pair (a withdrawal and the registration after it, a claim and its newcomer's
// registration) are written side by side: moving one half alone would send the pair the wrong way
// round. Items the portal took already come again under their new numbers, still in their order,
// which leaves it holding what they say.
//
// A report's registration is the one under its number with this desk's device id; the
// registration its payload names, when the desk's device id has changed since it was written.
// A payload that cannot be read moves as it is (one that is not JSON then fails alone at the next
// collection, since it can never be sent).
//
// A withdrawal moved above another install's registration of the same competitor and event
// comes after it at the portal, which then removes that one too; the rules returned hold the
// withdrawals under their new numbers, so that the desk leaves it out as well.
//
// What this cannot mend:
// - An item the answer or an earlier one settled under a number the portal held already: the
//   portal took it as a duplicate of the other install's item, and an acknowledgement only says
//   that the number arrived, so the desk has marked it synced and never sends it again. The
//   registration it reported keeps its number, and the pulled one is skipped (logged). A withdrawal
//   so lost leaves the competitor's earlier registration at the portal beside the new one; a claim
//   so lost leaves the newcomer's registration naming a competitor the portal never created.
// - A number the portal holds but no snapshot shows (the registration under it withdrawn since):
//   the desk cannot know of it, and an item under it is taken as a duplicate.
// - A pulled number above kLargestCountedPulledLocalSeq: this desk's own numbers never reach
//   there, so no item of it is looked for under one.
// - A report whose payload names no registration while its registration carries an earlier
//   device id of this desk: the report moves alone.
//
// Returns the rules every snapshot's registrations are then stored with.
Result<SnapshotRules> renumber_for_answer(db::Connection& conn,
                                          const std::vector<const std::vector<RegistrationPayload>*>& pulled,
                                          std::vector<std::int64_t> settled);

// One snapshot's registrations, inside the apply's transaction, once the answer is renumbered:
// stored (a registration the desk holds keeps its own paid price and method), unless
//  - a pending withdrawal cancelled it, since the portal's snapshot predates the withdrawal: one of
//    this desk's when the withdrawal's number is higher than its own (numbers only rise here,
//    whatever the clock does), another desk's when the withdrawal was made at or after it;
//  - this desk holds it under another number with its report on the way: the portal's copy
//    predates a move;
//  - another registration holds its device id and number (another desk's, one pulled before or
//    earlier in this answer, or this desk's own whose report is settled): it is skipped and named
//    in the report.
Result<void> store_pulled_registrations(db::Connection& conn, const std::vector<RegistrationPayload>& registrations,
                                        const SnapshotRules& rules, ApplyReport& report);

}  // namespace quillonda
