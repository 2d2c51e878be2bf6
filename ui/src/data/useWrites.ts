// What the registration dialog writes: courses, competition groups, payments, payment-group
// members and a competitor's missing data. Course requests carry a number per competitor so that
// only the newest one may apply its answer. A read that relies on a write is asked only once the
// write has answered: the store answers reads beside writes, so one sent earlier may not see it.
import { useCallback, useRef, useState } from "react";
import type { DesktopUpdateCompetitorDataRequest, PaymentGroupPayload } from "../api/contracts";
import { desktopApi } from "../api/desktopApi";
import type { TranslationKey } from "../text/translations";
import { failureText, type FailureKind, type Failures } from "./failures";
import type { EventLoad } from "./useEventLoad";
import type { RowsQuestions } from "./useRowsQuestions";

export interface Writes {
  submittingCompetitorIds: ReadonlySet<string>;
  // Each resolves to whether it succeeded and never rejects; a failure ends as `error`.
  selectCourseForCompetitor: (
    competitorId: string,
    courseId: string | null,
    paidPriceCents?: number,
    paymentMethod?: string,
    competitionGroupName?: string,
  ) => Promise<boolean>;
  selectCompetitionGroupForCompetitor: (competitorId: string, competitionGroupName: string) => Promise<boolean>;
  updateRegistrationPayment: (competitorId: string, paidPriceCents: number, paymentMethod: string) => Promise<boolean>;
  addPaymentGroupMember: (paymentGroupId: string, competitorId: string) => Promise<boolean>;
  // Completes a competitor's gender or date of birth and asks for the rows again. Unlike the four
  // above it rejects with the failure and leaves `error` alone: the registration dialog shows it.
  updateCompetitorData: (request: DesktopUpdateCompetitorDataRequest) => Promise<void>;
}

const EMPTY_SET: ReadonlySet<string> = new Set();

function withEntry<T>(map: ReadonlyMap<string, T>, key: string, value: T | undefined): ReadonlyMap<string, T> {
  const next = new Map(map);
  if (value === undefined) next.delete(key);
  else next.set(key, value);
  return next;
}

function withMember(set: ReadonlySet<string>, id: string, member: boolean): ReadonlySet<string> {
  if (set.has(id) === member) return set;
  const next = new Set(set);
  if (member) next.add(id);
  else next.delete(id);
  return next;
}

