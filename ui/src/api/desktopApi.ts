// The page's one road to the desk commands. Every answer passes its schema before anyone sees it.
// Two kinds of failure come out and stay apart: a native failure rejects with the native side's
// text as a plain string; a broken answer or a refused request rejects with an Error.
import type { z } from "zod";
import { invoke, listen, type Unlisten } from "./bridge";
import {
  allRegistrationListSchema,
  checked,
  desktopBootstrapResponseSchema,
  desktopEventStateSchema,
  desktopMutationResponseSchema,
  desktopQueryCompetitorsResponseSchema,
  desktopSetCompetitionGroupRequestSchema,
  paymentGroupListSchema,
  syncStatusSchema,
  type AllRegistrationRow,
  type DesktopAddPaymentGroupMemberRequest,
  type DesktopBootstrapResponse,
  type DesktopClaimReservedCodeRequest,
  type DesktopClearRegistrationRequest,
  type DesktopCreateRegistrationRequest,
  type DesktopEventState,
  type DesktopMutationResponse,
  type DesktopQueryCompetitorsRequest,
  type DesktopQueryCompetitorsResponse,
  type DesktopSetCompetitionGroupRequest,
  type DesktopUpdateCompetitorDataRequest,
  type DesktopUpdateRegistrationPaymentRequest,
  type PaymentGroupPayload,
  type SyncStatus,
} from "./contracts";

export const SYNC_STATUS_EVENT = "desktop://sync-status";

async function call<S extends z.ZodType>(cmd: string, args: Record<string, unknown>, schema: S): Promise<z.output<S>> {
  return checked(schema, await invoke(cmd, args), `${cmd} answer`);
}

// For commands whose answer the page has no use for.
async function send(cmd: string, args: Record<string, unknown> = {}): Promise<void> {
  await invoke(cmd, args);
}

export function desktopBootstrap(): Promise<DesktopBootstrapResponse> {
  return call("desktop_bootstrap", {}, desktopBootstrapResponseSchema);
}

export function desktopQueryCompetitors(request: DesktopQueryCompetitorsRequest): Promise<DesktopQueryCompetitorsResponse> {
  return call("desktop_query_competitors", { request }, desktopQueryCompetitorsResponseSchema);
}

export function desktopSelectEvent(eventId: string): Promise<DesktopEventState> {
  return call("desktop_select_event", { eventId }, desktopEventStateSchema);
}

export function desktopCreateRegistration(request: DesktopCreateRegistrationRequest): Promise<DesktopMutationResponse> {
  return call("desktop_create_registration", { request }, desktopMutationResponseSchema);
}

export function desktopClearRegistration(request: DesktopClearRegistrationRequest): Promise<DesktopEventState> {
  return call("desktop_clear_registration", { request }, desktopEventStateSchema);
}

export function desktopUpdateRegistrationPayment(
  request: DesktopUpdateRegistrationPaymentRequest,
): Promise<DesktopMutationResponse> {
  return call("desktop_update_registration_payment", { request }, desktopMutationResponseSchema);
}

export function desktopUpdateCompetitorData(request: DesktopUpdateCompetitorDataRequest): Promise<void> {
  return send("desktop_update_competitor_data", { request });
}

// Refused before sending when a field is empty: the native side would store the empty choice.
export async function desktopSetCompetitionGroup(request: DesktopSetCompetitionGroupRequest): Promise<void> {
  checked(desktopSetCompetitionGroupRequestSchema, request, "desktop_set_competition_group request");
  await send("desktop_set_competition_group", { request });
}

export function desktopClaimReservedCode(request: DesktopClaimReservedCodeRequest): Promise<DesktopMutationResponse> {
  return call("desktop_claim_reserved_code", { request }, desktopMutationResponseSchema);
}

// Answers with every payment group, not only the one that changed.
export function desktopAddPaymentGroupMember(request: DesktopAddPaymentGroupMemberRequest): Promise<PaymentGroupPayload[]> {
  return call("desktop_add_payment_group_member", { request }, paymentGroupListSchema);
}

export function desktopGetAllRegistrations(eventId: string): Promise<AllRegistrationRow[]> {
  return call("desktop_get_all_registrations", { eventId }, allRegistrationListSchema);
}

export function desktopForceSync(): Promise<void> {
  return send("desktop_force_sync");
}

export function desktopRefreshCompetitors(): Promise<void> {
  return send("desktop_refresh_competitors");
}

// Hands a web address to the system's browser. Its answer, failure included, is of no use to the
// page: there is nothing it could show in its place.
export function openExternalUrl(url: string): Promise<void> {
  return send("open_external_url", { url });
}

// A payload that breaks the schema is dropped; the page keeps the status it had and later
// events still arrive.
export function listenSyncStatus(onStatus: (status: SyncStatus) => void): Promise<Unlisten> {
  return listen<unknown>(SYNC_STATUS_EVENT, (event) => {
    const status = syncStatusSchema.safeParse(event.payload);
    if (status.success) onStatus(status.data);
  });
}

export const desktopApi = {
  desktopBootstrap,
  desktopQueryCompetitors,
  desktopSelectEvent,
  desktopCreateRegistration,
  desktopClearRegistration,
  desktopUpdateRegistrationPayment,
  desktopUpdateCompetitorData,
  desktopSetCompetitionGroup,
  desktopClaimReservedCode,
  desktopAddPaymentGroupMember,
  desktopGetAllRegistrations,
  desktopForceSync,
  desktopRefreshCompetitors,
  openExternalUrl,
  listenSyncStatus,
};
