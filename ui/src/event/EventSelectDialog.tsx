import Button from "@mui/material/Button";
import Chip from "@mui/material/Chip";
import DialogActions from "@mui/material/DialogActions";
import DialogContent from "@mui/material/DialogContent";
import DialogTitle from "@mui/material/DialogTitle";
import List from "@mui/material/List";
import ListItemButton from "@mui/material/ListItemButton";
import ListItemText from "@mui/material/ListItemText";
import Typography from "@mui/material/Typography";
import { memo } from "react";
import type { EventRow } from "../api/contracts";
import { translate } from "../text/translations";
import { DeskDialog } from "../kit/DeskDialog";
import { eventLabel, isPastEvent, isTodayEvent } from "./eventLabel";

export interface EventSelectDialogProps {
  open: boolean;
  events: EventRow[];
  selectedEventId: string;
  today: string;
  loading: boolean;
  requireSelection: boolean;
  onClose: () => void;
  onSelectEvent: (eventId: string) => void;
}

// Redrawn only when its inputs change: the screen hands it callbacks that never change.
export const EventSelectDialog = memo(function EventSelectDialog({
  open,
  events,
  selectedEventId,
  today,
  loading,
  requireSelection,
  onClose,
  onSelectEvent,
}: EventSelectDialogProps) {
  // Without a selected event the desk can register nothing, so only a choice leaves the dialog.
  const dismiss = requireSelection ? undefined : onClose;
  return (
    <DeskDialog open={open} onClose={dismiss} disableEscapeKeyDown={requireSelection} fullWidth maxWidth="sm">
      <DialogTitle>{translate("event_select")}</DialogTitle>
      <DialogContent dividers>
        {loading ? (
          <Typography color="text.secondary">{translate("loading_events")}</Typography>
        ) : events.length === 0 ? (
          <Typography color="text.secondary">{translate("event_none")}</Typography>
        ) : (
          <List disablePadding>
            {events.map((event) => {
              const isToday = isTodayEvent(event, today);
              return (
                <ListItemButton
                  key={event.eventId}
                  selected={event.eventId === selectedEventId}
                  onClick={() => onSelectEvent(event.eventId)}
                >
                  <ListItemText
                    primary={eventLabel(event)}
                    slotProps={{
                      primary: {
                        sx: {
                          fontWeight: isToday ? 700 : 400,
                          color: isPastEvent(event, today) ? "text.disabled" : "text.primary",
                        },
                      },
                    }}
                  />
                  {isToday && (
                    <Chip
                      label={translate("event_today")}
                      color="primary"
                      size="small"
                      sx={{ ml: 1, fontWeight: 700 }}
                    />
                  )}
                </ListItemButton>
              );
            })}
          </List>
        )}
      </DialogContent>
      {!requireSelection && (
        <DialogActions>
          <Button onClick={onClose}>{translate("cancel")}</Button>
        </DialogActions>
      )}
    </DeskDialog>
  );
});