export function useWrites(
  questions: Pick<RowsQuestions, "changed" | "refresh" | "ask" | "rowOf">,
  event: Pick<EventLoad, "pickedEvent" | "heldLists" | "changeLists" | "applyRegistrationAnswer">,
  takePaymentGroups: (groups: PaymentGroupPayload[]) => void,
  { fail, succeed }: Pick<Failures, "fail" | "succeed">,
): Writes {
  const [submittingCompetitorIds, setSubmittingCompetitorIds] = useState<ReadonlySet<string>>(EMPTY_SET);
  const requestCounter = useRef(0);
  const latestRequestByCompetitor = useRef(new Map<string, number>());
  const { changed, refresh, ask, rowOf } = questions;
  const { pickedEvent, heldLists, changeLists, applyRegistrationAnswer } = event;

  // Kept here as well as in state: an answer must see a request that started in the same moment.
  const submitting = useRef<ReadonlySet<string>>(EMPTY_SET);
  const setSubmitting = useCallback((competitorId: string, member: boolean) => {
    submitting.current = withMember(submitting.current, competitorId, member);
    setSubmittingCompetitorIds(submitting.current);
  }, []);

  // A write may change any answer, also one that failed after the store had committed it.
  const written = useCallback(
    async <T>(command: Promise<T>): Promise<T> => {
      try {
        return await command;
      } finally {
        changed();
      }
    },
    [changed],
  );

  const setCourse = useCallback(
    (competitorId: string, courseId: string | undefined) =>
      changeLists((held) => ({ ...held, selectedCoursesByCompetitor: withEntry(held.selectedCoursesByCompetitor, competitorId, courseId) })),
    [changeLists],
  );

  const selectCourseForCompetitor = useCallback(
    async (
      competitorId: string,
      courseId: string | null,
      paidPriceCents?: number,
      paymentMethod?: string,
      competitionGroupName?: string,
    ): Promise<boolean> => {
      const eventId = pickedEvent();
      if (!eventId) return false;
      const lists = heldLists();
      const previous = lists.selectedCoursesByCompetitor.get(competitorId);
      if (courseId && courseId === previous) {
        // Nothing to send only when the registration held already is what is asked for; every
        // value given counts.
        const held = lists.selectedRegistrationsByCompetitor.get(competitorId);
        const newest = lists.recentRegistrations.find((r) => r.competitorId === competitorId);
        const same =
          held?.courseId === courseId &&
          (paidPriceCents === undefined || paidPriceCents === held.paidPriceCents) &&
          (paymentMethod === undefined || paymentMethod === held.paymentMethod) &&
          (competitionGroupName === undefined || competitionGroupName === newest?.competitionGroupName);
        if (same) return true;
      }

      setCourse(competitorId, courseId || undefined);
      setSubmitting(competitorId, true);
      const seq = ++requestCounter.current;
      latestRequestByCompetitor.current.set(competitorId, seq);
      const isNewest = () => latestRequestByCompetitor.current.get(competitorId) === seq;
      const groupName = competitionGroupName ?? rowOf(competitorId)?.selectedCompetitionGroupName ?? "";

      try {
        const answer = await written(
          courseId
            ? desktopApi.desktopCreateRegistration({
                eventId,
                competitorId,
                courseId,
                competitionGroupName: groupName,
                paidPriceCents: paidPriceCents ?? 0,
                paymentMethod: paymentMethod ?? "cash",
              })
            : desktopApi.desktopClearRegistration({ eventId, competitorId }),
        );
        if (!isNewest()) return true;
        // Competitors whose own requests still run keep the course shown for them.
        const stillRunning = submitting.current;
        applyRegistrationAnswer(answer, (held) => {
          const next = new Map(answer.selectedCoursesByCompetitor);
          for (const id of stillRunning) {
            const course = held.get(id);
            if (course) next.set(id, course);
          }
          return next;
        });
        succeed("course");
        refresh();
        return true;
      } catch (failure) {
        if (!isNewest()) return true;
        setCourse(competitorId, previous);
        fail("course", failureText(failure, "failed_save_course_selection"));
        return false;
      } finally {
        if (isNewest()) latestRequestByCompetitor.current.delete(competitorId);
        setSubmitting(competitorId, false);
      }
    },
    [pickedEvent, heldLists, setCourse, applyRegistrationAnswer, rowOf, refresh, setSubmitting, written, succeed, fail],
  );

  // A request for one competitor of the selected event, with no change ahead of its answer.
  const submitFor = useCallback(
    async (competitorId: string, kind: FailureKind, failureKey: TranslationKey, work: (eventId: string) => Promise<void>) => {
      const eventId = pickedEvent();
      if (!eventId) return false;
      setSubmitting(competitorId, true);
      try {
        await work(eventId);
        succeed(kind);
        return true;
      } catch (failure) {
        fail(kind, failureText(failure, failureKey));
        return false;
      } finally {
        setSubmitting(competitorId, false);
      }
    },
    [pickedEvent, setSubmitting, succeed, fail],
  );

  const selectCompetitionGroupForCompetitor = useCallback(
    (competitorId: string, competitionGroupName: string) =>
      submitFor(competitorId, "group", "failed_save_competition_group_selection", async (eventId) => {
        await written(desktopApi.desktopSetCompetitionGroup({ eventId, competitorId, competitionGroupName }));
        // The rows carry each competitor's stored group.
        await ask();
      }),
    [ask, submitFor, written],
  );

  const updateRegistrationPayment = useCallback(
    (competitorId: string, paidPriceCents: number, paymentMethod: string) =>
      submitFor(competitorId, "payment", "failed_save_course_selection", async (eventId) => {
        const answer = await written(
          desktopApi.desktopUpdateRegistrationPayment({ eventId, competitorId, paidPriceCents, paymentMethod }),
        );
        // A payment answer's course map is taken whole.
        applyRegistrationAnswer(answer, () => answer.selectedCoursesByCompetitor);
      }),
    [applyRegistrationAnswer, submitFor, written],
  );

  const addPaymentGroupMember = useCallback(
    async (paymentGroupId: string, competitorId: string): Promise<boolean> => {
      try {
        takePaymentGroups(await written(desktopApi.desktopAddPaymentGroupMember({ paymentGroupId, competitorId })));
        succeed("member");
        return true;
      } catch (failure) {
        fail("member", failureText(failure, "failed_save"));
        return false;
      }
    },
    [takePaymentGroups, written, succeed, fail],
  );

  const updateCompetitorData = useCallback(
    async (request: DesktopUpdateCompetitorDataRequest): Promise<void> => {
      await written(desktopApi.desktopUpdateCompetitorData(request));
      // The row's groups and price follow the completed gender or date.
      refresh();
    },
    [written, refresh],
  );

  return {
    submittingCompetitorIds,
    selectCourseForCompetitor,
    selectCompetitionGroupForCompetitor,
    updateRegistrationPayment,
    addPaymentGroupMember,
    updateCompetitorData,
  };
}
