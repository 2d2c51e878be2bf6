// Loading everything: the start-up load (again at each change of the reload key) and the reload
// after a sync, whose new last-success time says the portal's data reached the store.
import { startTransition, useCallback, useEffect, useRef, useState } from "react";
import type {
  CompetitionGroupPayload,
  DesktopBootstrapResponse,
  EventRow,
  InfoPagePayload,
  MapPreferencePayload,
  PaymentGroupPayload,
  SyncStatus,
} from "../api/contracts";
import { desktopApi } from "../api/desktopApi";
import { translate } from "../text/translations";
import { failureText, type Failures } from "./failures";
import type { EventLoad, SelectCount } from "./useEventLoad";
import type { RowsQuestions } from "./useRowsQuestions";

export const INITIAL_SYNC_STATUS: SyncStatus = {
  status: "idle",
  lastSuccessfulSyncAt: null,
  lastError: null,
  pendingRegistrations: 0,
};

export interface DeskLoads {
  events: EventRow[];
  paymentGroups: PaymentGroupPayload[];
  mapPreferences: MapPreferencePayload[];
  competitionGroups: CompetitionGroupPayload[];
  infoPages: InfoPagePayload[];
  syncStatus: SyncStatus;
  // Replaces the payment groups; a filter whose group has gone becomes "all".
  takePaymentGroups(groups: PaymentGroupPayload[]): void;
}

