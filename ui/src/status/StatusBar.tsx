import InfoOutlinedIcon from "@mui/icons-material/InfoOutlined";
import Box from "@mui/material/Box";
import Button from "@mui/material/Button";
import DialogActions from "@mui/material/DialogActions";
import DialogContent from "@mui/material/DialogContent";
import DialogTitle from "@mui/material/DialogTitle";
import IconButton from "@mui/material/IconButton";
import Link from "@mui/material/Link";
import Typography from "@mui/material/Typography";
import { memo, useState } from "react";
import type { SyncStatus } from "../api/contracts";
import { translate } from "../text/translations";
import { DeskDialog } from "../kit/DeskDialog";
import { formatSyncTime, shownError, syncStatusLabel } from "./syncStatusText";

export interface StatusBarProps {
  loading: boolean;
  error: string;
  lastUpdatedAt: Date | null;
  syncStatus: SyncStatus;
  infoPageCount: number;
  onInfoClick: () => void;
}

const item = { flexShrink: 0, whiteSpace: "nowrap", fontSize: "0.9em" } as const;

export const StatusBar = memo(function StatusBar({ loading, error, lastUpdatedAt, syncStatus, infoPageCount, onInfoClick }: StatusBarProps) {
  const [detailsOpen, setDetailsOpen] = useState(false);
  const message = shownError(error, syncStatus);
  return (
    <Box sx={{ height: "1.75rem", minHeight: "1.75rem", display: "flex", alignItems: "center", overflow: "hidden" }}>
      <Box sx={{ display: "flex", alignItems: "center", gap: "0.75em", width: "100%", minWidth: 0 }}>
        <Typography component="span" color="text.secondary" sx={item}>
          {loading ? translate("loading_local_cache") : translate("last_sync", { time: formatSyncTime(lastUpdatedAt) })}
        </Typography>
        <Typography component="span" color={syncStatus.status === "offline" ? "warning.main" : "text.secondary"} sx={item}>
          {`${syncStatusLabel(syncStatus.status)} · ${translate("pending_count", { count: syncStatus.pendingRegistrations })}`}
        </Typography>
        {message && (
          <Link
            component="button"
            color="error"
            underline="hover"
            onClick={() => setDetailsOpen(true)}
            sx={{
              flex: "1 1 auto",
              minWidth: 0,
              overflow: "hidden",
              textOverflow: "ellipsis",
              whiteSpace: "nowrap",
              textAlign: "left",
              fontSize: "0.9em",
            }}
          >
            {message}
          </Link>
        )}
        {infoPageCount > 0 && (
          <IconButton size="small" aria-label={translate("info_pages")} onClick={onInfoClick} sx={{ p: 0, ml: "auto" }}>
            <InfoOutlinedIcon sx={{ fontSize: "1rem" }} />
          </IconButton>
        )}
      </Box>
      <ErrorDetailsDialog
        open={detailsOpen}
        message={message}
        detail={syncStatus.lastErrorDetail ?? ""}
        onClose={() => setDetailsOpen(false)}
      />
    </Box>
  );
});

interface ErrorDetailsDialogProps {
  open: boolean;
  message: string;
  detail: string;
  onClose: () => void;
}

// Follows the current values while open; once no error is left it stays with an empty line.
function ErrorDetailsDialog({ open, message, detail, onClose }: ErrorDetailsDialogProps) {
  return (
    <DeskDialog open={open} onClose={onClose} fullWidth maxWidth="sm">
      <DialogTitle>{translate("error_details")}</DialogTitle>
      <DialogContent>
        <Typography variant="body2" sx={{ fontWeight: 700, mt: 1 }}>
          {message}
        </Typography>
        {detail && (
          <Box
            component="pre"
            sx={{
              mt: 2,
              mb: 0,
              fontFamily: "monospace",
              fontSize: "0.85rem",
              whiteSpace: "pre-wrap",
              overflowWrap: "anywhere",
            }}
          >
            {detail}
          </Box>
        )}
      </DialogContent>
      <DialogActions>
        <Button onClick={onClose}>{translate("close")}</Button>
      </DialogActions>
    </DeskDialog>
  );
}
