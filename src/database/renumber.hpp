#pragma once

// The numbers of pulled registrations. The portal names every item by device id and number, and
// takes an item under a number it already holds as a duplicate of the one it holds, which it
// still acknowledges: an acknowledgement says only that the number arrived. A snapshot can bring
// this desk's device id under numbers this desk did not give (an earlier install under the same
// key, a key on two desks, a copied file); another registration under the number of one of this
// desk's items says that the item did not get in, or will not. So before any snapshot of an
// answer is stored, the numbers of all its snapshots are looked at together, and this desk's
// items go again off them in one pass.

#include <cstdint>
#include <vector>

#include "database/pulled.hpp"
#include "database/sqlite.hpp"
#include "records/outbox.hpp"
#include "result.hpp"

namespace quillonda {

// The rule, inside the apply's transaction, once for the whole answer, before any snapshot is
// stored. `pulled` holds the registrations of every snapshot that is stored (those naming an
// event); `settled`, what the answer acknowledges and rejects of the items its request carried.
//
// Every pulled number up to kLargestCountedPulledLocalSeq counts, also one whose registration a
// pending withdrawal keeps out (the portal holds the number all the same), and raises the mark.
// An item of this desk is taken off its number when a pulled registration of this desk's device
// id other than the item's own registration stands under it: an item still pending, or one that
// this answer or an earlier one acknowledged, as long as the desk holds it (a report whose
// registration the desk has withdrawn since is left as it is). An item the portal rejected stays.
// From the lowest item taken off on, in the order written, these go again above the mark, each
// pending once more, each report with its registration, each with the number in its payload:
//  - every item taken off its number;
//  - every item the answer leaves unsettled, sent or not;
//  - every report of a registration the desk holds, acknowledged or not: the portal keeps a
//    registration by its id, so the report only moves it there, and it must come after a
//    withdrawal or claim that goes again before it (the withdrawal would remove it, and the
//    registration of a code not yet claimed is dropped).
// A withdrawal, claim or member add that got in does not go again: a withdrawal sent again would
// reach further. The portal takes items in number order, and the two halves of a pair (a
// withdrawal and the registration after it, a claim and its newcomer's registration) are written
// side by side: sending one half again alone would send the pair the wrong way round.
//
// A report's registration is the one its payload names, also where a snapshot has put it back
// under the number the portal kept it under; when the payload names none, the one under its
// number with this desk's device id. A payload that cannot be read moves
// as it is (one that is not JSON then fails alone at the next collection, since it can never be
// sent).
//
// A withdrawal moved above another install's registration of the same competitor and event
// comes after it at the portal, which then removes that one too; the rules returned hold the
// withdrawals under their new numbers, so that the desk leaves it out as well.
//
// What this cannot mend:
// - A number the portal holds but no snapshot shows (another install's withdrawal, claim or
//   member add, or a registration withdrawn before any snapshot showed it): the desk cannot know
//   of it, and an item under it is taken as a duplicate and kept as synced. A registration so lost
//   is missing at the portal; a withdrawal so lost leaves the competitor's earlier registration at
//   the portal; a claim so lost leaves the newcomer's registration dropped.
// - A pulled number above kLargestCountedPulledLocalSeq: this desk's own numbers never reach
//   there, so no item of it is looked for under one.
// - A report whose payload names no registration while its registration carries an earlier
//   device id of this desk: the report moves alone.
//
// Returns the rules every snapshot's registrations are then stored with.
Result<SnapshotRules> renumber_for_answer(db::Connection& conn,
                                          const std::vector<const std::vector<RegistrationPayload>*>& pulled,
                                          const Settled& settled);

// One snapshot's registrations, inside the apply's transaction, once the answer is renumbered:
// stored (a registration the desk holds keeps its own paid price and method), unless
//  - a pending withdrawal cancelled it, since the portal's snapshot predates the withdrawal: one of
//    this desk's when the withdrawal's number is higher than its own (numbers only rise here,
//    whatever the clock does), another desk's when the withdrawal was made at or after it;
//  - this desk holds it under another number with its report on the way, which the answer does
//    not settle: the portal's copy predates a move (once settled, the portal kept it where the
//    snapshot shows it);
//  - another registration holds its device id and number (another desk's, one pulled before or
//    earlier in this answer, this desk's own whose report the portal rejected, or one an earlier
//    build sent under "desktop-local"): it is skipped and named in the report.
Result<void> store_pulled_registrations(db::Connection& conn, const std::vector<RegistrationPayload>& registrations,
                                        const SnapshotRules& rules, ApplyReport& report);

}  // namespace quillonda
