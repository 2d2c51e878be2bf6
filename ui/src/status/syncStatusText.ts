import type { SyncStatus } from "../api/contracts";
import { translate } from "../text/translations";
import { formatTimeOfDay } from "../kit/format";

export function formatSyncTime(moment: Date | null | undefined): string {
  return (moment && formatTimeOfDay(moment)) ?? translate("never");
}

const STATUS_KEYS = {
  idle: "status_idle",
  offline: "status_offline",
  online: "status_online",
  syncing: "status_syncing",
} as const;

export function syncStatusLabel(status: SyncStatus["status"]): string {
  return translate(STATUS_KEYS[status]);
}

// The page's own error goes before the sync's; empty when there is neither.
export function shownError(pageError: string, syncStatus: SyncStatus): string {
  return pageError || syncStatus.lastError || "";
}
