// The desk's data: everything the screen shows from the native side, kept current by a few rules
// that each run again when their inputs change. Each concern has its module: the rows questions
// and the open competitor (`useRowsQuestions` over `questions`), the selected event and its load
// (`useEventLoad`), the start-up load and the reload after a sync (`useDeskLoads`), the writes
// (`useWrites`) and the one error text (`failures`). This hook only puts them together.
import { useMemo, useState } from "react";
import {
  parseDateTime,
  type CompetitionGroupPayload,
  type CourseRow,
  type DesktopCompetitorRow,
  type EventRow,
  type InfoPagePayload,
  type MapPreferencePayload,
  type PaymentGroupPayload,
  type RecentRegistration,
  type SelectedRegistration,
  type SyncStatus,
} from "../api/contracts";
import { useFailures } from "./failures";
import { useDeskLoads } from "./useDeskLoads";
import { useEventLoad } from "./useEventLoad";
import { useRowsQuestions, type OpenDialog } from "./useRowsQuestions";
import { useWrites, type Writes } from "./useWrites";

export { INITIAL_SYNC_STATUS } from "./useDeskLoads";
export { QUERY_DEBOUNCE_MS, type OpenDialog } from "./useRowsQuestions";
export { questionKey } from "./questions";

export interface DesktopData extends Writes {
  rows: readonly DesktopCompetitorRow[];
  // The question the rows answer; null while they answer none (before the first answer, and from
  // an event's pick until its rows come).
  rowsQuestion: string | null;
  // Rows for the question shown are on their way; its query failed and nothing asks it now; the
  // rows shown answer an earlier question while the shown one is on its way.
  rowsLoading: boolean;
  rowsFailed: boolean;
  rowsEarlier: boolean;
  // The registration dialog that shows, with its competitor as shown; it stays until the operator
  // closes it or picks an event.
  openDialog: OpenDialog | null;
  paymentGroups: PaymentGroupPayload[];
  mapPreferences: MapPreferencePayload[];
  competitionGroups: CompetitionGroupPayload[];
  infoPages: InfoPagePayload[];
  events: EventRow[];
  courses: CourseRow[];
  recentRegistrations: RecentRegistration[];
  selectedCoursesByCompetitor: ReadonlyMap<string, string>;
  selectedRegistrationsByCompetitor: ReadonlyMap<string, SelectedRegistration>;
  syncStatus: SyncStatus;
  selectedEventId: string;
  // The event whose courses, selections and recent registrations are held now; differs from
  // selectedEventId while an event load runs or after one failed.
  loadedEventId: string;
  // The selected event's load failed and nothing has loaded it since.
  eventLoadFailed: boolean;
  selectedFilter: string;
  searchInput: string;
  loading: boolean;
  eventLoading: boolean;
  error: string;
  lastUpdatedAt: Date | null;
  setSelectedFilter: (filter: string) => void;
  setSearchInput: (text: string) => void;
  // Choosing the selected event again loads it again when its load failed.
  setSelectedEventId: (eventId: string) => void;
  // A tap on a registration: shows all competitors and opens the competitor's dialog at once when
  // the rows shown hold them, or when the answer to its own question does.
  openCompetitor: (competitorId: string) => void;
  // The operator opens a row's dialog, or closes the dialog of an opening.
  openRow: (competitorId: string) => void;
  closeCompetitor: (opening?: number) => void;
  // The operator opened another dialog: a tap waits no longer.
  endTapWait: () => void;
}

export function useDesktopData(settingsReloadKey = 0): DesktopData {
  const failures = useFailures();
  const loading = useState(true);
  const questions = useRowsQuestions(failures);
  const event = useEventLoad(loading[0], questions, failures);
  const loads = useDeskLoads(settingsReloadKey, loading, questions, event, failures);
  const writes = useWrites(questions, event, loads.takePaymentGroups, failures);

  const statusSyncAt = loads.syncStatus.lastSuccessfulSyncAt;
  const lastUpdatedAt = useMemo(() => (statusSyncAt ? parseDateTime(statusSyncAt) : null), [statusSyncAt]);
  const { lists } = event;

  return {
    ...writes,
    rows: questions.rows,
    rowsQuestion: questions.rowsQuestion,
    rowsLoading: questions.loading,
    rowsFailed: questions.failed,
    rowsEarlier: questions.earlier,
    openDialog: questions.openDialog,
    paymentGroups: loads.paymentGroups,
    mapPreferences: loads.mapPreferences,
    competitionGroups: loads.competitionGroups,
    infoPages: loads.infoPages,
    events: loads.events,
    courses: lists.courses,
    recentRegistrations: lists.recentRegistrations,
    selectedCoursesByCompetitor: lists.selectedCoursesByCompetitor,
    selectedRegistrationsByCompetitor: lists.selectedRegistrationsByCompetitor,
    syncStatus: loads.syncStatus,
    selectedEventId: event.selectedEventId,
    loadedEventId: lists.eventId,
    eventLoadFailed: event.eventLoadFailed,
    selectedFilter: questions.selectedFilter,
    searchInput: questions.searchInput,
    loading: loading[0],
    eventLoading: event.eventLoading,
    error: failures.error,
    lastUpdatedAt,
    setSelectedFilter: questions.setSelectedFilter,
    setSearchInput: questions.setSearchInput,
    setSelectedEventId: event.chooseEvent,
    openCompetitor: questions.openCompetitor,
    openRow: questions.openRow,
    closeCompetitor: questions.closeCompetitor,
    endTapWait: questions.endTapWait,
  };
}