export function useDeskLoads(
  settingsReloadKey: number,
  [loading, setLoading]: [boolean, (loading: boolean) => void],
  questions: RowsQuestions,
  event: Pick<EventLoad, "applyBootstrap" | "selectCount">,
  { fail, succeed, clear }: Pick<Failures, "fail" | "succeed" | "clear">,
): DeskLoads {
  const [events, setEvents] = useState<EventRow[]>([]);
  const [paymentGroups, setPaymentGroups] = useState<PaymentGroupPayload[]>([]);
  const [mapPreferences, setMapPreferences] = useState<MapPreferencePayload[]>([]);
  const [competitionGroups, setCompetitionGroups] = useState<CompetitionGroupPayload[]>([]);
  const [infoPages, setInfoPages] = useState<InfoPagePayload[]>([]);
  const [syncStatus, setSyncStatus] = useState<SyncStatus>(INITIAL_SYNC_STATUS);
  const [lastLoadedSyncAt, setLastLoadedSyncAt] = useState<string | null>(null);
  // The last success time heard: a new one says the sync's writes are in the store from now on.
  const heardSyncAt = useRef<string | null>(null);

  const { keepFilterOf, changed, refresh, ask, holdLoad, releaseLoad } = questions;
  const { applyBootstrap: applyEventPart, selectCount } = event;

  const takePaymentGroups = useCallback(
    (groups: PaymentGroupPayload[]) => {
      setPaymentGroups(groups);
      keepFilterOf(groups);
    },
    [keepFilterOf],
  );

  // True when the page's event needs its own load, which then brings the competitors.
  const applyBootstrap = useCallback(
    (answer: DesktopBootstrapResponse, before: SelectCount, takeSyncStatus: boolean, heardSyncStatus: () => boolean) => {
      startTransition(() => {
        setEvents(answer.events);
        setMapPreferences(answer.mapPreferences);
        setCompetitionGroups(answer.competitionGroups);
        setInfoPages(answer.infoPages);
        // Taken together, so that the start-up load's own answer never looks like a new sync to the
        // reload rule, also when its query fails afterwards. A status event heard while the answer
        // was on its way is newer than the answer's status and stays; when it names another sync
        // time, the reload rule brings what that sync changed.
        if (takeSyncStatus) {
          if (!heardSyncStatus()) setSyncStatus(answer.syncStatus);
          setLastLoadedSyncAt(answer.syncStatus.lastSuccessfulSyncAt);
        }
      });
      // Outside the non-urgent update: the event's own load starts in the same drawing as the
      // end of a start-up load.
      const needsEventLoad = applyEventPart(answer, before);
      // A filter whose payment group has gone becomes "all" before the competitors are asked.
      takePaymentGroups(answer.paymentGroups);
      return needsEventLoad;
    },
    [applyEventPart, takePaymentGroups],
  );

  // Everything, then the competitors: gives the bootstrap answer, or null when the run was
  // superseded meanwhile.
  const loadEverything = useCallback(
    async (
      superseded: () => boolean,
      takeSyncStatus: boolean,
      heardSyncStatus: () => boolean = () => false,
      progress: { answered: boolean } = { answered: false },
    ) => {
      const before = selectCount();
      const answer = await desktopApi.desktopBootstrap();
      progress.answered = true;
      if (superseded()) return null;
      if (!applyBootstrap(answer, before, takeSyncStatus, heardSyncStatus)) {
        releaseLoad();
        await ask();
      }
      return superseded() ? null : answer;
    },
    [applyBootstrap, selectCount, releaseLoad, ask],
  );

  // Start-up load, again at each change of settingsReloadKey.
  useEffect(() => {
    let superseded = false;
    let unlisten: (() => void) | null = null;

    let heard = false;
    const subscribe = async () => {
      const stop = await desktopApi.listenSyncStatus((status) => {
        heard = true;
        if (status.lastSuccessfulSyncAt && status.lastSuccessfulSyncAt !== heardSyncAt.current) {
          heardSyncAt.current = status.lastSuccessfulSyncAt;
          // An answer read before may not hold what the sync wrote.
          changed();
        }
        setSyncStatus(status);
      });
      if (superseded) stop();
      else unlisten = stop;
    };

    // Nothing is asked of the store until its answer says which event and filters hold; it may
    // have changed (a settings save, a newcomer), so the competitors are asked again.
    holdLoad();
    changed();
    refresh();
    void (async () => {
      setLoading(true);
      try {
        // The subscription is asked for before the bootstrap, so the native side has it in place
        // when it reads the status: a sync that ends while the load is on its way (the one a
        // settings save starts, or the desk's first) is heard, and the reload rule brings what it
        // changed.
        const listening = subscribe();
        listening.catch(() => {}); // its failure fails the load below
        const answer = await loadEverything(() => superseded, true, () => heard);
        await listening;
        if (!answer) return;
        if (!superseded) clear();
      } catch (failure) {
        if (superseded) return;
        fail("startup", failureText(failure, "failed_load_desktop_data"));
        // Still listen, so that the next successful sync reloads the desk by itself.
        if (!unlisten) await subscribe().catch(() => {});
      }
      if (superseded) return;
      // After a failed bootstrap the competitors are still asked.
      releaseLoad();
      setLoading(false);
    })();

    return () => {
      superseded = true;
      unlisten?.();
    };
  }, [settingsReloadKey, loadEverything, holdLoad, changed, refresh, releaseLoad, setLoading, clear, fail]);

  // Reload after a sync.
  const statusSyncAt = syncStatus.lastSuccessfulSyncAt;
  useEffect(() => {
    // A start-up load brings everything itself; it sets lastLoadedSyncAt with its answer.
    if (loading || !statusSyncAt || statusSyncAt === lastLoadedSyncAt) return;
    let superseded = false;
    const progress = { answered: false };
    void (async () => {
      try {
        const answer = await loadEverything(() => superseded, false, undefined, progress);
        if (!answer) return;
        // What a failed load left on show is older than what the desk now shows.
        succeed("startup", "reload");
        setLastLoadedSyncAt(answer.syncStatus.lastSuccessfulSyncAt);
      } catch (failure) {
        if (superseded) return;
        // The sync changed what the rows may show: without its bootstrap they are still asked
        // again, as the store is now; the reload's failure already says what a failure of theirs
        // would (a failed query stands).
        if (!progress.answered) ask().catch(() => {});
        if (typeof failure === "string") fail("reload", failure);
        else if (failure instanceof Error) fail("reload", failure.message);
        else fail("reload", translate("failed_refresh_local_data_after_sync"));
      }
    })();
    return () => {
      superseded = true;
    };
  }, [statusSyncAt, lastLoadedSyncAt, loading, loadEverything, ask, succeed, fail]);

  return { events, paymentGroups, mapPreferences, competitionGroups, infoPages, syncStatus, takePaymentGroups };
}
