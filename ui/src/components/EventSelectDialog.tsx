// Placeholder of the event picker: the events as buttons.
import Button from "@mui/material/Button";
import Dialog from "@mui/material/Dialog";
import DialogContent from "@mui/material/DialogContent";
import DialogTitle from "@mui/material/DialogTitle";
import type { EventRow } from "../api/contracts";
import { translate } from "../text/translations";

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

export function EventSelectDialog({ open, events, selectedEventId, requireSelection, onClose, onSelectEvent }: EventSelectDialogProps) {
  return (
    <Dialog open={open} onClose={requireSelection ? undefined : onClose} fullWidth maxWidth="sm">
      <DialogTitle>{translate("event_select")}</DialogTitle>
      <DialogContent>
        {events.map((event) => (
          <Button
            key={event.eventId}
            fullWidth
            variant={event.eventId === selectedEventId ? "contained" : "text"}
            onClick={() => onSelectEvent(event.eventId)}
          >
            {event.name}
          </Button>
        ))}
      </DialogContent>
    </Dialog>
  );
}
