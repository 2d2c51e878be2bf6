// A competitor opened from the registration lists is opened at once when the rows shown hold them.
// When they do not, only the rows still to come for the question asked now may: the request waits
// for those, beside the rows it waits for, and ends with them, with a failure of their query, or
// when the operator asks something else meanwhile. Nothing waits longer, so no dialog opens later
// on its own.
import { useCallback, useState } from "react";
import type { DesktopCompetitorRow } from "../api/contracts";

// The token is the time the request was made: a new one is what opens the same competitor again.
export interface CompetitorRequest {
  competitorId: string;
  token: number;
}

interface Shown {
  rows: readonly DesktopCompetitorRow[];
  // The question the rows answer, null before the first answer.
  rowsQuestion: string | null;
}

const holds = (rows: readonly DesktopCompetitorRow[], competitorId: string) => rows.some((row) => row.competitorId === competitorId);

// `question` is the one the queries ask now. Gives the newest request whose competitor the rows
// held when it was acted on.
export function useOpenWait({ rows, rowsQuestion }: Shown, question: string) {
  const [openRequest, setOpenRequest] = useState<CompetitorRequest | null>(null);
  const [waiting, setWaiting] = useState<{ request: CompetitorRequest; question: string } | null>(null);
  // While drawing, so that the request reaches the list together with the rows that hold it.
  if (waiting !== null) {
    if (waiting.question !== question) setWaiting(null);
    else if (rowsQuestion === waiting.question) {
      setWaiting(null);
      if (holds(rows, waiting.request.competitorId)) setOpenRequest(waiting.request);
    }
  }

  // `shown` is what is on the screen as the request is made; `awaited` the question whose rows
  // may still bring the competitor.
  const open = useCallback((request: CompetitorRequest, shown: Shown, awaited: string) => {
    if (holds(shown.rows, request.competitorId)) {
      setOpenRequest(request);
      setWaiting(null);
    } else {
      setWaiting(shown.rowsQuestion === awaited ? null : { request, question: awaited });
    }
  }, []);

  // A query for `failed` did not answer: whatever waited for its rows waits no more.
  const queryFailed = useCallback((failed: string) => setWaiting((held) => (held?.question === failed ? null : held)), []);

  return { openRequest, open, queryFailed };
}
