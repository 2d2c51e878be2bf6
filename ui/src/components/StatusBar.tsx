// Placeholder of the status bar: the sync state and the desk's error text.
import Box from "@mui/material/Box";
import Button from "@mui/material/Button";
import type { SyncStatus } from "../api/contracts";
import { translate } from "../text/translations";

export interface StatusBarProps {
  loading: boolean;
  error: string;
  lastUpdatedAt: Date | null;
  syncStatus: SyncStatus;
  infoPageCount: number;
  onInfoClick: () => void;
}

export function StatusBar({ error, syncStatus, infoPageCount, onInfoClick }: StatusBarProps) {
  return (
    <Box sx={{ display: "flex", gap: "1em", alignItems: "center", flexShrink: 0 }}>
      <span>{translate(`status_${syncStatus.status}`)}</span>
      <span>{translate("pending_count", { count: syncStatus.pendingRegistrations })}</span>
      {error && <Box sx={{ color: "error.main" }}>{error}</Box>}
      {infoPageCount > 0 && <Button onClick={onInfoClick}>{translate("info_pages")}</Button>}
    </Box>
  );
}
