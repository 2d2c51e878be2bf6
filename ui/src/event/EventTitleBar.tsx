import ArrowDropDownIcon from "@mui/icons-material/ArrowDropDown";
import ButtonBase from "@mui/material/ButtonBase";
import GlobalStyles from "@mui/material/GlobalStyles";
import Typography from "@mui/material/Typography";
import { memo } from "react";
import type { EventRow } from "../api/contracts";
import { translate } from "../text/translations";
import { eventLabel } from "./eventLabel";

// Keyframes under their own name: the kit's keyframes helper would hash it, and the page
// document keeps no rules of its own for this.
const pulseKeyframes = (
  <GlobalStyles
    styles={{
      "@keyframes titleBarPulse": {
        "0%, 49.999%": { backgroundColor: "rgb(33, 33, 33)" },
        "50%, 100%": { backgroundColor: "#8b0000" },
      },
    }}
  />
);

export interface EventTitleBarProps {
  selectedEvent: EventRow | null;
  isEventToday: boolean;
  onClick: () => void;
}

// Runs from window edge to window edge and blinks while the open event is not today's.
export const EventTitleBar = memo(function EventTitleBar({ selectedEvent, isEventToday, onClick }: EventTitleBarProps) {
  const blinking = selectedEvent !== null && !isEventToday;
  const label = selectedEvent ? eventLabel(selectedEvent) : translate("event_select");
  return (
    <>
      {pulseKeyframes}
      <ButtonBase
        onClick={onClick}
        title={label}
        sx={{
          display: "flex",
          flexShrink: 0,
          mx: "-1vw",
          minHeight: "3rem",
          px: 0,
          borderRadius: 0,
          bgcolor: "primary.main",
          color: "primary.contrastText",
          cursor: "pointer",
          userSelect: "none",
          animation: blinking ? "titleBarPulse 2s step-end infinite" : "none",
        }}
      >
        {/* A name wider than the window is cut, clear of the window's edges; the bar's title
            holds it whole. */}
        <Typography
          component="span"
          sx={{
            fontWeight: 700,
            fontSize: "1rem",
            lineHeight: 1.5,
            whiteSpace: "nowrap",
            overflow: "hidden",
            textOverflow: "ellipsis",
            minWidth: 0,
            ml: "1vw",
          }}
        >
          {label}
        </Typography>
        <ArrowDropDownIcon fontSize="small" sx={{ ml: "2px", mr: "1vw", color: "inherit", flexShrink: 0 }} />
      </ButtonBase>
    </>
  );
});
