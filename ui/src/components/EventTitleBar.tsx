// Placeholder of the event bar: the selected event's name, opening the picker on a click.
import Button from "@mui/material/Button";
import type { EventRow } from "../api/contracts";
import { translate } from "../text/translations";

export interface EventTitleBarProps {
  selectedEvent: EventRow | null;
  isEventToday: boolean;
  onClick: () => void;
}

export function EventTitleBar({ selectedEvent, isEventToday, onClick }: EventTitleBarProps) {
  return (
    <Button variant="outlined" onClick={onClick} sx={{ flexShrink: 0, justifyContent: "flex-start" }}>
      {selectedEvent ? selectedEvent.name : translate("event_select")}
      {isEventToday && ` · ${translate("event_today")}`}
    </Button>
  );
}
